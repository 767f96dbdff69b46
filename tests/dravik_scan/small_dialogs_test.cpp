// The small dialogs in real windows: unlock, recycle-bin drive choice, the
// drop-down menu and the about box.
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>

#include "app/mainwindow/small_dialogs.h"
#include "scan_test_support.h"
#include "ui/ui_driver.h"
#include "ui_test_support.h"

using ui::UiDriver;
using ui::UiScript;

namespace {

// One gibibyte, 1 << 30 = 1073741824 bytes, the size every partition of the recycle test gets.
constexpr uint64_t GiB = 1ull << 30;

// Answers as a volume whose passphrase is "correct horse".
struct FakeUnlocker : IVolumeUnlocker {
    // Kept by the test rather than by the unlocker: the dialog takes the unlocker by unique_ptr,
    // so the log must outlive it to be read after ShowModal returns.
    struct Log {
        std::vector<std::wstring> queries, paths, passphrases;
        int releases = 0;
    };
    explicit FakeUnlocker(Log* log) : log(log) {}
    WmiResult ConnectVolumes() override { return WmiResult::Ok; }
    // Records the WQL and always answers the same device id, so the test can check the object path
    // the dialog builds from it.
    WmiResult QueryVolumeDeviceId(const std::wstring& wql, std::wstring& device_id) override {
        log->queries.push_back(wql);
        device_id = L"\\\\?\\Volume{1234}\\";
        return WmiResult::Ok;
    }
    // Both calls report WmiResult::Ok; only return_value tells the passphrases apart: 0 for
    // exactly "correct horse", a nonzero code for anything else, which the dialog shows as the
    // wrong-password tip.
    WmiResult UnlockWithPassphrase(const std::wstring& path, const std::wstring& passphrase,
                                   uint32_t& return_value) override {
        log->paths.push_back(path);
        log->passphrases.push_back(passphrase);
        return_value = passphrase == L"correct horse" ? 0 : 0x80310008;
        return WmiResult::Ok;
    }
    // Counted so the test can check that the dialog releases the unlocker; after two unlock
    // attempts it expects at least two.
    void Release() override { ++log->releases; }
    Log* log;
};

// Null until the dialog exists; the second string is the title given to Create below, so the
// script's first step waits on this.
HWND UnlockWindow() { return UiDriver::FindThreadWindow(L"关于", L"解锁磁盘"); }

// Selects all and clears first, so each call replaces the text instead of appending to it; then
// one WM_CHAR per code unit, so the dialog sees each change as typed input.
void Type(HWND dlg, const std::wstring& text) {
    auto* edit = static_cast<ui::CEditUI*>(UiDriver::Find(dlg, L"edit_psw"));
    SendMessageW(edit->GetNativeWindow(), EM_SETSEL, 0, -1);
    SendMessageW(edit->GetNativeWindow(), WM_CLEAR, 0, 0);
    for (wchar_t c : text) SendMessageW(edit->GetNativeWindow(), WM_CHAR, c, 1);
}

// Enter goes to the native edit, the same path a keypress takes, so the dialog's own Enter
// handling is what gets exercised.
void PressEnter(HWND dlg) {
    auto* edit = static_cast<ui::CEditUI*>(UiDriver::Find(dlg, L"edit_psw"));
    SendMessageW(edit->GetNativeWindow(), WM_KEYDOWN, VK_RETURN, 1);
}

}  // namespace

