/*
 * Reads and writes the program's settings and facts about its surroundings: keys in section
 * "Config" of Config.ini beside the program, the version and channel quoted in the version file,
 * strings under a registry key, a Windows version name, the system proxy and the report endpoint.
 * The last folder pick goes through a store guarded by one mutex: while KeepSettingsInMemory(true)
 * holds, SaveLastSelectPath stores the pick in memory and ReadLastSelectPath returns it from
 * there. KeepSettingsInMemory(false), or the static writer's destructor at exit, writes it to the
 * file. Every file path here is built from ProgramDir, which SetProgramDir can redirect.
 */
#include "common/config.h"

#include "common/text_util.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// A function-local static, built on first call; because WriteKeptAtExit's constructor calls it, it
// is built before g_write_kept_at_exit and so destroyed after it, which lets the destructor's
// config_path() still read the override.
std::wstring& program_dir_override()
{
    static std::wstring folder;
    return folder;
}

std::wstring config_path() { return ProgramDir() + L"\\" + kConfigFileName; }

// The folder pick kept in memory while Config.ini may not be written; set
// while has_kept_select_path. Defined before the writer at exit, so that they
// outlive it.
std::mutex g_kept_lock;
std::mutex& kept_lock() { return g_kept_lock; }
bool g_keep_in_memory = false;
bool g_has_kept_select_path = false;
std::wstring g_kept_select_path;

// The caller must hold kept_lock. Clearing the flag after writing means a later call, such as the
// one at exit after KeepSettingsInMemory(false), writes nothing a second time.
void write_kept_settings_locked()
{
    if (!g_has_kept_select_path)
        return;
    WritePrivateProfileStringW(L"Config", L"SelectPath", g_kept_select_path.c_str(), config_path().c_str());
    g_has_kept_select_path = false;
    g_kept_select_path.clear();
}

// A pick still in memory when the program ends is written then.
struct WriteKeptAtExit {
    // The folder override is made first, so that it is still there at exit.
    WriteKeptAtExit() { program_dir_override(); }
    // Turning keeping off here makes any SaveLastSelectPath that still runs afterwards write
    // straight to the file.
    ~WriteKeptAtExit()
    {
        std::lock_guard<std::mutex> hold(kept_lock());
        g_keep_in_memory = false;
        write_kept_settings_locked();
    }
} g_write_kept_at_exit;

// The buffer is zeroed and one longer than what the call may fill; a missing key or file yields
// "", and a longer value is cut to fit.
std::wstring read_config_value(const wchar_t* key, DWORD max_chars)
{
    std::vector<wchar_t> text(max_chars + 1, 0);
    GetPrivateProfileStringW(L"Config", key, L"", text.data(), max_chars, config_path().c_str());
    return text.data();
}

// Finds key, then the text between the next two double quotes after it.
bool quoted_value_after(const std::string& text, const char* key, std::string& value)
{
    // Only the first occurrence of key counts, wherever it stands; for text `KEY "abc"` open
    // points at the first quote and value becomes abc, while a key without two following quotes
    // leaves value untouched and returns false.
    size_t at = text.find(key);
    if (at == std::string::npos)
        return false;
    size_t open = text.find('"', at + strlen(key));
    if (open == std::string::npos)
        return false;
    size_t close = text.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    value = text.substr(open + 1, close - open - 1);
    return true;
}

// found reports only whether the open succeeded, so an empty file gives found true and "". The
// size check comes before each 4096-byte read, so at most 1 MiB plus 4095 bytes is kept.
std::string read_whole_file(const std::wstring& path, bool& found)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    found = file != INVALID_HANDLE_VALUE;
    if (!found)
        return {};
    std::string data;
    char chunk[4096];
    DWORD got = 0;
    // The version file is a short header; a huge one is not ours.
    while (data.size() < (1u << 20) && ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        data.append(chunk, got);
    CloseHandle(file);
    return data;
}

std::mutex& version_lock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

