// Shared vocabulary of the UI layer: notifications, input events, the
// interfaces a window implements, and the parsers of attribute values.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace ui {

class CControlUI;
class CPaintManagerUI;

struct TNotifyUI {
    std::wstring sType;
    std::wstring sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

enum EventType {
    UIEVENT_MOUSEMOVE = 1,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_DBLCLICK,
    UIEVENT_SCROLLWHEEL,
    UIEVENT_KEYDOWN,
    UIEVENT_SETFOCUS,
    UIEVENT_KILLFOCUS,
};

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{};
    wchar_t chKey = 0;
    WORD wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(const wchar_t* pstrClass) = 0;
};

class IQueryControlText {
public:
    virtual ~IQueryControlText() = default;
    virtual std::wstring QueryControlText(const wchar_t* lpstrId, const wchar_t* lpstrType) = 0;
};

// Text style flags of labels; every text is drawn without '&' processing so
// that file names such as "a&b" show as they are.
constexpr UINT kDefaultTextStyle = DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;

// "0xFF3D7FFF", "FFF9F9F9", "#FF112233": ARGB; six digits get full alpha.
bool ParseColor(const std::wstring& value, DWORD& argb);
// "l,t,r,b" with negative values allowed; missing numbers stay 0.
RECT ParseRect(const std::wstring& value);
// "cx,cy".
SIZE ParseSize(const std::wstring& value);
bool ParseBool(const std::wstring& value);
int ParseInt(const std::wstring& value);

// An image attribute: either a plain path (taken literally, so paths with
// quotes or '=' work) or a descriptor "file='..' source='l,t,r,b' ...".
// fit='true' keeps the picture's aspect: it is drawn as large as fits inside
// its destination, centred, and never enlarged.
struct ImageDescriptor {
    std::wstring file;
    RECT source{};
    bool has_source = false;
    RECT dest{};
    bool has_dest = false;
    RECT corner{};
    BYTE fade = 255;
    bool fit = false;
};
ImageDescriptor ParseImageDescriptor(const std::wstring& value);

// A value that itself holds attributes: name="v" name2='v2' ...
std::vector<std::pair<std::wstring, std::wstring>> ParseAttributeList(const std::wstring& list);

}  // namespace ui
