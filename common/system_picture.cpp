/*
 * Reads only the header through SystemPictureSize and accepts when width times height is at most
 * kMaxPicturePixels; no size refuses.
 */
#include "common/system_picture.h"

#include "common/file_window.h"
#include "common/header_sizes.h"
#include "common/picture_limits.h"

bool SystemPictureWithinLimit(const std::wstring& path) {
    const std::optional<HeaderSize> size = ReadFileHeader(path, SystemPictureSize);
    return size && size->width * size->height <= kMaxPicturePixels;
}
