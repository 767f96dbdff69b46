/*
 * Picks a header reader by format and multiplies the width and height it reports. Koala has a
 * fixed size. Every other format, and any header that cannot be read, returns false and leaves
 * pixels untouched, which makes SizeAcceptable refuse the file.
 */
#include "preview/picture_header.h"

#include "common/file_window.h"
#include "common/header_sizes.h"

bool ReadHeaderPixels(FREE_IMAGE_FORMAT format, const std::wstring& path, uint64_t& pixels) {
    if (format == FIF_KOALA) {
        pixels = 320 * 200;
        return true;
    }
    if (format != FIF_GIF && format != FIF_J2K && format != FIF_JP2) return false;
    std::optional<HeaderSize> size;
    if (format == FIF_GIF) size = ReadFileHeader(path, GifFrameSize);
    else if (format == FIF_J2K)
        size = ReadFileHeader(path, [](const ReadAt& read, uint64_t file_size) {
            return J2kCodestreamSize(read, file_size);
        });
    else size = ReadFileHeader(path, Jp2CodestreamSize);
    if (!size) return false;
    pixels = size->width * size->height;
    return true;
}
