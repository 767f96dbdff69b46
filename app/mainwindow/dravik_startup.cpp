/*
 * Reads the installer switch from the command line, posts the usage events for start, install and
 * uninstall, and sets the process's DPI awareness through Shcore.dll, which is loaded at run time
 * and freed again.
 */
#include "app/mainwindow/dravik_startup.h"

#include <cwchar>

#include "common/config.h"
#include "common/event_reporter.h"

InstallerSwitch ParseInstallerSwitch(int argc, const wchar_t* const* argv) {
    // Any argument count other than one, or a missing argument, means no switch; the match is
    // exact and case-sensitive.
    if (argc != 2 || !argv || !argv[1]) return InstallerSwitch::None;
    if (wcscmp(argv[1], L"--install") == 0) return InstallerSwitch::Install;
    if (wcscmp(argv[1], L"--uninstall") == 0) return InstallerSwitch::Uninstall;
    return InstallerSwitch::None;
}

void ReportStartEvents() {
    EventReporter().ReportEvent(SystemInfo, "system", "succ", GetOsVersionString());
    EventReporter().ReportEvent(Launch, "launch", "succ", "");
}

namespace {

// The channel and version data that both the install and uninstall events carry.
std::string InstallData() {
    ChannelAndVersion info = GetChannelAndVersion();
    return ChannelVersionData(info.channel, info.version);
}

}  // namespace

void ReportInstallEvent() { EventReporter().ReportEvent(Install, "install", "succ", InstallData()); }

void ReportUninstallEvent() { EventReporter().ReportEvent(UnInstall, "uninstall", "succ", InstallData()); }

void SetDpiAwareness(int level) {
    // Loading at run time lets the program start where Shcore.dll or its exports are absent; both
    // exports must be found before either is called.
    HMODULE shcore = LoadLibraryW(L"Shcore.dll");
    if (!shcore) return;
    using SetFn = HRESULT(WINAPI*)(int);
    using GetFn = HRESULT(WINAPI*)(HANDLE, int*);
    auto set = reinterpret_cast<SetFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    auto get = reinterpret_cast<GetFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetProcessDpiAwareness")));
    if (set && get) {
        int current = -1;
        get(nullptr, &current);
        // If the get call fails, current stays -1, so the set is still tried.
        if (current != level) set(level);
    }
    FreeLibrary(shcore);
}
