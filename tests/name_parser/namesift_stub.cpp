// Stand-in for Namesift in the name-parser tests: NAMESIFT_STUB chooses what
// it prints ("tamper": whether it could open the document for writing); NAMESIFT_MARKER, when set, names a file it appends a line to on
// every run: "run" and the document path it was given.
#include <windows.h>

#include <string>

namespace {

std::string env(const char* name)
{
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

void out(const std::string& s)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    for (size_t done = 0; done < s.size();) {
        DWORD w = 0;
        if (!WriteFile(h, s.data() + done, DWORD(s.size() - done), &w, nullptr))
            return;
        done += w;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string marker = env("NAMESIFT_MARKER");
    if (!marker.empty()) {
        HANDLE f = CreateFileA(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
        const std::string line = std::string("run ") + (argc > 1 ? argv[1] : "") + "\n";
        DWORD w;
        WriteFile(f, line.data(), DWORD(line.size()), &w, nullptr);
        CloseHandle(f);
    }
    const std::string mode = env("NAMESIFT_STUB");
    if (mode == "hash")
        out("####");
    else if (mode == "report")
        out("Annual Report\r\n");
    else if (mode == "unsafe")
        out("a:b?c");
    else if (mode == "long")
        out(std::string(300, 'x'));
    else if (mode == "huge")
        out(std::string(200 * 1024, 'y'));
    else if (mode == "sleep")
        Sleep(120000);
    else if (mode == "gbk")
        out("\xC4\xEA\xB6\xC8\xB1\xA8\xB8\xE6");   // 年度报告 in code page 936
    else if (mode == "nul")
        out("nul");
    else if (mode == "tamper")   // another process trying to change the document before it is read
        out(argc > 1 && CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr) != INVALID_HANDLE_VALUE
                ? "tampered"
                : "Annual Report");
    return 0;   // "empty" and anything else: no output
}
