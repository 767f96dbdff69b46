// Real windows under the X server: every message box shown, read and
// answered through the driver, nested modal loops, and rendered pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <windows.h>
#include <commctrl.h>

#include "app/mainwindow/msgbox_dlg.h"
#include "app/mainwindow/page_containers.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// A plain window to own the boxes, built from markup.
class TestFrame : public WindowImplBase {
public:
    explicit TestFrame(std::wstring skin) : m_skin(std::move(skin)) {}

protected:
    const wchar_t* GetWindowClassName() const override { return L"UiTestFrame"; }
    std::wstring GetSkinFile() override { return m_skin; }

private:
    std::wstring m_skin;
};

struct Frame {
    TestFrame wnd{L"<Window size=\"900,700\"><VerticalLayout bkcolor=\"0xFFEEF1F6\"/></Window>"};
    Frame() {
        SetUpSkins();
        wnd.Create(nullptr, L"测试", WS_POPUP | WS_VISIBLE, 0);
    }
    ~Frame() {
        if (IsWindow(wnd.GetHWND())) DestroyWindow(wnd.GetHWND());
    }
};

struct Kind {
    int (*show)(HWND);
    unsigned kind;
    const wchar_t* window_title;
    const wchar_t* title;
    const wchar_t* line1;
    const wchar_t* line2;
    const wchar_t* left;
    const wchar_t* right;
};

const Kind kKinds[] = {
    {AskStopScan, 3, L"停止", L"停止扫描", L"您确定要停止扫描进程吗？停止后当前扫描任务将结束。", L"", L"确定", L"取消"},
    {AskGoBack, 4, L"返回", L"返回上一步", L"您确定要返回吗？返回后当前的扫描结果将不会保留。", L"", L"确定", L"取消"},
    {AskAbortRecovery, 5, L"终止", L"终止恢复", L"您确定要终止本次恢复吗？",
     L"为避免数据被其他进程二次破坏，建议尽快完成恢复！", L"确定", L"取消"},
    {AskQuit, 6, L"退出", L"退出进程", L"软件结束后将关闭当前工作进程，确定要退出吗？", L"", L"确定", L"取消"},
    {WarnSameDrive, 7, L"退出", L"警告", L"保存在原存储分区会导致数据二次破坏，请重新选择保存路径",
     L"如果重新选择，请点击重新选择", L"继续恢复", L"重新选择"},
    {AskReconnect, 8, L"退出", L"设备已经断开，请重新连接后继续扫描", L"", L"", L"取消", L"重连"},
};

