#include "common/own_files.h"

#include <sddl.h>
#include <winternl.h>

#include <vector>

namespace {

constexpr DWORD kOpenItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring WithoutTrailingSeparator(std::wstring path) {
    // "C:\" keeps its separator: "C:" would name the drive's current folder.
    while (path.size() > 3 && IsSeparator(path.back())) path.pop_back();
    return path;
}

// "\\?\C:\x" → "C:\x", "\\?\UNC\server\share" → "\\server\share".
std::wstring WithoutExtendedPrefix(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

std::wstring CallForText(DWORD (*call)(const wchar_t*, wchar_t*, DWORD, void*), const std::wstring& in, void* extra) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (int tries = 0; tries < 3; ++tries) {
        DWORD n = call(in.c_str(), buffer.data(), DWORD(buffer.size()), extra);
        if (n == 0) return L"";
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
    return L"";
}

// The path as the system would read it: full, with long names where the
// named items exist.
std::wstring LongFullPath(const std::wstring& path) {
    std::wstring full = CallForText(
        [](const wchar_t* in, wchar_t* out, DWORD size, void*) { return GetFullPathNameW(in, size, out, nullptr); },
        path, nullptr);
    if (full.empty()) return L"";
    std::wstring long_name = CallForText(
        [](const wchar_t* in, wchar_t* out, DWORD size, void*) { return GetLongPathNameW(in, out, size); }, full,
        nullptr);
    return long_name.empty() ? full : long_name;
}

// The user the process runs as, as SDDL text ("S-1-5-21-…").
std::wstring ProcessUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    std::wstring text;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

using TakeEntry = bool (*)(const std::wstring& name, bool folder);

bool RemoveEntry(const std::wstring& path, int depth, TakeEntry take_inside, TakeEntry take_this = nullptr,
                 const std::wstring& name = L"");

// Removes the entries of the folder (ending in '\\') that take accepts, each
// judged as what it is when opened; true when each of them went.
bool RemoveEntriesIn(const std::wstring& folder, int depth, TakeEntry take) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool all = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (!RemoveEntry(folder + name, depth, nullptr, take, name)) all = false;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return all;
}

// A read-only file of the program's is made writable so that it can go;
// the mark of a file with another name as well is another's too.
void ClearReadOnly(const std::wstring& path, const FileIdentity& identity) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                nullptr, OPEN_EXISTING, kOpenItself, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (IdentityOfHandle(handle) == identity && GetFileInformationByHandle(handle, &info) &&
        info.nNumberOfLinks == 1) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = (info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
    }
    CloseHandle(handle);
}

// What is at path is judged from a handle opened on it, not from a listing
// taken before: take_this (when given) says whether a file or a folder of
// that name is one the program makes, take_inside the same of the entries of
// a folder. A folder is held while its entries go (it cannot be renamed or
// replaced meanwhile), and the entry is deleted only while it is still the
// one judged. A file with more than one name is never the program's.
bool RemoveEntry(const std::wstring& path, int depth, TakeEntry take_inside, TakeEntry take_this,
                 const std::wstring& name) {
    HANDLE look = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                              kOpenItself, nullptr);
    if (look == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = GetFileInformationByHandle(look, &info) &&
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && HandleIsAtPath(look, path);
    const FileIdentity identity = IdentityOfHandle(look);
    CloseHandle(look);
    if (!plain) return false;
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (take_this && !take_this(name, folder)) return false;
    if (!folder && info.nNumberOfLinks != 1) return false;
    if (folder) {
        if (depth <= 0) return false;
        HANDLE held = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kOpenItself, nullptr);
        if (held == INVALID_HANDLE_VALUE) return false;
        const bool emptied = IdentityOfHandle(held) == identity && RemoveEntriesIn(path + L"\\", depth - 1, take_inside);
        CloseHandle(held);
        if (!emptied) return false;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        ClearReadOnly(path, identity);
    }
    const OwnDelete result = DeleteOwnFile(path, identity);
    return result == OwnDelete::kDeleted || result == OwnDelete::kGone;
}

}  // namespace

std::wstring FinalPathOfHandle(HANDLE handle) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (int tries = 0; tries < 3; ++tries) {
        DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), VOLUME_NAME_DOS);
        if (n == 0) return L"";
        if (n < buffer.size()) return WithoutExtendedPrefix(std::wstring(buffer.data(), n));
        buffer.resize(n + 1);
    }
    return L"";
}

FileIdentity IdentityOfHandle(HANDLE handle) {
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !handle || !GetFileInformationByHandle(handle, &info)) return identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.known = true;
    return identity;
}

bool FileIndexOfHandle(HANDLE handle, uint64_t& index) {
    using QueryFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
    static const auto query = reinterpret_cast<QueryFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    constexpr int kFileInternalInformation = 6;
    LARGE_INTEGER internal{};
    IO_STATUS_BLOCK io{};
    if (!query || handle == INVALID_HANDLE_VALUE || !handle ||
        query(handle, &io, &internal, sizeof internal, kFileInternalInformation) < 0)
        return false;
    index = uint64_t(internal.QuadPart);
    return true;
}

