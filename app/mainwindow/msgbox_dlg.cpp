/*
 * Shows one of six confirmation or warning boxes and returns a number for the caller. A table row
 * per kind gives the caption, icon, texts and button labels. ShowMsgbox builds a CMsgboxTipDlg
 * from "MsgboxTipDlg.xml", InitWindow copies the texts into the skin's labels, and the modal loop
 * runs until a button, the close button or Escape closes the box. Every close goes through
 * MsgboxResult, so the value a caller gets for each button is set in that one switch, including
 * when the window cannot be created.
 */
#include "app/mainwindow/msgbox_dlg.h"

namespace {

// window_title is the window caption; title, line1 and line2 fill the three labels; left and right
// are the texts of the left (Btn_cancle) and right (Btn_ok) buttons.
struct MsgboxTexts {
    const wchar_t* window_title;
    const wchar_t* icon;
    const wchar_t* title;
    const wchar_t* line1;
    const wchar_t* line2;
    const wchar_t* left;
    const wchar_t* right;
};

// The row is kind - kMsgboxStopScan, so kMsgboxStopScan (3) reads row 0 and kMsgboxReconnect (8)
// reads row 5; only the six functions at the end call it, each with one of these kinds.
const MsgboxTexts& TextsOf(unsigned kind) {
    // Rows must stay in the same order as MsgboxKind from kMsgboxStopScan upward, because the
    // index is computed, not looked up.
    static const MsgboxTexts texts[] = {
        {L"停止", L"skin/tc-warning.png", L"停止扫描", L"您确定要停止扫描进程吗？停止后当前扫描任务将结束。", L"",
         L"确定", L"取消"},
        {L"返回", L"skin/tc-warning.png", L"返回上一步", L"您确定要返回吗？返回后当前的扫描结果将不会保留。", L"",
         L"确定", L"取消"},
        {L"终止", L"skin/tc-warning.png", L"终止恢复", L"您确定要终止本次恢复吗？",
         L"为避免数据被其他进程二次破坏，建议尽快完成恢复！", L"确定", L"取消"},
        {L"退出", L"skin/tc-warning.png", L"退出进程", L"软件结束后将关闭当前工作进程，确定要退出吗？", L"", L"确定",
         L"取消"},
        {L"退出", L"skin/tc-error.png", L"警告", L"保存在原存储分区会导致数据二次破坏，请重新选择保存路径",
         L"如果重新选择，请点击重新选择", L"继续恢复", L"重新选择"},
        {L"退出", L"skin/udisk.ico.png", L"设备已经断开，请重新连接后继续扫描", L"", L"", L"取消", L"重连"},
    };
    return texts[kind - kMsgboxStopScan];
}

int ShowMsgbox(HWND parent, unsigned kind) {
    const MsgboxTexts& t = TextsOf(kind);
    CMsgboxTipDlg box(L"MsgboxTipDlg.xml", t.icon, t.title, t.line1, t.line2, t.left, t.right, kind);
    // When the window cannot be created, nothing is shown and the caller gets the close-button
    // value, as if the user had dismissed the box.
    if (!box.Create(parent, t.window_title, 0, 0)) return MsgboxResult(kind, MsgboxButton::Close);
    box.CenterWindow();
    return int(box.ShowModal());
}

}  // namespace

// Worked values: for a quit box, Left gives 1 while Right and Close give 2. For kMsgboxSameDrive,
// Left gives 2 while Right and Close give 1. For kMsgboxReconnect, Right gives 1 while Left and
// Close give 2.
int MsgboxResult(unsigned kind, MsgboxButton button) {
    switch (kind) {
    case kMsgboxSameDrive:
        return button == MsgboxButton::Left ? 2 : 1;
    case kMsgboxReconnect:
        return button == MsgboxButton::Right ? 1 : 2;
    default:
        return button == MsgboxButton::Left ? 1 : 2;
    }
}

CMsgboxTipDlg::CMsgboxTipDlg(const std::wstring& skin, const std::wstring& icon, const std::wstring& title,
                             const std::wstring& line1, const std::wstring& line2, const std::wstring& left_text,
                             const std::wstring& right_text, unsigned kind)
    : m_skin(skin), m_icon(icon), m_title(title), m_line1(line1), m_line2(line2), m_left_text(left_text),
      m_right_text(right_text), m_kind(kind) {}

