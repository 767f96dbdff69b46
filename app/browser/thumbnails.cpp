#include "app/browser/thumbnails.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <map>
#include <vector>
#include <mutex>

#include "api/delver.h"
#include "app/browser/file_icons.h"
#include "app/browser/found_file.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/engine_target.h"
#include "common/own_files.h"
#include "common/system_picture.h"
#include "found/scan_state.h"
#include "ui/ui_render.h"
#include "ui/ui_window.h"

namespace {

constexpr DWORD kConverterWaitMs = 60000;
constexpr DWORD kWorkWaitMs = 1000;
constexpr DWORD kRecoverPollMs = 100;
constexpr DWORD kHoldPollMs = 10;
constexpr UINT kConverterEndedCode = 1;
constexpr int kFolderNameTries = 100;
// How often folders left behind are tried again, and for how many rounds
// once no copy is being written into them any more.
constexpr DWORD kReaperPollMs = 100;
constexpr int kReaperRoundsAfterCopy = 50;

// The worker's lock guards both maps; the UI thread (tile fills, preview)
// and the worker are the only users.
std::mutex g_lock;
std::map<FoundFile*, FoundFile*> g_pending;
std::map<FoundFile*, std::wstring> g_done;
HANDLE g_work_event = nullptr;
std::once_flag g_work_event_once;
std::atomic<bool> g_stop{false};
HANDLE g_thread = nullptr;
// The folder the running worker writes to, fixed at its start.
std::wstring g_worker_folder;
ThumbnailRecovery g_recovery{start_recover_file, get_recover_progress};

// The engine's one recovery slot as this program shares it. Under
// g_slot_lock: the holds of the user's recovery runs, the recovery last
// started for a thumbnail or a preview copy until it is seen to end, and the
// ends seen of the last few, kept for their owners. The engine has one
// progress value: once a recovery has ended, a user's run may start and
// change it, so an owner learns its end from whoever saw it first.
struct SideRecovery {
    uint64_t ticket = 0;  // 0: none running
    int (*progress)(uint32_t*) = nullptr;
    std::wstring target;
    bool stopped = false;    // nobody wants it any more: stopped, and deleted once it ends
};
struct SideEnd {
    int result;
    uint32_t value;
};
constexpr size_t kKeptEnds = 64;
std::mutex g_slot_lock;
int g_holds = 0;
SideRecovery g_side;
std::map<uint64_t, SideEnd> g_side_ends;
uint64_t g_tickets = 0;
// The stopped copy's target, locked whole through this handle of the
// program's own: the engine has no call to stop a copy, and Windows refuses
// its next write into a range another handle locked, which ends the copy.
HANDLE g_stop_lock = INVALID_HANDLE_VALUE;
// Raised (under g_lock) whenever the queued pictures are dropped: the worker
// leaves a copy it began for a picture taken before; g_taken_generation is
// the worker's, read with the picture it took.
std::atomic<unsigned> g_queue_generation{0};
unsigned g_taken_generation = 0;

// The converter the worker waits for; g_stop is set under the same lock, so
// that either the stop ends the converter or the worker sees the stop.
std::mutex g_converter_lock;
HANDLE g_converter = nullptr;

// A folder this program holds open, and what it was when made.
struct HeldFolder {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;  // ends in '\'
    FileIdentity identity;
};
// The "dravick" folder and the folder MakeThumbnailFolder made in it, and
// the files this program made in the thumbnail folder, by name with what
// each was when made.
HeldFolder g_parent_folder;
HeldFolder g_own_folder;
unsigned g_folder_serial = 0;
std::mutex g_written_lock;
std::map<std::wstring, FileIdentity> g_written;

// Thumbnail folders closed while something in them could not go yet (a copy
// the engine still writes, a file another program holds): each as it was
// made, with its parent held so that its name keeps leading to it. The
// reaper thread tries them again until they are gone; the program's end
// tries once more, and what is left then the next start removes.
struct RetiredFolder {
    std::wstring path;  // ends in '\'
    FileIdentity identity;
    HeldFolder parent;
};
std::mutex g_retired_lock;
std::vector<RetiredFolder> g_retired;
HANDLE g_reaper = nullptr;
std::atomic<bool> g_reaper_stop{false};

HANDLE WorkEvent() {
    std::call_once(g_work_event_once, [] { g_work_event = CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    return g_work_event;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One argument as CommandLineToArgvW reads it back, whatever the path holds.
std::wstring QuoteArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring ProgramFolder() {
    wchar_t module[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring path(module, n);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

void Publish(FoundFile* file, const std::wstring& path) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_done[file] = path;
    }
    if (g_thumbnail_published) SetEvent(g_thumbnail_published);
}

// Whether the engine got as far as making the target: its create comes
// after the record is found, and a create that failed (a file of that name
// was there) ends with the create codes. Fakes that end with an error but
// a value up to 100 have made it as well.
bool EngineMadeTarget(uint32_t value) {
    return value != RECOVER_BAD_ID && value < RECOVER_CREATE_FAILED_BASE;
}

void NoteWrittenFile(const std::wstring& path, const FileIdentity& identity);

// Under g_slot_lock: the running side recovery has ended with these.
void EndSideRecoveryLocked(int result, uint32_t value) {
    // Only the file the engine told of while it held it: what bears the
    // name after its copy let go may be anyone's.
    if (EngineMadeTarget(value)) {
        const FileIdentity made = TakeEngineTarget(g_side.target);
        if (made.known) NoteWrittenFile(g_side.target, made);
    }
    g_side_ends[g_side.ticket] = SideEnd{result, value};
    while (g_side_ends.size() > kKeptEnds) g_side_ends.erase(g_side_ends.begin());
    g_side = SideRecovery{};
}

// Under g_slot_lock: locks the stopped copy's target once the engine has
// made it. The lock is given up when the copy's end is seen.
void LockStoppedCopyLocked() {
    if (!g_side.ticket || !g_side.stopped || g_stop_lock != INVALID_HANDLE_VALUE) return;
    HANDLE handle = CreateFileW(g_side.target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(handle);
        return;
    }
    g_stop_lock = handle;
}

// Under g_slot_lock: stops the side recovery under way (see StopSideRecovery).
void StopSideRecoveryLocked() {
    if (!g_side.ticket) return;
    g_side.stopped = true;
    LockStoppedCopyLocked();
}

// Under g_slot_lock: the running side recovery's end is seen. A stopped
// copy is deleted at once: nobody waits for it, and what it holds is a part
// of a deleted file.
void EndSideLocked(int result, uint32_t value) {
    if (g_stop_lock != INVALID_HANDLE_VALUE) CloseHandle(g_stop_lock);
    g_stop_lock = INVALID_HANDLE_VALUE;
    const bool stopped = g_side.stopped;
    const std::wstring target = g_side.target;
    EndSideRecoveryLocked(result, value);
    if (stopped) DeleteThumbnailFolderFile(target);
}

// Under g_slot_lock: true when no side recovery runs any more. Values above
// 100 are result codes: the recovery has ended with them.
bool SideRecoveryEndedLocked() {
    if (!g_side.ticket) return true;
    LockStoppedCopyLocked();
    uint32_t value = 0;
    const int result = g_side.progress(&value);
    if (result == 0 && value < 100) return false;
    EndSideLocked(result, value);
    return true;
}

bool SideRecoveryEnded() {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    return SideRecoveryEndedLocked();
}

// Something has this name, or the name cannot be looked at: not a free name.
bool NameTaken(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || GetLastError() != ERROR_FILE_NOT_FOUND;
}

// A file this program has just made in the thumbnail folder, with what it was when made.
void NoteWrittenFile(const std::wstring& path, const FileIdentity& identity) {
    std::lock_guard<std::mutex> hold(g_written_lock);
    g_written[path] = identity;
}

// Whether path still names the file the program made there.
bool IsWrittenHere(const std::wstring& path) {
    FileIdentity made;
    {
        std::lock_guard<std::mutex> hold(g_written_lock);
        auto it = g_written.find(path);
        if (it == g_written.end()) return false;
        made = it->second;
    }
    return IdentityOfPath(path) == made;
}

int StartRecoveryInTurn(const ThumbnailRecovery& calls, uint64_t id, const wchar_t* target, uint64_t* ticket) {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    // The engine would refuse a second recovery; and until the last one is
    // seen to end, its owner could read the new one's progress for its own.
    if (g_holds > 0 || !SideRecoveryEndedLocked()) return -1;
    // The engine creates its target new: a file of that name is another's,
    // and what is there after the recovery could not be told from it.
    if (!target || NameTaken(target)) return -1;
    const int result = calls.start(id, target);
    if (result == 0) {
        g_side.ticket = ++g_tickets;
        g_side.progress = calls.progress;
        g_side.target = target;
        if (ticket) *ticket = g_side.ticket;
    }
    return result;
}

// Recovers one file to target; false when held off or refused, on an engine
// error, or when the worker stops or the queue is dropped first. A copy the
// worker leaves is stopped; whoever next needs the engine (or the reaper of
// its folder) sees it end and deletes it; meanwhile no other recovery starts.
bool RecoverCopy(uint64_t id, const std::wstring& target) {
    const unsigned generation = g_taken_generation;
    uint64_t ticket = 0;
    if (StartRecoveryInTurn(g_recovery, id, target.c_str(), &ticket) != 0) return false;
    bool done = false, stopped = false;
    for (;;) {
        // Not wanted any more: stopped as a cancel stops a recovery's copy.
        // Once the tile view was left, the worker sees the copy end, which
        // deletes it; a stopping worker leaves that to whoever comes next.
        if (!stopped && generation != g_queue_generation) {
            StopSideRecovery(ticket);
            stopped = true;
        }
        if (g_stop) {
            StopSideRecovery(ticket);
            break;
        }
        uint32_t progress = 0;
        if (SideRecoveryProgress(ticket, &progress) != 0 || progress > 100) break;
        if (progress == 100) {
            done = !stopped;
            break;
        }
        Sleep(kRecoverPollMs);
    }
    ForgetSideRecovery(ticket);
    return done && IsWrittenHere(target);
}

// Converts source to target; true when the worker may show the target.
bool ConvertPicture(const wchar_t* kind, const std::wstring& source, const std::wstring& target) {
    return RunImageConverter(kind, source, target) == 0 && !g_stop;
}

void MakeThumbnail(FoundFile* file) {
    const std::wstring ext = file->extension ? file->extension : L"";
    const wchar_t* kind = ext == L"heic" ? L"heic" : L"iamge";
    wchar_t id32[16];
    swprintf(id32, 16, L"%d", int32_t(uint32_t(file->id)));
    const std::wstring target = g_worker_folder + id32 + L".jpg";
    const bool canWrite = !g_worker_folder.empty();

    if (IsDeletedState(file->state)) {
        // A picture larger than a preview copies is no picture to copy
        // whole for a tile: its tile keeps the icon.
        if (!canWrite || file->size > kSideCopySizeLimit) return;
        // Named from the id: the disk's name could climb out of the folder,
        // and two deleted files of one name would share a copy.
        std::wstring clean = CleanFileExtension(ext.c_str());
        std::wstring copy = g_worker_folder + id32 + L"_src" + (clean.empty() ? L"" : L"." + clean);
        if (!RecoverCopy(file->id, copy)) {
            // Only what the engine made under the name goes.
            DeleteThumbnailFolderFile(copy);
            return;
        }
        if (ext == L"gif") {
            // Shown as it is: beyond the picture limit its tile keeps the icon.
            if (!SystemPictureWithinLimit(copy)) {
                DeleteThumbnailFolderFile(copy);
                copy.clear();
            }
            Publish(file, copy);
            return;
        }
        // The copy goes before the picture is announced, so that whoever
        // sees the thumbnail never sees the recovered copy beside it.
        const bool converted = ConvertPicture(kind, copy, target);
        DeleteThumbnailFolderFile(copy);
        if (converted) Publish(file, target);
        return;
    }

    const std::wstring source = std::wstring(file->folder_path ? file->folder_path : L"") +
                                (file->name ? file->name : L"");
    if (IsDirectPicture(ext.c_str())) {
        if (FileExists(source)) Publish(file, source);
        return;
    }
    if (!canWrite) return;
    if (ConvertPicture(kind, source, target)) Publish(file, target);
}

FoundFile* TakePending() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_taken_generation = g_queue_generation;
    while (!g_pending.empty()) {
        FoundFile* file = g_pending.begin()->first;
        g_pending.erase(g_pending.begin());
        if (!g_done.count(file)) return file;
    }
    return nullptr;
}

DWORD WINAPI ThumbnailWorker(void*) {
    while (!g_stop) {
        FoundFile* file = TakePending();
        if (!file) {
            WaitForSingleObject(WorkEvent(), kWorkWaitMs);
            continue;
        }
        MakeThumbnail(file);
    }
    return 0;
}

// A thread the UI thread waits for (the worker, which leaves its copy and
// ends its converter at a stop): this thread's windows keep painting
// meanwhile, but the main window takes no input, so that nothing goes back,
// starts a scan or quits (and frees the records the worker reads) before it
// has ended.
void WaitForThread(HANDLE thread) {
    HWND window = g_main_hwnd;
    const bool disable = window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId() &&
                         IsWindowEnabled(window);
    if (disable) EnableWindow(window, FALSE);
    ui::WaitPumpingMessages(thread);
    if (disable) EnableWindow(window, TRUE);
}

// A folder itself, not a link or junction to another place.
bool IsPlainFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Listing a folder is an access its share mode is enforced for (reading
// attributes alone is not): while the handle is open, no one can rename,
// delete or replace the folder. Nor can anyone rename a folder above it.
constexpr ACCESS_MASK kFolderHoldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

void CloseHeldFolder(HeldFolder& folder) {
    if (folder.handle != INVALID_HANDLE_VALUE) CloseHandle(folder.handle);
    folder = HeldFolder{};
}

// The handle holds a plain folder that is really at path (no link on the
// way leads somewhere else).
bool IsPlainFolderAt(HANDLE handle, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(handle, &info) && IsPlainFolder(info.dwFileAttributes) &&
           HandleIsAtPath(handle, path);
}

// Holds the folder at path (ending in '\'), unless it is no plain folder at
// that very path, or lies on a volume that keeps no access lists: copies of
// deleted files made there would be every account's to read.
bool HoldFolder(const std::wstring& path, HeldFolder& held) {
    HANDLE handle = CreateFileW(path.c_str(), kFolderHoldAccess, kFolderHoldShare, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (!IsPlainFolderAt(handle, path) || !VolumeKeepsAccessLists(handle)) {
        CloseHandle(handle);
        return false;
    }
    held.handle = handle;
    held.path = path;
    held.identity = IdentityOfHandle(handle);
    return true;
}

enum class MadeFolder { kMade, kNameTaken, kFailed };

// Makes the folder name inside the held parent and holds it: the create is
// relative to the parent's handle, so the folder is made where the parent
// is, whatever its path stands for meanwhile, and is held from its making.
MadeFolder MakeFolderIn(const HeldFolder& parent, const std::wstring& name, PSECURITY_DESCRIPTOR security,
                        HeldFolder& made) {
    HANDLE handle = nullptr;
    switch (CreateFolderIn(parent.handle, name, kFolderHoldAccess, kFolderHoldShare, security, handle)) {
        case FolderCreate::kNameTaken: return MadeFolder::kNameTaken;
        case FolderCreate::kFailed: return MadeFolder::kFailed;
        case FolderCreate::kMade: break;
    }
    const std::wstring path = parent.path + name + L'\\';
    if (!IsPlainFolderAt(handle, path)) {
        // Made, but not reachable by its name: not used. It is still the
        // folder just made, so it goes through its own handle's identity.
        const FileIdentity identity = IdentityOfHandle(handle);
        CloseHandle(handle);
        DeleteOwnFile(path, identity);
        return MadeFolder::kFailed;
    }
    made.handle = handle;
    made.path = path;
    made.identity = IdentityOfHandle(handle);
    return MadeFolder::kMade;
}

uint64_t FileTimeValue(const FILETIME& time) { return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

uint64_t ProcessStartTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    return GetProcessTimes(process, &created, &exited, &kernel, &user) ? FileTimeValue(created) : 0;
}

// Whether the process pid is running and, when start is given, is the one
// that started then (process ids are given again once a process is gone).
// A process this account may not look at could be the one: it counts as
// running.
bool ProcessRuns(DWORD pid, const uint64_t* start) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (runs && start) {
        const uint64_t started = ProcessStartTime(process);
        runs = started == 0 || started == *start;
    }
    CloseHandle(process);
    return runs;
}

// Reads a decimal number of 1 to 10 digits, or 16 hexadecimal digits, from
// text at pos up to the next '-' or the end.
bool ReadField(const std::wstring& text, size_t& pos, bool hex, uint64_t& value) {
    const size_t end = std::min(text.find(L'-', pos), text.size());
    const size_t length = end - pos;
    if (length == 0 || (hex ? length != 16 : length > 10)) return false;
    value = 0;
    for (size_t i = pos; i < end; ++i) {
        const wchar_t c = text[i];
        int digit = c >= L'0' && c <= L'9' ? c - L'0' : hex && c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
        if (digit < 0) return false;
        value = value * (hex ? 16 : 10) + uint64_t(digit);
    }
    pos = end == text.size() ? end : end + 1;
    return true;
}

// The name of a thumbnail folder: "<pid>-<start>-<n>", the process id and
// start time (16 hexadecimal digits of its creation time) of the program
// that made it. (Earlier versions named it "<pid>-<n>", which names such as
// dates share: those are left alone.)
struct FolderOwner {
    DWORD pid = 0;
    uint64_t start = 0;
};
bool ParseOwnFolderName(const std::wstring& name, FolderOwner& owner) {
    size_t pos = 0;
    uint64_t pid = 0, start = 0, serial = 0;
    if (!ReadField(name, pos, false, pid) || pid > 0xFFFFFFFFull || pos == name.size() ||
        !ReadField(name, pos, true, start) || pos == name.size() || name[pos - 1] != L'-' ||
        !ReadField(name, pos, false, serial) || pos != name.size() || name.back() == L'-')
        return false;
    owner = FolderOwner{DWORD(pid), start};
    return true;
}

std::wstring OwnFolderPrefix() {
    wchar_t start[17];
    swprintf(start, 17, L"%016llx", static_cast<unsigned long long>(ProcessStartTime(GetCurrentProcess())));
    return std::to_wstring(GetCurrentProcessId()) + L"-" + start + L"-";
}

// The preview program's page folder, "torvrecover-<pid>-<n>", once that
// program has ended.
bool IsEndedPreviewFolder(const std::wstring& name) {
    static const std::wstring prefix = L"torvrecover-";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    size_t pos = prefix.size();
    uint64_t pid = 0, serial = 0;
    if (!ReadField(name, pos, false, pid) || pos == name.size() || !ReadField(name, pos, false, serial) ||
        pos != name.size() || name.back() == L'-' || pid > 0xFFFFFFFFull)
        return false;
    return !ProcessRuns(DWORD(pid), nullptr);
}

// What this program and its helpers make in a thumbnail folder: the files
// of pictures "<id>.jpg", recovered pictures "<id>_src[.ext]" and preview
// copies "#temp#...", and the preview program's page folder once it has
// ended. A folder of a file's name, or a file of the folder's, is another's.
bool IsOwnThumbnailEntry(const std::wstring& name, bool folder) {
    if (folder) return IsEndedPreviewFolder(name);
    if (name.compare(0, 6, L"#temp#") == 0) return true;
    size_t digits = name.size() > 0 && name[0] == L'-' ? 1 : 0;
    const size_t first = digits;
    while (digits < name.size() && name[digits] >= L'0' && name[digits] <= L'9') ++digits;
    if (digits == first || digits - first > 10) return false;
    const std::wstring rest = name.substr(digits);
    return rest == L".jpg" || rest == L"_src" || rest.compare(0, 5, L"_src.") == 0;
}

// Deletes the noted files that lie in folder; those open elsewhere stay noted.
void DeleteNotedFilesIn(const std::wstring& folder) {
    std::map<std::wstring, FileIdentity> inside;
    {
        std::lock_guard<std::mutex> hold(g_written_lock);
        for (auto it = g_written.begin(); it != g_written.end();) {
            if (it->first.compare(0, folder.size(), folder) == 0) {
                inside.insert(*it);
                it = g_written.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [path, identity] : inside)
        if (DeleteOwnFile(path, identity) == OwnDelete::kInUse) {
            std::lock_guard<std::mutex> hold(g_written_lock);
            g_written.emplace(path, identity);
        }
}

// The preview program's page folders in folder whose program has ended
// (it removes its own at its end; one that was ended leaves it).
void RemoveEndedPreviewFolders(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"torvrecover-*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> names;
    do {
        if (IsEndedPreviewFolder(found.cFileName)) names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const std::wstring& name : names) RemoveOwnTree(folder + name);
}

// One try at a closed thumbnail folder: its noted files, the ended preview
// program's page folder, then the folder itself. True when it is gone (or
// its name stands for something else now, which stays).
bool RemoveClosedFolder(const std::wstring& path, const FileIdentity& identity) {
    DeleteNotedFilesIn(path);
    RemoveEndedPreviewFolders(path);
    return DeleteOwnFile(path, identity) != OwnDelete::kInUse;
}

// Tries every retired folder again; true when none is left.
bool SweepRetiredFolders() {
    // A copy seen to end now is noted, and goes with its folder.
    SideRecoveryEnded();
    std::lock_guard<std::mutex> hold(g_retired_lock);
    for (auto it = g_retired.begin(); it != g_retired.end();) {
        if (RemoveClosedFolder(it->path, it->identity)) {
            CloseHeldFolder(it->parent);
            it = g_retired.erase(it);
        } else {
            ++it;
        }
    }
    return g_retired.empty();
}

bool SideCopyRunning() {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    return g_side.ticket != 0;
}

DWORD WINAPI Reaper(void*) {
    int rounds_after_copy = 0;
    while (!g_reaper_stop && !SweepRetiredFolders()) {
        // Files others hold are given a few seconds after the last copy;
        // after that the program's end, or its next start, removes them.
        if (!SideCopyRunning() && ++rounds_after_copy > kReaperRoundsAfterCopy) break;
        Sleep(kReaperPollMs);
    }
    return 0;
}

// The thumbnail folders that runs which have ended left in the held parent:
// only folders named as this program names them, and in them only what it
// names itself. A folder of a run still going (this one's included) stays.
void RemoveLeftoversIn(const HeldFolder& parent) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((parent.path + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> names;
    do {
        FolderOwner owner;
        if (ParseOwnFolderName(found.cFileName, owner) && !ProcessRuns(owner.pid, &owner.start))
            names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const std::wstring& name : names) RemoveOwnTree(parent.path + name, IsOwnThumbnailEntry);
}

// On the UI thread: a reaper runs while anything is retired.
void StartReaper() {
    if (g_reaper) {
        if (WaitForSingleObject(g_reaper, 0) == WAIT_TIMEOUT) return;
        CloseHandle(g_reaper);
        g_reaper = nullptr;
    }
    g_reaper_stop = false;
    g_reaper = CreateThread(nullptr, 0, Reaper, nullptr, 0, nullptr);
}

}  // namespace

bool IsDirectPicture(const wchar_t* extension) {
    static const wchar_t* const kDirect[] = {L"bmp", L"png", L"jpg", L"gif", L"jpeg", L"jpe"};
    if (!extension) return false;
    for (const wchar_t* direct : kDirect)
        if (wcscmp(extension, direct) == 0) return true;
    return false;
}

void SetThumbnailRecovery(const ThumbnailRecovery& recovery) {
    g_recovery.start = recovery.start ? recovery.start : start_recover_file;
    g_recovery.progress = recovery.progress ? recovery.progress : get_recover_progress;
}

int StartSideRecovery(const ThumbnailRecovery& calls, uint64_t id, const wchar_t* target, uint64_t* ticket) {
    return StartRecoveryInTurn(calls, id, target, ticket);
}

int SideRecoveryProgress(uint64_t ticket, uint32_t* progress) {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    if (ticket != 0 && ticket == g_side.ticket) {
        LockStoppedCopyLocked();
        const int result = g_side.progress(progress);
        if (result == 0 && *progress < 100) return 0;
        EndSideLocked(result, *progress);
        return result;
    }
    auto end = g_side_ends.find(ticket);
    if (end == g_side_ends.end()) {
        *progress = 0;
        return -1;
    }
    *progress = end->second.value;
    return end->second.result;
}

void ForgetSideRecovery(uint64_t ticket) {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    g_side_ends.erase(ticket);
}

void StopSideRecovery(uint64_t ticket) {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    if (ticket != 0 && ticket == g_side.ticket) StopSideRecoveryLocked();
}

bool SideRecoveryRunning() { return !SideRecoveryEnded(); }

void DropQueuedThumbnails() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_pending.clear();
    ++g_queue_generation;
}

void StartThumbnailWorker() {
    WorkEvent();
    // One worker at a time.
    if (g_thread) StopThumbnailWorker();
    g_worker_folder = g_thumbnail_folder;
    ClearThumbnailFolder();
    g_stop = false;
    g_thread = CreateThread(nullptr, 0, ThumbnailWorker, nullptr, 0, nullptr);
}

void StopThumbnailWorker() {
    if (g_thread) {
        {
            std::lock_guard<std::mutex> hold(g_converter_lock);
            g_stop = true;
            if (g_converter) TerminateProcess(g_converter, kConverterEndedCode);
        }
        SetEvent(WorkEvent());
        WaitForThread(g_thread);
        CloseHandle(g_thread);
        g_thread = nullptr;
        std::lock_guard<std::mutex> hold(g_lock);
        g_pending.clear();
        g_done.clear();
    }
    // A copy the engine still writes (the worker's, or a preview's) is not
    // waited for: it goes with its folder once it ends.
    ClearThumbnailFolder();
}

void QueueThumbnail(FoundFile* file) {
    if (!file) return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_done.count(file) || g_pending.count(file)) return;
    g_pending[file] = file;
    SetEvent(WorkEvent());
}

bool FindThumbnail(FoundFile* file, std::wstring& path) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_done.find(file);
    if (it == g_done.end()) return false;
    path = it->second;
    return true;
}

bool HoldThumbnailRecoveries(const std::atomic<bool>* cancel) {
    {
        std::lock_guard<std::mutex> hold(g_slot_lock);
        ++g_holds;
    }
    for (;;) {
        if (SideRecoveryEnded()) return true;
        if (cancel && cancel->load()) {
            ReleaseThumbnailRecoveries();
            return false;
        }
        Sleep(kHoldPollMs);
    }
}

void ReleaseThumbnailRecoveries() {
    std::lock_guard<std::mutex> hold(g_slot_lock);
    if (g_holds > 0) --g_holds;
}

size_t PendingThumbnailCount() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_pending.size();
}

bool NoteThumbnailFolderFile(const std::wstring& path) {
    const FileIdentity identity = IdentityOfPath(path);
    if (!identity.known) return false;
    NoteWrittenFile(path, identity);
    return true;
}

void DeleteThumbnailFolderFile(const std::wstring& path) {
    FileIdentity identity;
    {
        std::lock_guard<std::mutex> hold(g_written_lock);
        auto it = g_written.find(path);
        if (it == g_written.end()) return;
        identity = it->second;
        g_written.erase(it);
    }
    if (DeleteOwnFile(path, identity) == OwnDelete::kInUse) {
        // Open elsewhere: the next emptying tries again.
        std::lock_guard<std::mutex> hold(g_written_lock);
        g_written.emplace(path, identity);
    }
}

void ClearThumbnailFolder() {
    // A copy seen to end just now is among the files.
    SideRecoveryEnded();
    std::map<std::wstring, FileIdentity> written;
    {
        std::lock_guard<std::mutex> hold(g_written_lock);
        written.swap(g_written);
    }
    // A file still open elsewhere (a preview program showing its copy) is
    // tried again at the next emptying; a name that stands for another file
    // now is forgotten, and that file left alone.
    std::map<std::wstring, FileIdentity> kept;
    for (const auto& [path, identity] : written)
        if (DeleteOwnFile(path, identity) == OwnDelete::kInUse) kept.emplace(path, identity);
    if (!kept.empty()) {
        std::lock_guard<std::mutex> hold(g_written_lock);
        g_written.insert(kept.begin(), kept.end());
    }
    // New ids take the deleted names again ("%d.jpg"), maybe with the same
    // size and time: no picture may be shown from memory under them.
    ui::ClearImageCache();
}

std::wstring MakeThumbnailFolder(const std::wstring& parent) {
    CloseThumbnailFolder();
    if (parent.empty()) return L"";
    const std::wstring base = parent.back() == L'\\' ? parent : parent + L'\\';
    OwnerOnlySecurity security;
    if (!security.attributes()) return L"";
    // An existing parent is fine, whoever made it: only the folder made in
    // it is this program's, and nothing else in it is ever touched. One made
    // here is this program's alone.
    CreateDirectoryW(base.c_str(), security.attributes());
    if (!HoldFolder(base, g_parent_folder)) return L"";
    // What earlier runs left here goes first; the chosen folder is on a
    // volume this scan does not read.
    RemoveLeftoversIn(g_parent_folder);
    // Each scan its own name: nothing shown of an earlier scan's pictures can
    // stand for this one's. The name says whose it is, so that a later run
    // can tell what a run that ended left.
    const std::wstring prefix = OwnFolderPrefix();
    for (int tries = 0; tries < kFolderNameTries; ++tries) {
        switch (MakeFolderIn(g_parent_folder, prefix + std::to_wstring(++g_folder_serial), security.descriptor(),
                             g_own_folder)) {
        case MadeFolder::kMade:
            return g_own_folder.path;
        case MadeFolder::kNameTaken:
            continue;
        case MadeFolder::kFailed:
            break;
        }
        break;
    }
    CloseHeldFolder(g_parent_folder);
    return L"";
}

void CloseThumbnailFolder() {
    ClearThumbnailFolder();
    if (g_own_folder.handle != INVALID_HANDLE_VALUE) {
        const HeldFolder own = g_own_folder;
        CloseHandle(own.handle);
        g_own_folder = HeldFolder{};
        // While the parent is still held, the name leads to the folder made,
        // unless someone allowed to has put another in its place: that one
        // stays. Nor does the folder go while anything is left in it: a copy
        // the engine still writes, or a file another program holds, keeps it
        // retired, with its parent held, and tried again until it is gone.
        if (!RemoveClosedFolder(own.path, own.identity)) {
            {
                std::lock_guard<std::mutex> hold(g_retired_lock);
                g_retired.push_back(RetiredFolder{own.path, own.identity, g_parent_folder});
            }
            g_parent_folder = HeldFolder{};
            StartReaper();
        }
    }
    CloseHeldFolder(g_parent_folder);
    g_thumbnail_folder.clear();
}

void RemoveLeftoverThumbnailFolders(const std::wstring& parent) {
    if (parent.empty()) return;
    HeldFolder held;
    if (!HoldFolder(parent.back() == L'\\' ? parent : parent + L'\\', held)) return;
    RemoveLeftoversIn(held);
    CloseHeldFolder(held);
}

void FinishThumbnailFolders(unsigned long wait_ms) {
    if (g_reaper) {
        WaitForSingleObject(g_reaper, wait_ms);
        // Whatever it still waits for is left to the next start.
        g_reaper_stop = true;
        WaitForSingleObject(g_reaper, INFINITE);
        CloseHandle(g_reaper);
        g_reaper = nullptr;
    }
    SweepRetiredFolders();
}

int RunImageConverter(const wchar_t* kind, const std::wstring& source, const std::wstring& target) {
    // The target is made here, new, before the converter starts, and the
    // converter writes into it: what is noted, shown and deleted is that
    // file, never one another put under the name meanwhile. A name that is
    // taken is another's, never converted onto, shown or deleted.
    FileIdentity made;
    if (g_stop || !CreateOwnFile(target, made)) return -1;
    NoteWrittenFile(target, made);
    const std::wstring program = ProgramFolder() + L"Hewturn.exe";
    std::wstring command = QuoteArgument(program) + L" " + kind + L" " + QuoteArgument(source) + L" " +
                           QuoteArgument(target);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (g_stop || !CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                  nullptr, &si, &pi)) {
        DeleteThumbnailFolderFile(target);
        return -1;
    }
    CloseHandle(pi.hThread);
    bool stopped;
    {
        // A stop asked for while it started did not see it: it is ended below.
        std::lock_guard<std::mutex> hold(g_converter_lock);
        stopped = g_stop;
        if (!stopped) g_converter = pi.hProcess;
    }
    const bool finished = !stopped && WaitForSingleObject(pi.hProcess, kConverterWaitMs) == WAIT_OBJECT_0;
    {
        std::lock_guard<std::mutex> hold(g_converter_lock);
        g_converter = nullptr;
        stopped = g_stop;
    }
    DWORD code = DWORD(-1);
    if (!finished || stopped) {
        // Stopped, or no longer waited for: it must not write into the folder
        // after it was emptied, and a picture cut short is no thumbnail.
        TerminateProcess(pi.hProcess, kConverterEndedCode);
        WaitForSingleObject(pi.hProcess, INFINITE);
    } else if (!GetExitCodeProcess(pi.hProcess, &code)) {
        code = DWORD(-1);
    }
    CloseHandle(pi.hProcess);
    // Written, and the name still stands for the file made here.
    if (code == 0 && IdentityOfPath(target) == made) return 0;
    // A converter that failed, crashed or was ended may have left part of
    // the picture in it: the file made here goes, and only that file.
    DeleteThumbnailFolderFile(target);
    return code == 0 ? -1 : int(code);
}
