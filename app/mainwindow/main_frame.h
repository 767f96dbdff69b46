// The main window of Dravik: the disk page and the scan page with its result
// browser. The class is declared once here; its operations are defined in the
// files of the areas they belong to (scan control, disk page, recovery,
// preview, found-file model, rows, views, trees, filter).
#pragma once
#include <windows.h>

#include <string>

#include "app/browser/found_file.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/dravik_messages.h"
#include "ui/UIlib.h"

class MVirtualDataProvider;
class MVirtualDataProvider_Title;

class CMainFrame : public ui::WindowImplBase {
public:
    explicit CMainFrame(const std::wstring& skin);
    ~CMainFrame() override;

    // ===== window: start-up, layout, timers, dispatch (main_frame.cpp) =====
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::CControlUI* CreateControl(const wchar_t* pstrClass) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"drovane"; }
    std::wstring GetSkinFile() override { return m_skin; }
    void OnFinalMessage(HWND hWnd) override {}
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

public:
    // ===== scan control and disk page =====

    // ===== end of scan control and disk page =====

    // ===== recovery, destination and preview =====

    // ===== end of recovery, destination and preview =====

    // ===== found-file model, rows, sorting, selection =====

    // ===== end of found-file model, rows, sorting, selection =====

    // ===== views, icons, thumbnails =====

    // ===== end of views, icons, thumbnails =====

    // ===== trees, filter, search =====

    // ===== end of trees, filter, search =====

protected:
    std::wstring m_skin;
    MVirtualDataProvider* m_list_provider = nullptr;
    MVirtualDataProvider_Title* m_tile_provider = nullptr;
    std::wstring m_preview_path;  // full path of the file last sent to the preview

    // ===== window members =====

    // ===== end of window members =====

    // ===== scan control and disk page members =====

    // ===== end of scan control and disk page members =====

    // ===== recovery, destination and preview members =====

    // ===== end of recovery, destination and preview members =====

    // ===== found-file model members =====

    // ===== end of found-file model members =====

    // ===== views members =====

    // ===== end of views members =====

    // ===== trees and filter members =====

    // ===== end of trees and filter members =====
};