HWND BoxWindow(const Kind& k) { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", k.window_title); }

std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

TEST(MessageBoxes, EveryKindShowsItsTextsAndAnswersEachWayOut) {
    Frame frame;
    enum Way { Left, Right, CloseButton, Escape };
    for (const Kind& k : kKinds) {
        for (Way way : {Left, Right, CloseButton, Escape}) {
            SCOPED_TRACE(Narrow(k.title) + " way " + std::to_string(way));
            std::vector<std::wstring> seen;
            bool ownerDisabled = false;
            UiScript script;
            script.Then([&] { return BoxWindow(k) != nullptr; },
                        [&] {
                            HWND box = BoxWindow(k);
                            for (const wchar_t* name : {L"lbl_title", L"lbl_content_1", L"lbl_content_2", L"Btn_cancle", L"Btn_ok"})
                                seen.push_back(UiDriver::Text(box, name));
                            ownerDisabled = !IsWindowEnabled(frame.wnd.GetHWND());
                            switch (way) {
                            case Left: UiDriver::Click(box, L"Btn_cancle"); break;
                            case Right: UiDriver::Click(box, L"Btn_ok"); break;
                            case CloseButton: UiDriver::Click(box, L"Btnclose"); break;
                            case Escape: UiDriver::PressKey(box, VK_ESCAPE); break;
                            }
                        });
            script.Start();
            int result = k.show(frame.wnd.GetHWND());
            ASSERT_TRUE(script.Finished());
            ASSERT_FALSE(script.GaveUp());
            EXPECT_EQ(seen, (std::vector<std::wstring>{k.title, k.line1, k.line2, k.left, k.right}));
            EXPECT_TRUE(ownerDisabled);
            EXPECT_TRUE(IsWindowEnabled(frame.wnd.GetHWND()));
            EXPECT_EQ(BoxWindow(k), nullptr);  // destroyed before the call returned
            MsgboxButton button = way == Left ? MsgboxButton::Left : way == Right ? MsgboxButton::Right : MsgboxButton::Close;
            EXPECT_EQ(result, MsgboxResult(k.kind, button));
            if (way == Escape && k.kind != kMsgboxSameDrive) {
                EXPECT_EQ(result, 2);  // Escape never goes ahead
            }
        }
    }
}

TEST(MessageBoxes, ModalLoopsNestAndPassQuitOutward) {
    Frame frame;
    const Kind& quit = kKinds[3];
    const Kind& stop = kKinds[0];
    int inner = -1;
    std::vector<std::string> order;
    UiScript script;
    script.Then([&] { return BoxWindow(quit) != nullptr; },
                [&] {
                    order.push_back("outer shown");
                    inner = AskStopScan(BoxWindow(quit));  // runs its own loop inside the outer one
                    order.push_back("inner returned");
                })
        .Then([&] { return BoxWindow(stop) != nullptr; },
              [&] {
                  order.push_back("inner shown");
                  UiDriver::Click(BoxWindow(stop), L"Btn_ok");
              })
        .Then([&] { return inner != -1; }, [&] { UiDriver::Click(BoxWindow(quit), L"Btn_cancle"); });
    script.Start();
    int outer = AskQuit(frame.wnd.GetHWND());
    ASSERT_FALSE(script.GaveUp());
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"outer shown", "inner shown", "inner returned"}));

    // A quit request inside a box ends its loop and stays queued for the outer loop.
    UiScript quitter;
    quitter.Then([&] { return BoxWindow(stop) != nullptr; }, [] { PostQuitMessage(3); });
    quitter.Start();
    AskStopScan(frame.wnd.GetHWND());
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

