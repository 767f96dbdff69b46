// Dravik.exe driven the way a user drives it: the program runs in a process
// of its own with two disk images as its disks; the test moves the pointer,
// clicks and types through real input, and finds where to click by asking the
// program's windows for their controls (DELVER_UI_PROBE). Every step leaves a
// screenshot, taken by dravik_e2e.sh from the X server, in the folder SHOT_DIR
// names. The recovered files must be byte for byte the files the image
// script wrote onto the disk. The preview program's Recover, pressed while
// a recovery runs, must wait for it and get a destination of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crash/process_util.h"
#include "support/start_process.h"
#include "support/test_paths.h"
#include "ui/ui_driver.h"

using ui::ControlRecord;

namespace {

constexpr DWORD kStepTimeoutMs = 60000;

// Waits, bounded, until the program reaches a state; each look asks it afresh.
bool WaitUntil(const std::function<bool()>& reached, DWORD timeout_ms = kStepTimeoutMs) {
    DWORD start = GetTickCount();
    while (!reached()) {
        if (GetTickCount() - start > timeout_ms) return false;
        Sleep(50);
    }
    return true;
}

struct TopWindows {
    DWORD pid;
    std::vector<HWND> found;
};

// The program's visible top-level windows, topmost first.
std::vector<HWND> ProgramWindows(DWORD pid) {
    TopWindows q{pid, {}};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* q = reinterpret_cast<TopWindows*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            if (owner == q->pid && IsWindowVisible(h)) q->found.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&q));
    return q.found;
}

std::wstring ClassOf(HWND h) {
    wchar_t cls[128] = {};
    GetClassNameW(h, cls, 128);
    return cls;
}

class Program {
public:
    ~Program() {
        if (m_process.hProcess) {
            if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_process.hProcess, 1);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
    }

    bool Start(const std::wstring& disk_images) {
        // The program inherits the test's environment.
        SetEnvironmentVariableW(L"DELVER_DISK_IMAGES", disk_images.c_str());
        SetEnvironmentVariableW(L"DELVER_UI_PROBE", L"1");
        std::wstring exe = delivered(L"Dravik.exe");
        std::wstring line = L"\"" + exe + L"\"";
        STARTUPINFOW si{sizeof si};
        if (start_process(exe.c_str(), line, FALSE, 0, &si, &m_process))
            return true;
        printf("CreateProcess of %ls failed: %lu\n", exe.c_str(), GetLastError());
        return false;
    }

    DWORD Pid() const { return m_process.dwProcessId; }
    HANDLE Handle() const { return m_process.hProcess; }

    HWND Main() const {
        for (HWND h : ProgramWindows(Pid()))
            if (ClassOf(h) == L"drovane") return h;
        return nullptr;
    }

    // The window of the program that holds a control of this name, topmost first.
    HWND WindowWith(const std::wstring& name) const {
        for (HWND h : ProgramWindows(Pid()))
            for (const ControlRecord& c : ui::UiProbe::Query(h))
                if (c.name == name && c.shown) return h;
        return nullptr;
    }

private:
    PROCESS_INFORMATION m_process{};
};

std::vector<ControlRecord> Controls(HWND window) { return ui::UiProbe::Query(window); }

std::optional<ControlRecord> Shown(HWND window, const std::function<bool(const ControlRecord&)>& match) {
    for (const ControlRecord& c : Controls(window))
        if (c.shown && match(c)) return c;
    return std::nullopt;
}

std::optional<ControlRecord> Named(HWND window, const std::wstring& name) {
    return Shown(window, [&](const ControlRecord& c) { return c.name == name; });
}

bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// The control of a name inside an area (a tile's check box).
std::optional<ControlRecord> Within(HWND window, const std::wstring& name, const RECT& area) {
    return Shown(window, [&](const ControlRecord& c) { return c.name == name && Contains(area, c.pos); });
}

// The control of a name that holds an area (the button over a whole tile).
std::optional<ControlRecord> Around(HWND window, const std::wstring& name, const RECT& area) {
    return Shown(window, [&](const ControlRecord& c) { return c.name == name && Contains(c.pos, area); });
}

