#include "ui/ui_driver.h"

#include <cstdlib>
#include <cwchar>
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

namespace {

// The manager of a live window. A manager may still name a window destroyed
// under it (a window class that keeps its manager past the final message).
CPaintManagerUI* LiveManager(HWND hWnd) {
    return hWnd && IsWindow(hWnd) ? CPaintManagerUI::FromWindow(hWnd) : nullptr;
}

// Whether a user could give the window input at all: it is shown and enabled.
bool WindowTakesInput(HWND hWnd) { return IsWindowVisible(hWnd) && IsWindowEnabled(hWnd); }

// A user's click reaches only an enabled control of a window that takes
// input: a disabled container takes the input of everything inside it.
bool TakesInput(HWND hWnd, CControlUI* c) {
    if (!WindowTakesInput(hWnd)) return false;
    for (; c; c = c->GetParent())
        if (!c->IsEnabled()) return false;
    return true;
}

// Where a click on the control lands, when it lands on the control itself
// and a user could click it there.
std::optional<LPARAM> ClickPoint(CPaintManagerUI* pm, HWND hWnd, CControlUI* c) {
    if (!c || !c->IsVisible() || c->GetManager() != pm || !TakesInput(hWnd, c)) return std::nullopt;
    RECT rc = c->GetPos();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    if (rc.right <= rc.left || rc.bottom <= rc.top || pm->FindControl(pt) != c) return std::nullopt;
    return MAKELPARAM(pt.x, pt.y);
}

void SendClick(HWND hWnd, LPARAM at) {
    SendMessageW(hWnd, WM_MOUSEMOVE, 0, at);
    SendMessageW(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(hWnd, WM_LBUTTONUP, 0, at);
}

// Counts the notifications of a type sent by a control or by a container of
// it: input a control does not use goes up to its container (a row's cell,
// a tree node's label), which then notifies in its own name.
class NotifyCounter : public INotifyUI {
public:
    NotifyCounter(CControlUI* control, const std::wstring& type) : m_type(type) {
        for (CControlUI* c = control; c; c = c->GetParent()) m_senders.push_back(c);
    }
    void Notify(TNotifyUI& msg) override {
        if (msg.sType != m_type) return;
        for (CControlUI* c : m_senders)
            if (msg.pSender == c) ++m_count;
    }
    int Count() const { return m_count; }

private:
    std::vector<CControlUI*> m_senders;  // compared only: a handler may have removed them
    std::wstring m_type;
    int m_count = 0;
};

}  // namespace

bool UiDriver::Click(HWND hWnd, const std::wstring& name, std::optional<UINT_PTR> tag) {
    return Click(hWnd, Find(hWnd, name, tag));
}

bool UiDriver::Click(HWND hWnd, CControlUI* control) {
    CPaintManagerUI* pm = LiveManager(hWnd);
    if (!pm) return false;
    pm->LayoutIfNeeded();
    std::optional<LPARAM> at = ClickPoint(pm, hWnd, control);
    if (!at) return false;
    SendClick(hWnd, *at);
    return true;
}

int UiDriver::ClickNotifies(HWND hWnd, const std::wstring& name, const std::wstring& type,
                            std::optional<UINT_PTR> tag) {
    return ClickNotifies(hWnd, Find(hWnd, name, tag), type);
}

int UiDriver::ClickNotifies(HWND hWnd, CControlUI* control, const std::wstring& type) {
    CPaintManagerUI* pm = LiveManager(hWnd);
    if (!pm) return -1;
    pm->LayoutIfNeeded();
    std::optional<LPARAM> at = ClickPoint(pm, hWnd, control);
    if (!at) return -1;
    NotifyCounter counter(control, type);
    pm->AddNotifier(&counter);
    SendClick(hWnd, *at);
    // The click may have closed the window and ended its manager.
    if (CPaintManagerUI::Exists(pm)) pm->RemoveNotifier(&counter);
    return counter.Count();
}

bool UiDriver::PressKey(HWND hWnd, UINT vk) {
    // Posted like a real key, so it passes the modal loop's filters.
    return IsWindow(hWnd) && WindowTakesInput(hWnd) && PostMessageW(hWnd, WM_KEYDOWN, vk, 1) != FALSE;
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

namespace {

constexpr ULONG_PTR kProbeRequest = 0x50495544;  // "DUIP"
constexpr ULONG_PTR kProbeAnswer = 0x41495544;   // "DUIA"

std::wstring Escape(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'\\': out += L"\\\\"; break;
        case L'\t': out += L"\\t"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::wstring Unescape(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        wchar_t c = text[++i];
        out += c == L't' ? L'\t' : c == L'n' ? L'\n' : c == L'r' ? L'\r' : c;
    }
    return out;
}

std::vector<std::wstring> SplitFields(const std::wstring& line) {
    std::vector<std::wstring> fields(1);
    for (wchar_t c : line) {
        if (c == L'\t') fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

}  // namespace

std::wstring UiDriver::Dump(HWND hWnd) {
    std::wstring out;
    for (CControlUI* c : AllControls(hWnd)) {
        RECT rc = c->GetPos();
        out += Escape(c->GetClass()) + L"\t" + Escape(c->GetName()) + L"\t" + Escape(c->GetText()) + L"\t" +
               Escape(c->GetToolTip()) + L"\t" + std::to_wstring(c->GetTag()) + L"\t" +
               (c->IsVisible() ? L"1" : L"0") + L"\t" + (c->IsEnabled() ? L"1" : L"0") + L"\t" +
               (c->GetAttribute(L"selected") == L"true" ? L"1" : L"0") + L"\t" + std::to_wstring(rc.left) + L"," +
               std::to_wstring(rc.top) + L"," + std::to_wstring(rc.right) + L"," + std::to_wstring(rc.bottom) + L"\n";
    }
    return out;
}

std::vector<ControlRecord> UiDriver::ParseDump(const std::wstring& dump) {
    std::vector<ControlRecord> out;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find(L'\n', start);
        if (end == std::wstring::npos) end = dump.size();
        std::vector<std::wstring> f = SplitFields(dump.substr(start, end - start));
        start = end + 1;
        if (f.size() != 9) continue;
        ControlRecord r;
        r.cls = Unescape(f[0]);
        r.name = Unescape(f[1]);
        r.text = Unescape(f[2]);
        r.tooltip = Unescape(f[3]);
        r.tag = UINT_PTR(wcstoull(f[4].c_str(), nullptr, 10));
        r.shown = f[5] == L"1";
        r.enabled = f[6] == L"1";
        r.selected = f[7] == L"1";
        long v[4] = {};
        if (swscanf(f[8].c_str(), L"%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3]) != 4) continue;
        r.pos = RECT{v[0], v[1], v[2], v[3]};
        out.push_back(std::move(r));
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

bool UiProbe::Enabled() {
    wchar_t value[4] = {};
    return GetEnvironmentVariableW(L"DELVER_UI_PROBE", value, 4) == 1 && value[0] == L'1';
}

bool UiProbe::Answer(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    auto* request = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!Enabled() || !request || request->dwData != kProbeRequest) return false;
    HWND requester = reinterpret_cast<HWND>(wParam);
    if (!IsWindow(requester)) return true;
    // Positions are those of the last layout: paint what is pending first,
    // so the answer describes what is on the screen.
    UpdateWindow(hWnd);
    std::wstring dump = UiDriver::Dump(hWnd);
    COPYDATASTRUCT answer{kProbeAnswer, DWORD((dump.size() + 1) * sizeof(wchar_t)), dump.data()};
    SendMessageW(requester, WM_COPYDATA, reinterpret_cast<WPARAM>(hWnd), reinterpret_cast<LPARAM>(&answer));
    return true;
}

std::vector<ControlRecord> UiProbe::Query(HWND target, UINT timeout_ms) {
    static const wchar_t kClass[] = L"DelverUiProbeAnswer";
    static bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            if (m == WM_COPYDATA && cds && cds->dwData == kProbeAnswer && cds->lpData) {
                auto* out = reinterpret_cast<std::wstring*>(GetWindowLongPtrW(h, GWLP_USERDATA));
                if (out) out->assign(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t));
                if (out && !out->empty() && out->back() == L'\0') out->pop_back();
                return TRUE;
            }
            return DefWindowProcW(h, m, w, l);
        };
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        return RegisterClassW(&wc) != 0;
    }();
    if (!registered) return {};
    HWND receiver = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!receiver) return {};
    std::wstring dump;
    SetWindowLongPtrW(receiver, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dump));
    COPYDATASTRUCT request{kProbeRequest, 0, nullptr};
    DWORD_PTR result = 0;
    // The answer arrives as a message sent to the receiver while this call waits.
    SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(receiver), reinterpret_cast<LPARAM>(&request),
                        SMTO_NORMAL, timeout_ms, &result);
    DestroyWindow(receiver);
    return UiDriver::ParseDump(dump);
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
        // Destroyed, not asked to close: a window may answer a close with a
        // question that nobody would answer any more.
        std::vector<HWND> windows;
        EnumThreadWindows(GetCurrentThreadId(), [](HWND h, LPARAM out) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(out)->push_back(h);
            return TRUE;
        }, reinterpret_cast<LPARAM>(&windows));
        for (HWND h : windows)
            if (IsWindow(h)) DestroyWindow(h);
    }
}

}  // namespace ui
