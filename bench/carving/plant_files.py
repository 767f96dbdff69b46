#!/usr/bin/env python3
"""Writes a raw disk image with files of every kind the carving decodes planted
between noise sectors, for the deep-pass benchmarks.

  bench/carving/plant_files.py IMAGE [--size-mib N] [--per-kind-per-gib K] [--work DIR] [--noise]

Every file starts a sector. PDF and PostScript files are followed at once by
random data (their last sector's slack and the next sectors), the case in
which their end marker is not followed by zeros; every other file's slack is
zeros, as a file system leaves it. The number of files grows with the image:
K of every decoded kind per GiB (60 by default, 1,260 files per GiB), placed
with random gaps of noise so that they spread over the whole image. Each kind
is drawn from the same 1, 3 or 5 files whatever the size, so images of
different sizes hold the same mix.

The files come from the carving test corpora (tests/carving_a and carving_b,
made by their fixture scripts) and from larger ones made here with the same
tools (ImageMagick, ffmpeg, Ghostscript, zip, gzip) when they are installed;
both are cached in the work folder. IMAGE.manifest.json lists every planted
file (offset, size, kind, source). With --noise the image holds noise only.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SECTOR = 512
MiB = 1 << 20

# Decoded kind of each extension (one decoder each; RAR 4 is told apart by name).
KINDS = {
    ".bmp": "bmp", ".3ds": "3ds", ".ps": "ps", ".eps": "ps", ".jpg": "jpg", ".gz": "gz",
    ".psd": "psd", ".psb": "psd", ".zip": "zip", ".docx": "zip", ".xlsx": "zip", ".pptx": "zip",
    ".vsdx": "zip", ".sb3": "zip", ".sprite3": "zip", ".ogg": "ogg", ".opus": "ogg", ".ogv": "ogg",
    ".mp4": "ftyp", ".mov": "ftyp", ".3gp": "ftyp", ".m4a": "ftyp", ".pdf": "pdf", ".tif": "tiff",
    ".dwg": "dwg", ".mkv": "mkv", ".webm": "mkv", ".avi": "riff", ".wav": "riff", ".flv": "flv",
    ".rar": "rar", ".png": "png", ".wma": "asf", ".wmv": "asf", ".doc": "cfb", ".xls": "cfb",
    ".ppt": "cfb", ".msg": "cfb", ".mxf": "mxf",
}
# Corpus files that are negative cases of the tests, never carved by design.
NOT_CARVED = {"anim.png", "nomtime.gz", "baddistance.gz", "oversubscribed.gz", "reserved.gz", "piped.webm"}
FOLLOWED_BY_DATA = {"pdf", "ps"}


def kind_of(name):
    if name.endswith("4.rar"):
        return "rar4"
    return KINDS.get(os.path.splitext(name)[1])


def corpus_templates(work):
    corpus = os.path.join(work, "corpus")
    if not os.path.isdir(os.path.join(corpus, "carving_b")):
        os.makedirs(corpus, exist_ok=True)
        for script in ("tests/carving_b/make_corpus.sh", "tests/carving_a/make_fixtures.sh"):
            subprocess.run(["bash", os.path.join(SOURCE, script), corpus], check=True, cwd=SOURCE,
                           stdout=subprocess.DEVNULL)
    out = []
    for folder in ("carving_a", "carving_b"):
        for name in sorted(os.listdir(os.path.join(corpus, folder))):
            if name not in NOT_CARVED and not name.startswith("sweep_") and kind_of(name):
                out.append(os.path.join(corpus, folder, name))
    return out


def run(*command, **kw):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def large_templates(work):
    """Files of a few hundred KiB to a few MiB, as cameras, players and office programs write them."""
    folder = os.path.join(work, "large")
    done = os.path.join(folder, ".done")
    if os.path.exists(done):
        return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if kind_of(n)]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    tools = {t: shutil.which(t) for t in ("convert", "ffmpeg", "gs", "zip", "gzip")}
    f = lambda n: os.path.join(folder, n)
    if tools["convert"]:
        run("convert", "-seed", "11", "-size", "1600x1200", "plasma:fractal", "-quality", "90", f("photo.jpg"))
        run("convert", "-seed", "12", "-size", "640x480", "plasma:fractal", f("picture.png"))
        run("convert", "-seed", "13", "-size", "640x480", "plasma:fractal", "BMP3:" + f("picture.bmp"))
        run("convert", "-seed", "14", "-size", "640x480", "plasma:fractal", "-compress", "none", f("scan.tif"))
        run("convert", "-seed", "15", "-size", "640x480", "plasma:fractal", "-depth", "8", f("layers.psd"))
    if tools["ffmpeg"]:
        video = ["-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=8"]
        audio = ["-f", "lavfi", "-i", "sine=frequency=440:duration=20"]
        ff = lambda *a: run("ffmpeg", "-nostdin", "-v", "error", "-y", *a)
        ff(*video, "-c:v", "mpeg4", "-q:v", "5", f("clip.mp4"))
        ff(*video, "-c:v", "mpeg4", "-q:v", "5", f("clip.mov"))
        ff(*video, "-c:v", "mpeg4", "-q:v", "5", f("clip.mkv"))
        ff(*video, "-c:v", "mpeg4", "-q:v", "5", f("clip.avi"))
        ff(*video, "-c:v", "flv1", "-q:v", "5", f("clip.flv"))
        ff(*video, "-c:v", "wmv2", "-q:v", "5", f("clip.wmv"))
        ff(*video, "-c:v", "mpeg2video", "-q:v", "5", "-s", "720x576", f("clip.mxf"))
        ff(*audio, "-c:a", "libvorbis", f("tone.ogg"))
        ff(*audio, f("tone.wav"))
        ff(*audio, "-c:a", "wmav2", f("tone.wma"))
    text = "".join("line %d of a report that goes on and on\n" % i for i in range(60000))
    if tools["zip"]:
        with open(f("noise.bin"), "wb") as n:
            n.write(random.Random(5).randbytes(MiB))
        with open(f("report.txt"), "w") as t:
            t.write(text)
        run("zip", "-q", "-X", f("archive.zip"), "noise.bin", "report.txt", cwd=folder)
        os.remove(f("noise.bin"))
        os.remove(f("report.txt"))
    with zipfile.ZipFile(f("document.docx"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("word/document.xml", "<w:document>" + text.replace("\n", "</w:p><w:p>") + "</w:document>")
        z.writestr("word/media/image1.bin", random.Random(6).randbytes(MiB // 2))
    if tools["gzip"]:
        with open(f("report.txt"), "w") as t:
            t.write(text)
        run("gzip", "-9", f("report.txt"))
        os.rename(f("report.txt.gz"), f("report.gz"))
    if tools["gs"]:
        with open(f("pages.txt"), "w") as program:
            for p in range(60):
                program.write("/Helvetica findfont 11 scalefont setfont\n")
                for k in range(50):
                    program.write("72 %d moveto (page %d line %d of a long document) show\n" % (780 - 14 * k, p, k))
                program.write("showpage\n")
        run("gs", "-q", "-dSAFER", "-sDEVICE=pdfwrite", "-o", f("document.pdf"), f("pages.txt"))
        run("gs", "-q", "-dSAFER", "-sDEVICE=ps2write", "-o", f("document.ps"), f("pages.txt"))
        os.remove(f("pages.txt"))
    open(done, "w").close()
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if kind_of(n)]


def write_noise(out, rng, count):
    while count > 0:
        n = min(count, 8 * MiB)
        out.write(rng.randbytes(n))
        count -= n


def templates_by_kind(templates):
    """1, 3 or 5 files of each kind, the larger ones first: with a count of
    files per kind that 15 divides, every image holds the same mix of files."""
    by_kind = {}
    for path in sorted(templates, key=lambda p: (-os.path.getsize(p), p)):
        by_kind.setdefault(kind_of(os.path.basename(path)), []).append(path)
    for kind, paths in by_kind.items():
        count = 5 if len(paths) >= 5 else 3 if len(paths) >= 3 else 1
        step = len(paths) // count
        by_kind[kind] = [paths[i * step] for i in range(count)]
    return by_kind


def plant(image, size, per_kind_per_gib, templates, seed):
    rng = random.Random(seed)
    by_kind = templates_by_kind(templates)
    templates = [p for paths in by_kind.values() for p in paths]
    per_kind = max(1, round(per_kind_per_gib * size / (1 << 30)))
    choices = []
    for kind in sorted(by_kind):
        for i in range(per_kind):
            choices.append((kind, by_kind[kind][i % len(by_kind[kind])]))
    rng.shuffle(choices)
    data = {path: open(path, "rb").read() for path in templates}
    md5 = {path: hashlib.md5(content).hexdigest() for path, content in data.items()}
    planted_bytes = sum(-(-len(data[p]) // SECTOR) * SECTOR for _, p in choices)
    if planted_bytes >= size:
        sys.exit("the files do not fit: %d MiB of files for %d MiB" % (planted_bytes >> 20, size >> 20))
    mean_gap = (size - planted_bytes) // SECTOR // (len(choices) + 1)
    manifest = []
    with open(image, "wb") as out:
        position = 0
        for kind, path in choices:
            gap = rng.randint(0, 2 * mean_gap) * SECTOR
            gap = min(gap, size - position - planted_bytes)
            write_noise(out, rng, gap)
            position += gap
            content = data[path]
            out.write(content)
            slack = -len(content) % SECTOR
            if kind in FOLLOWED_BY_DATA:
                write_noise(out, rng, slack)
            else:
                out.write(b"\0" * slack)
            manifest.append({"offset": position, "size": len(content), "kind": kind, "md5": md5[path],
                             "file": os.path.relpath(path, os.path.dirname(os.path.dirname(path)))})
            position += len(content) + slack
            planted_bytes -= len(content) + slack
        write_noise(out, rng, size - position)
    with open(image + ".manifest.json", "w") as m:
        json.dump(manifest, m)
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("image")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--per-kind-per-gib", type=int, default=60)
    parser.add_argument("--work", default="/tmp/delver-planted")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--noise", action="store_true", help="noise only, no files")
    args = parser.parse_args()
    size = args.size_mib * MiB
    if args.noise:
        with open(args.image, "wb") as out:
            write_noise(out, random.Random(args.seed), size)
        return
    os.makedirs(args.work, exist_ok=True)
    templates = corpus_templates(args.work) + large_templates(args.work)
    manifest = plant(args.image, size, args.per_kind_per_gib, templates, args.seed)
    kinds = sorted({m["kind"] for m in manifest})
    print("%s: %d MiB, %d files of %d kinds, %.0f MiB of file data" %
          (args.image, args.size_mib, len(manifest), len(kinds), sum(m["size"] for m in manifest) / MiB))


if __name__ == "__main__":
    main()
