#include "preview/picture_header.h"

#include <cstring>

#include "common/file_window.h"
#include "common/header_sizes.h"

bool ReadHeaderPixels(FREE_IMAGE_FORMAT format, const std::wstring& path, uint64_t& pixels) {
    if (format == FIF_KOALA) {
        pixels = 320 * 200;
        return true;
    }
    if (format != FIF_GIF && format != FIF_J2K && format != FIF_JP2) return false;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return false;
    const uint64_t file_size = uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
    FileWindow file(path);
    const ReadAt read = [&file](uint64_t offset, void* buffer, size_t n) -> size_t {
        const uint8_t* bytes = n <= FileWindow::kWindowBytes ? file.At(offset, n) : nullptr;
        if (!bytes) return 0;
        memcpy(buffer, bytes, n);
        return n;
    };
    std::optional<HeaderSize> size;
    if (format == FIF_GIF) size = GifFrameSize(read, file_size);
    else if (format == FIF_J2K) size = J2kCodestreamSize(read, file_size);
    else size = Jp2CodestreamSize(read, file_size);
    if (!size) return false;
    pixels = size->width * size->height;
    return true;
}