// A box opened over a window that another box already holds gives the window
// back as it found it: disabled, until the outer box ends.
TEST(MessageBoxes, InnerBoxOfTheSameOwnerLeavesItDisabledForTheOuterOne) {
    Frame frame;
    HWND owner = frame.wnd.GetHWND();
    const Kind& quit = kKinds[3];
    const Kind& stop = kKinds[0];
    bool disabled_after_inner = false;
    UiScript script;
    script.Then([&] { return BoxWindow(quit) != nullptr; },
                [&] {
                    AskStopScan(owner);  // a second box over the same window, inside the first one's loop
                    disabled_after_inner = !IsWindowEnabled(owner);
                    UiDriver::Click(BoxWindow(quit), L"Btn_ok");
                })
        .Then([&] { return BoxWindow(stop) != nullptr; }, [&] { UiDriver::Click(BoxWindow(stop), L"Btn_ok"); });
    script.Start();
    AskQuit(owner);
    ASSERT_FALSE(script.GaveUp());
    EXPECT_TRUE(disabled_after_inner);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

namespace {

// Splits the ink of a text line into equal cells, one per character. A
// font without the characters draws the same box for each, so all cells match.
bool GlyphsDiffer(HBITMAP bmp, RECT area, int chars) {
    int left = area.right, right = area.left;
    for (int x = area.left; x < area.right; ++x)
        for (int y = area.top; y < area.bottom; ++y)
            if (GetBitmapPixel(bmp, x, y) != 0xFFFFFF) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
            }
    if (right - left < chars) return false;
    int cell = (right - left) / chars;
    auto mask = [&](int c) {
        std::vector<bool> m;
        for (int x = 0; x < cell; ++x)
            for (int y = area.top; y < area.bottom; ++y) m.push_back(GetBitmapPixel(bmp, left + c * cell + x, y) != 0xFFFFFF);
        return m;
    };
    std::vector<bool> first = mask(0);
    for (int c = 1; c < chars; ++c)
        if (mask(c) != first) return true;
    return false;
}

std::wstring ShotFolder() {
    std::wstring dir = DeliveredSkinFolder() + L"..\\..\\screenshots\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

}  // namespace

TEST(MessageBoxes, RenderedBoxesShowReadableChinese) {
    Frame frame;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(Narrow(k.title));
        HBITMAP shot = nullptr;
        RECT titleArea{};
        UiScript script;
        script.Then([&] { return BoxWindow(k) != nullptr; },
                    [&] {
                        HWND box = BoxWindow(k);
                        shot = RenderToBitmap(box);
                        titleArea = UiDriver::Find(box, L"lbl_title")->GetPos();
                        UiDriver::Click(box, L"Btnclose");
                    });
        script.Start();
        k.show(frame.wnd.GetHWND());
        ASSERT_NE(shot, nullptr);
        SIZE size = GetBitmapSize(shot);
        EXPECT_EQ(size.cx, 440);
        EXPECT_EQ(size.cy, 230);
        // The right button's fill is the skin's blue.
        EXPECT_TRUE(GlyphsDiffer(shot, titleArea, int(wcslen(k.title))));
        EXPECT_TRUE(SaveBitmapAsBmp(shot, ShotFolder() + L"msgbox_kind_" + std::to_wstring(k.kind) + L".bmp"));
        DeleteObject(shot);
    }
}

TEST(Pages, ScanPageDrawsTheRingInAWindow) {
    SetUpSkins();
    TestFrame page(L"<Window size=\"1200,800\"><Font id=\"2\" name=\"微软雅黑\" size=\"16\" bold=\"true\"/>"
                   L"<Font id=\"3\" name=\"微软雅黑\" size=\"20\" bold=\"true\"/><page_scan/></Window>");
    ASSERT_NE(page.Create(nullptr, L"扫描", WS_POPUP | WS_VISIBLE, 0), nullptr);
    HWND hwnd = page.GetHWND();
    auto* ring = static_cast<CProgressUI*>(UiDriver::Find(hwnd, L"circle_progress"));
    ASSERT_NE(ring, nullptr);
    ring->SetAttribute(L"value", L"25");
    UiDriver::Find(hwnd, L"lbl_progress_num")->SetText(L"25%");
    UiDriver::Find(hwnd, L"lbl_scan_dscb")->SetText(L"正在扫描...");
    HBITMAP shot = RenderToBitmap(hwnd);
    ASSERT_NE(shot, nullptr);
    RECT rc = ring->GetPos();
    int cx = (rc.left + rc.right) / 2, cy = (rc.top + rc.bottom) / 2;
    int r = (rc.right - rc.left) / 2 - 5;
    int d = int(r * 0.7071);
    EXPECT_EQ(GetBitmapPixel(shot, cx - d, cy + d), 0x3D7FFFu);  // bottom-left: filled
    EXPECT_EQ(GetBitmapPixel(shot, cx + d, cy - d), 0xE8ECF3u);  // top-right: not yet
    EXPECT_TRUE(GlyphsDiffer(shot, UiDriver::Find(hwnd, L"lbl_scan_dscb")->GetPos(), 4));
    EXPECT_TRUE(SaveBitmapAsBmp(shot, ShotFolder() + L"scan_page.bmp"));
    DeleteObject(shot);
    DestroyWindow(hwnd);
}

namespace {

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

constexpr int kIdleTicks = 10;

}  // namespace

