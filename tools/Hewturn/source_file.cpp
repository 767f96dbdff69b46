/*
 * Opens a picture file for reading and offers it two ways: ReadAt for reads at given offsets, and
 * a FreeImageIO table whose callbacks treat the fi_handle as the Win32 handle. Both move the same
 * file pointer, so a caller that switches between them seeks or rewinds first. The table's write
 * callback always reports nothing written.
 */
#include "source_file.h"

#include <climits>

namespace {

// FreeImage addresses streams with a long, 32 bits on Windows.
constexpr uint64_t kMaxSourceBytes = LONG_MAX;

// Reads in pieces of at most 1 GiB, because ReadFile takes a 32-bit count. It stops early at the
// end of the file and still returns true, with *got short. It returns false only when ReadFile
// fails, and *got then holds what arrived before the failure.
bool ReadFully(HANDLE file, void* buffer, uint64_t n, uint64_t* got) {
    *got = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (*got < n) {
        DWORD chunk = DWORD(n - *got < 0x40000000 ? n - *got : 0x40000000);
        DWORD read = 0;
        if (!ReadFile(file, out + *got, chunk, &read, nullptr)) return false;
        if (read == 0) break;
        *got += read;
    }
    return true;
}

unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    if (size == 0 || count == 0) return 0;
    uint64_t got = 0;
    ReadFully(static_cast<HANDLE>(handle), buffer, uint64_t(size) * count, &got);
    // Only whole items are counted: with a size of 4 and 10 bytes read, 2 items are reported.
    return unsigned(got / size);
}

unsigned DLL_CALLCONV WriteProc(void*, unsigned, unsigned, fi_handle) { return 0; }

int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    const DWORD method = origin == SEEK_SET ? FILE_BEGIN : origin == SEEK_CUR ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(static_cast<HANDLE>(handle), to, nullptr, method) ? 0 : -1;
}

long DLL_CALLCONV TellProc(fi_handle handle) {
    LARGE_INTEGER zero{}, at{};
    if (!SetFilePointerEx(static_cast<HANDLE>(handle), zero, &at, FILE_CURRENT)) return -1;
    return long(at.QuadPart);
}

}  // namespace

SourceFile::SourceFile(const std::wstring& path) {
    m_io = FreeImageIO{ReadProc, WriteProc, SeekProc, TellProc};
    // m_io is set before any early return, so the table is filled in even when no file gets
    // opened.
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    // Only a file on a disk is a picture: not a pipe, a console or a device.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart <= 0 ||
        uint64_t(size.QuadPart) > kMaxSourceBytes) {
        // A rejected file is closed here and m_file stays invalid, so IsOpen reports false and
        // every read returns nothing.
        CloseHandle(file);
        return;
    }
    m_file = file;
    m_size = uint64_t(size.QuadPart);
}

SourceFile::~SourceFile() {
    if (IsOpen()) CloseHandle(m_file);
}

size_t SourceFile::ReadAt(uint64_t offset, void* buffer, size_t n) const {
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(offset);
    if (!IsOpen() || !SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN)) return 0;
    uint64_t got = 0;
    ReadFully(m_file, buffer, n, &got);
    return size_t(got);
}

bool SourceFile::Rewind() const {
    LARGE_INTEGER zero{};
    return IsOpen() && SetFilePointerEx(m_file, zero, nullptr, FILE_BEGIN);
}
