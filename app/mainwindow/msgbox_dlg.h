// The program's one confirmation and warning box, shown in six kinds.
#pragma once
#include <string>

#include "ui/UIlib.h"

enum MsgboxKind : unsigned {
    kMsgboxStopScan = 3,
    kMsgboxGoBack = 4,
    kMsgboxAbortRecovery = 5,
    kMsgboxQuit = 6,
    kMsgboxSameDrive = 7,
    kMsgboxReconnect = 8,
};

enum class MsgboxButton { Left, Right, Close };

// The value a box of this kind closes with when the button is used. Escape
// and the system close answer like the close button: its value is the safe
// choice of every kind (cancel, or for the same-drive warning "choose again").
int MsgboxResult(unsigned kind, MsgboxButton button);

class CMsgboxTipDlg : public ui::WindowImplBase {
public:
    CMsgboxTipDlg(const std::wstring& skin, const std::wstring& icon, const std::wstring& title,
                  const std::wstring& line1, const std::wstring& line2, const std::wstring& left_text,
                  const std::wstring& right_text, unsigned kind);

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"MsgboxTipDlg"; }
    std::wstring GetSkinFile() override { return m_skin; }
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

private:
    std::wstring m_skin, m_icon, m_title, m_line1, m_line2, m_left_text, m_right_text;
    unsigned m_kind;
    ui::CLabelUI* m_tip_ico = nullptr;
    ui::CLabelUI* m_lbl_title = nullptr;
    ui::CLabelUI* m_content_1 = nullptr;
    ui::CLabelUI* m_content_2 = nullptr;
    ui::CButtonUI* m_btn_cancle = nullptr;
    ui::CButtonUI* m_btn_ok = nullptr;
};

// Each shows its box centred over the parent, modally, and returns the
// result; the box is destroyed before they return.
int AskStopScan(HWND parent);
int AskGoBack(HWND parent);
int AskAbortRecovery(HWND parent);
int AskQuit(HWND parent);
int WarnSameDrive(HWND parent);
int AskReconnect(HWND parent);