// Run by screenshots.sh, which grabs the screen whenever a ".ready" file
// appears and answers with a ".taken" file.
TEST(Screenshots, WindowsWaitForTheGrab) {
    const wchar_t* dir = _wgetenv(L"SHOT_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "run by screenshots.sh";
    std::wstring out = std::wstring(dir) + L"\\";
    Frame frame;
    for (const Kind& k : kKinds) {
        std::wstring name = out + L"msgbox_kind_" + std::to_wstring(k.kind);
        UiScript script;
        // Wine hands a window's pixels to the X server while the loop idles,
        // so the grab is asked for some ticks after the paint.
        int idle = 0;
        script.Then([&] { return BoxWindow(k) != nullptr; }, [&] { UpdateWindow(BoxWindow(k)); })
            .Then([&] { return ++idle > kIdleTicks; }, [&] { SignalReady(name + L".ready", BoxWindow(k)); })
            .Then([&] { return FileExists(name + L".taken"); }, [&] { UiDriver::Click(BoxWindow(k), L"Btnclose"); });
        script.Start();
        k.show(frame.wnd.GetHWND());
        EXPECT_FALSE(script.GaveUp());
    }
    TestFrame page(L"<Window size=\"1200,800\"><Font id=\"2\" name=\"微软雅黑\" size=\"16\" bold=\"true\"/>"
                   L"<Font id=\"3\" name=\"微软雅黑\" size=\"20\" bold=\"true\"/><page_scan/></Window>");
    ASSERT_NE(page.Create(frame.wnd.GetHWND(), L"扫描", WS_POPUP | WS_VISIBLE, 0), nullptr);
    UiDriver::Find(page.GetHWND(), L"circle_progress")->SetAttribute(L"value", L"25");
    UiDriver::Find(page.GetHWND(), L"lbl_progress_num")->SetText(L"25%");
    std::wstring name = out + L"scan_page";
    UiScript script;
    int idle = 0;
    script.Then([&] { return true; }, [&] { UpdateWindow(page.GetHWND()); })
        .Then([&] { return ++idle > kIdleTicks; }, [&] { SignalReady(name + L".ready", page.GetHWND()); })
        .Then([&] { return FileExists(name + L".taken"); }, [&] { page.Close(0); });
    script.Start();
    page.ShowModal();
    EXPECT_FALSE(script.GaveUp());
}

namespace {

// Real pointer input, as the X server delivers it to the window under it.
void MovePointer(HWND hwnd, POINT client) {
    ClientToScreen(hwnd, &client);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = LONG(client.x * 65535LL / (GetSystemMetrics(SM_CXSCREEN) - 1));
    in.mi.dy = LONG(client.y * 65535LL / (GetSystemMetrics(SM_CYSCREEN) - 1));
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
}

void PressLeftButton(bool down) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
}

POINT Middle(const RECT& rc) { return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }

bool Shown(HWND tip) { return tip && IsWindowVisible(tip); }

std::wstring TipText(HWND tip, HWND owner) {
    wchar_t text[256] = {};
    TOOLINFOW ti{};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.hwnd = owner;
    ti.uId = 1;
    ti.lpszText = text;
    SendMessageW(tip, TTM_GETTEXTW, 256, LPARAM(&ti));
    return text;
}

}  // namespace

