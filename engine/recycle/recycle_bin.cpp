/*
 * Recognises recycle bins and reads their index files. The Windows version picks one of two naming
 * schemes. A volume's root is searched for a hidden or system folder that is a recycle bin or
 * holds one. A "$I" index file is parsed for the deleted file's former name, which is cleaned for
 * use as one path component. The file also picks a work folder that keeps off the partition being
 * scanned, and copies byte ranges of a device into a file.
 */
#include "recycle/recycle_bin.h"

#include "util/engine_util.h"
#include "volume/disk_io.h"
#include "volume/folder_volume.h"

#include <cstring>
#include <vector>

namespace {

// {645FF040-5081-101B-9F08-00AA002F954E}
const CLSID recycle_bin_clsid = {0x645FF040, 0x5081, 0x101B, {0x9F, 0x08, 0x00, 0xAA, 0x00, 0x2F, 0x95, 0x4E}};

// Index files of Windows 6.0 to 6.3 hold the path in a fixed field instead of
// a counted one; both forms start with an 8-byte version.
constexpr uint64_t fixed_path_version = 1;
// At 260 units the fixed field takes 520 bytes, so a fixed-form file needs at least 24 + 520 = 544
// bytes; a version-1 file that is shorter is read as the counted form instead.
constexpr size_t fixed_path_units = 260;
constexpr size_t path_offset_fixed = 24;
constexpr size_t path_offset_counted = 28;

// The top byte is widened to 32 bits before its shift, so a byte of 0x80 or more is not shifted
// into the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

// A string shorter than the prefix compares unequal, so no length check is needed first.
bool starts_with(const std::wstring& s, const wchar_t* prefix)
{
    return s.compare(0, wcslen(prefix), prefix) == 0;
}

// False both when the shell reports no class id for path and when it reports a different one.
bool is_recycle_bin_folder(const std::wstring& path)
{
    CLSID clsid{};
    return dio().get_shell_folder_clsid(path, &clsid) && IsEqualCLSID(clsid, recycle_bin_clsid);
}

// A folder one level below parent whose class id is the recycle bin's (the per-user SID folders).
bool has_recycle_bin_subfolder(const std::wstring& parent)
{
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((parent + L"\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    // Names that begin with '.' are skipped, which drops "." and "..". The loop stops at the first
    // match.
    do {
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && fd.cFileName[0] != L'.')
            found = is_recycle_bin_folder(parent + L"\\" + fd.cFileName);
    } while (!found && FindNextFileW(find, &fd));
    FindClose(find);
    return found;
}

} // namespace

// VerifyVersionInfoW weighs major, minor and service pack in that order against 6.0 SP0, so 6.1 or
// 10.0 pass and 5.1 SP3 fails.
bool is_vista_or_later()
{
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof(want);
    want.dwMajorVersion = 6;
    want.dwMinorVersion = 0;
    want.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

const recycle_format& get_recycle_format()
{
    // This is a function-local static, so the version is tested once, on the first call, and every
    // later call returns the same object.
    static const recycle_format format{uint8_t(is_vista_or_later() ? 1 : 0)};
    return format;
}

std::wstring find_recycle_folders(const std::wstring& volume_name)
{
    if (volume_name.empty())
        return L"";
    // Only the first unit is used, so "D:" and "D:\x" both lead to the root "D:\".
    const std::wstring root = std::wstring(1, volume_name[0]) + L":\\";
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((root + L"*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring answer;
    do {
        const DWORD attrs = fd.dwFileAttributes;
        // Only directories marked hidden or system are tested. The first match ends the search,
        // and its path gets a trailing backslash.
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || !(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            continue;
        const std::wstring folder = root + fd.cFileName;
        if (is_recycle_bin_folder(folder) || has_recycle_bin_subfolder(folder))
            answer = folder + L"\\";
    } while (answer.empty() && FindNextFileW(find, &fd));
    FindClose(find);
    return answer;
}

bool is_recycle_index_name(const recycle_format& format, const std::wstring& name)
{
    // In scheme 0 the test is an exact, case-sensitive match.
    if (format.scheme == 0)
        return name == L"INFO2";
    // At least three units are required, so "$I" on its own is not an index name.
    return name.size() >= 3 && starts_with(name, L"$I");
}

bool is_recycle_data_name(const recycle_format& format, const std::wstring& name)
{
    if (format.scheme == 0)
        return name.size() >= 2 && name[0] == L'D';
    return name.size() >= 3 && starts_with(name, L"$R");
}

std::wstring recycle_index_name_for(const recycle_format& format, const std::wstring& data_name)
{
    if (format.scheme == 0)
        return L"INFO2";
    // Everything after the first two units is kept whatever those units are, so a data name of two
    // units or fewer has no index name.
    if (data_name.size() <= 2)
        return L"";
    return L"$I" + data_name.substr(2);
}

bool parse_recycle_data(const uint8_t* bytes, size_t size, std::wstring& former_name)
{
    // 28 bytes are the least either form can use, because the counted length is read at offset 24.
    if (size < path_offset_counted)
        return false;
    size_t offset = 0, units = 0;
    // A version of 1 selects the fixed field only when the whole 260-unit field is present;
    // anything else is read as the counted form.
    if (le64(bytes) == fixed_path_version && size >= path_offset_fixed + 2 * fixed_path_units) {
        offset = path_offset_fixed;
        units = fixed_path_units;
    } else {
        // For example, a count of 10 needs 28 + 20 = 48 bytes. The n > size test turns away a huge
        // count before the sum is formed.
        const uint64_t n = le32(bytes + 24);
        if (n > size || path_offset_counted + 2 * n > size)
            return false;
        offset = path_offset_counted;
        units = size_t(n);
    }
    // The path is disk data: its terminator is looked for only within the field.
    std::wstring path;
    for (size_t i = 0; i < units; ++i) {
        // Each unit is two little-endian bytes. A field with no zero unit ends at its length.
        const wchar_t unit = wchar_t(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8));
        if (unit == 0)
            break;
        path += unit;
    }
    // Only the part after the last backslash is kept: "C:\Users\a\doc.txt" gives "doc.txt". A path
    // ending in a backslash gives "", which fails below.
    size_t slash = path.rfind(L'\\');
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name == L"." || name == L"..")
        return false;
    // The name becomes part of a destination path: no separators, streams or device names.
    replace_invalid_name_chars(name);
    // Cleaning can empty a name: "..." passes the test above, loses all its trailing dots and is
    // then rejected here.
    if (name.empty())
        return false;
    former_name = name;
    return true;
}

std::wstring get_real_name(const recycle_format& format, const std::wstring& default_name,
                           const std::wstring& index_path)
{
    // Scheme 0 keeps no former name in a per-file index, so default_name is returned without
    // opening anything.
    if (format.scheme == 0)
        return default_name;
    // Write sharing is allowed, so the open does not fail because another process holds the file
    // open for writing.
    HANDLE file = CreateFileW(index_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        engine_log(L"get_real_name index file:%ls error, code:%u", index_path.c_str(), GetLastError());
        return default_name;
    }
    // The whole index: a long original path runs far past its first kilobyte.
    std::vector<uint8_t> bytes(RECYCLE_INDEX_MAX_BYTES);
    DWORD got = 0;
    // A single read of up to RECYCLE_INDEX_MAX_BYTES is made. A smaller file leaves got at its
    // size, and only those bytes are parsed.
    BOOL ok = ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    if (!ok) {
        engine_log(L"get_real_name index file:%ls read error, code:%u", index_path.c_str(), GetLastError());
        return default_name;
    }
    std::wstring name;
    if (!parse_recycle_data(bytes.data(), got, name)) {
        engine_log(L"get_real_name index file:%ls parse_recycle_data error", index_path.c_str());
        return default_name;
    }
    return name;
}

int get_host_folder(std::wstring& folder)
{
    // Paths up to the long-path limit; beyond that the temporary folder serves.
    std::vector<wchar_t> path(256);
    DWORD len = 0;
    // The buffer doubles from 256 units for as long as GetModuleFileNameW fills it completely,
    // because a full buffer is how it signals truncation.
    while (path.size() <= 65536) {
        len = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (len == 0 || len < path.size())
            break;
        path.resize(path.size() * 2);
    }
    if (len > 0 && len < path.size()) {
        std::wstring exe(path.data(), len);
        size_t slash = exe.rfind(L'\\');
        if (slash != std::wstring::npos) {
            folder = exe.substr(0, slash);
            return 0;
        }
    }
    // GetTempPathW returns the length without the terminator; a result above MAX_PATH is the size
    // it would have needed, so the call counts as failed.
    wchar_t temp[MAX_PATH + 1];
    DWORD temp_len = GetTempPathW(MAX_PATH + 1, temp);
    if (temp_len == 0 || temp_len > MAX_PATH)
        return -1;
    folder.assign(temp, temp_len);
    return 0;
}

int get_work_folder(const partion_record& scanned, std::wstring& folder)
{
    std::wstring host;
    // The host folder is used only when it lies off the scanned partition. Otherwise the temporary
    // folder is tried.
    if (get_host_folder(host) == 0 && !folder_is_on_partition(host, scanned)) {
        folder = host;
        return 0;
    }
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return -1;
    std::wstring path(temp, length);
    // Trailing backslashes are removed, but never below three units, so a temporary folder of
    // "C:\" keeps its root form.
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    if (folder_is_on_partition(path, scanned)) {
        engine_log(L"no work folder off the scanned partition %ls", scanned.info.name);
        return -1;
    }
    folder = path;
    return 0;
}

bool file_exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int dump_device_range(HANDLE device, const std::wstring& target, uint64_t start, uint64_t length,
                      uint32_t sector_size)
{
    // A chunk of 64 sectors, bounded so a hostile sector size cannot size the buffer.
    if (sector_size == 0 || sector_size > 65536)
        return -1;
    HANDLE out = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        engine_log(L"dump file:%ls error, code:%u", target.c_str(), GetLastError());
        return -1;
    }
    // With 512-byte sectors a chunk is 32768 bytes. The bound above caps it at 64 × 65536 bytes, 4
    // MiB, which fits a DWORD.
    const DWORD chunk = sector_size * 64;
    // Page-aligned, as unbuffered device reads require.
    void* buffer = length ? VirtualAlloc(nullptr, chunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) : nullptr;
    int result = (length && !buffer) ? -1 : 0;
    for (uint64_t done = 0; result == 0 && done < length; done += chunk) {
        // For example, a length of 40000 with 32768-byte chunks takes two passes and writes 32768
        // then 7232 bytes. Each read asks for a whole chunk, and only want bytes are written.
        const DWORD want = DWORD(length - done < chunk ? length - done : chunk);
        LARGE_INTEGER pos;
        pos.QuadPart = LONGLONG(start + done);
        DWORD got = 0;
        // A chunk that came back shorter than what is still needed would copy unread bytes.
        if (!dio().SetFilePointerEx(device, pos, nullptr, FILE_BEGIN) ||
            !dio().ReadFile(device, buffer, chunk, &got, nullptr) || got < want) {
            engine_log(L"dump file:%ls read error, code:%u", target.c_str(), GetLastError());
            result = -1;
            break;
        }
        DWORD written = 0;
        if (!WriteFile(out, buffer, want, &written, nullptr) || written != want) {
            engine_log(L"dump file:%ls write error, code:%u", target.c_str(), GetLastError());
            result = -1;
        }
    }
    // The buffer is released on every path, including after a failed read or write.
    if (buffer)
        VirtualFree(buffer, 0, MEM_RELEASE);
    CloseHandle(out);
    return result;
}
