// Test driver: finds controls of a live window by name, clicks them at their
// centre through real mouse messages, reads text and state, and runs scripted
// steps from a thread timer so they also run inside nested modal loops.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui_manager.h"

namespace ui {

// A control as Dump describes it.
struct ControlRecord {
    std::wstring cls, name, text, tooltip;
    UINT_PTR tag = 0;
    bool shown = false, enabled = false, selected = false;
    RECT pos{};
};

class UiDriver {
public:
    static CControlUI* Find(HWND hWnd, const std::wstring& name, std::optional<UINT_PTR> tag = std::nullopt);
    // Sends button down and up at the control's centre, as the pointer would:
    // false, with nothing sent, when the window is gone, hidden or disabled, the
    // control is missing, hidden or disabled (or inside a disabled
    // container), or another control is under its centre (the one the press
    // would reach). The tree is laid out first.
    static bool Click(HWND hWnd, const std::wstring& name, std::optional<UINT_PTR> tag = std::nullopt);
    static bool Click(HWND hWnd, CControlUI* control);
    // Clicks as Click does and counts the notifications of the type that the
    // control, or a container of it that took the input it does not use,
    // sent while the click was delivered; -1 when it could not click. A
    // click that must do something shows it by its notification.
    static int ClickNotifies(HWND hWnd, const std::wstring& name, const std::wstring& type,
                             std::optional<UINT_PTR> tag = std::nullopt);
    static int ClickNotifies(HWND hWnd, CControlUI* control, const std::wstring& type);
    // Posts the key to the window; false, with nothing posted, when the
    // window is gone, hidden or disabled, as a user's key could not reach it.
    static bool PressKey(HWND hWnd, UINT vk);
    static std::wstring Text(HWND hWnd, const std::wstring& name);
    static bool Visible(HWND hWnd, const std::wstring& name);
    static bool Enabled(HWND hWnd, const std::wstring& name);
    static std::wstring Attr(HWND hWnd, const std::wstring& name, const std::wstring& attr);
    // One line per control, fields separated by tabs (tabs, line ends and
    // backslashes in texts escaped): class, name, text, tooltip, tag, shown,
    // enabled, selected, and the position in client coordinates.
    static std::wstring Dump(HWND hWnd);
    static std::vector<ControlRecord> ParseDump(const std::wstring& dump);
    // A top-level window of this thread with the class and (when given) title.
    static HWND FindThreadWindow(const std::wstring& cls, const std::wstring& title = L"");
};

// Lets a test driver in another process see the controls of this process's
// windows, which have no native children to enumerate: with DELVER_UI_PROBE=1
// in the environment, a window answers a WM_COPYDATA request by sending its
// Dump back to the requesting window. The driver then clicks and types
// through real input, as a user does.
class UiProbe {
public:
    static bool Enabled();
    // Called by a paint manager for WM_COPYDATA; true when it was a request.
    static bool Answer(HWND hWnd, WPARAM wParam, LPARAM lParam);
    // The controls of a window of another process; empty when it does not answer.
    static std::vector<ControlRecord> Query(HWND target, UINT timeout_ms = 5000);
};

// Steps run in order from a thread timer: each waits until its condition
// holds, then acts. When a step waits longer than max_ticks the script gives
// up and destroys this thread's windows, so a failing test ends instead of hanging.
class UiScript {
public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;
    explicit UiScript(UINT interval_ms = 20, int max_ticks = 1500);
    ~UiScript();
    UiScript& Then(Condition when, Action act);
    void Start();
    bool Finished() const { return m_next >= m_steps.size(); }
    bool GaveUp() const { return m_gaveUp; }

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD);
    void Tick();
    struct Step {
        Condition when;
        Action act;
    };
    std::vector<Step> m_steps;
    size_t m_next = 0;
    int m_ticks = 0, m_maxTicks;
    UINT m_interval;
    UINT_PTR m_timer = 0;
    bool m_gaveUp = false, m_inTick = false;
};

}  // namespace ui
