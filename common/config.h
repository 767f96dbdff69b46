#pragma once
// Settings and facts about the program's surroundings: Config.ini, the
// version file, HKCU values, the Windows version and the system proxy.
#include <windows.h>
#include <string>

// Folder of the running program (no trailing backslash). Tests point it at a
// folder of their own; the programs never change it.
std::wstring ProgramDir();
void SetProgramDir(const std::wstring& folder);

// Names of the files and folders beside the programs.
inline constexpr wchar_t kConfigFileName[] = L"Config.ini";
inline constexpr wchar_t kVersionFileName[] = L"torvdisk.config.h";
// The main program's "Log" and the dump catcher's "log" are one folder.
inline constexpr wchar_t kLogFolderName[] = L"Log";

std::wstring ReadLastSelectPath();
void SaveLastSelectPath(const std::wstring& folder);
// While kept (the program's folder lies on a volume whose deleted files are
// being recovered: a new or grown file there can take the place of one), a
// saved setting stays in memory and is read back from there; letting go, or
// the program's end, writes it to Config.ini.
void KeepSettingsInMemory(bool keep);

std::wstring ReadHkcuString(HKEY root, const std::wstring& subkey, const std::wstring& value_name);
bool WriteHkcuString(HKEY root, const std::wstring& subkey, const std::wstring& value_name, const std::wstring& text);

struct ChannelAndVersion {
    std::string channel;
    std::string version;
};
ChannelAndVersion GetChannelAndVersion();
std::string GetChannel();
// The version as the dump catcher reads it: first key, next pair of quotes.
std::string ReadVersionFromFile(const std::wstring& path);

bool IsWow64();
// Name of a Windows version ("WIN10", "WIN7_7601", "WINUnknow", ...).
std::string OsName(unsigned major, unsigned minor, unsigned build);
std::string GetOsVersionString();

// 0 and the ProxyServer text when the system proxy is enabled, else -1.
int GetSystemProxy(std::string& proxy);
std::string ParseHttpProxy(const std::string& proxy);

// The report endpoint ("ReportEndpoint" in section "Config" of Config.ini):
// scheme and host with an optional port. Empty when unset or not acceptable,
// and then nothing is sent anywhere. Plain http is accepted for the loopback
// host only.
std::string ReadReportEndpoint();
bool IsAcceptableEndpoint(const std::string& endpoint);

// How the main program tells the preview program where it may write (the
// converted pages of documents): an environment variable the preview program
// inherits, holding the thumbnail folder, or kNoPreviewWorkFolder when the
// main program has no place off the volumes being recovered.
inline constexpr wchar_t kPreviewWorkFolderVariable[] = L"DRAVIK_PREVIEW_FOLDER";
inline constexpr wchar_t kNoPreviewWorkFolder[] = L"*";
void PassPreviewWorkFolder(const std::wstring& folder);

inline constexpr wchar_t kDravikAppInfoKey[] = L"Software\\Dravik\\AppInfo";
inline constexpr wchar_t kInternetSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
