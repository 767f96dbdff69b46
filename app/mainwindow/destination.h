// Where recovered files go: the folder picker (also used to pick a folder to
// scan) and the destination dialog that checks the chosen folder.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/UIlib.h"

// What a folder is picked for.
enum class FolderPick {
    kDestination,  // where recovered files go
    kScan,         // a folder about to be scanned
};
// The open-file dialog turned into a folder picker. Returns the chosen
// folder, or an empty text when the user cancelled. The pick is remembered
// (Config.ini), but kept in memory while the results of a scan of the
// program's volume are open, or when the folder to scan lies on that volume.
std::wstring ChooseFolder(HWND owner, FolderPick pick = FolderPick::kDestination);
UINT_PTR CALLBACK ChooseFolderHook(HWND hook, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ChooseFolderDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// A shortcut picked in the chooser stands for its target: the path without
// ".lnk" (in any case) when it is longer than three characters.
std::wstring TrimShortcutExtension(const std::wstring& path);

// A volume a scan reads: its name ("C:", or "无盘符分区N:" for a partition
// without a letter) and its file system as the engine listed it (FS_*).
struct ScannedVolume {
    ScannedVolume(std::wstring volume_name, int32_t file_system = -1)
        : name(std::move(volume_name)), file_sys_type(file_system) {}
    ScannedVolume(const wchar_t* volume_name) : ScannedVolume(std::wstring(volume_name)) {}
    std::wstring name;
    int32_t file_sys_type;
};
// The volumes of these names, with the file systems of the partition list.
std::vector<ScannedVolume> WithFileSystems(const std::vector<std::wstring>& names);

// What the program can know of the volume a folder handle is on, beside
// its identity: whether it has a drive letter, and its file system's name.
struct DestinationVolumeFacts {
    bool lettered = false;
    std::wstring file_system;
};
using DestinationVolumeFactsFn = DestinationVolumeFacts (*)(HANDLE folder);
// Tests stand in for volumes the system here cannot have (one mounted in a
// folder only); null puts the system's reading back.
void SetDestinationVolumeFacts(DestinationVolumeFactsFn read);

enum class DestinationCheck {
    Accepted,
    BadPath,    // not of the form X:\...
    BadDrive,   // no such drive
    NoRoom,     // less free space than the files need
    NoFolder,   // the folder does not exist
    SameDrive,  // on a volume being scanned: the user is warned
    NotToldApart,  // maybe on a scanned partition without a letter: refused
};

// The checks of the destination dialog, in their order. scanned_drives are
// the names ("C:") of the volumes the scan reads.
DestinationCheck CheckDestination(const std::wstring& path, uint64_t total,
                                  const std::vector<ScannedVolume>& scanned_drives);
// The text shown for a refused destination; empty for the others.
const wchar_t* DestinationCheckMessage(DestinationCheck check);

// The volume a path lies on, as one comparable text. What the path names is
// opened, so that junctions, symbolic links and mounted folders on the way
// count for the volume they lead to: the volume's GUID name, else its serial
// number. A path that cannot be opened: the GUID name of its mount point,
// else that mount point. Lower case.
std::wstring VolumeIdentity(const std::wstring& path);
// The same for the file or folder handle is open on.
std::wstring VolumeIdentityOfHandle(HANDLE handle);

// The check of the destination when a run starts, through the folder the run
// holds open: false when it lies on a volume the scan reads (scanned_drives
// as ScannedDrives gives them), unless that is accepted_volume, and when it
// cannot be told apart from a scanned partition without a letter.
bool DestinationVolumeAllowed(HANDLE folder, const std::vector<ScannedVolume>& scanned_drives,
                              const std::wstring& accepted_volume);
// The scanned volume the user chose to write onto all the same (the warning
// answered "继续恢复") when accepting destination as the last destination,
// as VolumeIdentity gives it; empty when none.
std::wstring AcceptedScannedVolume(const std::wstring& destination);

// The drives the current scan reads: the scanned partition, or every drive
// of a recycle-bin scan.
std::vector<std::wstring> ScannedDrives();
// True while the results of a scan are open and a volume the scan read holds
// the program's folder: nothing may then be written beside the program.
bool ResultsOpenOnProgramVolume();

class CSelectPathDlg : public ui::WindowImplBase {
public:
    CSelectPathDlg(const std::wstring& skin, uint32_t total_low, uint32_t total_high);

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"选择路径"; }
    std::wstring GetSkinFile() override { return m_skin; }

private:
    void Confirm();

    std::wstring m_skin;
    uint64_t m_total;
    ui::CEditUI* m_edit_path = nullptr;
    ui::CLabelUI* m_error_info = nullptr;
};

// Shows the destination dialog for files of the given total size, centred
// and modal over parent; 1 with g_destination set, else 2.
int ShowSelectPathDlg(HWND parent, uint64_t total);
