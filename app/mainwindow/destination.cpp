#include "app/mainwindow/destination.h"

#include <commdlg.h>
#include <shlwapi.h>

#include <clocale>
#include <cwctype>

#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/msgbox_dlg.h"
#include "common/config.h"
#include "common/own_files.h"
#include "volume/partion_record.h"

namespace {

const wchar_t kOfnProp[] = L"OPENFILENAME";
const wchar_t kPrevProcProp[] = L"ChooseFolderPrevProc";
const int kFileNameBox = 1148;  // cmb13
const int kPlacesBar = 1184;    // ctl1

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = wchar_t(std::towlower(c));
    return text;
}

// GetVolumePathNameW: the mount point a path lies under ("C:\", or a folder
// another volume is mounted on).
std::wstring VolumePathOf(const std::wstring& path) {
    std::vector<wchar_t> buf(path.size() + MAX_PATH + 1);
    if (!GetVolumePathNameW(path.c_str(), buf.data(), DWORD(buf.size()))) return L"";
    std::wstring out = buf.data();
    if (!out.empty() && out.back() != L'\\') out += L'\\';
    return out;
}

// Bytes the current user may still write at path (quotas and mount points
// included). A folder that does not exist yet is measured on its volume, so
// that the missing folder gets its own message later.
bool FreeBytesAt(const std::wstring& path, uint64_t& free_bytes) {
    ULARGE_INTEGER avail{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &avail, nullptr, nullptr)) {
        std::wstring volume = VolumePathOf(path);
        if (volume.empty() || !GetDiskFreeSpaceExW(volume.c_str(), &avail, nullptr, nullptr)) return false;
    }
    free_bytes = avail.QuadPart;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- picker

static bool OnProgramVolume(const std::wstring& path);

std::wstring TrimShortcutExtension(const std::wstring& path) {
    if (path.size() > 3 && Lower(path.substr(path.size() - 4)) == L".lnk") return path.substr(0, path.size() - 4);
    return path;
}

UINT_PTR CALLBACK ChooseFolderHook(HWND hook, UINT msg, WPARAM, LPARAM lParam) {
    if (msg != WM_NOTIFY) return 1;
    auto* notify = reinterpret_cast<OFNOTIFYW*>(lParam);
    HWND dialog = GetParent(hook);
    switch (notify->hdr.code) {
    case CDN_INITDONE: {
        SetPropW(dialog, kOfnProp, notify->lpOFN);
        LONG_PTR prev = SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ChooseFolderDlgProc));
        SetPropW(dialog, kPrevProcProp, reinterpret_cast<HANDLE>(prev));
        break;
    }
    case CDN_SELCHANGE: {
        wchar_t path[MAX_PATH] = {};
        LRESULT n = SendMessageW(dialog, CDM_GETFILEPATH, MAX_PATH, reinterpret_cast<LPARAM>(path));
        path[MAX_PATH - 1] = 0;
        std::wstring text = n > 0 ? TrimShortcutExtension(path) : std::wstring();
        SetDlgItemTextW(dialog, kFileNameBox, text.c_str());
        break;
    }
    default:
        break;
    }
    return 1;
}

LRESULT CALLBACK ChooseFolderDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto prev = reinterpret_cast<WNDPROC>(GetPropW(dialog, kPrevProcProp));
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
        wchar_t text[MAX_PATH] = {};
        GetDlgItemTextW(dialog, kFileNameBox, text, MAX_PATH);
        DWORD attributes = text[0] ? GetFileAttributesW(text) : INVALID_FILE_ATTRIBUTES;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            auto* ofn = static_cast<OPENFILENAMEW*>(GetPropW(dialog, kOfnProp));
            if (!ofn) {
                EndDialog(dialog, 0);
                return 0;
            }
            size_t room = std::min<size_t>(ofn->nMaxFile, MAX_PATH);
            if (room > 0) lstrcpynW(ofn->lpstrFile, text, int(room));
            RemovePropW(dialog, kOfnProp);
            EndDialog(dialog, 1);
            return 0;
        }
    } else if (msg == WM_COMMAND && LOWORD(wParam) == kPlacesBar) {
        SetDlgItemTextW(dialog, kFileNameBox, L"");
    } else if (msg == WM_NCDESTROY) {
        RemovePropW(dialog, kOfnProp);
        RemovePropW(dialog, kPrevProcProp);
        if (prev) SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
    }
    return prev ? CallWindowProcW(prev, dialog, msg, wParam, lParam) : DefWindowProcW(dialog, msg, wParam, lParam);
}

