#include "app/mainwindow/main_frame.h"

CMainFrame::CMainFrame(const std::wstring& skin) : m_skin(skin) {}

CMainFrame::~CMainFrame() = default;

void CMainFrame::InitWindow() {}

void CMainFrame::Notify(ui::TNotifyUI& msg) {}

ui::CControlUI* CMainFrame::CreateControl(const wchar_t* pstrClass) { return nullptr; }

LRESULT CMainFrame::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CMainFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    bHandled = false;
    return 0;
}
