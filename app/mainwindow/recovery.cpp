#include "app/mainwindow/recovery.h"

#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "api/delver.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/destination.h"
#include "app/mainwindow/engine_target.h"
#include "app/mainwindow/dravik_globals.h"
#include "common/dravik_messages.h"
#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/msgbox_dlg.h"
#include "common/event_reporter.h"
#include "common/own_files.h"
#include "common/text_util.h"
#include "found/scan_state.h"
#include "util/engine_util.h"

namespace {

const int kBarWidth = 440;
const UINT_PTR kProgressTimer = 1;
// The engine has no event for the end of a recovery: its progress is read.
// A small file (a photo) ends within a few milliseconds, and a run of
// thousands must not wait much longer than that per file, so the first reads
// of each file only yield the processor; after that the worker sleeps a
// millisecond between reads, which costs a long copy nothing.
constexpr auto kYieldingReads = std::chrono::milliseconds(20);

RecoverEngine g_engine{&start_recover_file, &get_recover_progress};

SYSTEMTIME LocalNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}
SYSTEMTIME (*g_clock)() = &LocalNow;

ShellExecuteFn g_shell_execute = &ShellExecuteW;

// The worker writes these while the dialog's timer and buttons read them.
std::mutex g_shared_lock;

void SetOutputRoot(const std::wstring& root) {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    g_recover_output_root = root;
}

void SetDisplayPath(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    g_recover_display_path = path;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring out(need, L'\0');
    DWORD got = GetFullPathNameW(path.c_str(), need, out.data(), nullptr);
    if (got == 0 || got >= need) return path;
    out.resize(got);
    return out;
}

bool PathExists(const std::wstring& full_path) {
    return GetFileAttributesW(LongPath(full_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.c_str(), int(prefix.size()), prefix.c_str(), int(prefix.size()), TRUE) == CSTR_EQUAL;
}

void SetWidth(ui::CControlUI* bar, int width) {
    // A run of small files ends one every few milliseconds: an unchanged bar
    // must not lay the dialog out and paint it again each time.
    if (!bar || (bar->GetFixedWidth() == width && bar->IsVisible() == (width > 0))) return;
    bar->SetAttribute(L"width", std::to_wstring(width));
    // A width of 0 means "take the free room" to the layout: an empty bar is hidden instead.
    bar->SetVisible(width > 0);
}

std::wstring Percent(int value) { return std::to_wstring(value) + L"%"; }

}  // namespace

// ---------------------------------------------------------------- seams

void SetRecoverEngine(const RecoverEngine& engine) { g_engine = engine; }
void ResetRecoverEngine() { g_engine = {&start_recover_file, &get_recover_progress}; }
void SetRecoverClock(SYSTEMTIME (*clock)()) { g_clock = clock ? clock : &LocalNow; }
void SetRecoverShellExecute(ShellExecuteFn shell_execute) {
    g_shell_execute = shell_execute ? shell_execute : &ShellExecuteW;
}

std::wstring RecoverOutputRoot() {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    return g_recover_output_root;
}

std::wstring RecoverDisplayPathNow() {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    return g_recover_display_path;
}

// ---------------------------------------------------------------- paths

std::wstring RecoverFolderName(const SYSTEMTIME& local) {
    wchar_t name[64];
    swprintf(name, std::size(name), L"TorvRecover %d %d-%d-%d", local.wDay, local.wHour, local.wMinute, local.wSecond);
    return name;
}

namespace {

// The longest name of one file or folder, in UTF-16 units.
constexpr size_t kNameLimit = 255;

// Stem, the number that tells clashing names apart, and extension, cut to
// one name the file system takes: the stem gives room first, then the
// extension's end. A character of two units is never cut in half.
std::wstring FitName(std::wstring stem, const std::wstring& number, std::wstring extension) {
    auto cut = [](std::wstring& text, size_t size) {
        if (text.size() <= size) return;
        if (size > 0 && IS_HIGH_SURROGATE(text[size - 1])) --size;
        text.resize(size);
    };
    if (stem.size() + number.size() + extension.size() > kNameLimit) {
        // Keep at least one unit of the stem, so that no name begins with its dot.
        const size_t room_for_extension = kNameLimit - number.size() - 1;
        if (extension.size() > room_for_extension) cut(extension, room_for_extension);
        cut(stem, kNameLimit - number.size() - extension.size());
    }
    std::wstring name = stem + number + extension;
    // A cut can leave a dot or a blank at the end, which the system drops.
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.back() = L'_';
    return name;
}

void SplitExtension(const std::wstring& name, std::wstring& stem, std::wstring& extension) {
    size_t dot = name.rfind(L'.');
    stem = dot == std::wstring::npos ? name : name.substr(0, dot);
    extension = dot == std::wstring::npos ? L"" : name.substr(dot);
}

}  // namespace

std::wstring SafeNamePiece(std::wstring piece) {
    for (wchar_t& c : piece)
        if (c < 0x20) c = L'_';
    replace_invalid_name_chars(piece);  // also "..", trailing dots, streams and device names
    if (piece.size() > kNameLimit) {
        // The '_' that takes a device name off can make a name of the
        // limit one too long.
        std::wstring stem, extension;
        SplitExtension(piece, stem, extension);
        piece = FitName(stem, L"", extension);
        // A cut that leaves a device's name ("CON" of "CON_.xxx") is made
        // safe in place, costing no room.
        if (is_reserved_device_name(piece)) piece[0] = L'_';
    }
    if (piece.empty()) piece = L"_";
    return piece;
}

std::vector<std::wstring> MirrorFolderPieces(const std::wstring& folder_path) {
    std::vector<std::wstring> raw, pieces;
    SplitString(folder_path, L"\\", raw);
    for (size_t i = 0; i < raw.size(); ++i) {
        std::wstring piece = raw[i];
        if (piece.empty()) continue;  // a doubled separator names no folder
        if (pieces.empty()) {
            size_t colon = piece.find(L':');
            if (colon != std::wstring::npos) piece.replace(colon, 1, L"盘");
        }
        pieces.push_back(SafeNamePiece(piece));
    }
    return pieces;
}