std::wstring ChooseFolder(HWND owner, FolderPick pick) {
    setlocale(LC_ALL, "chs");
    wchar_t file[MAX_PATH] = {};
    std::wstring initial = ReadLastSelectPath();
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = L"文件夹\0..\0";  // ".." matches no file: only folders are listed
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK | OFN_HIDEREADONLY;
    ofn.lpfnHook = &ChooseFolderHook;
    ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    if (!GetOpenFileNameW(&ofn)) return L"";
    std::wstring result = file;
    if (!result.empty()) {
        // A folder about to be scanned on the program's own volume: its scan
        // starts next, and nothing may be written there before it.
        const bool scanning_program_volume = pick == FolderPick::kScan && OnProgramVolume(result);
        KeepSettingsInMemory(scanning_program_volume || ResultsOpenOnProgramVolume());
        SaveLastSelectPath(result);
    }
    return result;
}

// ---------------------------------------------------------------- checks

namespace {

// The GUID name ("\\?\Volume{...}\") of the volume handle is on; empty
// when the system gives none.
std::wstring VolumeGuidOfHandle(HANDLE h) {
    std::vector<wchar_t> final_path(2 * MAX_PATH);
    DWORD n = GetFinalPathNameByHandleW(h, final_path.data(), DWORD(final_path.size()), VOLUME_NAME_GUID);
    if (n >= final_path.size()) {
        final_path.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, final_path.data(), DWORD(final_path.size()), VOLUME_NAME_GUID);
    }
    if (n == 0 || n >= final_path.size()) return L"";
    const std::wstring text(final_path.data(), n);
    const size_t end = text.find(L"}\\");
    return text.rfind(L"\\\\?\\Volume{", 0) == 0 && end != std::wstring::npos ? text.substr(0, end + 2) : L"";
}

// The volume of what path names, found through an open handle, so that a
// junction, a symbolic link or a mounted folder on the way counts for the
// volume it leads to: its GUID name, else its serial number. Empty when the
// path cannot be opened.
std::wstring OpenedVolumeIdentity(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return L"";
    std::wstring identity = VolumeIdentityOfHandle(h);
    CloseHandle(h);
    return identity;
}

// The destination the user chose to write into all the same, though on a
// scanned volume, and that volume.
std::wstring g_accepted_destination, g_accepted_scanned_volume;

}  // namespace

