#!/usr/bin/env python3
"""Carving measured against a peer carver (PhotoRec, Debian package testdisk).

Builds a raw image (1 GiB by default) from the carving corpora, each file at a
sector boundary between noise sectors (its last sector's slack is zeros, as a
file system leaves it), with a manifest; runs PhotoRec and carve_image.exe
(under wine) on the same image; and prints for each: files found with exact
start and identical bytes, extra carves, and MB/s.

  bench/carving/compare_with_photorec.py [--size-mib N] [--work DIR] [--build DIR]
                                         [--image IMAGE] [--through-exports]

The build folder must hold bench/carve_image.exe (scripts/build.sh). Timing:
PhotoRec's wall time includes writing its output; ours is measured inside
carve_image for the carving pass alone, writes excluded.

--image takes an image made by plant_files.py (with its manifest) instead,
for instance one with PDFs followed by data. --through-exports also times the
whole scan of the image as a host runs it, through delver.dll's exports
(bench/scan_image.exe: every deep detector, the found-file table, the
reports), from the start to 100.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SECTOR = 512


def make_corpus(work):
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for script in ("tests/carving_b/make_corpus.sh", "tests/carving_a/make_fixtures.sh"):
        path = os.path.join(SOURCE, script)
        if os.path.exists(path):
            subprocess.run(["bash", path, corpus], check=True, cwd=SOURCE)
    files = []
    for root, _, names in os.walk(corpus):
        for name in sorted(names):
            if name.endswith(".txt") or name.endswith(".json"):
                continue
            files.append(os.path.join(root, name))
    return files


def build_image(files, path, size):
    rng = random.Random(2026)
    manifest = []
    with open(path, "wb") as image:
        image.write(b"\0" * (1 << 20))
        position = 1 << 20
        while position < size:
            for source in files:
                gap = rng.randint(1, 8) * SECTOR
                image.write(os.urandom(gap))
                position += gap
                data = open(source, "rb").read()
                manifest.append({"offset": position, "size": len(data), "file": os.path.relpath(source),
                                 "md5": hashlib.md5(data).hexdigest()})
                slack = -len(data) % SECTOR
                image.write(data + b"\0" * slack)
                position += len(data) + slack
                if position >= size:
                    break
        image.write(os.urandom(8 * SECTOR))
    with open(path + ".manifest.json", "w") as m:
        json.dump(manifest, m)
    return manifest


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def carved_files(folder):
    """(start, path) of every carved file named f<start sector>..."""
    out = []
    for root, _, names in os.walk(folder):
        for name in names:
            m = re.match(r"f(\d+)", name)
            if m:
                out.append((int(m.group(1)) * SECTOR, os.path.join(root, name)))
    return out


def score(name, carves, manifest, image_size, seconds):
    by_start = {}
    for start, path in carves:
        by_start.setdefault(start, []).append(path)
    exact = 0
    missed = {}
    for entry in manifest:
        paths = by_start.get(entry["offset"], [])
        if any(os.path.getsize(p) == entry["size"] and md5_of(p) == entry["md5"] for p in paths):
            exact += 1
        else:
            ext = os.path.splitext(entry["file"])[1]
            missed[ext] = missed.get(ext, 0) + 1
    starts = {e["offset"] for e in manifest}
    extra = sum(len(p) for s, p in by_start.items() if s not in starts)
    speed = image_size / 1e6 / seconds if seconds > 0 else 0
    return {"engine": name, "planted": len(manifest), "exact": exact, "extra": extra, "mb_s": speed,
            "seconds": seconds, "missed": missed}


def run_photorec(image, work):
    out = os.path.join(work, "photorec")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    started = time.monotonic()
    subprocess.run(["photorec", "/log", "/d", os.path.join(out, "recup"), "/cmd", image,
                    "partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,enable,"
                    "wholespace,search"], cwd=out, check=True, stdout=subprocess.DEVNULL)
    return carved_files(out), time.monotonic() - started


def run_through_exports(image, build):
    exe = os.path.join(build, "bench", "scan_image.exe")
    win = "Z:" + image.replace("/", "\\")
    result = subprocess.run(["wine", exe, win], capture_output=True, text=True, errors="replace", check=True,
                            env=dict(os.environ, WINEDEBUG="-all"))
    m = re.search(r"(\d+) files reported, .* in ([0-9.]+) s", result.stdout)
    return (int(m.group(1)), float(m.group(2))) if m else (0, 0.0)


def run_ours(image, work, build):
    out = os.path.join(work, "ours")
    shutil.rmtree(out, ignore_errors=True)
    exe = os.path.join(build, "bench", "carve_image.exe")
    win = lambda p: "Z:" + p.replace("/", "\\")
    result = subprocess.run(["wine", exe, win(image), win(out)], capture_output=True, text=True, errors="replace", check=True)  # wine may print non-UTF-8 bytes
    m = re.search(r"in ([0-9.]+) s", result.stderr)
    return carved_files(out), float(m.group(1)) if m else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--work", default="/dev/shm/delver-carving-bench")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--image", help="an image made by plant_files.py, with its manifest")
    parser.add_argument("--through-exports", action="store_true")
    parser.add_argument("--runs", type=int, default=1, help="times each engine runs; speeds are given as ranges")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.image:
        image = os.path.abspath(args.image)
        manifest = json.load(open(image + ".manifest.json"))
    else:
        image = os.path.join(args.work, "disk.img")
        manifest = build_image(make_corpus(args.work), image, args.size_mib << 20)
    size = os.path.getsize(image)
    load = open("/proc/loadavg").read().split()[:3]
    results = []
    engines = []
    if shutil.which("photorec"):
        engines.append(("PhotoRec", lambda: run_photorec(image, args.work)))
    engines.append(("delver", lambda: run_ours(image, args.work, os.path.abspath(args.build))))
    speeds = {}
    exports = []
    for _ in range(args.runs):
        for name, run in engines:
            carves, seconds = run()
            result = score(name, carves, manifest, size, seconds)
            speeds.setdefault(name, []).append(result["mb_s"])
            if len(speeds[name]) == 1:
                results.append(result)
        if args.through_exports:
            exports.append(run_through_exports(image, os.path.abspath(args.build)))
    for r in results:
        r["mb_s_range"] = "%.0f-%.0f" % (min(speeds[r["engine"]]), max(speeds[r["engine"]]))
    print(f"image {size >> 20} MiB, {len(manifest)} planted files, load average {' '.join(load)}")
    print("| engine | planted | exact, identical bytes | extra carves | MB/s |")
    print("|---|---|---|---|---|")
    for r in results:
        print(f"| {r['engine']} | {r['planted']} | {r['exact']} | {r['extra']} | {r['mb_s_range']} |")
    if exports:
        mb_s = [size / 1e6 / seconds for _, seconds in exports if seconds > 0]
        print(f"| delver, whole scan through the exports | {len(manifest)} | {exports[0][0]} files reported | | "
              f"{min(mb_s):.0f}-{max(mb_s):.0f} |")
    for r in results:
        print(f"{r['engine']} missed by extension: {dict(sorted(r['missed'].items()))}", file=sys.stderr)


if __name__ == "__main__":
    main()
