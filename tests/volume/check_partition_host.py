#!/usr/bin/env python3
"""Runs partition_host.exe through delver.dll with DELVER_DISK_IMAGES and
compares its entries with The Sleuth Kit's mmls view of the same images."""
import os
import re
import subprocess
import sys

wine_run, host, folder, dll_folder = sys.argv[1:5]

# Images in disk order, with the file-system code of each partition the
# fixture script placed, in table order.
images = [
    ("mbr_ext", [2, 0, 4, 3]),
    ("gpt", [1, 5, 0]),
    ("superfloppy", None),
    ("empty_mbr", None),
    ("ldm_gpt", None),
    ("ldm_mbr", None),
]
UNNAMED = "\u65e0\u76d8\u7b26\u5206\u533a"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def mmls_layout(name):
    """Partitions (start, length) in table order and unallocated runs, merged."""
    parts, free = [], []
    with open(os.path.join(folder, name + ".mmls")) as f:
        for line in f:
            m = re.match(r"\s*\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s*(.*)$", line)
            if not m:
                continue
            slot, start, _end, length, desc = m.groups()
            start, length = int(start), int(length)
            if slot == "-------":
                if free and free[-1][0] + free[-1][1] == start:
                    free[-1] = (free[-1][0], free[-1][1] + length)
                else:
                    free.append((start, length))
            elif slot != "Meta":
                parts.append((start, length))
    return parts, free


def expected_entries():
    out = []
    for name, codes in images:
        size = os.path.getsize(os.path.join(folder, name + ".img"))
        sectors = size // 512
        if codes is None:
            if name.startswith("ldm"):
                # Dynamic disks are listed through their volumes' letters;
                # without letters all their space is free space.
                out.append((size, -10 if name == "ldm_gpt" else -11))
            else:
                # No partition in a valid-looking table: one whole-disk entry.
                out.append((size, 8))
            continue
        parts, free = mmls_layout(name)
        assert len(parts) == len(codes), (name, parts)
        out += [(length * 512, code) for (start, length), code in zip(parts, codes)]
        threshold = min(65536, sectors // 64)
        out += [(length * 512, -4) for start, length in free if length > threshold]
    return out


env = dict(os.environ)
env["WINEPATH"] = windows_path(dll_folder)
env["DELVER_DISK_IMAGES"] = ";".join(windows_path(os.path.join(folder, n + ".img")) for n, _ in images)
result = subprocess.run(["bash", wine_run, host], env=env, capture_output=True, timeout=240)
text = result.stdout.decode("utf-8", "replace")
entries = [dict(kv.split("=", 1) for kv in line.split()[1:]) for line in text.splitlines() if line.startswith("entry ")]
expected = expected_entries()
failures = []
if len(entries) != len(expected):
    failures.append("entry count %d, expected %d" % (len(entries), len(expected)))
for i, (entry, (size, code)) in enumerate(zip(entries, expected)):
    got = (int(entry["index"]), entry["name"], int(entry["total"]), int(entry["fs"]), entry["removable"], entry["ssd"])
    want = (i, "%s%d:" % (UNNAMED, i + 1), size, code, "0", "0")
    if got != want:
        failures.append("entry %d: got %r, expected %r" % (i, got, want))
    # Every entry of an image reads in full: none is a locked volume.
    if entry["decrypted"] != "1":
        failures.append("entry %d: decrypted %s" % (i, entry["decrypted"]))
if "past_end -1" not in text:
    failures.append("an index past the end was not refused")
# A manifest named by DELVER_DISK_MANIFEST adds a locked BitLocker volume.
manifest = os.path.join(folder, "host_manifest.txt")
with open(manifest, "w") as f:
    f.write("volume letter=E extents=0:38797312:4194304 locked=1 file=%s\n"
            % windows_path(os.path.join(folder, "gpt_p2.vol")))
env["DELVER_DISK_IMAGES"] = windows_path(os.path.join(folder, "gpt.img"))
env["DELVER_DISK_MANIFEST"] = windows_path(manifest)
locked = subprocess.run(["bash", wine_run, host], env=env, capture_output=True, timeout=240)
locked_text = locked.stdout.decode("utf-8", "replace")
locked_entries = [dict(kv.split("=", 1) for kv in line.split()[1:])
                  for line in locked_text.splitlines() if line.startswith("entry ")]
names = [(e["name"], e["fs"], e["decrypted"]) for e in locked_entries]
if len(names) != 5 or names[1] != ("E:", "5", "0") or names[0][2] != "1":
    failures.append("locked volume through the manifest: %r" % names)
    text += locked_text

if failures:
    print(text)
    print("\n".join(failures))
    sys.exit(1)
print("%d entries match mmls" % len(entries))
