#include "app/mainwindow/preview_route.h"

#include <cwchar>
#include <optional>

#include "api/delver.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/preview_dlg.h"
#include "app/mainwindow/recovery.h"
#include "common/config.h"
#include "common/path_shift.h"
#include "common/text_util.h"
#include "util/engine_util.h"

namespace {

struct KindEntry {
    const wchar_t* kind;
    const wchar_t* extensions[10];
};

const KindEntry kKinds[] = {
    {L"--word", {L"doc", L"docx", L"rtf", L"dotx", L"dotm", L"docm"}},
    {L"--excel", {L"xls", L"xlsx", L"csv", L"et", L"ett", L"xlt", L"xltm", L"xlsm", L"xla", L"xlam"}},
    {L"--ppt", {L"ppt", L"pptx", L"pot", L"potx", L"potm", L"pptm", L"pps", L"ppsx", L"ppsm"}},
    {L"--pdf", {L"pdf"}},
};

const PreviewRecoverCalls kEngineRecover{&start_recover_file, &get_recover_progress};
const PreviewRecoverCalls* g_recover_calls = &kEngineRecover;
std::wstring g_program_path_override;
// The copy the preview program waits for (0: it waits for none). One main
// window, one preview program at a time.
uint64_t g_quillet_copy = 0;
// The job the preview program runs in, so that ending it ends the viewer or
// converter it started too, and nothing of it outlives this program.
HANDLE g_preview_job = nullptr;

// How long the preview program is given to close itself (it ends what it
// started and deletes its page folder then) before it is ended.
constexpr DWORD kPreviewCloseWaitMs = 3000;
constexpr DWORD kPreviewEndWaitMs = 5000;

void ForgetQuilletCopy() {
    ForgetSideRecovery(g_quillet_copy);
    g_quillet_copy = 0;
}

HANDLE MakePreviewJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == DWORD(pid)) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Asks the process to close its windows and gives it a while; then ends it
// (with everything of its job) and waits until it has let go of its files.
// This thread's windows keep painting meanwhile.
void EndProcess(HANDLE process, HANDLE job) {
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        EnumWindows(CloseWindowOf, LPARAM(GetProcessId(process)));
        if (!ui::WaitPumpingMessages(process, kPreviewCloseWaitMs) && !(job && TerminateJobObject(job, 1)))
            TerminateProcess(process, 1);
    }
    // What it started ends with the job, also when it closed itself.
    if (job) TerminateJobObject(job, 1);
    ui::WaitPumpingMessages(process, kPreviewEndWaitMs);
}

constexpr size_t kCopyPrefixLimit = 127;  // "#temp#%d#_%s" formatted into 128 characters
constexpr size_t kCommandLineLimit = 1023;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Cuts text to at most limit units without splitting a surrogate pair.
std::wstring CutUnits(const std::wstring& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    if (cut > 0 && IsHighSurrogate(text[cut - 1])) --cut;
    return text.substr(0, cut);
}

// Shortens a name to at most limit units, from the end of its stem, so that
// the extension the copy must end with survives.
std::wstring ShortenKeepingExtension(const std::wstring& name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || name.size() - dot >= limit) return CutUnits(name, limit);
    std::wstring extension = name.substr(dot);
    return CutUnits(name.substr(0, dot), limit - extension.size()) + extension;
}