// Seven characters keep the unlock button disabled, and neither Enter nor a click reaches the
// unlocker; eight enable it, and a wrong phrase leaves the dialog open with a tip; typing clears
// the tip, and the right phrase ends the dialog with 1.
TEST(BitLockerDialog, PasswordLengthWrongPasswordAndUnlock) {
    SetUpSkins();
    FakeUnlocker::Log log;
    bool disabled_at_7 = false, enabled_at_8 = false;
    // 99 rather than 0, so a stored 0 proves the count was read after the refused attempts.
    size_t unlocks_after_enter_at_7 = 99;
    std::wstring wrong_tip, tip_after_typing, eye_image;
    bool still_open = false;
    UiScript script;
    script.Then([] { return UnlockWindow() != nullptr; },
                [&] {
                    HWND dlg = UnlockWindow();
                    Type(dlg, L"1234567");
                    disabled_at_7 = !UiDriver::Enabled(dlg, L"Btn_unlocker");
                    PressEnter(dlg);
                    UiDriver::Click(dlg, L"Btn_unlocker");
                    unlocks_after_enter_at_7 = log.paths.size();
                    Type(dlg, L"12345678");
                    enabled_at_8 = UiDriver::Enabled(dlg, L"Btn_unlocker");
                    UiDriver::Click(dlg, L"Btn_unlocker");
                })
        .Then([&] { return !UiDriver::Text(UnlockWindow(), L"lbl_error_tip").empty(); },
              [&] {
                  HWND dlg = UnlockWindow();
                  wrong_tip = UiDriver::Text(dlg, L"lbl_error_tip");
                  still_open = IsWindow(dlg);
                  UiDriver::Click(dlg, L"Btn_psw_see");
                  eye_image = UiDriver::Attr(dlg, L"Btn_psw_see", L"normalimage");
                  Type(dlg, L"correct horse");
                  tip_after_typing = UiDriver::Text(dlg, L"lbl_error_tip");
                  PressEnter(dlg);
              });
    // Started before ShowModal blocks this thread; its steps look for windows of this thread, so
    // they run while the modal loop spins.
    script.Start();
    CBitLockerDlg dlg(L"bitlocker_dlg.xml", L"C:", std::make_unique<FakeUnlocker>(&log));
    ASSERT_NE(dlg.Create(nullptr, L"解锁磁盘", 0, 0), nullptr);
    dlg.CenterWindow();
    UINT result = dlg.ShowModal();
    ASSERT_FALSE(script.GaveUp());
    EXPECT_TRUE(disabled_at_7);
    // Zero paths logged means the seven-character Enter and click never called
    // UnlockWithPassphrase.
    EXPECT_EQ(unlocks_after_enter_at_7, 0u);
    EXPECT_TRUE(enabled_at_8);
    EXPECT_EQ(wrong_tip, L"密码不正确");
    EXPECT_TRUE(still_open);
    EXPECT_EQ(eye_image, L"skin/eye-open.png");
    EXPECT_EQ(tip_after_typing, L"");
    EXPECT_EQ(result, 1u);
    // Only the two eight-or-more-character attempts reach the unlocker, in order.
    EXPECT_EQ(log.passphrases, (std::vector<std::wstring>{L"12345678", L"correct horse"}));
    // Each attempt queries the volume again, with the drive "C:" given to the dialog.
    EXPECT_EQ(log.queries,
              (std::vector<std::wstring>(2, L"SELECT * FROM Win32_Volume WHERE DriveLetter = 'C:'")));
    EXPECT_EQ(log.paths[0], L"Win32_EncryptableVolume.DeviceID='\\\\\\\\?\\\\Volume{1234}\\\\'");
    EXPECT_GE(log.releases, 2);
}

// A quote as drive letter becomes '?', so it cannot end the WQL string; in the object path a quote
// is escaped as \' and a backslash doubled: a'b\c becomes a\'b\\c.
TEST(BitLockerDialog, QueryAndObjectPathTakeOnlyWhatTheyShould) {
    EXPECT_EQ(CBitLockerDlg::VolumeQuery(L'e'), L"SELECT * FROM Win32_Volume WHERE DriveLetter = 'e:'");
    EXPECT_EQ(CBitLockerDlg::VolumeQuery(L'\''), L"SELECT * FROM Win32_Volume WHERE DriveLetter = '?:'");
    EXPECT_EQ(CBitLockerDlg::EncryptableVolumePath(L"a'b\\c"), L"Win32_EncryptableVolume.DeviceID='a\\'b\\\\c'");
}

// No unlocker is passed, so the dialog uses its own WMI calls.
TEST(BitLockerDialog, WineHasNoVolumeEncryptionNamespace) {
    // The real WMI path as far as Wine goes: the volume query answers, the
    // encryption namespace does not exist.
    SetUpSkins();
    // COM for the real WMI calls; SUCCEEDED also covers S_FALSE, which needs the same
    // CoUninitialize at the end.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::wstring tip;
    UiScript script(20, 3000);
    script.Then([] { return UnlockWindow() != nullptr; },
                [&] {
                    Type(UnlockWindow(), L"password1");
                    UiDriver::Click(UnlockWindow(), L"Btn_unlocker");
                })
        .Then([] { return !UiDriver::Text(UnlockWindow(), L"lbl_error_tip").empty(); },
              [&] {
                  tip = UiDriver::Text(UnlockWindow(), L"lbl_error_tip");
                  UiDriver::Click(UnlockWindow(), L"Btnclose");
              });
    script.Start();
    CBitLockerDlg dlg(L"bitlocker_dlg.xml", L"C:");
    ASSERT_NE(dlg.Create(nullptr, L"解锁磁盘", 0, 0), nullptr);
    // The close button ends the dialog with 2, where a successful unlock gives 1.
    EXPECT_EQ(dlg.ShowModal(), 2u);
    ASSERT_FALSE(script.GaveUp());
    EXPECT_EQ(tip, L"ConnectServer 返回值不正确");
    if (SUCCEEDED(com)) CoUninitialize();
}