// Without an override, the 32768-character buffer fits long module paths; C:\App\x.exe gives
// C:\App, and a path without any separator gives ".".
std::wstring ProgramDir()
{
    if (!program_dir_override().empty())
        return program_dir_override();
    std::vector<wchar_t> path(32768, 0);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring full(path.data(), n);
    size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : full.substr(0, slash);
}

void SetProgramDir(const std::wstring& folder) { program_dir_override() = folder; }

// A pick kept in memory wins over the file; the lock is released before the file is read.
std::wstring ReadLastSelectPath()
{
    {
        std::lock_guard<std::mutex> hold(kept_lock());
        if (g_has_kept_select_path)
            return g_kept_select_path;
    }
    return read_config_value(L"SelectPath", MAX_PATH);
}

void KeepSettingsInMemory(bool keep)
{
    std::lock_guard<std::mutex> hold(kept_lock());
    g_keep_in_memory = keep;
    if (!keep)
        write_kept_settings_locked();
}

// A folder of four or more characters is stored as its parent: C:\Data\Pics plus "\.." resolves to
// C:\Data. A three-character root such as C:\, or a failed or oversized resolution, is stored as
// given.
void SaveLastSelectPath(const std::wstring& folder)
{
    std::wstring stored = folder;
    if (folder.size() >= 4) {
        wchar_t parent[MAX_PATH * 2] = {};
        std::wstring up = folder + L"\\..";
        DWORD n = GetFullPathNameW(up.c_str(), static_cast<DWORD>(std::size(parent)), parent, nullptr);
        if (n > 0 && n < std::size(parent))
            stored = parent;
    }
    std::lock_guard<std::mutex> hold(kept_lock());
    if (g_keep_in_memory) {
        g_kept_select_path = stored;
        g_has_kept_select_path = true;
        return;
    }
    WritePrivateProfileStringW(L"Config", L"SelectPath", stored.c_str(), config_path().c_str());
}

// With RRF_NOEXPAND an expandable string comes back with its %variables% unexpanded; a value too
// long for the 260 characters fails the call and yields "", the same as a missing value.
std::wstring ReadHkcuString(HKEY root, const std::wstring& subkey, const std::wstring& value_name)
{
    // RegGetValueW terminates what it returns within the buffer, also for a
    // value stored without a terminator.
    wchar_t text[260] = {};
    DWORD bytes = sizeof text;
    LSTATUS rc = RegGetValueW(root, subkey.c_str(), value_name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                              nullptr, text, &bytes);
    if (rc != ERROR_SUCCESS)
        return {};
    return text;
}