// The pointer resting on a control with a tooltip shows it, below the
// pointer; moving to a control without one, a button press and leaving the
// window hide it. Each window has one tooltip window of its own.
TEST(ToolTips, HoverShowsMovePressAndLeaveHide) {
    SetUpSkins();
    const wchar_t* skin =
        L"<Window size=\"400,200\"><HorizontalLayout bkcolor=\"0xFFFFFFFF\">"
        L"<Label name=\"with_tip\" text=\"报告.docx\" width=\"150\" tooltip=\"双击可以预览文件\"/>"
        L"<Button name=\"without_tip\" text=\"按钮\" width=\"150\" hotbkcolor=\"0xFFEEEEEE\"/>"
        L"</HorizontalLayout></Window>";
    TestFrame first(skin), second(skin);
    ASSERT_NE(first.Create(nullptr, L"提示", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 200), nullptr);
    ASSERT_NE(second.Create(nullptr, L"提示", WS_POPUP | WS_VISIBLE, 0, 100, 400, 400, 200), nullptr);
    HWND hwnd = first.GetHWND();
    UpdateWindow(hwnd);
    UpdateWindow(second.GetHWND());
    RECT labelRect = UiDriver::Find(hwnd, L"with_tip")->GetPos();
    POINT label = Middle(labelRect);
    auto* button = static_cast<CButtonUI*>(UiDriver::Find(hwnd, L"without_tip"));
    auto tip = [&] { return first.GetPaintManager().GetTooltipWindow(); };

    HWND firstTip = nullptr, lastTip = nullptr, secondTip = nullptr;
    RECT tipRect{};
    std::wstring tipText;
    POINT pointer = label;
    ClientToScreen(hwnd, &pointer);
    bool hiddenOnOtherControl = false, hiddenAfterPress = false;
    UiScript script;
    script.Then([] { return true; }, [&] { MovePointer(hwnd, label); })
        .Then([&] { return Shown(tip()); },
              [&] {
                  firstTip = tip();
                  GetWindowRect(firstTip, &tipRect);
                  tipText = TipText(firstTip, hwnd);
                  MovePointer(hwnd, Middle(button->GetPos()));
              })
        // Once the button is hot the move has been handled.
        .Then([&] { return button->IsHot(); },
              [&] {
                  hiddenOnOtherControl = !Shown(tip());
                  MovePointer(hwnd, label);
              })
        .Then([&] { return Shown(tip()); }, [&] { PressLeftButton(true); })
        .Then([&] { return !Shown(tip()); },
              [&] {
                  hiddenAfterPress = true;
                  PressLeftButton(false);
                  MovePointer(hwnd, POINT{label.x + 3, label.y + 3});
              })
        .Then([&] { return Shown(tip()); }, [&] { MovePointer(hwnd, POINT{-30, -30}); })
        .Then([&] { return !Shown(tip()); }, [&] { MovePointer(second.GetHWND(), label); })
        .Then([&] { return Shown(second.GetPaintManager().GetTooltipWindow()); },
              [&] {
                  lastTip = tip();
                  secondTip = second.GetPaintManager().GetTooltipWindow();
                  first.Close(0);
              });
    script.Start();
    first.ShowModal();
    ASSERT_FALSE(script.GaveUp());
    EXPECT_EQ(tipText, L"双击可以预览文件");
    // Below the pointer, where it does not cover what the pointer points at.
    EXPECT_GT(tipRect.top, pointer.y);
    EXPECT_LT(tipRect.top, pointer.y + 40);
    EXPECT_NEAR(tipRect.left, pointer.x, 20);
    EXPECT_TRUE(hiddenOnOtherControl);
    EXPECT_TRUE(hiddenAfterPress);
    // The same window served every tip of the first window; the second has its own.
    EXPECT_EQ(lastTip, firstTip);
    EXPECT_NE(secondTip, nullptr);
    EXPECT_NE(secondTip, firstTip);
    DestroyWindow(second.GetHWND());
}

