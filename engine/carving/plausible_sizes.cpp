#include "carving/plausible_sizes.h"

namespace {
constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t TiB = 1ull << 40;

struct plausible_size {
    uint32_t type_id;
    uint64_t bytes;
};

// Generous on purpose: every limit lies above what real files of the kind
// hold, so that a file is never cut for being large, only abandoned when it
// cannot be one file any more.
const plausible_size LIMITS[] = {
    // Sized from their header at once; the 32-bit size field is the bound.
    {100, 4 * GiB},           // BMP
    {110, 4 * GiB},           // 3DS main chunk
    {3900, 4 * GiB + 8},      // RIFF: size field plus its own 8 bytes
    // Nothing in the text bounds a PostScript file; print jobs and figures
    // with embedded pictures run to a few GiB at most.
    {500, 16 * GiB},
    // 65535 x 65535 pixels of three components are 12 GiB uncompressed, more
    // than any coded stream of them holds.
    {700, 16 * GiB},
    // Cross-reference tables give offsets as ten decimal digits: a PDF that
    // can be read through one ends before 10^10 bytes. Producers that write
    // cross-reference streams instead stay far below that too.
    {3300, 10000000000ull},
    // Classic TIFF offsets and counts are 32 bits, so nothing lies past 8 GiB
    // (BigTIFF has a signature of its own).
    {3500, 8 * GiB},
    {3600, 8 * GiB},
    // The decoder reports what it has at 2 GiB when the block never recurs;
    // this only backs that up.
    {3710, 4 * GiB},
    // Sector numbers up to 4194304 are accepted; with 4096-byte sectors that
    // describes 16 GiB and the header.
    {7600, (4194304ull + 2) * 4096},
    // Archives, compressed streams and recordings: 64-bit sizes and hours of
    // video, backups of whole disks. Their walks check every header they
    // pass, so only this bound keeps a damaged one from running on forever.
    {900, TiB},               // gzip
    {1600, TiB},              // PSD/PSB: 300,000 pixels a side at 16 bits per channel pass 600 GiB
    {2100, TiB},              // ZIP with ZIP64 sizes
    {2200, TiB},              // Ogg
    {2300, TiB},              // ISO base media
    {3800, TiB},              // Matroska, WebM
    {4900, TiB},              // FLV
    {5700, TiB},              // RAR 5
    {5710, TiB},              // RAR 4
    {6100, TiB},              // PNG: any number of IDAT chunks of up to 2 GiB
    {6700, TiB},              // ASF
    {8100, TiB},              // MXF
};
}  // namespace

uint64_t largest_plausible_size(uint32_t type_id)
{
    for (const auto& limit : LIMITS)
        if (limit.type_id == type_id) return limit.bytes;
    return TiB;
}