// Creates the key when absent; the byte count includes the terminating null.
bool WriteHkcuString(HKEY root, const std::wstring& subkey, const std::wstring& value_name, const std::wstring& text)
{
    HKEY key;
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LSTATUS rc = RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

std::string ReadVersionFromFile(const std::wstring& path)
{
    bool found = false;
    std::string text = read_whole_file(path, found);
    std::string version;
    quoted_value_after(text, "TORVDRAVIK_VERSION", version);
    return version;
}

// The lock is held for the whole call. The version file is read again on each call while no
// channel is cached, but once the registry's InstallerChannel fills the channel, the file is no
// longer read, even if it was missing and version stayed empty. The registry value is read on
// every call and overrides the file's channel.
ChannelAndVersion GetChannelAndVersion()
{
    static ChannelAndVersion cached;
    std::lock_guard<std::mutex> hold(version_lock());
    if (cached.channel.empty()) {
        bool found = false;
        std::string text = read_whole_file(ProgramDir() + L"\\" + kVersionFileName, found);
        if (found) {
            quoted_value_after(text, "TORVDRAVIK_VERSION", cached.version);
            quoted_value_after(text, "TORVDRAVIK_CHANNEL", cached.channel);
        }
    }
    std::wstring installer = ReadHkcuString(HKEY_CURRENT_USER, kDravikAppInfoKey, L"InstallerChannel");
    if (!installer.empty())
        cached.channel = WideToAnsi(installer);
    return cached;
}

std::string GetChannel() { return GetChannelAndVersion().channel; }

bool IsWow64()
{
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto fn = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow = FALSE;
    return fn && fn(GetCurrentProcess(), &wow) && wow;
}

std::string OsName(unsigned major, unsigned minor, unsigned build)
{
    struct Row {
        unsigned major, minor, build;  // build 0: any build
        const char* name;
    };
    static const Row rows[] = {
        {5, 1, 2600, "WINXP_2600"},   {5, 1, 0, "WINXP"},         {6, 1, 7601, "WIN7_7601"},
        {6, 1, 7600, "WIN7_7600"},    {6, 1, 0, "WIN7"},          {6, 2, 9200, "WIN8_9200"},
        {6, 2, 0, "WIN8"},            {6, 3, 9600, "WIN81_9600"}, {6, 3, 0, "WIN81"},
        {10, 0, 10240, "WIN10_10240"}, {10, 0, 10586, "WIN10_10586"}, {10, 0, 14393, "WIN10_14393"},
        {10, 0, 0, "WIN10"},
    };
    for (const Row& row : rows)
        if (row.major == major && row.minor == minor && (row.build == 0 || row.build == build))
            return row.name;
    return "WINUnknow";
}

// A missing or failing lookup returns "WINUnknow" without the bitness suffix; otherwise, for
// example, 10.0.19045 in a 64-bit process gives "WIN10 X64".
std::string GetOsVersionString()
{
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!fn || fn(&info) != 0)
        return "WINUnknow";
    // A 64-bit process is never under WOW64, so its own bitness counts too.
    bool x64 = sizeof(void*) == 8 || IsWow64();
    return OsName(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber) + (x64 ? " X64" : " X86");
}

// The proxy counts as enabled only when ProxyEnable is a four-byte REG_DWORD that is not zero and
// ProxyServer is not empty.
int GetSystemProxy(std::string& proxy)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    DWORD enabled = 0, type = 0, bytes = sizeof enabled;
    bool on = RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled), &bytes) ==
                  ERROR_SUCCESS &&
              type == REG_DWORD && bytes == sizeof enabled && enabled != 0;
    RegCloseKey(key);
    if (!on)
        return -1;
    std::wstring server = ReadHkcuString(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyServer");
    if (server.empty())
        return -1;
    proxy = WideToAnsi(server);
    return 0;
}

// "http=host:80;https=host:443" gives host:80; text without "http=", such as host:8080, is
// returned whole.
std::string ParseHttpProxy(const std::string& proxy)
{
    size_t at = proxy.find("http=");
    if (at == std::string::npos)
        return proxy;
    std::string rest = proxy.substr(at + 5);
    return rest.substr(0, rest.find(';'));
}

bool IsAcceptableEndpoint(const std::string& endpoint)
{
    std::string host;
    if (endpoint.rfind("https://", 0) == 0)
        host = endpoint.substr(8);
    else if (endpoint.rfind("http://", 0) == 0)
        host = endpoint.substr(7);
    else
        return false;
    size_t colon = host.find(':');
    std::string name = host.substr(0, colon);
    if (name.empty())
        return false;
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            return false;
    if (colon != std::string::npos) {
        std::string port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port) == 0 || std::stoul(port) > 65535)
            return false;
    }
    bool loopback = name == "127.0.0.1" || name == "localhost";
    return endpoint[4] == 's' || loopback;
}

std::string ReadReportEndpoint()
{
    // Trailing slashes are cut before the check, which would otherwise reject the '/' as part of
    // the host name.
    std::string endpoint = WideToUtf8(read_config_value(L"ReportEndpoint", 512));
    while (!endpoint.empty() && endpoint.back() == '/')
        endpoint.pop_back();
    return IsAcceptableEndpoint(endpoint) ? endpoint : std::string();
}

// An empty folder is passed as kNoPreviewWorkFolder, so the variable is never set to an empty
// value.
void PassPreviewWorkFolder(const std::wstring& folder)
{
    SetEnvironmentVariableW(kPreviewWorkFolderVariable, folder.empty() ? kNoPreviewWorkFolder : folder.c_str());
}