// Of five partitions, the unlettered one and D: (no recycle folder) give no row; the rest are
// listed by name, so rows 0, 1, 2 are C: (index 2), E: (index 0) and G: (index 4), the removable
// FAT32 drive included.
TEST(RecycleChoice, ListsLetteredDrivesWithARecycleFolderByName) {
    SetUpSkins();
    std::vector<partion_info> partitions = {
        MakePartition(0, L"E:", GiB, 0, 0, FS_NTFS, 1),  MakePartition(1, L"无盘符分区1:", GiB, 0, 0, FS_NTFS, 1),
        MakePartition(2, L"C:", GiB, 0, 0, FS_NTFS, 1),  MakePartition(3, L"D:", GiB, 0, 0, FS_NTFS, 0),
        MakePartition(4, L"G:", GiB, 0, 1, FS_FAT32, 1),
    };
    struct Case {
        const char* what;
        size_t extra_entries;  // more partitions without a recycle folder
        // Each click toggles its row, so a row clicked twice ends unchecked.
        std::vector<UINT_PTR> clicks;  // buttons by row
        const wchar_t* confirm;
        UINT result;
        std::vector<unsigned> drives;
        // With no extras the list keeps the skin's size and reads 0; five partitions plus seven
        // extras are the twelve entries that make it 300.
        int height;  // 0: as the skin lays it out
    };
    // Rows 2 then 0 give {2, 4}: C:'s index before G:'s, in row order; row 1 alone gives E:'s
    // index 0.
    const Case cases[] = {
        {"two rows checked, in row order", 0, {2, 0}, L"Btn_ok", 1, {2, 4}, 0},
        {"a row checked and unchecked again", 0, {1, 1}, L"Btn_ok", 1, {}, 0},
        {"closed", 0, {0}, L"Btnclose", 2, {}, 0},
        {"twelve entries make the list 300 high", 7, {1}, L"Btn_ok", 1, {0}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<partion_info> all = partitions;
        // The extras have no recycle folder (MakePartition's default), so they add entries but
        // never rows.
        for (size_t i = 0; i < c.extra_entries; ++i) all.push_back(MakePartition(10 + unsigned(i), L"Z:", GiB, 0));
        g_partitions = all.data();
        g_partition_count = int(all.size());
        // 77 marks the vector: a confirmed dialog replaces it, while closing must leave it as it
        // is.
        g_recycle_drives = {77};
        std::vector<std::wstring> texts;
        std::wstring colour;
        int height = -1;
        bool confirmed = false;
        UiScript script;
        script.Then([] { return UiDriver::FindThreadWindow(L"选择磁盘", L"选择") != nullptr; },
                    [&] {
                        HWND dlg = UiDriver::FindThreadWindow(L"选择磁盘", L"选择");
                        // Reads three rows; a missing button records "-" so the text comparison
                        // shows it.
                        for (UINT_PTR row = 0; row < 3; ++row) {
                            ui::CControlUI* button = UiDriver::Find(dlg, L"btn_disk", row);
                            texts.push_back(button ? button->GetText() : L"-");
                        }
                        height = UiDriver::Find(dlg, L"cycle_hor_layout_disk_list")->GetFixedHeight();
                        for (UINT_PTR row : c.clicks) UiDriver::Click(dlg, L"btn_disk", row);
                        // The background colour of the last clicked row shows whether that row
                        // ended checked.
                        colour = UiDriver::Find(dlg, L"btn_disk", c.clicks.back())->GetAttribute(L"bkcolor");
                        // A button laid out off the window cannot be pressed.
                        confirmed = UiDriver::Click(dlg, c.confirm);
                        // Closes the dialog when the confirm button could not be pressed, so
                        // ShowModal still returns and the failure shows as confirmed being false
                        // instead of a hang.
                        if (!confirmed) PostMessageW(dlg, WM_CLOSE, 0, 0);
                    });
        script.Start();
        CSelectReCycleDlg dlg(L"select_recycle_dlg.xml");
        ASSERT_NE(dlg.Create(nullptr, L"选择", 0, 0), nullptr);
        dlg.CenterWindow();
        EXPECT_EQ(dlg.ShowModal(), c.result);
        EXPECT_TRUE(confirmed);
        ASSERT_FALSE(script.GaveUp());
        EXPECT_EQ(texts, (std::vector<std::wstring>{L"C:盘", L"E:盘", L"G:盘"}));
        if (c.result == 1) EXPECT_EQ(g_recycle_drives, c.drives);
        else EXPECT_EQ(g_recycle_drives, (std::vector<unsigned>{77}));
        EXPECT_EQ(height, c.height);
        // Checked when the last clicked row was clicked an odd number of times: {1, 1} clicks row
        // 1 twice and expects the unchecked colour; {2, 0} clicks row 0 once and expects the
        // checked one.
        bool last_checked = std::count(c.clicks.begin(), c.clicks.end(), c.clicks.back()) % 2 == 1;
        EXPECT_EQ(colour, last_checked ? L"0x081111AA" : L"0x001111AA");
    }
    // all lives only inside the loop, so the global pointer must not be left pointing at it.
    g_partitions = nullptr;
    g_partition_count = 0;
    g_recycle_drives.clear();
}

TEST(PopMenu, SitsUnderTheTitleBarPostsItsItemAndClosesOnFocusLoss) {
    SetUpSkins();
    StandInMainWindow main(nullptr);
    RECT frame{};
    GetWindowRect(main.GetHWND(), &frame);
    struct Case {
        const wchar_t* button;  // null: focus goes to the main window
        UINT message;
    };
    // Three items post their message; BtnClose and focus loss post none; every case ends the menu
    // with 2.
    for (Case c : {Case{L"Btn_about", WM_SHOW_ABOUT}, Case{L"Btn_use_course", WM_OPEN_GUIDE_PAGE},
                   Case{L"Btn_link", WM_OPEN_HOME_PAGE}, Case{L"BtnClose", 0}, Case{nullptr, 0}}) {
        SCOPED_TRACE(c.button ? "click" : "focus lost");
        main.messages.clear();
        RECT menu_rect{};
        UiScript script;
        script.Then([] { return UiDriver::FindThreadWindow(L"popmenuDlgDlg") != nullptr; },
                    [&] {
                        HWND menu = UiDriver::FindThreadWindow(L"popmenuDlgDlg");
                        GetWindowRect(menu, &menu_rect);
                        if (c.button) UiDriver::Click(menu, c.button);
                        else SetFocus(main.GetHWND());
                    });
        script.Start();
        CpopmenuDlg menu(L"pop_menu.xml");
        ASSERT_NE(menu.Create(nullptr, L"", WS_POPUP, WS_EX_TOOLWINDOW), nullptr);
        EXPECT_EQ(menu.ShowModal(), 2u);
        ASSERT_FALSE(script.GaveUp());
        // The menu sits 209 pixels in from the main window's right edge and 58 below its top, 188
        // by 252 in size.
        EXPECT_EQ(menu_rect.left, frame.right - 209);
        EXPECT_EQ(menu_rect.top, frame.top + 58);
        EXPECT_EQ(menu_rect.right - menu_rect.left, 188);
        EXPECT_EQ(menu_rect.bottom - menu_rect.top, 252);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        EXPECT_EQ(main.messages, c.message ? std::vector<UINT>{c.message} : std::vector<UINT>{});
    }
}

TEST(AboutDialog, ButtonsAnswer) {
    SetUpSkins();
    // Btnok ends the about box with 1; cancel and close both end it with 2.
    for (auto [button, result] : {std::pair{L"Btnok", 1u}, {L"btncancel", 2u}, {L"Btnclose", 2u}}) {
        UiScript script;
        script.Then([] { return UiDriver::FindThreadWindow(L"关于", L"关于") != nullptr; },
                    [b = button] { UiDriver::Click(UiDriver::FindThreadWindow(L"关于", L"关于"), b); });
        script.Start();
        CAboutDlg about(L"about_dlg.xml");
        ASSERT_NE(about.Create(nullptr, L"关于", 0, 0), nullptr);
        EXPECT_EQ(about.ShowModal(), result);
        ASSERT_FALSE(script.GaveUp());
    }
}
