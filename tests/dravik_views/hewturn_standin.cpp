// Test stand-in for the picture converter: "Hewturn.exe" kind source target.
// It appends "start|kind|source|target", the source's size as "size|N" and
// later "end" to the file named by
// HEWTURN_LOG, then by HEWTURN_MODE copies HEWTURN_JPEG into the target
// ("copy", the default), writes nothing ("nothing"), or first waits
// HEWTURN_SLEEP_MS milliseconds ("slow"), or copies and then ends as a crashed
// process does, with an access violation's code ("crash"), or plays another
// party that moves the target away to "<target>.moved" and puts a file of
// its own, "planted", under the name ("plant"; it then ends with
// HEWTURN_EXIT). Otherwise it exits as the converter does: 0
// with the target written, 4 when the target could not be written (a file
// with content, or none and none could be made), 2 when it wrote nothing.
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

bool WriteInto(const std::wstring& path, const std::string& bytes, DWORD disposition) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    DWORD written = 0;
    const bool ok = GetFileSizeEx(file, &size) && size.QuadPart == 0 &&
                    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

// As the converter does: into the empty target its caller made, or a file
// of its own making; never over a file with content.
bool CopyInto(const std::wstring& from, const std::wstring& target) {
    HANDLE file = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes(1 << 20, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return WriteInto(target, bytes, OPEN_ALWAYS);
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
    int code = 2;
    if (mode == L"plant" && argc == 4) {
        MoveFileW(argv[3], (std::wstring(argv[3]) + L".moved").c_str());
        WriteInto(argv[3], "planted", CREATE_NEW);
        code = _wtoi(Env(L"HEWTURN_EXIT").c_str());
    } else if (mode != L"nothing" && argc == 4) {
        code = CopyInto(Env(L"HEWTURN_JPEG"), argv[3]) ? 0 : 4;
    }
    Log(L"end");
    LocalFree(argv);
    return mode == L"crash" ? int(0xC0000005) : code;
}
