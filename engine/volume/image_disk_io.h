#pragma once
// Disk image files presented as disks through the disk I/O seam.
//
// DELVER_DISK_IMAGES: image paths (Windows form) separated by ';'. Each is a
// fixed disk numbered from 0 in list order, 512-byte sectors, not removable,
// not an SSD, its device path being the image path itself.
//
// DELVER_DISK_MANIFEST: path of a manifest file for richer cases; one item a
// line, words separated by spaces, '#' starts a comment:
//   disk file=<path> [number=N] [sector=512] [size=<bytes>] [removable=0|1] [ssd=0|1]
//        [geometry=ex|legacy|none] [bps=<bytes per sector in the extended answer>] [chs=C/H/S]
//        [align=0|1] [readerr=<sector>:<code>,...] [shortread=<sector>,...]
//        [fail=<what>:<code>[*<times>],...]
//   volume letter=E [file=<path>] [type=3] [total=<bytes>] [free=<bytes>]
//        [extents=none|<disk>:<offset>:<length>,...] [devnum=<disk>:<partition>] [locked=1]
//        [fail=<what>:<code>[*<times>],...]
//   setupapi [classdevs=<code>] [end=<code>]
//   option fast_sleep
// <what> is one of open, devnum, hotplug, geometry, extents, free, read,
// detailsize, detail. A read that covers a readerr sector fails with its code;
// one that covers a shortread sector comes back with the bytes before it.
// Disks of DELVER_DISK_IMAGES come first, then the
// manifest's. Only these volumes have drive letters: the host's own drives
// are never listed, and with no volume at all discovery goes on without letters.
#include <string>

#include "volume/disk_io.h"

// Builds the image table from manifest text (replacing any earlier one);
// nullptr with a message when the text is not understood.
const disk_io* make_image_disk_io(const std::string& manifest, std::string* error = nullptr);
// Sleep calls made through the image table since it was built.
unsigned image_disk_io_sleep_count();
