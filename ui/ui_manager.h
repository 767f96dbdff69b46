// One paint manager per window: owns the control tree, keeps the name map in
// step with it, routes mouse and keyboard input to the windowless controls,
// paints them double-buffered and delivers notifications in order.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui_control.h"

namespace ui {

struct TFontInfo {
    HFONT hFont = nullptr;
    std::wstring sFontName;
    int iSize = 12;
    bool bBold = false, bUnderline = false, bItalic = false;
};

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    void Init(HWND hWnd);
    HWND GetPaintWindow() const { return m_hWndPaint; }

    static void SetInstance(HINSTANCE hInst);
    static HINSTANCE GetInstance();
    static void SetCurrentPath(const std::wstring& path);
    static void SetResourcePath(const std::wstring& path);
    static const std::wstring& GetResourcePath();
    // Relative names are taken from the skin folder; absolute ones are used as they are.
    static std::wstring ResolvePath(const std::wstring& name);
    // Offers a message to the pre-message filters of the window it is meant
    // for; modal loops call this before TranslateMessage/DispatchMessage.
    static bool TranslateMessage(const MSG* pMsg);
    // The manager painting a window, or nullptr.
    static CPaintManagerUI* FromWindow(HWND hWnd);
    // Whether a manager at this address exists (it may paint no window).
    static bool Exists(const CPaintManagerUI* pm);

    bool AttachDialog(CControlUI* pControl);
    CControlUI* GetRoot() const { return m_pRoot; }
    bool InitControls(CControlUI* pControl, CControlUI* pParent = nullptr);

    // Name map: the first registered control of a name wins; removal of a
    // subtree takes its names out and lets the next control of that name in.
    void RegisterName(CControlUI* pControl);
    void UnregisterName(CControlUI* pControl);
    void ReapObjects(CControlUI* pControl);
    void AddDelayedCleanup(CControlUI* pControl);
    void FlushDelayedCleanup();

    CControlUI* FindControl(const std::wstring& name) const;
    CControlUI* FindControl(POINT pt) const;
    CControlUI* FindSubControlByName(CControlUI* pParent, const std::wstring& name) const;
    std::vector<CControlUI*> FindSubControlsByClass(CControlUI* pParent, const std::wstring& cls) const;

    void AddNotifier(INotifyUI* p);
    void RemoveNotifier(INotifyUI* p);
    void AddPreMessageFilter(IMessageFilterUI* p);
    void RemovePreMessageFilter(IMessageFilterUI* p);
    void AddMessageFilter(IMessageFilterUI* p);
    void RemoveMessageFilter(IMessageFilterUI* p);
    void SendNotify(TNotifyUI& msg);
    void SendNotify(CControlUI* pControl, const std::wstring& type, WPARAM wParam = 0, LPARAM lParam = 0);

    // Fonts by id as the skin's Font list gives them; -1 or a missing id is the default.
    void AddFont(int id, const std::wstring& name, int size, bool bold, bool underline, bool italic,
                 bool isDefault);
    HFONT GetFont(int id) const;
    HFONT GetDefaultFont() const;

    SIZE GetInitSize() const { return m_szInitWindowSize; }
    void SetInitSize(int cx, int cy) { m_szInitWindowSize = SIZE{cx, cy}; }
    RECT GetCaptionRect() const { return m_rcCaption; }
    void SetCaptionRect(const RECT& rc) { m_rcCaption = rc; }
    SIZE GetMinInfo() const { return m_szMinWindow; }
    void SetMinInfo(int cx, int cy) { m_szMinWindow = SIZE{cx, cy}; }
    DWORD GetDefaultDisabledColor() const { return 0xFFA7A6AA; }

    CControlUI* GetFocus() const { return m_pFocus; }
    void SetFocus(CControlUI* pControl);
    void Invalidate(const RECT& rc);
    void NeedUpdate();
    // Lays the tree out to the client size when it changed since the last
    // layout. Input and painting do it first; so does a test driver before
    // it reads positions, as a window that was not painted is not laid out.
    void LayoutIfNeeded();
    // Lays the tree out to the client size when needed and paints it.
    void RenderTo(HDC hDC, const RECT& rcPaint);

    // The tooltip window of this manager's window (made at the first tip),
    // shown when the pointer rests on a control with a tooltip and hidden
    // when it moves to another control, leaves the window or presses a button.
    HWND GetTooltipWindow() const { return m_hwndTooltip; }

    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

private:
    void DispatchMouse(int type, CControlUI* target, POINT pt, WPARAM wParam, LPARAM lParam);
    void ClearReferences(CControlUI* pControl);
    // Takes a control's name out; true when the map pointed at it and other
    // controls of that name are still attached.
    bool ForgetName(CControlUI* pControl);
    void RegisterTree(CControlUI* pControl);
    void UnregisterTree(CControlUI* pControl);
    void ShowToolTip(const std::wstring& text, POINT pt);
    void HideToolTip();

    HWND m_hWndPaint = nullptr;
    CControlUI* m_pRoot = nullptr;
    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    bool m_bUpdateNeeded = true;
    bool m_bMouseTracking = false;
    HWND m_hwndTooltip = nullptr;
    std::wstring m_sToolTipText;  // the tooltip control reads it from here
    std::map<std::wstring, CControlUI*> m_mNameHash;
    // How many attached controls carry each name: a removal looks for a
    // successor only when another one exists.
    std::map<std::wstring, int> m_nameCount;
    std::vector<CControlUI*> m_aDelayedCleanup;
    std::vector<INotifyUI*> m_aNotifiers;
    std::vector<IMessageFilterUI*> m_aPreMessageFilters, m_aMessageFilters;
    std::map<int, TFontInfo> m_fonts;
    int m_defaultFontId = -1;
    mutable HFONT m_hFallbackFont = nullptr;
    SIZE m_szInitWindowSize{}, m_szMinWindow{};
    RECT m_rcCaption{};
};

}  // namespace ui