// The control of a name on the same row as another control (a list row's
// check box beside its name label, a tree node's expander).
std::optional<ControlRecord> OnRowOf(HWND window, const std::wstring& name, const RECT& row) {
    int middle = (row.top + row.bottom) / 2;
    return Shown(window, [&](const ControlRecord& c) { return c.name == name && c.pos.top <= middle && c.pos.bottom > middle; });
}

void SendMouse(DWORD flags, POINT screen) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = LONG((screen.x * 65535LL) / (GetSystemMetrics(SM_CXSCREEN) - 1));
    in.mi.dy = LONG((screen.y * 65535LL) / (GetSystemMetrics(SM_CYSCREEN) - 1));
    in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
}

POINT Centre(HWND window, const RECT& rc) {
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ClientToScreen(window, &pt);
    return pt;
}

void PointAt(HWND window, const RECT& rc) { SendMouse(MOUSEEVENTF_MOVE, Centre(window, rc)); }

// The press and the release carry the place too: a pointer motion the X
// server reports late must not move them.
void Click(HWND window, const RECT& rc) {
    POINT pt = Centre(window, rc);
    SendMouse(MOUSEEVENTF_MOVE, pt);
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, pt);
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP, pt);
}

void DoubleClick(HWND window, const RECT& rc) {
    Click(window, rc);
    Click(window, rc);
}

// A button of another program's native dialog, where the screen shows it.
void ClickDialogItem(HWND dialog, int id) {
    RECT rc{};
    GetWindowRect(GetDlgItem(dialog, id), &rc);
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    SendMouse(MOUSEEVENTF_MOVE, pt);
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, pt);
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP, pt);
}

void Type(const std::wstring& text) {
    for (wchar_t ch : text) {
        INPUT in[2] = {};
        for (INPUT& i : in) {
            i.type = INPUT_KEYBOARD;
            i.ki.wScan = ch;
            i.ki.dwFlags = KEYEVENTF_UNICODE;
        }
        in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
        SendInput(2, in, sizeof(INPUT));
    }
}

// The preview program that a double click started. It ends by its Recover;
// should the test stop before, it is ended here, or it would hold its
// single-instance lock and window for the tests that follow.
class PreviewProgram {
public:
    explicit PreviewProgram(HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        m_process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    }
    ~PreviewProgram() {
        if (!m_process) return;
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 1);
        CloseHandle(m_process);
    }

