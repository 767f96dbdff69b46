// Dravik: the main program.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "app/browser/thumbnails.h"
#include "app/mainwindow/dravik_startup.h"
#include "app/mainwindow/main_frame.h"
#include "common/config.h"
#include "common/dump_manager.h"
#include "common/event_reporter.h"
#include "common/file_log.h"
#include "common/text_util.h"

namespace {

// Closes the split command line however start-up ends.
struct ArgumentVector {
    int count = 0;
    wchar_t** values = CommandLineToArgvW(GetCommandLineW(), &count);
    ~ArgumentVector() { LocalFree(values); }
};

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    return n && n <= MAX_PATH ? std::wstring(temp, n) : std::wstring();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ULONG low_fragmentation = 2;
    HeapSetInformation(GetProcessHeap(), HeapCompatibilityInformation, &low_fragmentation, sizeof(low_fragmentation));

    CDumpManager dumps;
    dumps.InitDumpManager(kDumpsKept, kDumpAgeLimitMinutes);
    dumps.InstallFilter();

    FileLog().Init(ProgramDir() + L"\\" + kLogFolderName, kLogBaseName, kLogFileSizeLimit, kLogFilesKept);

    ArgumentVector args;
    InitFileCategoryMap();
    EventReporter().Start();
    ReportStartEvents();

    switch (ParseInstallerSwitch(args.count, args.values)) {
    case InstallerSwitch::Install: ReportInstallEvent(); break;
    case InstallerSwitch::Uninstall:
        RegDeleteKeyW(HKEY_CURRENT_USER, kDravikAppInfoKey);
        ReportUninstallEvent();
        Sleep(kUninstallEventWaitMs);
        return 0;
    case InstallerSwitch::None: break;
    }

    // Thumbnails and preview copies an earlier run could not delete (it was
    // ended, or the engine still wrote one) in the temporary folder's
    // "dravick" folder; those on other drives go when a scan next uses them.
    if (const std::wstring temp = TempFolder(); !temp.empty()) RemoveLeftoverThumbnailFolders(temp + L"dravick\\");

    SetDpiAwareness(2);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 0;
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                         EOAC_NONE, nullptr);

    ui::CPaintManagerUI::SetInstance(instance);
    ui::CPaintManagerUI::SetCurrentPath(ProgramDir());
    ui::CPaintManagerUI::SetResourcePath(ProgramDir() + L"\\disk_fix_res");
    CMainFrame::RegisterSkinControls();

    // The window object is never deleted: the process ends with the loop.
    auto* frame = new CMainFrame(L"mainframe.xml");
    if (frame->Create(nullptr, kMainWindowTitle, 0x10CF0000, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT))
        frame->RunModalLoop();
    // The window is gone, and with it every copy the engine made for it: a
    // file another program held a moment longer is given a last chance.
    FinishThumbnailFolders(kLeftFilesWaitMs);
    CoUninitialize();
    return 0;
}
