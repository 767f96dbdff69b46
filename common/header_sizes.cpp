#include "common/header_sizes.h"

#include <algorithm>
#include <cstring>

namespace {

// Enough for any real file; a crafted one cannot make a walk run long.
constexpr int kMaxSegments = 10000;

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
uint32_t le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t le32(const uint8_t* p) { return le16(p + 2) << 16 | le16(p); }

bool ReadExactly(const ReadAt& read, uint64_t file_size, uint64_t offset, void* buffer, size_t n) {
    if (offset > file_size || file_size - offset < n) return false;
    return read(offset, buffer, n) == n;
}

bool IsFrameMarker(uint8_t marker) {
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::optional<HeaderSize> JpegFrameSize(const ReadAt& read, uint64_t file_size) {
    uint8_t b[8];
    if (!ReadExactly(read, file_size, 0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    uint64_t pos = 2;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        if (!ReadExactly(read, file_size, pos, b, 2) || b[0] != 0xFF) return std::nullopt;
        const uint8_t marker = b[1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // Markers that stand alone, without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // Image data or the end before any frame header: nothing to size.
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        if (!ReadExactly(read, file_size, pos + 2, b, 2)) return std::nullopt;
        const uint32_t length = be16(b);
        if (length < 2) return std::nullopt;
        if (IsFrameMarker(marker)) {
            if (length < 8 || !ReadExactly(read, file_size, pos + 4, b, 6)) return std::nullopt;
            HeaderSize size{be16(b + 3), be16(b + 1), b[5]};
            // A height given later (DNL) is not supported by the decoder.
            if (size.width == 0 || size.height == 0) return std::nullopt;
            return size;
        }
        pos += 2 + uint64_t(length);
    }
    return std::nullopt;
}

std::optional<HeaderSize> GifFrameSize(const ReadAt& read, uint64_t file_size) {
    uint8_t b[13];
    if (!ReadExactly(read, file_size, 0, b, 13) || b[0] != 'G' || b[1] != 'I' || b[2] != 'F') return std::nullopt;
    uint64_t pos = 13;
    if (b[10] & 0x80) pos += 3ull << ((b[10] & 7) + 1);  // global colour table
    for (int block = 0; block < kMaxSegments; ++block) {
        if (!ReadExactly(read, file_size, pos, b, 1)) return std::nullopt;
        if (b[0] == 0x2C) {  // image descriptor
            if (!ReadExactly(read, file_size, pos + 1, b, 9)) return std::nullopt;
            HeaderSize size{le16(b + 4), le16(b + 6), 0};
            if (size.width == 0 || size.height == 0) return std::nullopt;
            return size;
        }
        if (b[0] != 0x21) return std::nullopt;  // the trailer, or not a GIF block
        // An extension: its label, then sub-blocks up to an empty one. Each
        // step moves forward, and the file's end stops the walk.
        pos += 2;
        for (;;) {
            if (!ReadExactly(read, file_size, pos, b, 1)) return std::nullopt;
            pos += 1 + uint64_t(b[0]);
            if (b[0] == 0) break;
        }
    }
    return std::nullopt;
}

std::optional<HeaderSize> J2kCodestreamSize(const ReadAt& read, uint64_t file_size, uint64_t offset) {
    // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz.
    uint8_t b[42];
    if (!ReadExactly(read, file_size, offset, b, sizeof b)) return std::nullopt;
    if (be16(b) != 0xFF4F || be16(b + 2) != 0xFF51) return std::nullopt;
    const uint32_t x = be32(b + 8), y = be32(b + 12), x0 = be32(b + 16), y0 = be32(b + 20);
    if (x0 >= x || y0 >= y) return std::nullopt;
    return HeaderSize{x - x0, y - y0, be16(b + 40)};
}

std::optional<HeaderSize> Jp2CodestreamSize(const ReadAt& read, uint64_t file_size) {
    uint64_t pos = 0;
    for (int box = 0; box < kMaxSegments && pos < file_size; ++box) {
        uint8_t b[16];
        if (!ReadExactly(read, file_size, pos, b, 8)) return std::nullopt;
        uint64_t length = be32(b);
        uint64_t header = 8;
        if (length == 1) {  // 64-bit length follows
            if (!ReadExactly(read, file_size, pos + 8, b + 8, 8)) return std::nullopt;
            length = uint64_t(be32(b + 8)) << 32 | be32(b + 12);
            header = 16;
        } else if (length == 0) {  // up to the end of the file
            length = file_size - pos;
        }
        if (length < header) return std::nullopt;
        if (be32(b + 4) == 0x6A703263)  // 'jp2c'
            return J2kCodestreamSize(read, file_size, pos + header);
        if (length > file_size - pos) return std::nullopt;
        pos += length;
    }
    return std::nullopt;
}

std::optional<int> TiffOrientation(const ReadAt& read, uint64_t file_size) {
    uint8_t b[12];
    if (!ReadExactly(read, file_size, 0, b, 8)) return std::nullopt;
    const bool little = b[0] == 'I' && b[1] == 'I';
    if (!little && !(b[0] == 'M' && b[1] == 'M')) return std::nullopt;
    auto u16 = [&](const uint8_t* p) { return little ? le16(p) : be16(p); };
    auto u32 = [&](const uint8_t* p) { return little ? le32(p) : be32(p); };
    if (u16(b + 2) != 42) return std::nullopt;
    const uint64_t ifd = u32(b + 4);
    if (!ReadExactly(read, file_size, ifd, b, 2)) return std::nullopt;
    const uint32_t entries = u16(b);
    for (uint32_t i = 0; i < entries; ++i) {
        if (!ReadExactly(read, file_size, ifd + 2 + uint64_t(i) * 12, b, 12)) return std::nullopt;
        if (u16(b) != 274) continue;
        // SHORT (3), one value, kept in the entry itself.
        if (u16(b + 2) != 3 || u32(b + 4) != 1) return std::nullopt;
        const uint32_t value = u16(b + 8);
        if (value < 1 || value > 8) return std::nullopt;
        return int(value);
    }
    return std::nullopt;
}

namespace {

std::optional<HeaderSize> PngSize(const ReadAt& read, uint64_t file_size) {
    // The signature, then the IHDR chunk: length, type, width, height.
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t b[24];
    if (!ReadExactly(read, file_size, 0, b, sizeof b) || std::memcmp(b, kSignature, 8) != 0 ||
        std::memcmp(b + 12, "IHDR", 4) != 0)
        return std::nullopt;
    HeaderSize size{be32(b + 16), be32(b + 20), 0};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<HeaderSize> BmpSize(const ReadAt& read, uint64_t file_size) {
    // The file header, then the info header: a core header's sizes are 16-bit,
    // later ones 32-bit and signed (a negative height runs top-down).
    uint8_t b[26];
    if (!ReadExactly(read, file_size, 0, b, sizeof b) || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const uint32_t info_size = le32(b + 14);
    HeaderSize size;
    if (info_size == 12) {
        size = HeaderSize{le16(b + 18), le16(b + 20), 0};
    } else if (info_size >= 40) {
        const int64_t width = int32_t(le32(b + 18)), height = int32_t(le32(b + 22));
        if (width <= 0) return std::nullopt;
        size = HeaderSize{uint64_t(width), uint64_t(height < 0 ? -height : height), 0};
    } else {
        return std::nullopt;
    }
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<HeaderSize> GifCanvasSize(const ReadAt& read, uint64_t file_size) {
    uint8_t b[10];
    std::optional<HeaderSize> frame = GifFrameSize(read, file_size);
    if (!frame || !ReadExactly(read, file_size, 0, b, sizeof b)) return std::nullopt;
    return HeaderSize{std::max<uint64_t>(le16(b + 6), frame->width), std::max<uint64_t>(le16(b + 8), frame->height),
                      0};
}

}  // namespace

std::optional<HeaderSize> SystemPictureSize(const ReadAt& read, uint64_t file_size) {
    uint8_t b[2];
    if (!ReadExactly(read, file_size, 0, b, sizeof b)) return std::nullopt;
    if (b[0] == 0xFF && b[1] == 0xD8) return JpegFrameSize(read, file_size);
    if (b[0] == 0x89) return PngSize(read, file_size);
    if (b[0] == 'B') return BmpSize(read, file_size);
    if (b[0] == 'G') return GifCanvasSize(read, file_size);
    return std::nullopt;
}