private:
    HANDLE m_process = nullptr;
};

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Asks dravik_e2e.sh for a picture of the screen and waits until it has it.
void Screenshot(const std::wstring& name, HWND window) {
    const wchar_t* dir = _wgetenv(L"SHOT_DIR");
    if (!dir || !*dir) return;
    std::wstring base = std::wstring(dir) + L"\\" + name;
    RECT rc{};
    GetWindowRect(window, &rc);
    std::string area = std::to_string(rc.left) + " " + std::to_string(rc.top) + " " +
                       std::to_string(rc.right - rc.left) + " " + std::to_string(rc.bottom - rc.top) + "\n";
    // Written under another name first: the script must never read half a line.
    ASSERT_TRUE(write_file_bytes(base + L".part", area));
    ASSERT_TRUE(MoveFileExW((base + L".part").c_str(), (base + L".ready").c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(WaitUntil([&] { return FileExists(base + L".taken"); })) << "no screenshot of this step";
}

// Files below a folder, by name.
void FindFiles(const std::wstring& dir, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) FindFiles(dir + L"\\" + n, out);
        else out.push_back(dir + L"\\" + n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

std::wstring LastPart(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

}  // namespace

TEST(DravikByHand, PickScanOpenCheckRecoverAndCompare) {
    std::wstring images = fixture_path("e2e/mbr.img") + L";" + fixture_path("e2e/gpt.img");
    Program program;
    ASSERT_TRUE(program.Start(images));
    HWND main = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (main = program.Main()) != nullptr; })) << "no main window";

    // 1. The disk page lists the images' partitions.
    std::optional<ControlRecord> disk;
    ASSERT_TRUE(WaitUntil([&] {
        disk = Shown(main, [](const ControlRecord& c) { return c.name == L"diskname" && c.text.find(L"分区1:") != std::wstring::npos; });
        return disk.has_value();
    })) << "no partition tiles";
    // The wait box over the page closes once the disks are read.
    ASSERT_TRUE(WaitUntil([&] { return ProgramWindows(program.Pid()).size() == 1; })) << "the wait box stays";
    Screenshot(L"e2e_01_disks", main);

    // 2. The user picks the first partition of the first disk (FAT16).
    std::optional<ControlRecord> tile = Around(main, L"btn_chk_disk_dym", disk->pos);
    ASSERT_TRUE(tile);
    Click(main, tile->pos);
    ASSERT_TRUE(WaitUntil([&] {
        auto box = Within(main, L"chk_disk", tile->pos);
        return box && box->selected;
    })) << "the tile did not take the click";
    Screenshot(L"e2e_02_partition_picked", main);

    // 3. Scan to the end.
    auto start = Named(main, L"btn_main_tool_next");
    ASSERT_TRUE(start);
    Click(main, start->pos);
    ASSERT_TRUE(WaitUntil([&] { return Named(main, L"hor_scan_complete").has_value(); })) << "the scan did not end";
    Screenshot(L"e2e_03_scanned", main);

    // 4. Open the root folder's branch and the folder Docs in it.
    auto root = Shown(main, [](const ControlRecord& c) { return c.cls == L"TreeNodeUIEx"; });
    ASSERT_TRUE(root) << "no folder in the tree";
    const std::wstring root_path = root->name;
    auto expander = OnRowOf(main, L"treefolderattr", root->pos);
    ASSERT_TRUE(expander);
    Click(main, expander->pos);
    std::optional<ControlRecord> docs;
    ASSERT_TRUE(WaitUntil([&] {
        docs = Shown(main, [&](const ControlRecord& c) { return c.cls == L"TreeNodeUIEx" && c.name == root_path + L"Docs\\"; });
        return docs.has_value();
    })) << "no node for Docs";
    auto docs_label = Shown(main, [&](const ControlRecord& c) {
        return c.cls == L"LabelUI" && c.text.find(L"Docs") == 0 && Contains(docs->pos, c.pos);
    });
    ASSERT_TRUE(docs_label);
    Click(main, docs_label->pos);
    auto row_named = [&](const std::wstring& name) {
        return Shown(main, [&](const ControlRecord& c) { return c.name == L"lblfilename" && c.text == name; });
    };
    ASSERT_TRUE(WaitUntil([&] { return row_named(L"report_final_version.docx").has_value(); })) << "Docs did not open";
    Screenshot(L"e2e_04_folder_opened", main);

    // 5. Resting the pointer on a file's name shows its tooltip.
    auto report = row_named(L"report_final_version.docx");
    PointAt(main, report->pos);
    auto tooltip_shown = [&] {
        for (HWND h : ProgramWindows(program.Pid()))
            if (ClassOf(h) == L"tooltips_class32") return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(tooltip_shown)) << "no tooltip over the row";
    Screenshot(L"e2e_05_row_tooltip", main);

    // 6. In the tile view a long name is cut short; its tooltip shows it whole.
    auto tiles_button = Named(main, L"Btn_preview");
    ASSERT_TRUE(tiles_button);
    Click(main, tiles_button->pos);
    std::optional<ControlRecord> tile_name;
    ASSERT_TRUE(WaitUntil([&] {
        tile_name = Shown(main, [](const ControlRecord& c) {
            return c.name == L"lbl_file_name" && c.text == L"report_final_version...";
        });
        return tile_name && !Named(main, L"list_view");
    })) << "no tile for the report";
    EXPECT_EQ(tile_name->tooltip, L"report_final_version.docx");
    PointAt(main, tile_name->pos);
    ASSERT_TRUE(WaitUntil(tooltip_shown)) << "no tooltip over the tile";
    Screenshot(L"e2e_06_tile_tooltip", main);
    auto list_button = Named(main, L"Btn_listview");
    ASSERT_TRUE(list_button);
    Click(main, list_button->pos);
    ASSERT_TRUE(WaitUntil([&] { return Named(main, L"list_view") && !Named(main, L"ver_title_view"); }));

    // 7. Check two files of Docs and the deleted album in the root folder
    // (the list shows files' names in lower case).
    auto check_row = [&](const std::wstring& name) {
        auto label = row_named(name);
        ASSERT_TRUE(label) << "no row for " << std::string(name.begin(), name.end());
        auto box = OnRowOf(main, L"fileslect", label->pos);
        ASSERT_TRUE(box);
        Click(main, box->pos);
        ASSERT_TRUE(WaitUntil([&] {
            auto now = OnRowOf(main, L"fileslect", label->pos);
            return now && now->selected;
        }));
    };
    check_row(L"report_final_version.docx");
    check_row(L"数据.bin");
    root = Shown(main, [&](const ControlRecord& c) { return c.cls == L"TreeNodeUIEx" && c.name == root_path; });
    ASSERT_TRUE(root);
    auto root_label = Shown(main, [&](const ControlRecord& c) {
        return c.cls == L"LabelUI" && !c.text.empty() && Contains(root->pos, c.pos);
    });
    ASSERT_TRUE(root_label);
    Click(main, root_label->pos);
    ASSERT_TRUE(WaitUntil([&] { return row_named(L"summer album 2021.dat").has_value(); })) << "the root did not open";
    check_row(L"summer album 2021.dat");
    ASSERT_TRUE(WaitUntil([&] {
        auto count = Named(main, L"lbl_recover_detail_num");
        auto button = Named(main, L"Btn_recover_0");
        return count && count->text == L"3" && button && button->enabled;
    })) << "the selection is not three files";
    Screenshot(L"e2e_07_checked", main);

    // 8. Maximised, the columns stay under their headers; then back.
    auto restore = Named(main, L"Btnrestore");
    ASSERT_TRUE(restore);
    Click(main, restore->pos);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ASSERT_TRUE(WaitUntil([&] {
        RECT rc{};
        GetWindowRect(main, &rc);
        auto list = Named(main, L"list_file_list");
        return EqualRect(&rc, &work) && list && list->pos.right - list->pos.left == work.right - work.left - 425;
    })) << "the window did not maximise";
    Screenshot(L"e2e_08_maximised", main);
    restore = Named(main, L"Btnrestore");
    ASSERT_TRUE(restore);
    Click(main, restore->pos);
    ASSERT_TRUE(WaitUntil([&] {
        RECT rc{};
        GetWindowRect(main, &rc);
        return rc.right - rc.left == 1548;
    })) << "the window did not come back to its size";

    // 9. The report of Docs opens in the preview program (a double click on its row).
    docs = Shown(main, [&](const ControlRecord& c) { return c.cls == L"TreeNodeUIEx" && c.name == root_path + L"Docs\\"; });
    ASSERT_TRUE(docs);
    docs_label = Shown(main, [&](const ControlRecord& c) {
        return c.cls == L"LabelUI" && c.text.find(L"Docs") == 0 && Contains(docs->pos, c.pos);
    });
    ASSERT_TRUE(docs_label);
    Click(main, docs_label->pos);
    ASSERT_TRUE(WaitUntil([&] { return row_named(L"report_final_version.docx").has_value(); })) << "Docs did not open";
    DoubleClick(main, row_named(L"report_final_version.docx")->pos);
    HWND preview = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (preview = FindWindowW(L"DravikPreviewClass", nullptr)) != nullptr; }))
        << "the preview program did not open";
    PreviewProgram preview_program(preview);
    // It takes the keyboard as it opens: once it has, what is typed later
    // goes where the pointer clicks. Its corner keeps it off the dialogs.
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == preview; })) << "the preview program is not in front";
    SetWindowPos(preview, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    // 10. Recover the checked files into a folder typed into the destination box.
    auto choose_destination = [&](const std::wstring& folder, const wchar_t* shot) {
        HWND chooser = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (chooser = program.WindowWith(L"edit_set_path")) != nullptr; }));
        auto edit = Named(chooser, L"edit_set_path");
        ASSERT_TRUE(edit);
        Click(chooser, edit->pos);
        HWND native = FindWindowExW(chooser, nullptr, L"Edit", nullptr);
        ASSERT_TRUE(WaitUntil([&] {
            GUITHREADINFO gui{sizeof gui};
            return GetGUIThreadInfo(GetWindowThreadProcessId(chooser, nullptr), &gui) && gui.hwndFocus == native;
        })) << "the box did not take the keyboard";
        Type(folder);
        ASSERT_TRUE(WaitUntil([&] {
            // Asked of the box itself: another process's GetWindowText reads no edit's text.
            wchar_t typed[MAX_PATH] = {};
            SendMessageW(native, WM_GETTEXT, MAX_PATH, LPARAM(typed));
            return folder == typed;
        })) << "the path did not arrive in the box";
        if (shot) Screenshot(shot, chooser);
        auto accept = Named(chooser, L"Btn_ok");
        ASSERT_TRUE(accept);
        Click(chooser, accept->pos);
    };
    HWND progress = nullptr;
    std::optional<ControlRecord> done;
    auto wait_until_recovered = [&] {
        ASSERT_TRUE(WaitUntil([&] { return (progress = program.WindowWith(L"lbl_total_progress_num")) != nullptr; }));
        ASSERT_TRUE(WaitUntil([&] {
            done = Named(progress, L"Btn_error_continue");
            return done && done->text == L"完成";
        })) << "the recovery did not finish";
        auto tip = Named(progress, L"lbl_tip_info");
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->text, L"恢复完成");
    };
    std::wstring destination = scratch_dir("dravik by hand");
    auto recover = Named(main, L"Btn_recover_0");
    ASSERT_TRUE(recover);
    Click(main, recover->pos);
    ASSERT_NO_FATAL_FAILURE(choose_destination(destination, L"e2e_09_destination"));
    ASSERT_NO_FATAL_FAILURE(wait_until_recovered());
    Screenshot(L"e2e_10_recovered", progress);

    // The preview program's Recover, pressed while the recovery dialog is
    // up, opens nothing inside it: the main window stays disabled.
    SetWindowPos(preview, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    ClickDialogItem(preview, 1004);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(preview); })) << "the preview program did not end";
    for (int look = 0; look < 10; ++look) {
        Controls(progress);  // a round trip: the program has taken what was posted before it
        EXPECT_FALSE(IsWindowEnabled(main));
        EXPECT_EQ(program.WindowWith(L"edit_set_path"), nullptr) << "a destination dialog opened inside the recovery";
        Sleep(20);
    }
    Screenshot(L"e2e_10b_preview_recover_during_recovery", progress);
    Click(progress, done->pos);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(progress); }));

    // Once the window is free, the previewed report is asked about: into a folder of its own.
    std::wstring second_destination = scratch_dir("dravik by hand, previewed");
    ASSERT_NO_FATAL_FAILURE(choose_destination(second_destination, L"e2e_10c_previewed_destination"));
    ASSERT_NO_FATAL_FAILURE(wait_until_recovered());
    Click(progress, done->pos);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(progress); }));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(main) != FALSE; }));

    // 11. The files are the ones the image script put on the disk, each in the
    // destination chosen for its run.
    std::vector<std::wstring> recovered;
    FindFiles(destination, recovered);
    const std::pair<std::wstring, std::wstring> expected[] = {
        {L"report_final_version.docx", L"report_final_version.docx"},
        {L"数据.bin", L"数据.bin"},
        {L"summer album 2021.dat", L"album.dat"}};
    ASSERT_EQ(recovered.size(), std::size(expected));
    for (const auto& [name, source] : expected) {
        auto found = std::find_if(recovered.begin(), recovered.end(),
                                  [&](const std::wstring& p) { return _wcsicmp(LastPart(p).c_str(), name.c_str()) == 0; });
        ASSERT_NE(found, recovered.end()) << std::string(name.begin(), name.end()) << " was not recovered";
        std::string want = read_file_bytes(windows_path(fixture_dir() + "/e2e/src/") + source);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(read_file_bytes(*found) == want) << std::string(name.begin(), name.end()) << " differs";
    }
    std::vector<std::wstring> previewed;
    FindFiles(second_destination, previewed);
    ASSERT_EQ(previewed.size(), 1u);
    EXPECT_EQ(LastPart(previewed[0]), L"report_final_version.docx");
    EXPECT_TRUE(read_file_bytes(previewed[0]) ==
                read_file_bytes(windows_path(fixture_dir() + "/e2e/src/") + L"report_final_version.docx"));

    // 12. Quitting asks, and the program ends.
    auto close = Named(main, L"Btnclose");
    ASSERT_TRUE(close);
    Click(main, close->pos);
    HWND ask = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (ask = program.WindowWith(L"Btn_cancle")) != nullptr; }));
    // The box's buttons are named for their place; the user reads their text.
    auto yes = Shown(ask, [](const ControlRecord& c) { return c.cls == L"ButtonUI" && c.text == L"确定"; });
    ASSERT_TRUE(yes);
    Screenshot(L"e2e_11_quit", ask);
    Click(ask, yes->pos);
    ASSERT_EQ(WaitForSingleObject(program.Handle(), kStepTimeoutMs), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(program.Handle(), &code);
    EXPECT_EQ(code, 0u);
}