FileIdentity IdentityOfPath(const std::wstring& path) {
    // Reading attributes is no access a share mode counts: this opens even a
    // file another program holds for itself alone.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, kOpenItself,
                                nullptr);
    FileIdentity identity = IdentityOfHandle(handle);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return identity;
}

OwnDelete DeleteOwnFile(const std::wstring& path, const FileIdentity& identity) {
    HANDLE handle = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                kOpenItself, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return OwnDelete::kGone;
        // Held without delete sharing: only what is there can say whether it is ours.
        if (IdentityOfPath(path) != identity) return OwnDelete::kNotOurs;
        return OwnDelete::kInUse;
    }
    OwnDelete result = OwnDelete::kNotOurs;
    if (IdentityOfHandle(handle) == identity) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        result = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition))
                     ? OwnDelete::kDeleted
                     : OwnDelete::kInUse;
    }
    CloseHandle(handle);
    return result;
}

bool RemoveOwnTree(const std::wstring& path, bool (*take)(const std::wstring& name, bool folder), int depth) {
    HANDLE probe = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, kOpenItself,
                               nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool folder = GetFileInformationByHandle(probe, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(probe);
    // Only a folder: a file given here is not a tree of the program's.
    return folder && RemoveEntry(WithoutTrailingSeparator(path), depth, take);
}

bool CreateOwnFile(const std::wstring& path, FileIdentity& identity, const SECURITY_ATTRIBUTES* security) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, const_cast<SECURITY_ATTRIBUTES*>(security),
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    identity = IdentityOfHandle(handle);
    CloseHandle(handle);
    return identity.known;
}

OwnerOnlySecurity::OwnerOnlySecurity() {
    const std::wstring user = ProcessUserSid();
    if (user.empty()) return;
    // P: nothing inherited from above; OICI: files and folders made inside
    // take the same entries.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (descriptor_) LocalFree(descriptor_);
}

bool HandleIsAtPath(HANDLE handle, const std::wstring& path) {
    const std::wstring final_path = FinalPathOfHandle(handle);
    const std::wstring expected = WithoutExtendedPrefix(LongFullPath(path));
    if (final_path.empty() || expected.empty()) return false;
    const std::wstring a = WithoutTrailingSeparator(final_path), b = WithoutTrailingSeparator(expected);
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// NtCreateFile of name relative to the folder parent is a handle of; the
// system's status, and the error it stands for set on failure.
NTSTATUS CreateIn(HANDLE parent, const std::wstring& name, ACCESS_MASK access, DWORD share, ULONG disposition,
                  ULONG options, PSECURITY_DESCRIPTOR security, HANDLE& handle) {
    using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    using ToError = ULONG(NTAPI*)(NTSTATUS);
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto create =
        reinterpret_cast<NtCreateFileCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
    static const auto to_error =
        reinterpret_cast<ToError>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    handle = nullptr;
    NTSTATUS status = NTSTATUS(0xC0000001);  // STATUS_UNSUCCESSFUL
    if (create && parent && parent != INVALID_HANDLE_VALUE && !name.empty() &&
        name.size() * sizeof(wchar_t) <= 0xFFFF) {
        UNICODE_STRING text;
        text.Buffer = const_cast<wchar_t*>(name.c_str());
        text.Length = USHORT(name.size() * sizeof(wchar_t));
        text.MaximumLength = text.Length;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, security);
        IO_STATUS_BLOCK io{};
        status = create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    }
    if (status < 0 || !handle) {
        handle = nullptr;
        SetLastError(to_error ? DWORD(to_error(status)) : ERROR_GEN_FAILURE);
    }
    return status;
}

}  // namespace

FolderCreate CreateFolderIn(HANDLE parent, const std::wstring& name, ACCESS_MASK access, DWORD share,
                            PSECURITY_DESCRIPTOR security, HANDLE& made) {
    constexpr NTSTATUS kNameCollision = NTSTATUS(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
    const NTSTATUS status = CreateIn(parent, name, access, share, FILE_CREATE, FILE_DIRECTORY_FILE, security, made);
    if (status == kNameCollision) return FolderCreate::kNameTaken;
    return status < 0 || !made ? FolderCreate::kFailed : FolderCreate::kMade;
}

HANDLE OpenFileIn(HANDLE parent, const std::wstring& name, ACCESS_MASK access, DWORD share) {
    HANDLE handle = nullptr;
    CreateIn(parent, name, access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr,
             handle);
    return handle ? handle : INVALID_HANDLE_VALUE;
}

bool VolumeKeepsAccessLists(HANDLE handle) {
    DWORD flags = 0;
    return GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_PERSISTENT_ACLS);
}
