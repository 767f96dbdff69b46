#include "common/system_picture.h"

#include <windows.h>

#include <cstring>

#include "common/file_window.h"
#include "common/header_sizes.h"
#include "common/picture_limits.h"

bool SystemPictureWithinLimit(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return false;
    const uint64_t file_size = uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
    FileWindow file(path);
    const ReadAt read = [&file](uint64_t offset, void* buffer, size_t n) -> size_t {
        const uint8_t* bytes = n <= FileWindow::kWindowBytes ? file.At(offset, n) : nullptr;
        if (!bytes) return 0;
        memcpy(buffer, bytes, n);
        return n;
    };
    const std::optional<HeaderSize> size = SystemPictureSize(read, file_size);
    return size && size->width * size->height <= kMaxPicturePixels;
}