std::wstring VolumeIdentityOfHandle(HANDLE h) {
    std::wstring identity = Lower(VolumeGuidOfHandle(h));
    DWORD serial = 0;
    if (identity.empty() && GetVolumeInformationByHandleW(h, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
        wchar_t text[32];
        swprintf(text, std::size(text), L"serial:%08lx", static_cast<unsigned long>(serial));
        identity = text;
    }
    return identity;
}

std::wstring VolumeIdentity(const std::wstring& path) {
    std::wstring opened = OpenedVolumeIdentity(path);
    if (!opened.empty()) return opened;
    std::wstring mount = VolumePathOf(path);
    if (mount.empty()) return L"";
    wchar_t guid[64] = {};
    if (GetVolumeNameForVolumeMountPointW(mount.c_str(), guid, DWORD(std::size(guid)))) return Lower(guid);
    return Lower(mount);
}

// Whether what path names lies on the volume of the program's folder.
static bool OnProgramVolume(const std::wstring& path) {
    const std::wstring volume = VolumeIdentity(path);
    return !volume.empty() && volume == VolumeIdentity(ProgramDir() + L"\\");
}

static bool IsLetterName(const std::wstring& name) {
    return name.size() == 2 && name[1] == L':' && std::iswalpha(name[0]);
}

// Whether the volume of identity target is one of the scanned drives'.
static bool IsScannedVolume(const std::wstring& target, const std::vector<ScannedVolume>& drives) {
    if (target.empty()) return false;
    for (const ScannedVolume& drive : drives)
        if (IsLetterName(drive.name) && VolumeIdentity(drive.name + L"\\") == target) return true;
    return false;
}

// Whether `path` lies on the volume of one of the scanned drives, compared
// by the volumes' identities (links and mount points seen through).
static bool OnScannedVolume(const std::wstring& path, const std::vector<ScannedVolume>& drives) {
    return IsScannedVolume(VolumeIdentity(path), drives);
}

namespace {

// Whether the volume of handle has a drive letter: one of the paths it is
// mounted at is a drive's root; or, where the system names no volume by
// its GUID, the drive its path starts with is that volume.
bool HasDriveLetter(HANDLE h) {
    const std::wstring guid = VolumeGuidOfHandle(h);
    if (!guid.empty()) {
        std::vector<wchar_t> paths(4 * MAX_PATH, L'\0');
        DWORD needed = 0;
        if (!GetVolumePathNamesForVolumeNameW(guid.c_str(), paths.data(), DWORD(paths.size()), &needed)) {
            paths.assign(GetLastError() == ERROR_MORE_DATA ? needed + 2 : 2, L'\0');
            if (!GetVolumePathNamesForVolumeNameW(guid.c_str(), paths.data(), DWORD(paths.size()), &needed))
                paths.assign(2, L'\0');
        }
        for (const wchar_t* p = paths.data(); *p; p += wcslen(p) + 1)
            if (wcslen(p) == 3 && std::iswalpha(p[0]) && p[1] == L':' && p[2] == L'\\') return true;
    }
    const std::wstring path = FinalPathOfHandle(h);
    if (path.size() < 3 || !IsLetterName(path.substr(0, 2)) || path[2] != L'\\') return false;
    const std::wstring identity = VolumeIdentityOfHandle(h);
    return !identity.empty() && VolumeIdentity(path.substr(0, 3)) == identity;
}

DestinationVolumeFacts ReadVolumeFacts(HANDLE h) {
    DestinationVolumeFacts facts;
    facts.lettered = HasDriveLetter(h);
    wchar_t name[MAX_PATH + 1] = {};
    if (GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, name, DWORD(std::size(name))))
        facts.file_system = name;
    return facts;
}
DestinationVolumeFactsFn g_volume_facts = &ReadVolumeFacts;

// The kind of file system, as far as it tells volumes apart: 0 unknown
// (an encrypted partition may hold any), 1 NTFS, 2 FAT, 3 exFAT.
int FileSystemKind(int32_t file_sys_type) {
    switch (file_sys_type) {
    case FS_NTFS: return 1;
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32: return 2;
    case FS_EXFAT: return 3;
    default: return 0;
    }
}
int FileSystemKind(const std::wstring& name) {
    const std::wstring lower = Lower(name);
    if (lower == L"ntfs") return 1;
    if (lower == L"fat" || lower == L"fat12" || lower == L"fat16" || lower == L"fat32") return 2;
    if (lower == L"exfat") return 3;
    return 0;
}

// Whether the volume of folder is certainly none of the scanned partitions
// without a letter. Of those the program knows only their names (by their
// place among all disks' unlettered partitions) and what the partition list
// says of them: a volume with a letter is none of them (the engine names a
// partition that has one by it), and neither is one of another file system.
bool ToldApartFromUnlettered(HANDLE folder, const std::vector<ScannedVolume>& drives) {
    bool any = false;
    for (const ScannedVolume& drive : drives) any = any || !IsLetterName(drive.name);
    if (!any) return true;
    if (!folder || folder == INVALID_HANDLE_VALUE) return false;
    const DestinationVolumeFacts facts = g_volume_facts(folder);
    if (facts.lettered) return true;
    const int kind = FileSystemKind(facts.file_system);
    for (const ScannedVolume& drive : drives) {
        if (IsLetterName(drive.name)) continue;
        const int scanned = FileSystemKind(drive.file_sys_type);
        if (kind == 0 || scanned == 0 || kind == scanned) return false;
    }
    return true;
}

}  // namespace

void SetDestinationVolumeFacts(DestinationVolumeFactsFn read) { g_volume_facts = read ? read : &ReadVolumeFacts; }

std::vector<ScannedVolume> WithFileSystems(const std::vector<std::wstring>& names) {
    std::vector<ScannedVolume> volumes;
    for (const std::wstring& name : names) {
        int32_t type = FS_UNKNOWN;
        for (int k = 0; g_partitions && k < g_partition_count; ++k)
            if (CompareStringOrdinal(name.c_str(), int(name.size()), g_partitions[k].name,
                                     int(wcsnlen(g_partitions[k].name, std::size(g_partitions[k].name))),
                                     TRUE) == CSTR_EQUAL) {
                type = g_partitions[k].file_sys_type;
                break;
            }
        volumes.emplace_back(name, type);
    }
    return volumes;
}

bool DestinationVolumeAllowed(HANDLE folder, const std::vector<ScannedVolume>& scanned_drives,
                              const std::wstring& accepted_volume) {
    if (!ToldApartFromUnlettered(folder, scanned_drives)) return false;
    const std::wstring volume = VolumeIdentityOfHandle(folder);
    if (!accepted_volume.empty() && volume == accepted_volume) return true;
    return !IsScannedVolume(volume, scanned_drives);
}

std::wstring AcceptedScannedVolume(const std::wstring& destination) {
    return destination == g_accepted_destination ? g_accepted_scanned_volume : L"";
}

