// Writes a minidump of the crashed main program into the Log folder and
// hands it to the uploader.
#include "common/config.h"
#include "common/dump_manager.h"
#include "common/machine_id.h"
#include "common/text_util.h"
#include "crash/core/crash_report.h"

#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>
#include <string>

namespace {

std::wstring g_version;

void GetVersionFromConfig()
{
    g_version = AnsiToWide(ReadVersionFromFile(ProgramDir() + L"\\" + kVersionFileName));
}

// The message goes out in GBK whatever the console's code page is.
void write_argument_count_message()
{
    std::wstring message = L"参数不等于2";
    char bytes[64];
    int n = WideCharToMultiByte(936, 0, message.c_str(), int(message.size()), bytes, sizeof bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, DWORD(n > 0 ? n : 0), &written, nullptr);
}

// Digits from the start; anything after the first non-digit is ignored.
DWORD parse_process_id(const wchar_t* text)
{
    uint64_t value = 0;
    for (; *text >= L'0' && *text <= L'9' && value <= UINT32_MAX; ++text)
        value = value * 10 + unsigned(*text - L'0');
    return value > UINT32_MAX ? 0 : DWORD(value);
}

void LaunchReportUploader(const std::wstring& dump_path)
{
    // Without a report endpoint the dump stays on disk and nothing leaves.
    std::string endpoint = ReadReportEndpoint();
    if (endpoint.empty())
        return;
    std::wstring line = BuildCrashEventLine(GetMachineId(), g_version, dump_path, Utf8ToWide(endpoint));
    std::wstring uploader = ProgramDir() + L"\\Faultsend.exe";
    ShellExecuteW(nullptr, L"open", uploader.c_str(), line.c_str(), nullptr, SW_HIDE);
}

}  // namespace

int wmain()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) {
        write_argument_count_message();
        return 0;
    }
    GetVersionFromConfig();
    DWORD pid = parse_process_id(argv[1]);

    const std::wstring folder = ProgramDir() + L"\\" + kLogFolderName;
    CreateDirectoryW(folder.c_str(), nullptr);
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring dump_path = folder + L"\\" + DumpFileName(now);
    if (dump_path.size() >= MAX_PATH)
        return 0;

    HANDLE file = CreateFileW(dump_path.c_str(), 0x1F01FF, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) {
        CloseHandle(file);
        return 0;
    }
    BOOL dumped = MiniDumpWriteDump(process, pid, file, MiniDumpNormal, nullptr, nullptr, nullptr);
    CloseHandle(process);
    CloseHandle(file);
    if (dumped)
        LaunchReportUploader(dump_path);
    LocalFree(argv);
    return 0;
}
