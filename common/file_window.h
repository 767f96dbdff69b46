#pragma once
// Reading a file's headers wherever their parts lie: the preview programs
// walk picture headers (JPEG markers, GIF blocks, JPEG 2000 boxes) whose
// next part may be far into the file.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/header_sizes.h"

// The file read a window at a time, from where the bytes asked for begin.
class FileWindow {
public:
    static constexpr size_t kWindowBytes = 64 * 1024;

    explicit FileWindow(const std::wstring& path);
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    // The n bytes at pos (n at most kWindowBytes), or null when the file ends
    // before them or cannot be read.
    const uint8_t* At(uint64_t pos, size_t n);

private:
    HANDLE file_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

// Runs a header reader (common/header_sizes.h) over the file at path, with
// the file's size; none when the file cannot be found.
using HeaderReader = std::function<std::optional<HeaderSize>(const ReadAt& read, uint64_t file_size)>;
std::optional<HeaderSize> ReadFileHeader(const std::wstring& path, const HeaderReader& reader);
