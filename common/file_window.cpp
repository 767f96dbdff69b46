/*
 * Lets header readers read at any offset through one 64 KB buffer. At reuses the buffered bytes
 * when a request lies inside them, and otherwise refills the window from the requested offset.
 * ReadFileHeader takes the file's size from its attributes, wraps a FileWindow in a ReadAt
 * callback and hands both to the reader.
 */
#include "common/file_window.h"

#include <cstring>

FileWindow::FileWindow(const std::wstring& path)
    : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
      window_(kWindowBytes) {}

FileWindow::~FileWindow() {
    if (IsOpen()) CloseHandle(file_);
}

const uint8_t* FileWindow::At(uint64_t pos, size_t n) {
    // A position above INT64_MAX could not be passed as a signed file offset.
    if (!IsOpen() || n > kWindowBytes || pos > uint64_t(INT64_MAX)) return nullptr;
    // With 65536 bytes buffered from 0, At(65530, 8) runs past the window, so it is refilled from
    // 65530.
    if (pos < start_ || pos + n > start_ + filled_) {
        start_ = pos;
        filled_ = 0;
        LARGE_INTEGER at{};
        at.QuadPart = LONGLONG(pos);
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return nullptr;
        DWORD got = 0;
        // Loops because ReadFile may return fewer bytes than asked; a zero count means the file
        // has ended.
        while (filled_ < window_.size() &&
               ReadFile(file_, window_.data() + filled_, DWORD(window_.size() - filled_), &got, nullptr) && got > 0)
            filled_ += got;
    }
    return pos + n <= start_ + filled_ ? window_.data() + (pos - start_) : nullptr;
}

std::optional<HeaderSize> ReadFileHeader(const std::wstring& path, const HeaderReader& reader) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return std::nullopt;
    const uint64_t file_size = uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
    FileWindow file(path);
    const ReadAt read = [&file](uint64_t offset, void* buffer, size_t n) -> size_t {
        // A request larger than the window returns 0, which the readers' exact-length check treats
        // as failure.
        const uint8_t* bytes = n <= FileWindow::kWindowBytes ? file.At(offset, n) : nullptr;
        if (!bytes) return 0;
        memcpy(buffer, bytes, n);
        return n;
    };
    return reader(read, file_size);
}
