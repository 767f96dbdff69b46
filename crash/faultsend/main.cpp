// Posts one crash dump with its event fields to the report endpoint.
#include "common/text_util.h"
#include "crash/core/crash_report.h"
#include "crash/faultsend/upload.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

namespace {

enum ExitCode { Attempted = 0, NoFilePath = 1, FileMissing = 2, NoUrl = 3, MalformedLine = 4 };

// The fields the dump catcher sends besides filePath and url.
constexpr const wchar_t* kFormFieldKeys[] = {L"appName", L"appver", L"eventId", L"imei"};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const wchar_t* command_line = GetCommandLineW();
    // Checked on the raw line first, since CommandLineToArgvW would otherwise fold the rest of the
    // line after an unclosed quote into one argument.
    if (HasUnbalancedQuotes(command_line))
        return MalformedLine;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(command_line, &argc);
    if (!argv)
        return MalformedLine;
    // argv[0] is the program's own path and is skipped.
    std::vector<std::wstring> tokens(argv + 1, argv + argc);
    LocalFree(argv);

    ArgMap args;
    if (ParseKeyValueArgs(tokens, args) != ParseResult::Ok)
        return MalformedLine;
    // operator[] yields an empty value for a missing key, so an absent filePath ends with
    // NoFilePath.
    const std::wstring file_path = args[L"filePath"];
    if (file_path.empty())
        return NoFilePath;
    if (!PathFileExistsW(file_path.c_str()))
        return FileMissing;
    const std::wstring url = args[L"url"];
    if (url.empty())
        return NoUrl;

    std::vector<FormField> fields;
    // All four keys must be present; a missing one makes the line count as malformed.
    for (const wchar_t* key : kFormFieldKeys) {
        auto it = args.find(key);
        if (it == args.end())
            return MalformedLine;
        fields.push_back({WideToUtf8(key), WideToUtf8(it->second)});
    }
    UploadReport(url, fields, L"file", file_path);
    // Attempted is returned whatever the upload's outcome.
    return Attempted;
}
