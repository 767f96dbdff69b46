#!/usr/bin/env python3
"""Deep pass over images of planted files of growing size: seconds per GiB.

  bench/carving/linear_growth.py [--sizes-mib 256,1024,4096] [--runs N] [--work DIR] [--build DIR]

Writes (once, kept in the work folder) an image of noise of 1 GiB and, for
each size, an image with files of every decoded kind planted in proportion
to its size (bench/carving/plant_files.py: 60 of each kind per GiB, PDF and
PostScript files followed by random data), then runs
build/bench/deep_pass_bench.exe on all of them and prints, with the range of
the runs: seconds per GiB for each image, the cost per GiB of each size
against the size before it, and the speed of the 1 GiB image of files
against that of the 1 GiB of noise. The machine's load average is printed
with the figures, since other work on it makes them move.
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def windows(path):
    return "Z:" + path.replace("/", "\\")


def ensure(image, *plant_args):
    if not os.path.exists(image):
        subprocess.run([sys.executable, os.path.join(HERE, "plant_files.py"), image, *plant_args], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes-mib", default="256,1024,4096")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default="/tmp/delver-planted")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    sizes = [int(s) for s in args.sizes_mib.split(",")]
    noise = os.path.join(args.work, "noise_1024.img")
    ensure(noise, "--size-mib", "1024", "--noise", "--work", args.work)
    images = []
    for size in sizes:
        image = os.path.join(args.work, "planted_%d.img" % size)
        ensure(image, "--size-mib", str(size), "--work", args.work)
        images.append(image)

    load = open("/proc/loadavg").read().split()[:3]
    bench = os.path.join(args.build, "bench", "deep_pass_bench.exe")
    out = subprocess.run(["wine", bench, "--runs", str(args.runs), windows(noise)] + [windows(i) for i in images],
                         capture_output=True, text=True, errors="replace", check=True,
                         env=dict(os.environ, WINEDEBUG="-all")).stdout
    load_after = open("/proc/loadavg").read().split()[:3]
    print(out)
    per_gib = {}
    current = None
    for line in out.splitlines():
        m = re.match(r"(Z:\S+): ", line)
        if m:
            current = m.group(1)
        m = re.search(r"seconds per GiB\s+([0-9.]+)(?:-([0-9.]+))?", line)
        if m and current:
            low = float(m.group(1))
            per_gib[current] = (low, float(m.group(2) or low))
    print("load average before %s, after %s" % (" ".join(load), " ".join(load_after)))
    print("| image | seconds per GiB | against the size before |")
    print("|---|---|---|")
    print("| noise, 1024 MiB | %.3f-%.3f | |" % per_gib[windows(noise)])
    before = None
    for size, image in zip(sizes, images):
        low, high = per_gib[windows(image)]
        step = "" if before is None else "%.2f-%.2f" % (low / before[1], high / before[0])
        print("| files, %d MiB | %.3f-%.3f | %s |" % (size, low, high, step))
        before = (low, high)
    if 1024 in sizes:
        n_low, n_high = per_gib[windows(noise)]
        f_low, f_high = per_gib[windows(images[sizes.index(1024)])]
        print("speed of 1 GiB of files against 1 GiB of noise: %.2f-%.2f" % (n_low / f_high, n_high / f_low))


if __name__ == "__main__":
    main()
