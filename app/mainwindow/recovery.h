// Recovery of the checked files into the chosen destination: the progress
// dialog, its worker thread and the pieces of the target paths.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/browser/found_file.h"
#include "app/mainwindow/destination.h"
#include "ui/UIlib.h"

using FileSelection = std::map<FoundFile*, uint32_t>;

// The engine calls the worker makes; tests put their own in place.
struct RecoverEngine {
    int (*start_recover_file)(uint64_t id, const wchar_t* target);
    int (*get_recover_progress)(uint32_t* progress);
};
void SetRecoverEngine(const RecoverEngine& engine);
void ResetRecoverEngine();
// Local time that names the dated output folder; tests fix it.
void SetRecoverClock(SYSTEMTIME (*clock)());
// How the worker reads the attributes of an output folder it opened (without
// following a link); tests stand in for links the system here cannot make.
using FolderAttributesFn = DWORD (*)(HANDLE folder, const std::wstring& path);
void SetRecoverFolderAttributes(FolderAttributesFn attributes);
// What the worker reads of the volume it writes onto, through a folder it
// holds there: its file system's name ("NTFS", "FAT32" ...) and the bytes
// this account may still write (when known). Tests stand in for volumes the
// system here does not have.
struct TargetVolume {
    std::wstring file_system;
    bool free_known = false;
    uint64_t free_bytes = 0;
};
using TargetVolumeFn = void (*)(HANDLE folder, TargetVolume& volume);
void SetRecoverTargetVolume(TargetVolumeFn read);
// Tests: called as soon as the run has made an output folder (its path, ending
// in '\'), so that a test can try to put another in its place.
using FolderMadeHook = void (*)(const std::wstring& path);
void SetRecoverFolderMadeHook(FolderMadeHook hook);
// How the open button starts Explorer; tests record the call instead.
using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
void SetRecoverShellExecute(ShellExecuteFn shell_execute);

// "TorvRecover %d %d-%d-%d": day of the month, hour, minute, second.
std::wstring RecoverFolderName(const SYSTEMTIME& local);
// The folders a file's source path is mirrored into: one safe name per
// piece, the drive's ':' written as "盘" (C: becomes C盘).
std::vector<std::wstring> MirrorFolderPieces(const std::wstring& folder_path);
// A name from disk metadata made into one plain file or folder name that
// cannot leave its folder, name a stream or a device, vanish, or pass the
// 255 units of one name (the extension is kept).
std::wstring SafeNamePiece(std::wstring piece);
// The source path as the dialog shows it: whole below 31 characters, else
// its first 20 characters, "...." and the name.
std::wstring RecoverDisplayPath(const std::wstring& source, const std::wstring& name);
// folder + name, or when that exists folder + stem + N + extension with the
// first free N from 1 to 99999, the stem (then the extension) cut so that the
// name stays within 255 units, and made safe as the name was (COM + 1 names
// a device: COM1_); empty when every one is taken.
std::wstring FreeTargetPath(const std::wstring& folder, const std::wstring& name);
// Another name for a folder whose name something else took: "name (n)",
// made safe as the name was.
std::wstring NumberedFolderName(const std::wstring& name, int n);
// The largest file a file system of that name holds; UINT64_MAX when it sets
// no limit a recovered file could reach.
uint64_t LargestFileOn(const std::wstring& file_system);
// The form of a full path that is not limited to MAX_PATH ("\\?\C:\...").
std::wstring LongPath(const std::wstring& full_path);
// True when path, made canonical, lies strictly inside the folder root.
bool IsPathUnder(const std::wstring& root, const std::wstring& path);
// The parameter that makes Explorer open folder: quoted, without the
// trailing '\' that would swallow the closing quote; a drive's root as it is.
std::wstring ExplorerArgument(const std::wstring& folder);

// Shared with the worker thread under one lock.
std::wstring RecoverOutputRoot();
std::wstring RecoverDisplayPathNow();