std::wstring RecoverDisplayPath(const std::wstring& source, const std::wstring& name) {
    if (source.size() < 31) return source;
    return source.substr(0, 20) + L"...." + name;
}

namespace {

// A name told apart by a number goes through the checks the name went
// through: "COM" and "1" make a device's name.
std::wstring NumberedName(const std::wstring& stem, const std::wstring& number, const std::wstring& extension) {
    // A name of the limit makes room for its number from its stem.
    return SafeNamePiece(FitName(stem, number, extension));
}

}  // namespace

std::wstring FreeTargetPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring target = folder + name;
    if (!PathExists(target)) return target;
    std::wstring stem, extension;
    SplitExtension(name, stem, extension);
    for (int n = 1; n <= 99999; ++n) {
        target = folder + NumberedName(stem, std::to_wstring(n), extension);
        if (!PathExists(target)) return target;
    }
    return L"";
}

std::wstring NumberedFolderName(const std::wstring& name, int n) {
    return NumberedName(name, L" (" + std::to_wstring(n) + L")", L"");
}

uint64_t LargestFileOn(const std::wstring& file_system) {
    // FAT keeps a file's size in 32 bits (exFAT, whose name starts otherwise, does not).
    if (file_system.size() >= 3 && CompareStringOrdinal(file_system.c_str(), 3, L"FAT", 3, TRUE) == CSTR_EQUAL)
        return 0xFFFFFFFFull;
    return UINT64_MAX;
}

