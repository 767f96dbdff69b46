#include "preview/picture_header.h"

#include <cstring>

#include "common/file_window.h"

namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// The first image descriptor, past the colour table and any extensions.
bool GifPixels(FileWindow& file, uint64_t& pixels) {
    const uint8_t* header = file.At(0, 13);
    if (!header || memcmp(header, "GIF8", 4) != 0) return false;
    uint64_t pos = 13;
    if (header[10] & 0x80) pos += 3u << ((header[10] & 7) + 1);
    for (const uint8_t* block; (block = file.At(pos, 1)) != nullptr;) {
        if (block[0] == 0x2C) {
            const uint8_t* image = file.At(pos, 10);
            if (!image) return false;
            pixels = uint64_t(Le16(image + 5)) * Le16(image + 7);
            return true;
        }
        if (block[0] != 0x21) return false;  // the trailer, or no GIF block at all
        pos += 2;                             // introducer and label, then sub-blocks up to an empty one
        const uint8_t* length;
        while ((length = file.At(pos, 1)) != nullptr && length[0] != 0) pos += 1 + length[0];
        if (!length) return false;
        ++pos;
    }
    return false;
}

// The SIZ segment that follows the start of a code stream at pos.
bool CodeStreamPixels(FileWindow& file, uint64_t pos, uint64_t& pixels) {
    const uint8_t* siz = file.At(pos, 2 + 2 + 2 + 2 + 16);
    if (!siz || Be16(siz) != 0xFF4F || Be16(siz + 2) != 0xFF51) return false;
    uint32_t width = Be32(siz + 8), height = Be32(siz + 12);
    uint32_t x0 = Be32(siz + 16), y0 = Be32(siz + 20);
    if (x0 >= width || y0 >= height) return false;
    pixels = uint64_t(width - x0) * (height - y0);
    return true;
}

// The code stream box, found by walking the top-level boxes.
bool Jp2Pixels(FileWindow& file, uint64_t& pixels) {
    uint64_t pos = 0;
    for (const uint8_t* box; (box = file.At(pos, 8)) != nullptr;) {
        uint64_t length = Be32(box), header = 8;
        bool codestream = memcmp(box + 4, "jp2c", 4) == 0;
        if (length == 1) {
            const uint8_t* large = file.At(pos + 8, 8);
            if (!large) return false;
            length = Be64(large);
            header = 16;
        }
        if (codestream) return CodeStreamPixels(file, pos + header, pixels);
        if (length == 0) return false;  // the last box, and no code stream before it
        if (length < header || length > uint64_t(INT64_MAX) - pos) return false;
        pos += length;
    }
    return false;
}

}  // namespace

bool ReadHeaderPixels(FREE_IMAGE_FORMAT format, const std::wstring& path, uint64_t& pixels) {
    if (format == FIF_KOALA) {
        pixels = 320 * 200;
        return true;
    }
    if (format != FIF_GIF && format != FIF_J2K && format != FIF_JP2) return false;
    FileWindow file(path);
    if (format == FIF_GIF) return GifPixels(file, pixels);
    if (format == FIF_J2K) return CodeStreamPixels(file, 0, pixels);
    return Jp2Pixels(file, pixels);
}
