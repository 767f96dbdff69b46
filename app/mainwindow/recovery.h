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
// name stays within 255 units; empty when every one is taken.
std::wstring FreeTargetPath(const std::wstring& folder, const std::wstring& name);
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

// The session ends (logoff, shutdown): whether a run is copying files, and
// the end of that run. The end stops the run as its cancel does and returns
// once the worker has ended: the engine cannot cancel a copy, and a process
// ended in the middle of one would leave the file cut short under its name.
bool RecoveryRunning();
void EndRecoveryForSessionEnd();
    // What the worker needs of a record, copied when the dialog is made: the
    // records belong to the browser, which may free them once the user is back.
    struct RecoverItem {
        uint64_t id;
        std::wstring name, folder_path;
    };
    void OnProgressTimer();
    void OnFileDone();
    void OnRecoverFailed();
    bool IsFinished() const;
    // Sets the stop flag and waits for the worker, keeping the window alive.
    void StopWorker();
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
    ui::CControlUI* m_current_bar = nullptr;
    ui::CLabelUI* m_current_num = nullptr;
    ui::CControlUI* m_total_bar = nullptr;
    ui::CLabelUI* m_total_num = nullptr;
    ui::CLabelUI* m_filepath = nullptr;
    HANDLE m_worker = nullptr;
    ui::CButtonUI* m_error_continue = nullptr;
    ui::CLabelUI* m_tip_info = nullptr;
    std::atomic<int> m_count{0};
    std::atomic<int> m_done{0};
    std::atomic<bool> m_stop{false};
    // A file could not be written; the run goes on and shows it at its end.
    std::atomic<bool> m_failed{false};
    std::atomic<uint32_t> m_progress{0};
    bool m_waiting = false;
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
