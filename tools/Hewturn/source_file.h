#pragma once
// The picture file being read: one handle, opened for reading only and kept
// open until the thumbnail is written (so that a target naming the same file
// cannot be opened for writing), read at offsets by the header probes and
// through FreeImage's stream interface by the decoders.
#include <windows.h>

#include <FreeImage.h>

#include <cstdint>
#include <string>

class SourceFile {
public:
    // path is an extended-length path.
    explicit SourceFile(const std::wstring& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    uint64_t Size() const { return m_size; }
    size_t ReadAt(uint64_t offset, void* buffer, size_t n) const;
    // Back to the start, for the next reader.
    bool Rewind() const;
    HANDLE Handle() const { return m_file; }
    FreeImageIO* Io() { return &m_io; }
    fi_handle IoHandle() { return m_file; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    uint64_t m_size = 0;
    FreeImageIO m_io{};
};