std::wstring ProgramFolder() {
    wchar_t exe[1024];
    DWORD n = GetModuleFileNameW(nullptr, exe, 1024);
    if (n == 0 || n >= 1024) return L"";
    std::wstring path(exe, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

}  // namespace

const wchar_t* OfficeKindSwitch(const std::wstring& extension) {
    for (const KindEntry& entry : kKinds)
        for (const wchar_t* candidate : entry.extensions)
            if (candidate && extension == candidate) return entry.kind;
    return nullptr;
}

std::wstring LowerExtension(const FoundFile& file) {
    std::wstring extension = file.extension ? file.extension : L"";
    if (!extension.empty()) CharLowerBuffW(extension.data(), DWORD(extension.size()));
    return extension;
}

std::wstring PreviewCopyPath(const std::wstring& folder, DWORD ticks, const wchar_t* name) {
    if (folder.empty()) return L"";
    // Cleaned as a recovered file's name is: control characters too.
    std::wstring safe = SafeNamePiece(name ? name : L"");
    std::wstring prefix = L"#temp#" + std::to_wstring(static_cast<int>(ticks)) + L"#_";
    safe = ShortenKeepingExtension(safe, kCopyPrefixLimit - prefix.size());
    return folder + prefix + safe + safe;
}

std::wstring BuildPreviewCommandLine(const std::wstring& program, const wchar_t* kind, const std::wstring& path,
                                     int wait) {
    std::wstring shifted = ShiftPathArgument(path);
    if (shifted.empty() || !kind) return L"";
    std::wstring line =
        L"\"" + program + L"\" " + kind + L" \"" + shifted + L"\" " + std::to_wstring(wait);
    return line.size() > kCommandLineLimit ? std::wstring() : line;
}

std::wstring PreviewProgramPath() {
    if (!g_program_path_override.empty()) return g_program_path_override;
    return ProgramFolder() + L"Quillet.exe";
}

const PreviewRecoverCalls& PreviewRecover() { return *g_recover_calls; }

int StartPreviewCopy(uint64_t id, const std::wstring& copy, uint64_t* ticket) {
    if (copy.empty()) return -1;
    return StartSideRecovery({PreviewRecover().start, PreviewRecover().progress}, id, copy.c_str(), ticket);
}

void SetPreviewRecoverCalls(const PreviewRecoverCalls* calls) { g_recover_calls = calls ? calls : &kEngineRecover; }

void SetPreviewProgramPath(const std::wstring& path) { g_program_path_override = path; }

// ---- operations of the main window

void CMainFrame::OpenFoundFile(FoundFile* file) {
    if (!file) return;
    if (file->folder_flag == 1) {
        OpenFolder(std::wstring(file->folder_path ? file->folder_path : L"") + file->name + L"\\");
        return;
    }
    PreviewFoundFile(file);
}

bool CMainFrame::IsOfficeDocument(const FoundFile& file) {
    std::wstring extension = LowerExtension(file);
    return GetFileCategory(extension) == L"文档" && OfficeKindSwitch(extension) != nullptr;
}

void CMainFrame::PreviewFoundFile(FoundFile* file) {
    if (!file || FindWindowW(kPreviewWindowClass, nullptr)) return;
    StopPreviewTimer();
    ClosePreviewProcess();
    ForgetQuilletCopy();
    m_last_previewed = file;
    m_last_previewed_generation = g_scan_generation.load();
    m_preview_path = std::wstring(file->folder_path ? file->folder_path : L"") + file->name;
    // A deleted document is copied whole before the preview program can show
    // it: beyond the preview's size limit the dialog says so instead.
    if (!IsOfficeDocument(*file) || (IsDeletedState(file->state) && file->size > kSideCopySizeLimit)) {
        CDataPreviewDlg dialog(L"data_preview_dlg.xml", m_preview_path, file);
        if (!dialog.Create(m_hWnd, L"预览", 0, 0)) return;
        dialog.CenterWindow();
        dialog.ShowModal();
        return;
    }
    if (IsDeletedState(file->state)) {
        m_preview_path = PreviewCopyPath(g_thumbnail_folder, GetTickCount(), file->name);
        // The engine's one recovery slot may be taken by the recovery dialog
        // or the thumbnail worker; the user can simply open the file again.
        if (StartPreviewCopy(file->id, m_preview_path, &g_quillet_copy) == 0) LaunchDocumentPreview(file, 1);
        return;
    }
    LaunchDocumentPreview(file, 0);
}

void CMainFrame::LaunchDocumentPreview(FoundFile* file, int wait) {
    if (!file) return;
    std::wstring extension = LowerExtension(*file);
    const wchar_t* kind = OfficeKindSwitch(extension);
    if (GetFileCategory(extension) != L"文档" || !kind) return;
    std::wstring program = PreviewProgramPath();
    std::wstring line = BuildPreviewCommandLine(program, kind, m_preview_path, wait);
    if (!line.empty()) {
        wcsncpy(m_preview_command, line.c_str(), 1023);
        m_preview_command[1023] = L'\0';
        PassPreviewWorkFolder(g_thumbnail_folder);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // Started held, so that it is in its job before it starts anything.
        if (CreateProcessW(program.c_str(), m_preview_command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                           nullptr, &startup, &process)) {
            g_preview_job = MakePreviewJob();
            if (g_preview_job && !AssignProcessToJobObject(g_preview_job, process.hProcess)) {
                CloseHandle(g_preview_job);
                g_preview_job = nullptr;
            }
            ResumeThread(process.hThread);
            m_preview_process = process.hProcess;
            CloseHandle(process.hThread);
        }
    }
    StartPreviewTimer();
}

void CMainFrame::OnPreviewTimer() {
    // Only the copy's own progress: once it has ended, the engine's value
    // may already be that of a recovery run the user started since.
    if (HWND preview = FindWindowW(kPreviewWindowClass, nullptr); preview && g_quillet_copy) {
        uint32_t percent = 0;
        int result = SideRecoveryProgress(g_quillet_copy, &percent);
        ::PostMessageW(preview, WM_PREVIEW_PROGRESS, WPARAM(percent), LPARAM(result));
        if (result == 0 && percent != 100) return;
        ForgetQuilletCopy();
        StopPreviewTimer();
        // The preview program goes on showing the copy: it is kept, to be
        // ended with the results.
        return;
    }
    if (m_preview_process && WaitForSingleObject(m_preview_process, 0) == WAIT_OBJECT_0) {
        StopPreviewTimer();
        ClosePreviewProcess();
    }
}

FoundFile* CMainFrame::LastPreviewedFile() const {
    // Going back to the disk list frees every record; a stale pointer must
    // never reach the recovery flow.
    return m_last_previewed_generation == g_scan_generation.load() ? m_last_previewed : nullptr;
}

void CMainFrame::StartPreviewTimer() {
    m_preview_timer_on = true;
    if (IsWindow(m_hWnd)) SetTimer(m_hWnd, kPreviewTimerId, kPreviewTimerMs, nullptr);
}

void CMainFrame::StopPreviewTimer() {
    m_preview_timer_on = false;
    if (IsWindow(m_hWnd)) KillTimer(m_hWnd, kPreviewTimerId);
}

void CMainFrame::ClosePreviewProcess() {
    // A copy still made for it is wanted no more: stopped as a cancel stops
    // a recovery's copy, and deleted once it ends.
    StopSideRecovery(g_quillet_copy);
    ForgetQuilletCopy();
    if (!m_preview_process || m_closing_preview) return;
    StopPreviewTimer();
    // It is this program's own, showing a copy that goes with the results.
    // Its end can take seconds: the window says so meanwhile.
    m_closing_preview = true;
    {
        std::optional<WaitStatus> status;
        if (WaitForSingleObject(m_preview_process, 0) == WAIT_TIMEOUT) status.emplace(*this, L"正在关闭预览程序...");
        EndProcess(m_preview_process, g_preview_job);
    }
    m_closing_preview = false;
    CloseHandle(m_preview_process);
    m_preview_process = nullptr;
    if (g_preview_job) CloseHandle(g_preview_job);
    g_preview_job = nullptr;
}