class CDataRecoveringDlg : public ui::WindowImplBase {
public:
    CDataRecoveringDlg(const std::wstring& skin, const FileSelection& selection);
    ~CDataRecoveringDlg() override;

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"关于"; }
    std::wstring GetSkinFile() override { return m_skin; }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

private:
    friend DWORD WINAPI RecoverWorker(void* dialog);
    // What the worker needs of a record, copied when the dialog is made: the
    // records belong to the browser, which may free them once the user is back.
    struct RecoverItem {
        uint64_t id;
        std::wstring name, folder_path;
        uint64_t size;
    };
    // A file the run did not write, and why.
    struct FailedFile {
        std::wstring path, reason;
    };
    void OnProgressTimer();
    // The tip while the run waits for a copy made for a thumbnail or a preview.
    void ShowHeldOff();
    void ShowProgress();
    void OnFileDone();
    void OnRecoverFailed();
    bool IsFinished() const;
    // The worker's account of a run that did not write every file.
    void NoteFailure(const std::wstring& path, const std::wstring& reason);
    void NoteRunEnd(const std::wstring& tip, int untried);
    std::wstring FailureListText();
    // Sets the stop flag and waits for the worker, keeping the window alive.
    void StopWorker();
    // The bars stand still and the tip says the run is stopping.
    void ShowStopping();
    // The close button's way out, also taken by a WM_CLOSE from outside.
    void CloseAsked();
    // Every way out of the dialog: the worker has ended before the owner is
    // enabled again.
    void EndDialog(UINT result);
    friend bool RecoveryRunning();
    friend void EndRecoveryForSessionEnd();

    std::wstring m_skin;
    // The destination chosen for this run, taken when the dialog is made: the
    // destination dialog may run again (for another file) before the worker
    // reads it.
    std::wstring m_destination;
    std::vector<RecoverItem> m_files;
    // The volumes the scan reads and the one the user chose to write onto all
    // the same, taken with the destination: the run checks its folder again.
    std::vector<ScannedVolume> m_scanned_drives;
    std::wstring m_accepted_volume;
    ui::CControlUI* m_current_bar = nullptr;
    ui::CLabelUI* m_current_num = nullptr;
    ui::CControlUI* m_total_bar = nullptr;
    ui::CLabelUI* m_total_num = nullptr;
    ui::CLabelUI* m_filepath = nullptr;
    HANDLE m_worker = nullptr;
    ui::CButtonUI* m_error_continue = nullptr;
    ui::CLabelUI* m_tip_info = nullptr;
    ui::CEditUI* m_failed_list = nullptr;
    std::atomic<int> m_count{0};
    std::atomic<int> m_done{0};    // written, failed or refused
    std::atomic<int> m_written{0};
    std::atomic<bool> m_stop{false};
    // The user ended the run: the bars stand still while it stops.
    bool m_stopping = false;
    // A file could not be written; the run goes on and shows it at its end.
    std::atomic<bool> m_failed{false};
    // Under the lock the worker shares with the dialog: the files not
    // written, the tip shown at the end and the files never tried.
    std::vector<FailedFile> m_failures;
    size_t m_unlisted_failures = 0;
    std::wstring m_end_tip;
    int m_untried = 0;
    std::atomic<uint32_t> m_progress{0};
    bool m_waiting = false;
    bool m_asking = false;  // the abort question is open
    std::atomic<bool> m_held_off{false};  // the worker waits for the engine's slot
    bool m_showing_held_off = false;
    bool m_ending = false;  // the worker has ended and the dialog closes
};

DWORD WINAPI RecoverWorker(void* dialog);

// The session ends (logoff, shutdown): whether a run is copying files, and
// the end of that run. The end stops the run as its cancel does and returns
// once the worker has ended: the engine cannot cancel a copy, and a process
// ended in the middle of one would leave the file cut short under its name.
bool RecoveryRunning();
void EndRecoveryForSessionEnd();

// Shows the recovery dialog for the selection, centred and modal over parent.
int ShowDataRecoveringDlg(HWND parent, const FileSelection& selection);