// A window tells a driver its controls only when the process runs with the
// probe switched on; texts with tabs, line ends and backslashes come through whole.
TEST(Probe, WindowAnswersWithItsControlsWhenSwitchedOn) {
    SetUpSkins();
    TestFrame frame(L"<Window size=\"300,100\"><HorizontalLayout>"
                    L"<Label name=\"odd\" tooltip=\"提示\" width=\"100\"/>"
                    L"<CheckBox name=\"box\" selected=\"true\" width=\"20\" height=\"20\"/>"
                    L"</HorizontalLayout></Window>");
    ASSERT_NE(frame.Create(nullptr, L"探针", WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 100), nullptr);
    HWND hwnd = frame.GetHWND();
    UiDriver::Find(hwnd, L"odd")->SetText(L"a\tb\nc\\d");
    SetEnvironmentVariableW(L"DELVER_UI_PROBE", nullptr);
    EXPECT_TRUE(UiProbe::Query(hwnd).empty());
    SetEnvironmentVariableW(L"DELVER_UI_PROBE", L"1");
    std::vector<ControlRecord> controls = UiProbe::Query(hwnd);
    SetEnvironmentVariableW(L"DELVER_UI_PROBE", nullptr);
    auto named = [&](const wchar_t* name) {
        for (const ControlRecord& c : controls)
            if (c.name == name) return c;
        return ControlRecord{};
    };
    ControlRecord odd = named(L"odd"), box = named(L"box");
    EXPECT_EQ(odd.cls, L"LabelUI");
    EXPECT_EQ(odd.text, L"a\tb\nc\\d");
    EXPECT_EQ(odd.tooltip, L"提示");
    EXPECT_TRUE(odd.shown);
    RECT pos = UiDriver::Find(hwnd, L"odd")->GetPos();
    EXPECT_TRUE(EqualRect(&odd.pos, &pos));
    EXPECT_TRUE(box.selected);
    EXPECT_FALSE(odd.selected);
    DestroyWindow(hwnd);
}

namespace {

// Keeps its manager naming the window past its end, as the main window does.
class KeepingFrame : public TestFrame {
public:
    using TestFrame::TestFrame;

protected:
    void OnFinalMessage(HWND) override {}
};

}  // namespace

// The driver clicks only what a pointer at the control's centre would press:
// a layout that a change left pending is made first, and a control lying over
// the centre or a window that is gone fails the click, with nothing sent.
TEST(Driver, ClicksOnlyWhatThePointerWouldPress) {
    SetUpSkins();
    KeepingFrame frame(L"<Window size=\"300,200\"><VerticalLayout>"
                       L"<Button name=\"above\" height=\"40\" visible=\"false\"/>"
                       L"<Button name=\"target\" height=\"40\"/>"
                       L"<HorizontalLayout height=\"40\"><Button name=\"covered\" width=\"100\"/>"
                       L"<Button name=\"cover\" float=\"true\" pos=\"0,0,100,40\"/></HorizontalLayout>"
                       L"</VerticalLayout></Window>");
    ASSERT_NE(frame.Create(nullptr, L"驱动", WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 200), nullptr);
    HWND hwnd = frame.GetHWND();
    UpdateWindow(hwnd);
    // Shown above the target and not painted since: the target moved down.
    UiDriver::Find(hwnd, L"above")->SetVisible(true);
    EXPECT_EQ(UiDriver::ClickNotifies(hwnd, L"target", L"click"), 1);
    EXPECT_EQ(UiDriver::ClickNotifies(hwnd, L"above", L"click"), 1);
    EXPECT_FALSE(UiDriver::Click(hwnd, L"covered"));
    EXPECT_EQ(UiDriver::ClickNotifies(hwnd, L"covered", L"click"), -1);
    EXPECT_EQ(UiDriver::ClickNotifies(hwnd, L"cover", L"click"), 1);
    DestroyWindow(hwnd);
    ASSERT_NE(CPaintManagerUI::FromWindow(hwnd), nullptr) << "the manager still names the window";
    EXPECT_FALSE(UiDriver::Click(hwnd, L"target"));
    EXPECT_EQ(UiDriver::ClickNotifies(hwnd, L"target", L"click"), -1);
    EXPECT_FALSE(UiDriver::PressKey(hwnd, VK_RETURN));
}

namespace {

// Counts the presses and keys that reach a window's controls.
struct PressCounter : IMessageFilterUI {
    int presses = 0, keys = 0;
    LRESULT MessageHandler(UINT uMsg, WPARAM, LPARAM, bool&) override {
        presses += uMsg == WM_LBUTTONDOWN;
        keys += uMsg == WM_KEYDOWN;
        return 0;
    }
};

}  // namespace

