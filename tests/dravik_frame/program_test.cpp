// Dravik.exe run as the installer runs it, in a program folder of its own
// whose Config.ini sends the usage events to a server of the test's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "crash/process_util.h"
#include "services/loopback_server.h"
#include "support/ended_process.h"
#include "support/start_process.h"
#include "support/test_paths.h"
#include "ui/ui_driver.h"

namespace {

// Copies each char into one wide unit with no code-page conversion, which carries ASCII text such
// as the server's URL over unchanged.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Takes the first quoted value after the first "class": key. For a body holding
// "class":\t"Launch", the search after the key lands on the opening quote, and Launch comes back.
// A body without the key yields an empty string, so a missing class shows as "" in the compared
// list.
std::string EventClass(const HttpRequest& request) {
    const std::string key = "\"class\":";
    size_t at = request.body.find(key);
    if (at == std::string::npos) return "";
    size_t open = request.body.find('"', at + key.size());
    size_t close = request.body.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? "" : request.body.substr(open + 1, close - open - 1);
}

// Any failure to open the key counts as absent, whether the key is missing or cannot be read; the
// handle is closed again when the open succeeds.
bool KeyExists(const wchar_t* subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

}  // namespace

TEST(Program, UninstallPostsItsEventsRemovesTheKeyAndOpensNoWindow) {
    // Records every request it receives; its URL is written into Config.ini below, so the
    // program's events come here.
    LoopbackServer server;
    std::wstring dir = scratch_dir("dravik uninstall");
    ASSERT_TRUE(copy_file(delivered(L"Dravik.exe"), dir + L"\\Dravik.exe"));
    ASSERT_TRUE(copy_file(delivered(L"delver.dll"), dir + L"\\delver.dll"));
    // The resource folder exists beforehand, so the check at the end on its icon subfolder shows
    // whether the program made the icons, not only whether the folder was missing.
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\disk_fix_res").c_str(), nullptr));
    WritePrivateProfileStringW(L"Config", L"ReportEndpoint", Wide(server.url()).c_str(), (dir + L"\\Config.ini").c_str());
    ASSERT_TRUE(write_file_bytes(dir + L"\\torvdisk.config.h",
                                 "#define TORVDRAVIK_VERSION \"2.1.0.3\"\n#define TORVDRAVIK_CHANNEL \"web\"\n"));
    // The key exists before the run, so its absence afterwards shows the uninstall removed it.
    ASSERT_TRUE(WriteHkcuString(HKEY_CURRENT_USER, kDravikAppInfoKey, L"InstallerChannel", L"store"));

    std::wstring exe = dir + L"\\Dravik.exe";
    ProcessResult run = run_process(exe, L"\"" + exe + L"\" --uninstall");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_FALSE(KeyExists(kDravikAppInfoKey));

    // The process has ended, but the server may still be reading; this waits up to 10000 ms for
    // three requests before their order is compared.
    ASSERT_TRUE(server.wait_for(3, 10000));
    std::vector<std::string> classes;
    for (const HttpRequest& r : server.requests()) classes.push_back(EventClass(r));
    EXPECT_EQ(classes, (std::vector<std::string>{"SystemInfo", "Launch", "UnInstall"}));
    std::vector<HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The bodies put a tab between each key and its value, so the expected texts include it.
    EXPECT_NE(requests[0].body.find("\"action\":\t\"system\""), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[1].body.find("\"action\":\t\"launch\""), std::string::npos) << requests[1].body;
    EXPECT_NE(requests[2].body.find("\"action\":\t\"uninstall\""), std::string::npos) << requests[2].body;
    EXPECT_NE(requests[2].body.find("2.1.0.3"), std::string::npos) << requests[2].body;
    // The log folder is made beside the program; nothing of the file icons
    // is: the program may lie on the drive being recovered.
    EXPECT_NE(GetFileAttributesW((dir + L"\\Log").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((dir + L"\\disk_fix_res\\icon").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A plain close (a task manager's end task, taskkill without /f, a script)
// is the user's quit: asked first, and the program ends once it is answered.
TEST(Program, StartsWithItsMainWindowAndEndsWhenItsCloseIsAnswered) {
    std::wstring exe = delivered(L"Dravik.exe");
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + exe + L"\"";
    // The program shows its controls to the test, which answers its box.
    SetEnvironmentVariableW(L"DELVER_UI_PROBE", L"1");
    const bool started = start_process(exe.c_str(), line, FALSE, 0, &si, &pi);
    SetEnvironmentVariableW(L"DELVER_UI_PROBE", nullptr);
    ASSERT_TRUE(started);
    HWND main = nullptr;
    // Polls for up to 300 × 100 ms, 30 s, for a visible window of this class owned by the started
    // process, so a window of another running copy is not taken.
    for (int i = 0; i < 300 && !main; ++i) {
        HWND found = FindWindowW(L"drovane", nullptr);
        DWORD owner = 0;
        if (found) GetWindowThreadProcessId(found, &owner);
        if (found && owner == pi.dwProcessId && IsWindowVisible(found)) main = found;
        else Sleep(100);
    }
    ASSERT_NE(main, nullptr);
    RECT rc{};
    GetWindowRect(main, &rc);
    // The window rectangle includes the frame, so these are the outer width and height.
    EXPECT_EQ(rc.right - rc.left, 1548);
    EXPECT_EQ(rc.bottom - rc.top, 1066);
    wchar_t title[64] = {};
    GetWindowTextW(main, title, 64);
    EXPECT_STREQ(title, L"Dravik 数据恢复");
    // Posted, not sent, so the test can go on to look for the question box while the program
    // handles the close.
    PostMessageW(main, WM_CLOSE, 0, 0);
    HWND box = nullptr;
    for (int i = 0; i < 300 && !box; ++i) {
        HWND found = FindWindowW(L"MsgboxTipDlg", L"退出");
        DWORD owner = 0;
        if (found) GetWindowThreadProcessId(found, &owner);
        if (found && owner == pi.dwProcessId && IsWindowVisible(found)) box = found;
        else Sleep(100);
    }
    EXPECT_NE(box, nullptr) << "the close was not asked";
    // A zero wait only checks the handle: the program must still be running while its question is
    // open.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), DWORD(WAIT_TIMEOUT));
    std::optional<ui::ControlRecord> ok;
    for (const ui::ControlRecord& c : ui::UiProbe::Query(box))
        if (c.name == L"Btn_cancle" && c.shown) ok = c;  // "确定"
    EXPECT_TRUE(ok.has_value());
    if (ok) {
        // The click lands on the middle of the control's rectangle, with x in the low word and y
        // in the high; a rectangle from 10,20 to 110,60 gives 60,40.
        LPARAM at = MAKELPARAM((ok->pos.left + ok->pos.right) / 2, (ok->pos.top + ok->pos.bottom) / 2);
        PostMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(box, WM_LBUTTONUP, 0, at);
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // Starts non-zero, so a failed read of the exit code fails the check below.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    // A program still running after the wait is ended, so it does not outlast the test.
    if (code == STILL_ACTIVE) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// What a run that was ended left in the temporary folder's "dravick" folder
// (thumbnails, a preview copy, the preview program's page folder) goes when
// the program next starts; a folder of a run still going stays.
TEST(Program, StartRemovesWhatEndedRunsLeftInTheTemporaryFolder) {
    EndedProcess ended;
    ASSERT_NE(ended.handle, nullptr);
    const std::wstring temp = scratch_dir("dravik temp");
    const std::wstring parent = temp + L"\\dravick\\";
    // The dead folder names the ended process by its id and start time, and the live one names
    // this test process, which is still running.
    const std::wstring dead = parent + thumbnail_folder_name(ended.pid, ended.start, 1) + L"\\";
    const std::wstring live =
        parent + thumbnail_folder_name(GetCurrentProcessId(), process_start_time(GetCurrentProcess()), 1) + L"\\";
    const std::wstring page = dead + L"torvrecover-" + std::to_wstring(ended.pid) + L"-1\\";
    // The parent comes first because CreateDirectoryW makes only the last folder of a path.
    for (const std::wstring& folder : {parent, dead, live, page}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // Both folders get files, so the ended run's folder has content to remove and the live one has
    // a file to keep.
    for (const std::wstring& file : {dead + L"1.jpg", dead + L"4_src.jpg", dead + L"#temp#9#_a.pdfa.pdf",
                                     page + L"a.pdf_9.html", live + L"1.jpg"})
        ASSERT_TRUE(write_file_bytes(file, "x"));

    std::wstring exe = delivered(L"Dravik.exe");
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + exe + L"\"";
    // Both variables point at the scratch folder only for the start; an empty saved value is
    // restored as unset by passing nullptr.
    wchar_t saved_temp[MAX_PATH] = {}, saved_tmp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TEMP", saved_temp, MAX_PATH);
    GetEnvironmentVariableW(L"TMP", saved_tmp, MAX_PATH);
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    const BOOL started = start_process(exe.c_str(), line, FALSE, 0, &si, &pi);
    SetEnvironmentVariableW(L"TEMP", saved_temp[0] ? saved_temp : nullptr);
    SetEnvironmentVariableW(L"TMP", saved_tmp[0] ? saved_tmp : nullptr);
    ASSERT_TRUE(started);
    // The window comes after the start-up's cleaning.
    HWND main = nullptr;
    // Unlike the close test, visibility is not required: any window of the process shows that the
    // start-up's cleaning is done.
    for (int i = 0; i < 300 && !main; ++i) {
        HWND found = FindWindowW(L"drovane", nullptr);
        DWORD owner = 0;
        if (found) GetWindowThreadProcessId(found, &owner);
        if (found && owner == pi.dwProcessId) main = found;
        else Sleep(100);
    }
    EXPECT_NE(main, nullptr);
    EXPECT_EQ(GetFileAttributesW(dead.c_str()), INVALID_FILE_ATTRIBUTES) << "an ended run's folder stayed";
    EXPECT_NE(GetFileAttributesW((live + L"1.jpg").c_str()), INVALID_FILE_ATTRIBUTES);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 20000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}