// Each lookup can return null if the skin lacks that control, so every later use is guarded.
void CMsgboxTipDlg::InitWindow() {
    auto find = [this](const wchar_t* name) { return m_pm.FindControl(name); };
    m_tip_ico = static_cast<ui::CLabelUI*>(find(L"lbl_tip_ico"));
    m_lbl_title = static_cast<ui::CLabelUI*>(find(L"lbl_title"));
    m_content_1 = static_cast<ui::CLabelUI*>(find(L"lbl_content_1"));
    m_content_2 = static_cast<ui::CLabelUI*>(find(L"lbl_content_2"));
    m_btn_cancle = static_cast<ui::CButtonUI*>(find(L"Btn_cancle"));
    m_btn_ok = static_cast<ui::CButtonUI*>(find(L"Btn_ok"));
    if (m_tip_ico) m_tip_ico->SetAttribute(L"bkimage", m_icon);
    if (m_lbl_title) m_lbl_title->SetAttribute(L"text", m_title);
    if (m_content_1) m_content_1->SetAttribute(L"text", m_line1);
    if (m_content_2) m_content_2->SetAttribute(L"text", m_line2);
    if (m_btn_cancle) m_btn_cancle->SetAttribute(L"text", m_left_text);
    if (m_btn_ok) m_btn_ok->SetAttribute(L"text", m_right_text);
    // All six MsgboxKind values (3 to 8) lie inside 1..8, so every box shown by this file gets the
    // restyled buttons.
    if (m_kind < 1 || m_kind > 8) return;
    if (m_btn_cancle) {
        m_btn_cancle->SetAttribute(L"normalimage", L"skin/btn_cc_normal.png");
        m_btn_cancle->SetAttribute(L"hotimage", L"skin/btn_cc_hover.png");
        m_btn_cancle->SetAttribute(L"pushedimage", L"skin/btn_cc_hover.png");
        m_btn_cancle->SetTextColor(0xFF333333);
    }
    if (m_btn_ok) {
        m_btn_ok->SetAttribute(L"bkcolor", L"0xFF487ce4");
        m_btn_ok->SetAttribute(L"hotbkcolor", L"0xFF5c8be8");
        m_btn_ok->SetAttribute(L"pushedbkcolor", L"0xFF5c8be8");
        m_btn_ok->SetAttribute(L"borderround", L"10,8");
    }
}

// Btnclose answers as Close, Btn_cancle as the left button and Btn_ok as the right button; other
// clicks are ignored.
void CMsgboxTipDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btnclose") Close(UINT(MsgboxResult(m_kind, MsgboxButton::Close)));
    else if (name == L"Btn_cancle") Close(UINT(MsgboxResult(m_kind, MsgboxButton::Left)));
    else if (name == L"Btn_ok") Close(UINT(MsgboxResult(m_kind, MsgboxButton::Right)));
}

// TRUE marks Escape as handled after closing; any other key returns FALSE.
LRESULT CMsgboxTipDlg::ResponseDefaultKeyEvent(WPARAM wParam) {
    if (wParam != VK_ESCAPE) return FALSE;
    Close(UINT(MsgboxResult(m_kind, MsgboxButton::Close)));
    return TRUE;
}

// Each wrapper only fixes the kind; texts and results follow from TextsOf and MsgboxResult.
int AskStopScan(HWND parent) { return ShowMsgbox(parent, kMsgboxStopScan); }
int AskGoBack(HWND parent) { return ShowMsgbox(parent, kMsgboxGoBack); }
int AskAbortRecovery(HWND parent) { return ShowMsgbox(parent, kMsgboxAbortRecovery); }
int AskQuit(HWND parent) { return ShowMsgbox(parent, kMsgboxQuit); }
int WarnSameDrive(HWND parent) { return ShowMsgbox(parent, kMsgboxSameDrive); }
int AskReconnect(HWND parent) { return ShowMsgbox(parent, kMsgboxReconnect); }