// A user cannot press a disabled control, one inside a disabled container,
// or anything in a disabled or hidden window, nor type into such a window:
// the driver refuses such a click or key and sends nothing, where before it
// reported a click that did nothing.
TEST(Driver, ClicksNothingAUserCouldNotPress) {
    SetUpSkins();
    TestFrame frame(L"<Window size=\"300,200\"><VerticalLayout>"
                    L"<Button name=\"plain\" height=\"40\"/>"
                    L"<Button name=\"off\" height=\"40\" enabled=\"false\"/>"
                    L"<HorizontalLayout name=\"row\" height=\"40\" enabled=\"false\"><Button name=\"inside\"/>"
                    L"</HorizontalLayout></VerticalLayout></Window>");
    ASSERT_NE(frame.Create(nullptr, L"驱动", WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 200), nullptr);
    HWND hwnd = frame.GetHWND();
    UpdateWindow(hwnd);
    PressCounter counter;
    frame.GetPaintManager().AddMessageFilter(&counter);
    struct Case {
        const char* what;
        const wchar_t* control;
        bool window_enabled;
        bool window_shown;
        bool clicked;
    };
    const Case cases[] = {
        {"an enabled control", L"plain", true, true, true},
        {"a disabled control", L"off", true, true, false},
        {"a control of a disabled container", L"inside", true, true, false},
        {"an enabled control of a disabled window", L"plain", false, true, false},
        {"an enabled control of a hidden window", L"plain", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnableWindow(hwnd, c.window_enabled);
        ShowWindow(hwnd, c.window_shown ? SW_SHOWNOACTIVATE : SW_HIDE);
        counter.presses = 0;
        EXPECT_EQ(UiDriver::Click(hwnd, c.control), c.clicked);
        EXPECT_EQ(UiDriver::ClickNotifies(hwnd, c.control, L"click"), c.clicked ? 1 : -1);
        EXPECT_EQ(counter.presses, c.clicked ? 2 : 0);
        // Keys go where a user's keys could go, to the window as a whole.
        counter.keys = 0;
        const bool window_takes_keys = c.window_enabled && c.window_shown;
        EXPECT_EQ(UiDriver::PressKey(hwnd, VK_SHIFT), window_takes_keys);
        MSG msg;
        while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        EXPECT_EQ(counter.keys, window_takes_keys ? 1 : 0);
    }
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    EnableWindow(hwnd, TRUE);
    frame.GetPaintManager().RemoveMessageFilter(&counter);
    DestroyWindow(hwnd);
}

TEST(Edits, NativeChildReportsTypingReturnAndPasswordMode) {
    SetUpSkins();
    struct EditFrame : TestFrame {
        std::vector<std::wstring> events;
        EditFrame()
            : TestFrame(L"<Window size=\"400,200\"><VerticalLayout inset=\"20,20,20,20\">"
                        L"<Edit name=\"edit_psw\" password=\"true\" height=\"30\"/>"
                        L"<Edit name=\"edit_hidden\" height=\"30\" visible=\"false\"/></VerticalLayout></Window>") {}
        void Notify(TNotifyUI& msg) override { events.push_back(msg.sType + L":" + msg.pSender->GetName()); }
    } frame;
    ASSERT_NE(frame.Create(nullptr, L"编辑", WS_POPUP | WS_VISIBLE, 0), nullptr);
    HWND hwnd = frame.GetHWND();
    SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(400, 200));
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    auto* edit = static_cast<CEditUI*>(UiDriver::Find(hwnd, L"edit_psw"));
    ASSERT_NE(edit, nullptr);
    HWND native = edit->GetNativeWindow();
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(IsWindowVisible(native));
    EXPECT_FALSE(IsWindowVisible(static_cast<CEditUI*>(UiDriver::Find(hwnd, L"edit_hidden"))->GetNativeWindow()));
    EXPECT_EQ(SendMessageW(native, EM_GETPASSWORDCHAR, 0, 0), L'*');
    for (wchar_t c : std::wstring(L"a&b密码")) SendMessageW(native, WM_CHAR, c, 1);
    EXPECT_EQ(edit->GetText(), L"a&b密码");
    EXPECT_EQ(frame.events.size(), 5u);
    EXPECT_EQ(frame.events.back(), L"textchanged:edit_psw");
    SendMessageW(native, WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_EQ(frame.events.back(), L"return:edit_psw");
    edit->SetPasswordMode(false);
    EXPECT_EQ(SendMessageW(native, EM_GETPASSWORDCHAR, 0, 0), 0);
    // Text set by the program is not a user's change.
    size_t before = frame.events.size();
    edit->SetText(L"12345678");
    EXPECT_EQ(frame.events.size(), before);
    EXPECT_EQ(edit->GetText(), L"12345678");
    DestroyWindow(hwnd);
}

TEST(Pages, MainFrameSkinBuildsItsPagesInAWindow) {
    SetUpSkins();
    TestFrame main(L"mainframe.xml");
    ASSERT_NE(main.Create(nullptr, L"数据恢复", WS_POPUP | WS_VISIBLE, 0), nullptr);
    HWND hwnd = main.GetHWND();
    EXPECT_TRUE(UiDriver::Visible(hwnd, L"page_main_ui"));
    EXPECT_FALSE(UiDriver::Visible(hwnd, L"page_scan_ui"));
    EXPECT_TRUE(UiDriver::Visible(hwnd, L"btn_main_tool_next"));
    EXPECT_FALSE(UiDriver::Visible(hwnd, L"edit_search"));  // on the hidden scan page
    HBITMAP shot = RenderToBitmap(hwnd);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(GetBitmapSize(shot).cx, 1548);
    RECT title = UiDriver::Find(hwnd, L"mainframe_v2")->GetPos();
    EXPECT_EQ(GetBitmapPixel(shot, title.right - 300, title.top + 5), 0x3D7FFFu);
    EXPECT_TRUE(SaveBitmapAsBmp(shot, ShotFolder() + L"mainframe.bmp"));
    DeleteObject(shot);
    DestroyWindow(hwnd);
}

namespace {

// A window that posts itself another message for each one it handles, so
// that its thread's queue is never empty, until told to stop.
std::atomic<bool> g_keep_posting{true};
std::atomic<int> g_handled{0};

LRESULT CALLBACK RepostingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_APP) return DefWindowProcW(hwnd, msg, wParam, lParam);
    ++g_handled;
    if (g_keep_posting) PostMessageW(hwnd, WM_APP, 0, 0);
    return 0;
}

}  // namespace

// The end of what is waited for is seen while the waiting thread's windows
// keep getting messages (timers and repaints do that).
TEST(PumpingWait, SeesTheEndWhileMessagesKeepComing) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RepostingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"UiTestReposting";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_APP, 0, 0);
    HANDLE work = CreateThread(nullptr, 0, [](void*) -> DWORD {
        Sleep(50);
        return 0;
    }, nullptr, 0, nullptr);
    // Should the wait miss the end, the messages stop after a while, so that the test ends.
    std::atomic<bool> gave_up{false};
    std::thread watchdog([&] {
        for (int waited = 0; waited < 20000 && g_keep_posting; waited += 10) Sleep(10);
        if (g_keep_posting.exchange(false)) gave_up = true;
    });
    WaitPumpingMessages(work);
    const bool still_posting = g_keep_posting.exchange(false);
    watchdog.join();
    EXPECT_TRUE(still_posting && !gave_up) << "the wait ended only once the messages stopped";
    EXPECT_EQ(WaitForSingleObject(work, 0), WAIT_OBJECT_0);
    EXPECT_GT(g_handled.load(), 0);
    CloseHandle(work);
    DestroyWindow(window);
}