// Names from the disk that the system reads as devices (CONIN$, CONOUT$),
// and one name of the full 255 units in two folders and twice in one of them
// (deleted beside a live file): the whole partition is checked and every
// file is recovered, each under a name it can be written under, and
// compared with the bytes the image script put on the disk.
TEST(DravikByHand, DeviceNamesAndTheLongestNamesAreAllRecovered) {
    Program program;
    ASSERT_TRUE(program.Start(fixture_path("e2e/names.img")));
    HWND main = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (main = program.Main()) != nullptr; })) << "no main window";
    std::optional<ControlRecord> disk;
    ASSERT_TRUE(WaitUntil([&] {
        disk = Shown(main, [](const ControlRecord& c) { return c.name == L"diskname" && c.text.find(L"分区1:") != std::wstring::npos; });
        return disk.has_value();
    })) << "no partition tile";
    ASSERT_TRUE(WaitUntil([&] { return ProgramWindows(program.Pid()).size() == 1; })) << "the wait box stays";
    std::optional<ControlRecord> tile = Around(main, L"btn_chk_disk_dym", disk->pos);
    ASSERT_TRUE(tile);
    Click(main, tile->pos);
    ASSERT_TRUE(WaitUntil([&] {
        auto box = Within(main, L"chk_disk", tile->pos);
        return box && box->selected;
    })) << "the tile did not take the click";
    auto start = Named(main, L"btn_main_tool_next");
    ASSERT_TRUE(start);
    Click(main, start->pos);
    ASSERT_TRUE(WaitUntil([&] { return Named(main, L"hor_scan_complete").has_value(); })) << "the scan did not end";

    // The root folder's box checks everything below it.
    auto root = Shown(main, [](const ControlRecord& c) { return c.cls == L"TreeNodeUIEx"; });
    ASSERT_TRUE(root) << "no folder in the tree";
    auto box = OnRowOf(main, L"treecheckbox", root->pos);
    ASSERT_TRUE(box);
    Click(main, box->pos);
    ASSERT_TRUE(WaitUntil([&] {
        auto count = Named(main, L"lbl_recover_detail_num");
        auto button = Named(main, L"Btn_recover_0");
        return count && count->text == L"5" && button && button->enabled;
    })) << "the selection is not the five files";
    Screenshot(L"e2e_20_names_checked", main);

    const std::wstring destination = scratch_dir("dravik by hand, names");
    auto recover = Named(main, L"Btn_recover_0");
    ASSERT_TRUE(recover);
    Click(main, recover->pos);
    HWND chooser = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (chooser = program.WindowWith(L"edit_set_path")) != nullptr; }));
    auto edit = Named(chooser, L"edit_set_path");
    ASSERT_TRUE(edit);
    Click(chooser, edit->pos);
    HWND native = FindWindowExW(chooser, nullptr, L"Edit", nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        GUITHREADINFO gui{sizeof gui};
        return GetGUIThreadInfo(GetWindowThreadProcessId(chooser, nullptr), &gui) && gui.hwndFocus == native;
    })) << "the box did not take the keyboard";
    Type(destination);
    ASSERT_TRUE(WaitUntil([&] {
        wchar_t typed[MAX_PATH] = {};
        SendMessageW(native, WM_GETTEXT, MAX_PATH, LPARAM(typed));
        return destination == typed;
    })) << "the path did not arrive in the box";
    auto accept = Named(chooser, L"Btn_ok");
    ASSERT_TRUE(accept);
    Click(chooser, accept->pos);
    HWND progress = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (progress = program.WindowWith(L"lbl_total_progress_num")) != nullptr; }));
    std::optional<ControlRecord> done;
    ASSERT_TRUE(WaitUntil([&] {
        done = Named(progress, L"Btn_error_continue");
        auto tip = Named(progress, L"lbl_tip_info");
        return (done && done->text == L"完成") || (tip && tip->text.find(L"错误码") != std::wstring::npos);
    })) << "the recovery did not end";
    auto tip = Named(progress, L"lbl_tip_info");
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text, L"恢复完成");
    Screenshot(L"e2e_21_names_recovered", progress);
    done = Named(progress, L"Btn_error_continue");
    ASSERT_TRUE(done);
    Click(progress, done->pos);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(progress); }));

    std::vector<std::wstring> recovered;
    FindFiles(destination, recovered);
    const std::wstring src = windows_path(fixture_dir() + "/e2e/src/");
    auto bytes_of = [&](const wchar_t* name) { return read_file_bytes(src + name); };
    const std::wstring longest = [] {
        std::wstring piece = L"a-name-as-long-as-a-name-can-be-", name;
        while (name.size() < 251) name += piece;
        return name.substr(0, 251) + L".bin";
    }();
    auto in = [](const std::wstring& path, const wchar_t* folder) {
        return path.find(std::wstring(L"\\") + folder + L"\\") != std::wstring::npos;
    };
    std::vector<std::string> second;
    int devices = 0, first = 0;
    for (const std::wstring& path : recovered) {
        const std::wstring name = LastPart(path);
        SCOPED_TRACE(std::string(name.begin(), name.end()).substr(0, 40));
        EXPECT_LE(name.size(), 255u);
        // The engine gives names in lower case.
        if (_wcsicmp(name.c_str(), L"CONIN$_") == 0) {
            ++devices;
            EXPECT_TRUE(read_file_bytes(path) == bytes_of(L"names-conin.bin"));
        } else if (_wcsicmp(name.c_str(), L"CONOUT$_.txt") == 0) {
            ++devices;
            EXPECT_TRUE(read_file_bytes(path) == bytes_of(L"names-conout.bin"));
        } else if (in(path, L"First")) {
            ++first;
            EXPECT_EQ(name, longest);
            EXPECT_TRUE(read_file_bytes(path) == bytes_of(L"names-first.bin"));
        } else if (in(path, L"Second")) {
            // One keeps the name; the other has its number, its stem cut to make room.
            EXPECT_TRUE(name == longest || name == longest.substr(0, 250) + L"1.bin");
            second.push_back(read_file_bytes(path));
        } else {
            ADD_FAILURE() << "an unexpected file";
        }
    }
    EXPECT_EQ(recovered.size(), 5u);
    EXPECT_EQ(devices, 2);
    EXPECT_EQ(first, 1);
    std::sort(second.begin(), second.end());
    std::vector<std::string> expected_second{bytes_of(L"names-live.bin"), bytes_of(L"names-deleted.bin")};
    std::sort(expected_second.begin(), expected_second.end());
    EXPECT_TRUE(second == expected_second) << "the two files of one name in Second differ from the disk's";

    auto close = Named(main, L"Btnclose");
    ASSERT_TRUE(close);
    Click(main, close->pos);
    HWND ask = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (ask = program.WindowWith(L"Btn_cancle")) != nullptr; }));
    auto yes = Shown(ask, [](const ControlRecord& c) { return c.cls == L"ButtonUI" && c.text == L"确定"; });
    ASSERT_TRUE(yes);
    Click(ask, yes->pos);
    ASSERT_EQ(WaitForSingleObject(program.Handle(), kStepTimeoutMs), WAIT_OBJECT_0);
}
