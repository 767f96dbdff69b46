// Start-up of the main program: the installer switches of the command line,
// the start-up usage events and the process's DPI awareness.
#pragma once
#include <windows.h>

#include <string>

// The one command-line switch the installer passes, when the command line is
// exactly the program and one argument spelled as the installer spells it.
enum class InstallerSwitch { None, Install, Uninstall };
InstallerSwitch ParseInstallerSwitch(int argc, const wchar_t* const* argv);

// Title of the main window.
inline constexpr wchar_t kMainWindowTitle[] = L"Dravik 数据恢复";

// The log writer's base name, size limit of one file and number of files kept.
inline constexpr wchar_t kLogBaseName[] = L"dravik.exe.log";
inline constexpr unsigned long long kLogFileSizeLimit = 0x6400000;
inline constexpr unsigned kLogFilesKept = 10;
// Old dumps kept at start-up: at most this many, none older than a week.
inline constexpr unsigned kDumpsKept = 5;
inline constexpr unsigned long long kDumpAgeLimitMinutes = 10080;
// How long an uninstall run gives the reporter to send its event.
inline constexpr DWORD kUninstallEventWaitMs = 1000;

// How long the program, its window gone, gives a file of the thumbnail
// folder that another program still held a last chance to go. The engine's
// copies were stopped and waited for while the window showed it.
inline constexpr unsigned long kLeftFilesWaitMs = 500;

// SystemInfo then Launch, posted at every start.
void ReportStartEvents();
void ReportInstallEvent();
void ReportUninstallEvent();

// Makes the process DPI aware at the given level, only when it is not already
// so; does nothing where the system has no per-monitor awareness.
void SetDpiAwareness(int level);