DestinationCheck CheckDestination(const std::wstring& path, uint64_t total,
                                  const std::vector<ScannedVolume>& scanned_drives) {
    // The accepted text must fit g_destination whole: a cut path names another folder.
    if (path.size() < 3 || path.size() >= MAX_PATH) return DestinationCheck::BadPath;
    if (path[1] != L':' || path[2] != L'\\') return DestinationCheck::BadPath;
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(path.substr(0, 3).c_str(), &sectors, &bytes, &free_clusters, &clusters))
        return DestinationCheck::BadDrive;
    uint64_t free_bytes = 0;
    if (!FreeBytesAt(path, free_bytes)) return DestinationCheck::BadDrive;
    if (free_bytes < total) return DestinationCheck::NoRoom;
    if (!PathFileExistsW(path.c_str())) return DestinationCheck::NoFolder;
    // Writing onto a volume being scanned overwrites the very data the user
    // wants back; the drive letter's case and mount points must not hide it.
    if (OnScannedVolume(path, scanned_drives)) return DestinationCheck::SameDrive;
    // A partition without a letter may be mounted in a folder anywhere.
    HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool told_apart = ToldApartFromUnlettered(folder, scanned_drives);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    return told_apart ? DestinationCheck::Accepted : DestinationCheck::NotToldApart;
}

const wchar_t* DestinationCheckMessage(DestinationCheck check) {
    switch (check) {
    case DestinationCheck::BadPath: return L"磁盘路径不正确";
    case DestinationCheck::BadDrive: return L"选择的磁盘不正确";
    case DestinationCheck::NoRoom: return L"选择的磁盘剩余空间不足";
    case DestinationCheck::NoFolder: return L"选择的文件夹不存在";
    case DestinationCheck::NotToldApart: return L"无法确认保存路径不在正在扫描的无盘符分区上，请选择其他分区";
    default: return L"";
    }
}

std::vector<std::wstring> ScannedDrives() {
    std::vector<std::wstring> drives;
    if (g_scanned_drive[0]) drives.emplace_back(g_scanned_drive, wcsnlen(g_scanned_drive, std::size(g_scanned_drive)));
    if (g_scan_target == 1 && g_partitions && g_partition_count > 0) {
        for (unsigned int index : g_recycle_drives)
            for (int k = 0; k < g_partition_count; ++k)
                if (g_partitions[k].index == index)
                    drives.emplace_back(g_partitions[k].name, wcsnlen(g_partitions[k].name, std::size(g_partitions[k].name)));
    }
    return drives;
}

bool ResultsOpenOnProgramVolume() {
    if (g_disk_page_shown) return false;
    return OnScannedVolume(ProgramDir() + L"\\", WithFileSystems(ScannedDrives()));
}

// ---------------------------------------------------------------- dialog

CSelectPathDlg::CSelectPathDlg(const std::wstring& skin, uint32_t total_low, uint32_t total_high)
    : m_skin(skin), m_total((uint64_t(total_high) << 32) | total_low) {}

void CSelectPathDlg::InitWindow() {
    m_edit_path = static_cast<ui::CEditUI*>(m_pm.FindControl(L"edit_set_path"));
    m_error_info = static_cast<ui::CLabelUI*>(m_pm.FindControl(L"lbl_error_info"));
}

void CSelectPathDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btnclose") {
        Close(2);
    } else if (name == L"Btn_select_path") {
        std::wstring folder = ChooseFolder(m_hWnd);
        if (!folder.empty() && m_edit_path) m_edit_path->SetText(folder);
    } else if (name == L"Btn_ok") {
        Confirm();
    }
}

void CSelectPathDlg::Confirm() {
    std::wstring path = m_edit_path ? m_edit_path->GetText() : L"";
    DestinationCheck check = CheckDestination(path, m_total, WithFileSystems(ScannedDrives()));
    if (check == DestinationCheck::SameDrive) {
        if (WarnSameDrive(m_hWnd) == 1) return;  // "重新选择"
    } else if (check != DestinationCheck::Accepted) {
        if (m_error_info) m_error_info->SetText(DestinationCheckMessage(check));
        return;
    }
    // The run checks the volume again when it starts: only the one the user
    // was warned about may then be a scanned one.
    const bool warned = check == DestinationCheck::SameDrive;
    g_accepted_destination = warned ? path : L"";
    g_accepted_scanned_volume = warned ? VolumeIdentity(path) : L"";
    lstrcpynW(g_destination, path.c_str(), int(std::size(g_destination)));
    Close(1);
}

int ShowSelectPathDlg(HWND parent, uint64_t total) {
    CSelectPathDlg dlg(L"select_path_dlg.xml", uint32_t(total), uint32_t(total >> 32));
    if (!dlg.Create(parent, L"选择路径", 0, 0)) return 2;
    dlg.CenterWindow();
    return int(dlg.ShowModal());
}