std::wstring LongPath(const std::wstring& full_path) {
    if (full_path.rfind(L"\\\\?\\", 0) == 0) return full_path;
    if (full_path.size() >= 3 && full_path[1] == L':' && full_path[2] == L'\\') return L"\\\\?\\" + full_path;
    if (full_path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full_path.substr(2);
    return full_path;
}

bool IsPathUnder(const std::wstring& root, const std::wstring& path) {
    std::wstring base = FullPath(root);
    if (base.empty()) return false;
    if (base.back() != L'\\') base += L'\\';
    std::wstring full = FullPath(path);
    return full.size() > base.size() && StartsWithNoCase(full, base);
}

std::wstring ExplorerArgument(const std::wstring& folder) {
    std::wstring path = folder;
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (path.size() <= 3) return path;  // a drive's root has no blank to protect
    return L"\"" + path + L"\"";
}

// ---------------------------------------------------------------- worker

namespace {

// The engine cannot cancel a copy: how often a stopped run asks whether the
// copy it left has ended.
constexpr DWORD kStoppedPollMs = 5;
// The engine's result for a target it could not create: this base plus the
// system's error. Such a file is counted as failed and the run goes on.
constexpr uint32_t kTargetNotCreatedBase = RECOVER_CREATE_FAILED_BASE;
// A target this program refuses to name or place (no free name, a folder on
// the way that is a link or cannot be made): failed, and the run goes on.
constexpr int kTargetRefused = -1;
// Other dated folders tried when the second's name is taken.
constexpr int kRootNameTries = 1000;
// Other names tried for a mirrored folder whose name something else took.
constexpr int kFolderNameTries = 1000;
// The failed files the dialog lists by name; the rest are counted.
constexpr size_t kListedFailures = 5000;

// Listing a folder is an access its share mode is enforced for: while the
// handle is open, no one can rename, delete or replace the folder, nor
// rename one above it.
constexpr ACCESS_MASK kFolderHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::wstring ErrorTip(int code) { return L"恢复文件出现错误，错误码=" + std::to_wstring(code); }

// The engine recovers one file at a time; thumbnails of deleted pictures
// must not take its slot in the middle of the user's run and fail it.
class ThumbnailHold {
public:
    explicit ThumbnailHold(const std::atomic<bool>& stop) : m_held(HoldThumbnailRecoveries(&stop)) {}
    ~ThumbnailHold() {
        if (m_held) ReleaseThumbnailRecoveries();
    }
    bool Held() const { return m_held; }

private:
    bool m_held;
};

DWORD HandleAttributes(HANDLE folder, const std::wstring&) {
    FILE_BASIC_INFO info{};
    return GetFileInformationByHandleEx(folder, FileBasicInfo, &info, sizeof info) ? info.FileAttributes
                                                                                  : INVALID_FILE_ATTRIBUTES;
}
FolderAttributesFn g_folder_attributes = &HandleAttributes;

void ReadTargetVolume(HANDLE folder, TargetVolume& volume) {
    wchar_t name[MAX_PATH + 1] = {};
    if (GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr, name, DWORD(std::size(name))))
        volume.file_system = name;
    // The bytes this account may still write, quotas included, of the
    // volume the held folder is on (FileFsFullSizeInformation).
    struct {
        LARGE_INTEGER total, caller_available, actual_available;
        ULONG sectors_per_unit, bytes_per_sector;
    } size{};
    using QueryVolume = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
    static const auto query = reinterpret_cast<QueryVolume>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryVolumeInformationFile")));
    constexpr int kFullSizeInformation = 7;
    IO_STATUS_BLOCK io{};
    if (query && query(folder, &io, &size, sizeof size, kFullSizeInformation) >= 0 &&
        size.caller_available.QuadPart >= 0) {
        volume.free_bytes = uint64_t(size.caller_available.QuadPart) * size.sectors_per_unit * size.bytes_per_sector;
        volume.free_known = true;
    }
}
TargetVolumeFn g_target_volume = &ReadTargetVolume;
FolderMadeHook g_folder_made_hook = nullptr;

bool IsPlainFolder(HANDLE folder, const std::wstring& path) {
    const DWORD attributes = g_folder_attributes(folder, path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens a folder itself, not what a link there points to, and holds it:
// without delete sharing it can be neither renamed nor replaced while held.
// Null when it is no plain folder.
HANDLE HoldPlainFolder(const std::wstring& path) {
    HANDLE h = CreateFileW(LongPath(path).c_str(), kFolderHoldAccess, kFolderHoldShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!IsPlainFolder(h, path)) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

std::wstring FoldCase(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(text.data(), DWORD(text.size()));
    return text;
}

// What a copy is called until it is whole: a name that says so, which a
// process ended, a crash or a power cut leaves behind instead of a file cut
// short under a recovered name.
const wchar_t kPartMark[] = L".未完成";

// The names of one run's files and folders. The run knows every chosen file
// before it starts: a number told to a file or folder whose name is taken
// never gives it the name another chosen file or folder of that source
// folder bears ("1.jpg" twice and "11.jpg": the second 1.jpg is 12.jpg), and
// each name goes on from the number its last clash took, so that thousands
// of files of one name cost one look each.
class TargetNames {
public:
    template <class Files>
    explicit TargetNames(const Files& files) {
        for (const auto& file : files) {
            std::wstring key;
            for (const std::wstring& piece : MirrorFolderPieces(file.folder_path)) {
                const std::wstring folded = FoldCase(piece);
                m_chosen[key].insert(folded);
                key += folded + L"\\";
            }
            m_chosen[key].insert(FoldCase(SafeNamePiece(file.name)));
        }
    }

    // The key of the source folder of the first count pieces.
    static std::wstring KeyOf(const std::vector<std::wstring>& pieces, size_t count) {
        std::wstring key;
        for (size_t k = 0; k < count && k < pieces.size(); ++k) key += FoldCase(pieces[k]) + L"\\";
        return key;
    }

    // Whether a chosen file or folder of the source folder of key bears name.
    bool Chosen(const std::wstring& key, const std::wstring& name) const {
        auto it = m_chosen.find(key);
        return it != m_chosen.end() && it->second.count(FoldCase(name)) != 0;
    }

    // The name of a file called name (made safe) from the source folder of
    // key: its own when no file of the run took it yet, else stem + N +
    // extension, past the names chosen files there bear and those given.
    // Asked again for the same name when the one given is taken by something
    // else (the name is given under the engine's create or the rename's own
    // check, which replace nothing). Empty when none is left.
    std::wstring FileName(const std::wstring& key, const std::wstring& name) {
        const std::wstring folded = key + FoldCase(name);
        if (m_given.insert(folded).second) return name;
        std::wstring stem, extension;
        SplitExtension(name, stem, extension);
        for (int& n = m_last_number[folded]; n < 99999;) {
            const std::wstring numbered = NumberedName(stem, std::to_wstring(++n), extension);
            if (!Chosen(key, numbered) && m_given.insert(key + FoldCase(numbered)).second) return numbered;
        }
        return L"";
    }

    // The name the copy of the file to be called name has until it is whole:
    // name with the mark (the name cut to make room for it), never one a
    // chosen file bears; and, when look, none that anything in folder bears.
    std::wstring PartName(const std::wstring& key, const std::wstring& folder, const std::wstring& name,
                          bool look) const {
        for (int n = 1; n <= 100; ++n) {
            const std::wstring mark = n == 1 ? std::wstring(kPartMark) : kPartMark + std::to_wstring(n);
            std::wstring part = name;
            size_t room = kNameLimit - mark.size();
            if (part.size() > room) {
                if (IS_HIGH_SURROGATE(part[room - 1])) --room;
                part.resize(room);
            }
            part += mark;
            if (!Chosen(key, part) && !(look && PathExists(folder + part))) return part;
        }
        return L"";
    }

private:
    std::unordered_map<std::wstring, std::unordered_set<std::wstring>> m_chosen;  // by source folder key, case folded
    std::unordered_map<std::wstring, int> m_last_number;                            // by key and folded name
    std::unordered_set<std::wstring> m_given;                                       // key and folded name
};

// The folders one run writes into: the destination, held from the run's
// start, the dated root made new inside it, and the mirrored folders of the
// current file below that. Each is made and held in one step (relative to
// the folder it is in) and held until the run leaves it, so that a folder of
// the same name made by someone else, or a link put in its place, never
// takes the files. A mirrored folder whose name is taken (by a file of the
// run, or by anything not made for this folder) gets another name, which all
// of its source folder's files then share.
class OutputFolders {
public:
    explicit OutputFolders(const TargetNames& names) : m_names(names) {}
    OutputFolders(const OutputFolders&) = delete;
    OutputFolders& operator=(const OutputFolders&) = delete;
    ~OutputFolders() {
        Leave(0);
        if (m_root) CloseHandle(m_root);
        if (m_destination) CloseHandle(m_destination);
    }

    // Opens the destination the user chose (a link there leads to its
    // folder, as it did when the user chose it) and holds it; the run's
    // paths start from where it really is. The system's error on failure.
    DWORD Open(const std::wstring& destination) {
        HANDLE h = CreateFileW(LongPath(destination).c_str(), kFolderHoldAccess, kFolderHoldShare, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        m_destination = h;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return ERROR_DIRECTORY;
        const std::wstring resolved = FinalPathOfHandle(h);
        m_destination_path = resolved.empty() ? destination : resolved;
        if (m_destination_path.back() != L'\\') m_destination_path += L'\\';
        return ERROR_SUCCESS;
    }
    HANDLE Destination() const { return m_destination; }

    // Makes the dated folder in the destination; when that name is taken,
    // "name (2)", "name (3)" ... Empty when none can be made; error then
    // tells why.
    std::wstring MakeRoot(const std::wstring& name, DWORD& error) {
        error = ERROR_ALREADY_EXISTS;
        for (int n = 1; n <= kRootNameTries; ++n) {
            const std::wstring piece = n == 1 ? name : name + L" (" + std::to_wstring(n) + L")";
            const FolderCreate made = Make(m_destination, m_destination_path, piece, m_root);
            if (made == FolderCreate::kNameTaken) continue;
            if (made == FolderCreate::kFailed) {
                error = GetLastError();
                return L"";
            }
            m_root_path = m_destination_path + piece + L"\\";
            return m_root_path;
        }
        return L"";
    }

    // The mirrored folder of pieces below the root, made where missing;
    // empty when one on the way cannot be made or is not a plain folder.
    std::wstring Enter(const std::vector<std::wstring>& pieces) {
        size_t same = 0;
        while (same < m_chain.size() && same < pieces.size() && m_chain[same].piece == pieces[same]) ++same;
        Leave(same);
        std::wstring folder = m_root_path;
        for (const Held& held : m_chain) folder += held.name + L"\\";
        for (size_t k = same; k < pieces.size(); ++k) {
            Held held{pieces[k], L"", nullptr};
            const std::wstring source = TargetNames::KeyOf(pieces, k);
            if (!Reach(m_chain.empty() ? m_root : m_chain.back().handle, folder, source, held)) return L"";
            folder += held.name + L"\\";
            m_chain.push_back(held);
        }
        return folder;
    }

    // The folder entered last.
    HANDLE Current() const { return m_chain.empty() ? m_root : m_chain.back().handle; }

private:
    struct Held {
        std::wstring piece, name;  // the source folder's safe name, and the folder's
        HANDLE handle;
    };
    struct Made {
        std::wstring name;
        FileIdentity identity;
    };

    // Makes piece in parent (at parent_path) and holds it: a folder made
    // new, never a link nor another's folder.
    FolderCreate Make(HANDLE parent, const std::wstring& parent_path, const std::wstring& piece, HANDLE& held) {
        const FolderCreate result = CreateFolderIn(parent, piece, kFolderHoldAccess, kFolderHoldShare, nullptr, held);
        if (result == FolderCreate::kMade && g_folder_made_hook) g_folder_made_hook(parent_path + piece + L"\\");
        return result;
    }

    // The folder of held.piece in parent (of the source folder source): the
    // one made for it before, as long as it is still that folder, else one
    // made now, numbered past the names chosen files and folders there bear.
    bool Reach(HANDLE parent, const std::wstring& parent_path, const std::wstring& source, Held& held) {
        // Names differing only in case are one folder to the system.
        const std::wstring key = FoldCase(parent_path + held.piece);
        auto known = m_made.find(key);
        if (known != m_made.end()) {
            HANDLE h = HoldPlainFolder(parent_path + known->second.name + L"\\");
            if (h && IdentityOfHandle(h) == known->second.identity) {
                held.name = known->second.name;
                held.handle = h;
                return true;
            }
            if (h) CloseHandle(h);
            m_made.erase(known);  // not the folder made any more: the files go to a new one
        }
        for (int n = 1; n <= kFolderNameTries; ++n) {
            const std::wstring name = n == 1 ? held.piece : NumberedFolderName(held.piece, n);
            if (n > 1 && m_names.Chosen(source, name)) continue;
            HANDLE h = nullptr;
            const FolderCreate made = Make(parent, parent_path, name, h);
            if (made == FolderCreate::kNameTaken) continue;
            if (made == FolderCreate::kFailed) return false;
            m_made[key] = Made{name, IdentityOfHandle(h)};
            held.name = name;
            held.handle = h;
            return true;
        }
        return false;
    }

    // Lets go of the mirrored folders from depth keep on.
    void Leave(size_t keep) {
        while (m_chain.size() > keep) {
            CloseHandle(m_chain.back().handle);
            m_chain.pop_back();
        }
    }

    const TargetNames& m_names;
    HANDLE m_destination = nullptr;
    std::wstring m_destination_path;
    HANDLE m_root = nullptr;
    std::wstring m_root_path;
    std::vector<Held> m_chain;
    std::map<std::wstring, Made> m_made;  // by parent's path and piece, case folded
};

// The engine's target, opened beside the engine when a stop locks it:
// locking the whole file makes the engine's next write fail (the system
// refuses writes into a range another handle locked), which is how a copy
// is stopped: the engine has no call for it. What the engine made is known
// by the identity the engine tells from its own handle (TakeEngineTarget),
// never by what bears the name once it let go.
class TargetWatch {
public:
    explicit TargetWatch(const std::wstring& target) : m_path(LongPath(target)) {}
    ~TargetWatch() { Close(); }
    TargetWatch(const TargetWatch&) = delete;
    TargetWatch& operator=(const TargetWatch&) = delete;

    void Look() {
        if (m_handle != INVALID_HANDLE_VALUE) return;
        m_handle = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    void StopWrites() {
        Look();
        if (m_handle == INVALID_HANDLE_VALUE || m_locked) return;
        OVERLAPPED whole{};
        m_locked = LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                              &whole) != FALSE;
    }
    // The bytes of the file the engine made.
    uint64_t Size(const FileIdentity& made) {
        Look();
        LARGE_INTEGER size{};
        return m_handle != INVALID_HANDLE_VALUE && IdentityOfHandle(m_handle) == made && GetFileSizeEx(m_handle, &size)
                   ? uint64_t(size.QuadPart)
                   : 0;
    }
    // Deletes what the engine made, the lock and this hold given up first;
    // false when it is still there. What the engine did not tell of is left.
    bool DeleteMade(const FileIdentity& made) {
        Close();
        if (!made.known) return !PathExists(m_path);
        return DeleteOwnFile(m_path, made) != OwnDelete::kInUse;
    }
    void Close() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        m_locked = false;
    }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_locked = false;
};

enum class Naming { kNamed, kNameTaken, kNotMade, kFailed };

// Gives the file the engine made (identity made) at part_name in folder
// the name, through a handle opened on the part (relative to the held
// folder) and compared with that identity: nothing else put under the
// part's name is touched, and nothing that bears the name already is
// replaced.
Naming GiveName(HANDLE folder, const std::wstring& part_name, const FileIdentity& made, const std::wstring& name) {
    if (!made.known) return Naming::kNotMade;
    HANDLE file = OpenFileIn(folder, part_name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (file == INVALID_HANDLE_VALUE) return Naming::kFailed;
    // Opened inside the held folder: on the volume the engine made its file
    // on, where the index alone tells files apart.
    uint64_t index = 0;
    if (!FileIndexOfHandle(file, index) || index != made.index) {
        CloseHandle(file);
        return Naming::kNotMade;
    }
    // The new name relative to the held folder (FILE_RENAME_INFORMATION).
    struct RenameInformation {
        BOOLEAN replace_if_exists;
        HANDLE root_directory;
        ULONG name_length;
        WCHAR name[1];
    };
    std::vector<BYTE> buffer(sizeof(RenameInformation) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
    rename->replace_if_exists = FALSE;
    rename->root_directory = folder;
    rename->name_length = ULONG(name.size() * sizeof(wchar_t));
    std::memcpy(rename->name, name.data(), rename->name_length);
    using SetInformation = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
    static const auto set = reinterpret_cast<SetInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    constexpr int kFileRenameInformation = 10;
    constexpr LONG kNameCollision = LONG(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
    IO_STATUS_BLOCK io{};
    const LONG status = set ? set(file, &io, rename, ULONG(buffer.size()), kFileRenameInformation) : -1;
    CloseHandle(file);
    if (status >= 0) return Naming::kNamed;
    return status == kNameCollision ? Naming::kNameTaken : Naming::kFailed;
}

// Whether the engine got as far as making its target: its create comes after
// the record is found, and a create that failed (a file of that name was
// there) ends with the create codes.
bool EngineMadeTarget(uint32_t value) {
    return value <= RECOVER_DONE || (value != RECOVER_BAD_ID && value < RECOVER_CREATE_FAILED_BASE);
}

// The engine could not write the file: a full volume, or one that cannot
// hold this file.
bool IsWriteFailure(int code) { return code == RECOVER_WRITE_FAILED || code == RECOVER_INLINE_WRITE_FAILED; }

}  // namespace

void SetRecoverFolderAttributes(FolderAttributesFn attributes) {
    g_folder_attributes = attributes ? attributes : &HandleAttributes;
}
void SetRecoverTargetVolume(TargetVolumeFn read) { g_target_volume = read ? read : &ReadTargetVolume; }
void SetRecoverFolderMadeHook(FolderMadeHook hook) { g_folder_made_hook = hook; }

DWORD WINAPI RecoverWorker(void* param) {
    auto* dlg = static_cast<CDataRecoveringDlg*>(param);
    // The stop flag was cleared before this thread started: a stop pressed
    // while the thumbnail worker still recovers a picture ends the run here.
    // The copy a thumbnail's or a preview's recovery makes holds the engine
    // until it ends: the dialog says what the run waits for meanwhile.
    dlg->m_held_off = true;
    ThumbnailHold hold(dlg->m_stop);
    dlg->m_held_off = false;
    if (!hold.Held() || dlg->m_stop) return 0;
    HWND hwnd = dlg->GetHWND();

    // One file that cannot be written does not end the run: each is listed
    // with its reason, and the first is shown as the run's error at its end.
    int first_failure = 0;
    std::wstring first_failure_path;
    auto file_failed = [&](const auto& file, int code, const std::wstring& reason) {
        if (!dlg->m_failed.exchange(true)) {
            first_failure = code;
            first_failure_path = RecoverDisplayPathNow();
        }
        dlg->NoteFailure(file.folder_path + file.name, reason);
        ++dlg->m_done;
    };
    auto end_run = [&](int code, const std::wstring& tip) {
        // Stop first: the dialog's timer must never take a failed run for a
        // finished one, and it closes without asking: nothing runs any more.
        dlg->m_stop = true;
        g_recover_error = code;
        dlg->NoteRunEnd(tip, dlg->m_count - dlg->m_done);
        PostMessageW(hwnd, WM_RECOVER_FAILED, 0, 0);
        return DWORD(0);
    };

    // The destination is checked again through the folder the run holds:
    // what its path stands for may have changed since the user chose it.
    TargetNames names(dlg->m_files);
    OutputFolders folders(names);
    const DWORD open_error = folders.Open(FullPath(dlg->m_destination));
    if (open_error != ERROR_SUCCESS) {
        const int code = int(kTargetNotCreatedBase + open_error);
        return end_run(code, ErrorTip(code));
    }
    if (!DestinationVolumeAllowed(folders.Destination(), dlg->m_scanned_drives, dlg->m_accepted_volume))
        return end_run(kTargetRefused, L"保存路径位于正在扫描的分区，恢复已停止");
    DWORD root_error = ERROR_SUCCESS;
    const std::wstring root = folders.MakeRoot(RecoverFolderName(g_clock()), root_error);
    if (root.empty()) {
        const int code = int(kTargetNotCreatedBase + root_error);
        return end_run(code, ErrorTip(code));
    }
    SetOutputRoot(root);
    // Every folder of the run is made inside the root: one volume.
    TargetVolume volume;
    g_target_volume(folders.Current(), volume);

    const std::wstring* mirrored_source = nullptr;  // the files of a folder come together
    std::wstring folder, source_key;
    for (const auto& file : dlg->m_files) {
        if (dlg->m_stop) return 0;
        SetDisplayPath(RecoverDisplayPath(file.folder_path + file.name, file.name));
        dlg->m_progress = 0;

        if (!mirrored_source || *mirrored_source != file.folder_path) {
            const std::vector<std::wstring> pieces = MirrorFolderPieces(file.folder_path);
            folder = folders.Enter(pieces);
            source_key = TargetNames::KeyOf(pieces, pieces.size());
            mirrored_source = folder.empty() ? nullptr : &file.folder_path;
        }
        if (folder.empty()) {
            file_failed(file, kTargetRefused, L"无法建立目标文件夹");
            continue;
        }
        if (dlg->m_files.size() == 1) SetOutputRoot(folder);

        // Names come from disk metadata: the target must stay inside the output folder.
        const std::wstring wanted = SafeNamePiece(file.name);
        std::wstring name = names.FileName(source_key, wanted);
        std::wstring part_name = name.empty() ? L"" : names.PartName(source_key, folder, name, false);
        std::wstring part = folder + part_name;
        if (part_name.empty() || !IsPathUnder(root, folder + name) || !IsPathUnder(root, part)) {
            file_failed(file, kTargetRefused, L"无法为文件取得可用的名称");
            continue;
        }
        // A file its file system cannot hold is not even started.
        if (file.size > LargestFileOn(volume.file_system)) {
            file_failed(file, RECOVER_WRITE_FAILED, L"文件过大，目标分区的文件系统（" + volume.file_system + L"）无法存放");
            continue;
        }

        // The engine writes under the part's name; the file gets its own
        // name once it is whole. A part's name something else took (the
        // engine makes its target new) is looked past once.
        int result = 0;
        uint32_t progress = 0;
        bool stopped = false;
        std::optional<TargetWatch> watching;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0) {
                const bool taken = progress == kTargetNotCreatedBase + ERROR_FILE_EXISTS ||
                                   progress == kTargetNotCreatedBase + ERROR_ALREADY_EXISTS;
                const std::wstring other = taken && !stopped ? names.PartName(source_key, folder, name, true) : L"";
                if (other.empty()) break;
                part_name = other;
                part = folder + part_name;
            }
            TakeEngineTarget(L"");
            result = g_engine.start_recover_file(file.id, LongPath(part).c_str());
            if (result != 0) {
                file_failed(file, result, ErrorTip(result));
                return end_run(result, ErrorTip(result));
            }
            TargetWatch& watch = watching.emplace(part);
            const auto started = std::chrono::steady_clock::now();
            progress = 0;
            for (;;) {
                result = g_engine.get_recover_progress(&progress);
                dlg->m_progress = progress;
                // The copy has ended: only now is the engine's slot free again.
                if (result != 0 || progress >= 100) break;
                // A stopped copy is cut short at the engine's next write; the
                // run keeps the engine's slot until it has ended, so that the
                // next run is not refused.
                if (dlg->m_stop) stopped = true;
                if (stopped) {
                    watch.StopWrites();
                    Sleep(kStoppedPollMs);
                } else if (std::chrono::steady_clock::now() - started < kYieldingReads) {
                    SwitchToThread();
                } else {
                    Sleep(1);
                }
            }
        }
        TargetWatch& watch = *watching;
        const FileIdentity made = TakeEngineTarget(watch.Path());
        if (result == 0 && progress == 100) {
            // Written whole, even when stopped meanwhile: it gets its name.
            watch.Close();
            Naming named = GiveName(folders.Current(), part_name, made, name);
            // A name taken meanwhile (by anything but this run) is passed over.
            for (int tries = 0; named == Naming::kNameTaken && tries < 100; ++tries) {
                name = names.FileName(source_key, wanted);
                named = name.empty() ? Naming::kFailed : GiveName(folders.Current(), part_name, made, name);
            }
            if (stopped) return 0;
            if (named != Naming::kNamed) {
                file_failed(file, kTargetRefused,
                            named == Naming::kNotMade ? L"未完成的文件已不是恢复所写的文件，未改名"
                                                       : L"文件已写完，但未能改为其名称：" + part_name);
                continue;
            }
            ++dlg->m_written;
            PostMessageW(hwnd, WM_RECOVER_FILE_DONE, 0, 0);
            ++dlg->m_done;
            continue;
        }
        // Above 100 the progress is the engine's result code, the one the user can look up.
        const int code = progress > 100 ? int(progress) : result;
        // A file cut short never stays under the name of the file it is part of.
        bool full = false, left = false;
        if (EngineMadeTarget(progress)) {
            if (!stopped && IsWriteFailure(code)) {
                // The engine tells no full volume from one that refused this
                // file: the volume's room for the rest of it does.
                g_target_volume(folders.Current(), volume);
                const uint64_t written = watch.Size(made);
                full = volume.free_known && volume.free_bytes < file.size - std::min(file.size, written);
            }
            left = !watch.DeleteMade(made);
        }
        if (stopped) return 0;
        const std::wstring not_deleted = left ? L"，未完成的文件未能删除" : L"";
        if (full) {
            file_failed(file, code, L"目标分区空间已满" + not_deleted);
            return end_run(code, L"目标分区空间已满，恢复已停止");
        }
        if (code >= int(kTargetNotCreatedBase)) {
            file_failed(file, code, L"无法创建目标文件，错误码=" + std::to_wstring(code));
            continue;
        }
        if (IsWriteFailure(code)) {
            file_failed(file, code, L"写入目标文件失败，错误码=" + std::to_wstring(code) + not_deleted);
            continue;
        }
        file_failed(file, code, ErrorTip(code) + not_deleted);
        return end_run(code, ErrorTip(code));
    }
    if (dlg->m_failed) {
        SetDisplayPath(first_failure_path);
        end_run(first_failure, ErrorTip(first_failure));
    }
    return 0;
}

// ---------------------------------------------------------------- dialog

CDataRecoveringDlg::CDataRecoveringDlg(const std::wstring& skin, const FileSelection& selection)
    : m_skin(skin), m_destination(g_destination, wcsnlen(g_destination, std::size(g_destination))) {
    m_files.reserve(selection.size());
    for (const auto& [record, id_low] : selection)
        m_files.push_back({record->id, record->name ? record->name : L"", record->folder_path ? record->folder_path : L"",
                           record->size});
    m_scanned_drives = WithFileSystems(ScannedDrives());
    m_accepted_volume = AcceptedScannedVolume(m_destination);
    // Known before the first tick of the timer, so that no tick sees 0 of 0 as done.
    m_count = int(m_files.size());
}

namespace {
// The dialogs whose worker has not been waited for yet. A recovery runs as
// long as one of their workers does, whichever dialog is shown.
std::vector<CDataRecoveringDlg*> g_runs;

bool IsRun(const CDataRecoveringDlg* dialog) { return std::find(g_runs.begin(), g_runs.end(), dialog) != g_runs.end(); }
}  // namespace

CDataRecoveringDlg::~CDataRecoveringDlg() {
    StopWorker();
    std::erase(g_runs, this);
}

bool RecoveryRunning() {
    for (CDataRecoveringDlg* run : g_runs)
        if (run->m_worker && WaitForSingleObject(run->m_worker, 0) == WAIT_TIMEOUT) return true;
    return false;
}

void EndRecoveryForSessionEnd() {
    const std::vector<CDataRecoveringDlg*> runs = g_runs;
    for (CDataRecoveringDlg* run : runs) {
        // An end met while waiting for an earlier one may have ended this run.
        if (!IsRun(run)) continue;
        run->m_stop = true;
        run->ShowStopping();
        // Also when a cancel is waiting for the worker already: this end must
        // not come before the worker's. No button acts meanwhile.
        const bool was_waiting = run->m_waiting;
        run->m_waiting = true;
        if (run->m_worker) ui::WaitPumpingMessages(run->m_worker);
        run->m_waiting = was_waiting;
        if (IsRun(run)) run->EndDialog(2);
    }
}

void CDataRecoveringDlg::InitWindow() {
    auto find = [this](const wchar_t* name) { return m_pm.FindControl(name); };
    m_current_bar = find(L"lbl_revovering_progress");
    m_current_num = static_cast<ui::CLabelUI*>(find(L"lbl_revovering_progress_num"));
    m_total_bar = find(L"lbl_total_progress");
    m_total_num = static_cast<ui::CLabelUI*>(find(L"lbl_total_progress_num"));
    m_filepath = static_cast<ui::CLabelUI*>(find(L"lbl_filepath"));
    m_error_continue = static_cast<ui::CButtonUI*>(find(L"Btn_error_continue"));
    m_tip_info = static_cast<ui::CLabelUI*>(find(L"lbl_tip_info"));
    m_failed_list = static_cast<ui::CEditUI*>(find(L"edit_failed_files"));
    // Reset before the worker starts, which fills them; a stop pressed from
    // now on is never forgotten.
    m_stop = false;
    m_stopping = false;
    m_failed = false;
    m_done = 0;
    m_written = 0;
    {
        std::lock_guard<std::mutex> hold(g_shared_lock);
        m_failures.clear();
        m_unlisted_failures = 0;
        m_end_tip.clear();
        m_untried = 0;
    }
    SetOutputRoot(L"");
    SetDisplayPath(L"");
    g_recover_error = 0;
    m_worker = CreateThread(nullptr, 0, &RecoverWorker, this, 0, nullptr);
    if (m_worker) g_runs.push_back(this);
    SetTimer(m_hWnd, kProgressTimer, 100, nullptr);
}

bool CDataRecoveringDlg::IsFinished() const {
    return m_error_continue && m_error_continue->GetText() == L"完成";
}

void CDataRecoveringDlg::ShowProgress() {
    const int count = m_count, done = m_done;
    const uint32_t progress = std::min<uint32_t>(m_progress, 100);
    const double share = count > 0 ? double(done) / count : 1.0;
    SetWidth(m_current_bar, int(progress / 100.0 * kBarWidth));
    SetWidth(m_total_bar, int(share * kBarWidth));
    if (m_current_num) m_current_num->SetText(Percent(int(progress)));
    if (m_total_num) m_total_num->SetText(Percent(int(share * 100)));
    if (m_filepath) m_filepath->SetText(RecoverDisplayPathNow());
}

void CDataRecoveringDlg::ShowHeldOff() {
    const bool held = m_held_off;
    if (held == m_showing_held_off || !m_tip_info) return;
    m_showing_held_off = held;
    m_tip_info->SetAttribute(L"textcolor", L"0xFF333333");
    m_tip_info->SetText(held ? L"正在等待缩略图或预览文件的复制结束，请稍候…" : L"");
}

void CDataRecoveringDlg::OnProgressTimer() {
    if (m_stopping) return;
    ShowHeldOff();
    ShowProgress();
    if (m_done == m_count && !m_stop && !m_failed) {
        if (m_tip_info) {
            m_tip_info->SetAttribute(L"textcolor", L"0xFF333333");
            m_tip_info->SetText(L"恢复完成");
        }
        KillTimer(m_hWnd, kProgressTimer);
        if (m_error_continue) {
            m_error_continue->SetVisible(true);
            m_error_continue->SetText(L"完成");
        }
        SetWidth(m_current_bar, kBarWidth);
    }
}

void CDataRecoveringDlg::OnFileDone() {
    if (m_stopping) return;
    SetWidth(m_current_bar, kBarWidth);
    if (m_current_num) m_current_num->SetText(Percent(100));
}

void CDataRecoveringDlg::NoteFailure(const std::wstring& path, const std::wstring& reason) {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    if (m_failures.size() < kListedFailures) m_failures.push_back({path, reason});
    else ++m_unlisted_failures;
}

void CDataRecoveringDlg::NoteRunEnd(const std::wstring& tip, int untried) {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    m_end_tip = tip;
    m_untried = untried;
}

// The run's account, a text the user can read, select and copy: how many
// files were written and how many failed, then each failed file and why.
std::wstring CDataRecoveringDlg::FailureListText() {
    std::lock_guard<std::mutex> hold(g_shared_lock);
    const size_t failed = m_failures.size() + m_unlisted_failures;
    if (failed == 0 && m_untried == 0) return L"";
    std::wstring text = L"已恢复 " + std::to_wstring(m_written) + L" 个文件，" + std::to_wstring(failed) +
                        L" 个文件恢复失败" + (failed ? L"：" : L"");
    for (const FailedFile& failure : m_failures) text += L"\r\n" + failure.path + L"\t" + failure.reason;
    if (m_unlisted_failures)
        text += L"\r\n另有 " + std::to_wstring(m_unlisted_failures) + L" 个恢复失败的文件未列出";
    if (m_untried) text += L"\r\n另有 " + std::to_wstring(m_untried) + L" 个文件因恢复停止未恢复";
    return text;
}

void CDataRecoveringDlg::OnRecoverFailed() {
    // The bars as the run left them, not as the last tick saw them.
    ShowProgress();
    KillTimer(m_hWnd, kProgressTimer);
    if (m_error_continue) m_error_continue->SetVisible(false);
    if (m_filepath) m_filepath->SetText(RecoverDisplayPathNow());
    if (m_tip_info) {
        std::wstring tip;
        {
            std::lock_guard<std::mutex> hold(g_shared_lock);
            tip = m_end_tip;
        }
        m_tip_info->SetText(tip.empty() ? L"恢复文件出现错误，错误码=" + std::to_wstring(g_recover_error) : tip);
        m_tip_info->SetAttribute(L"textcolor", L"0xffff0000");
    }
    const std::wstring list = FailureListText();
    if (m_failed_list && !list.empty()) {
        m_failed_list->SetText(list);
        if (!m_failed_list->IsVisible()) {
            // The list takes room of its own: the window grows by its height.
            m_failed_list->SetVisible(true);
            RECT window{};
            GetWindowRect(m_hWnd, &window);
            const int grow = m_failed_list->GetFixedHeight();
            SetWindowPos(m_hWnd, nullptr, window.left, window.top - grow / 2, window.right - window.left,
                         window.bottom - window.top + grow, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
}

void CDataRecoveringDlg::ShowStopping() {
    if (m_stopping || !m_worker || WaitForSingleObject(m_worker, 0) != WAIT_TIMEOUT) return;
    // The copy under way is stopped and its part deleted: until then the
    // bars stand still and the dialog says why it has not closed yet.
    m_stopping = true;
    KillTimer(m_hWnd, kProgressTimer);
    if (m_tip_info) {
        m_tip_info->SetAttribute(L"textcolor", L"0xFF333333");
        m_tip_info->SetText(L"正在停止恢复，请稍候…");
    }
}

void CDataRecoveringDlg::StopWorker() {
    m_stop = true;
    if (!m_worker || m_waiting) return;
    ShowStopping();
    // The worker leaves at its next poll; until then the window keeps
    // answering, so nothing looks hung while a slow device is written.
    m_waiting = true;
    ui::WaitPumpingMessages(m_worker);
    CloseHandle(m_worker);
    m_worker = nullptr;
    m_waiting = false;
    std::erase(g_runs, this);
}

void CDataRecoveringDlg::EndDialog(UINT result) {
    StopWorker();
    m_ending = true;
    Close(result);
}

// The close button, and a close from outside (a task manager's end task,
// taskkill): a run still copying is asked about first and ended as its
// cancel ends it; the window never goes while its worker runs.
void CDataRecoveringDlg::CloseAsked() {
    if (m_waiting || m_asking) return;
    if (m_stop || IsFinished()) {
        EndDialog(2);
        return;
    }
    m_asking = true;
    const int answer = AskAbortRecovery(m_hWnd);
    m_asking = false;
    if (answer == 1 && !m_ending) EndDialog(2);
}

LRESULT CDataRecoveringDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    bHandled = true;
    switch (uMsg) {
    case WM_TIMER:
        if (wParam == kProgressTimer) OnProgressTimer();
        else bHandled = false;
        return 0;
    case WM_RECOVER_FILE_DONE: OnFileDone(); return 0;
    case WM_RECOVER_FAILED: OnRecoverFailed(); return 0;
    case WM_CLOSE:
        // Only the dialog's own close, once its worker has ended, ends it.
        if (m_ending) bHandled = false;
        else CloseAsked();
        return 0;
    default: bHandled = false; return 0;
    }
}

// Escape and the system close end the run as "取消" does.
LRESULT CDataRecoveringDlg::ResponseDefaultKeyEvent(WPARAM wParam) {
    if (wParam != VK_ESCAPE) return FALSE;
    if (!m_waiting) EndDialog(2);
    return TRUE;
}

void CDataRecoveringDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender || m_waiting) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btnclose") {
        CloseAsked();
    } else if (name == L"Btn_error_continue") {
        if (IsFinished() || AskAbortRecovery(m_hWnd) == 1) EndDialog(1);
    } else if (name == L"btncancel") {
        EndDialog(2);
    } else if (name == L"Btn_open_derict") {
        std::wstring folder = RecoverOutputRoot();
        if (folder.empty()) folder = m_destination;
        g_shell_execute(m_hWnd, L"open", L"Explorer.exe", ExplorerArgument(folder).c_str(), nullptr, SW_SHOWDEFAULT);
    }
}

int ShowDataRecoveringDlg(HWND parent, const FileSelection& selection) {
    CDataRecoveringDlg dlg(L"data_recovering_dlg.xml", selection);
    if (!dlg.Create(parent, L"文件恢复", 0, 0)) return 2;
    dlg.CenterWindow();
    return int(dlg.ShowModal());
}

// ---------------------------------------------------------------- flow

void CMainFrame::RecoverSelection() {
    if (g_selected_files.empty()) return;
    const FoundFile* first = g_selected_files.begin()->first;
    ReportRecoverStart(first->folder_path ? first->folder_path : L"");
    uint64_t total = 0;
    std::map<std::wstring, int> extensions;
    std::map<uint32_t, int> states;
    for (const auto& [record, id_low] : g_selected_files) {
        if (record->folder_flag) continue;
        total += record->size;
        ++extensions[record->extension ? record->extension : L""];
        ++states[record->state];
    }
    ReportRecoverExtensions(extensions);
    ReportRecoverScanTypes(states);
    g_destination[0] = 0;
    if (ShowSelectPathDlg(m_hWnd, total) != 1) return;
    ShowDataRecoveringDlg(m_hWnd, g_selected_files);
}

void CMainFrame::ReportRecoverStart(const std::wstring& folder_path) {
    int position = -1;
    if (g_partitions) {
        std::wstring drive = folder_path.substr(0, 2);
        for (int k = 0; k < g_partition_count; ++k) {
            std::wstring name(g_partitions[k].name, wcsnlen(g_partitions[k].name, std::size(g_partitions[k].name)));
            if (name.size() == drive.size() && StartsWithNoCase(name, drive)) {
                position = k;
                break;
            }
        }
    }
    switch (g_scan_target) {
    case -1: return;
    case 0: ReportRecoverDiskDetail("recover_desktop", position); return;
    case 1: EventReporter().ReportEvent(RecoverDiskInfo, "recover_recycle", "succ", ""); return;
    case 2: ReportRecoverDiskDetail("recover_director", position); return;
    default: {
        auto tile = g_tile_partition.find(g_scan_target);
        if (tile == g_tile_partition.end() || !g_partitions) return;
        for (int k = 0; k < g_partition_count; ++k)
            if (g_partitions[k].index == tile->second) {
                ReportRecoverDiskDetail("recover_partion", k);
                return;
            }
    }
    }
}

void CMainFrame::ReportRecoverDiskDetail(const char* action, int position) {
    if (!g_partitions || position < 0 || position >= g_partition_count) return;
    EventReporter().ReportEvent(RecoverDiskInfo, action, "succ", PartitionListData(&g_partitions[position], 1));
}

void CMainFrame::ReportRecoverExtensions(const std::map<std::wstring, int>& extensions) {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& [extension, count] : extensions) counts.emplace_back(WideToUtf8(extension), count);
    EventReporter().ReportEvent(RecoverType, "recover_ext_name", "succ", FrequencyListData("ext_name", counts));
}

void CMainFrame::ReportRecoverScanTypes(const std::map<uint32_t, int>& states) {
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& [state, count] : states) counts.emplace_back(std::to_string(state), count);
    EventReporter().ReportEvent(ScanType, "recover_scan_type", "succ", FrequencyListData("recover_scan_type", counts));
}
