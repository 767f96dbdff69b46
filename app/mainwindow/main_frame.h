// The main window of Dravik: the disk page and the scan page with its result
// browser. The class is declared once here; its operations are defined in the
// files of the areas they belong to (scan control, disk page, recovery,
// preview, found-file model, rows, views, trees, filter).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "app/browser/found_file.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/dravik_messages.h"
#include "ui/UIlib.h"

struct scan_file_info;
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
    // Scan thread: the engine's callback and the filing of one record
    // (found_model.cpp). QueuePendingRow may be called from any thread.
    static void OnScanFileFound(scan_file_info* info);
    static void AddFoundFile(FoundFile* record);
    static void AddFolderLevel(const wchar_t* name, const wchar_t* path, const wchar_t* parent,
                               uint32_t folder_flag);
    static void QueuePendingRow(FoundFile* row);
    // Timer 1: moves the queued rows into the shown view; returns them.
    std::vector<FoundFile*> FlushPendingRows();
    // Back to the disk list, after the scan has stopped: frees every record.
    void DiscardFoundFiles();

    // User-interface thread: rows of the list and tile views (file_rows.cpp).
    void OpenFolder(const std::wstring& path);
    void ShowCategoryRows();
    void ShowDeletedCategoryRows();
    void ShowGroupRows(const ExtGroupMap& groups);
    void ShowRecordRows(const std::vector<FoundFile*>& records);
    void OrderAndSaveRows();
    void SaveViewRows();
    void RestoreViewRows();
    void ReloadFileView();
    void SortRowsByName(bool largest_first);
    void SortRowsByType(bool largest_first);
    void SortRowsBySize(bool largest_first);
    void SortRowsByTime(bool largest_first);
    void SortRowsByPath(bool largest_first);
    static void SetFileChecked(FoundFile* record, bool checked);
    void CheckAllRows(bool checked);
    void ShowSelectionTotals();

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
