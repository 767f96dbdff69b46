#include "ui/ui_driver.h"

#include <map>

namespace ui {

namespace {

CControlUI* CollectNamed(CControlUI* c, void* data) {
    auto* out = static_cast<std::vector<CControlUI*>*>(data);
    out->push_back(c);
    return nullptr;
}

std::vector<CControlUI*> AllControls(HWND hWnd) {
    std::vector<CControlUI*> out;
    CPaintManagerUI* pm = CPaintManagerUI::FromWindow(hWnd);
    if (pm && pm->GetRoot()) pm->GetRoot()->FindControl(CollectNamed, &out, UIFIND_ALL);
    return out;
}

std::map<UINT_PTR, UiScript*>& Scripts() {
    static std::map<UINT_PTR, UiScript*> scripts;
    return scripts;
}

}  // namespace

CControlUI* UiDriver::Find(HWND hWnd, const std::wstring& name, std::optional<UINT_PTR> tag) {
    CPaintManagerUI* pm = CPaintManagerUI::FromWindow(hWnd);
    if (!pm) return nullptr;
    if (!tag) return pm->FindControl(name);
    for (CControlUI* c : AllControls(hWnd))
        if (c->GetName() == name && c->GetTag() == *tag) return c;
    return nullptr;
}

bool UiDriver::Click(HWND hWnd, const std::wstring& name, std::optional<UINT_PTR> tag) {
    CControlUI* c = Find(hWnd, name, tag);
    if (!c || !c->IsVisible()) return false;
    RECT rc = c->GetPos();
    LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    SendMessageW(hWnd, WM_MOUSEMOVE, 0, at);
    SendMessageW(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(hWnd, WM_LBUTTONUP, 0, at);
    return true;
}

bool UiDriver::PressKey(HWND hWnd, UINT vk) {
    // Posted like a real key, so it passes the modal loop's filters.
    return PostMessageW(hWnd, WM_KEYDOWN, vk, 1) != FALSE;
}

std::wstring UiDriver::Text(HWND hWnd, const std::wstring& name) {
    CControlUI* c = Find(hWnd, name);
    return c ? c->GetText() : L"";
}

bool UiDriver::Visible(HWND hWnd, const std::wstring& name) {
    CControlUI* c = Find(hWnd, name);
    return c && c->IsVisible();
}

bool UiDriver::Enabled(HWND hWnd, const std::wstring& name) {
    CControlUI* c = Find(hWnd, name);
    return c && c->IsEnabled();
}

std::wstring UiDriver::Attr(HWND hWnd, const std::wstring& name, const std::wstring& attr) {
    CControlUI* c = Find(hWnd, name);
    return c ? c->GetAttribute(attr) : L"";
}

std::wstring UiDriver::Dump(HWND hWnd) {
    std::wstring out;
    for (CControlUI* c : AllControls(hWnd)) {
        RECT rc = c->GetPos();
        out += c->GetClass() + L" '" + c->GetName() + L"' \"" + c->GetText() + L"\" " +
               (c->IsVisible() ? L"shown " : L"hidden ") + std::to_wstring(rc.left) + L"," +
               std::to_wstring(rc.top) + L"," + std::to_wstring(rc.right) + L"," + std::to_wstring(rc.bottom) + L"\n";
    }
    return out;
}

HWND UiDriver::FindThreadWindow(const std::wstring& cls, const std::wstring& title) {
    struct Query {
        const std::wstring* cls;
        const std::wstring* title;
        HWND found;
    } q{&cls, &title, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), [](HWND h, LPARAM lp) -> BOOL {
        auto* q = reinterpret_cast<Query*>(lp);
        wchar_t buf[256];
        if (!GetClassNameW(h, buf, 256) || *q->cls != buf) return TRUE;
        if (!q->title->empty()) {
            GetWindowTextW(h, buf, 256);
            if (*q->title != buf) return TRUE;
        }
        if (!IsWindowVisible(h)) return TRUE;
        q->found = h;
        return FALSE;
    }, reinterpret_cast<LPARAM>(&q));
    return q.found;
}

UiScript::UiScript(UINT interval_ms, int max_ticks) : m_maxTicks(max_ticks), m_interval(interval_ms) {}

UiScript::~UiScript() {
    if (m_timer) {
        KillTimer(nullptr, m_timer);
        Scripts().erase(m_timer);
    }
}

UiScript& UiScript::Then(Condition when, Action act) {
    m_steps.push_back({std::move(when), std::move(act)});
    return *this;
}

void UiScript::Start() {
    m_timer = SetTimer(nullptr, 0, m_interval, &UiScript::OnTimer);
    Scripts()[m_timer] = this;
}

void CALLBACK UiScript::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    auto it = Scripts().find(id);
    if (it != Scripts().end()) it->second->Tick();
}

void UiScript::Tick() {
    if (m_inTick || Finished() || m_gaveUp) return;
    m_inTick = true;
    bool ready = m_steps[m_next].when();
    m_inTick = false;
    if (ready) {
        // Advance first: the action may open a modal box whose own loop
        // delivers the ticks of the following steps.
        Action act = m_steps[m_next++].act;
        m_ticks = 0;
        act();
    } else if (++m_ticks > m_maxTicks) {
        m_gaveUp = true;
        EnumThreadWindows(GetCurrentThreadId(), [](HWND h, LPARAM) -> BOOL {
            PostMessageW(h, WM_CLOSE, 0, 0);
            return TRUE;
        }, 0);
    }
}

}  // namespace ui
