// Test stand-in for the picture converter: "Hewturn.exe" kind source target.
// It appends "start|kind|source|target", the source's size as "size|N" and
// later "end" to the file named by
// HEWTURN_LOG, then by HEWTURN_MODE copies HEWTURN_JPEG to the target
// ("copy", the default), writes nothing ("nothing"), or first waits
// HEWTURN_SLEEP_MS milliseconds ("slow"), or copies and then ends as a crashed
// process does, with an access violation's code ("crash"). Otherwise it exits
// as the converter does: 0
// with the target written, 4 when the target could not be made (a file of
// that name was there), 2 when it wrote nothing.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring Env(const wchar_t* name) {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : L"";
}

void Log(const std::wstring& line) {
    std::wstring path = Env(L"HEWTURN_LOG");
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\n";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), utf8.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, utf8.data(), DWORD(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring line = L"start";
    for (int i = 1; i < argc; ++i) line += L"|" + std::wstring(argv[i]);
    Log(line);
    WIN32_FILE_ATTRIBUTE_DATA source{};
    if (argc == 4 && GetFileAttributesExW(argv[2], GetFileExInfoStandard, &source))
        Log(L"size|" + std::to_wstring((unsigned long long)source.nFileSizeHigh << 32 | source.nFileSizeLow));
    std::wstring mode = Env(L"HEWTURN_MODE");
    if (mode == L"slow") Sleep(DWORD(_wtoi(Env(L"HEWTURN_SLEEP_MS").c_str())));
    // As the converter does, the target is only ever a file of its own making.
    int code = 2;
    if (mode != L"nothing" && argc == 4) code = CopyFileW(Env(L"HEWTURN_JPEG").c_str(), argv[3], TRUE) ? 0 : 4;
    Log(L"end");
    LocalFree(argv);
    return mode == L"crash" ? int(0xC0000005) : code;
}
