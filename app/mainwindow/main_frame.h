// The main window of Dravik: the disk page and the scan page with its result
// browser. The class is declared once here; its operations are defined in the
// files of the areas they belong to (scan control, disk page, recovery,
// preview, found-file model, rows, views, trees, filter).
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/browser/found_file.h"
#include "app/mainwindow/dravik_globals.h"
#include "common/dravik_messages.h"
#include "ui/UIlib.h"

struct scan_file_info;
class CTypeTree;
class MVirtualDataProvider;
class MVirtualDataProvider_Title;

// The element pools of the scan page's views in a maximised window, from its
// work area: list rows of 38 pixels under a header of 40 in the views' height
// (the work area's less 189), and tiles of 200 by 200 in the views' width
// (less 425) and height. The file icons kept cover what the pools show.
constexpr int ListPoolSize(int work_height) { return (work_height - 189 - 40) / 38; }
constexpr int TileColumns(int work_width) { return (work_width - 425) / 200; }
constexpr int TilePoolSize(int work_width, int work_height) {
    return TileColumns(work_width) * ((work_height - 189) / 200);
}

// The system's calls through which the window tells the session why it
// should wait (the reason shown beside the program at a logoff or shutdown);
// tests record them.
struct SessionBlockCalls {
    BOOL(WINAPI* create)(HWND window, LPCWSTR reason);
    BOOL(WINAPI* destroy)(HWND window);
};
// Null restores the system's.
void SetSessionBlockCalls(const SessionBlockCalls* calls);

class CMainFrame : public ui::WindowImplBase {
public:
    explicit CMainFrame(const std::wstring& skin);
    ~CMainFrame() override;

    // ===== window: start-up, layout, timers, dispatch (main_frame.cpp) =====
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::CControlUI* CreateControl(const wchar_t* pstrClass) override;

    // Timers of the main window.
    static constexpr UINT_PTR kScanTimer = 1;         // OnScanTimer
    static constexpr UINT_PTR kTileRefreshTimer = 2;  // OnTileRefreshTimer
    static constexpr UINT_PTR kPreviewTimer = 3;      // OnPreviewTimer

    // The custom tags of the skins, for skin files built without this
    // window's callback (the page containers build their own files).
    static void RegisterSkinControls();

    // The window's message loop: shows the window and runs until it is gone;
    // returns the value its WM_CLOSE carried. A WM_QUIT ends it and is posted again.
    UINT RunModalLoop();
    // The frame layout and then the shown page's layout of the current state
    // (maximised or restored).
    void ApplyWindowLayout();
    // Quitting as the close button does: asks first, stops a running scan,
    // closes with 2 and empties the thumbnail folder.
    void QuitByUser();
    // The session (logoff, shutdown) asks whether it may end: not while a
    // scan or a recovery runs, unless it cannot wait; the reason is given.
    LRESULT OnQueryEndSession(LPARAM flags);
    // The session ends all the same: what the quit does, without asking and
    // whatever dialog or wait holds the window, a recovery stopped first.
    void EndForSession();
    LRESULT OnTileRefreshTimer();
    // A row that the scan thread posted for the shown view.
    void OnAddFileRow(FoundFile* record);
    // The preview program's Recover button: the file last previewed goes
    // through the destination and recovery dialogs.
    void OnRecoverPreviewed();
    // A dialog of the window's runs, or a wait keeps it from input: nothing
    // that arrives by message or timer may open another dialog over it.
    bool ModalRunUp() const;

protected:
    const wchar_t* GetWindowClassName() const override { return L"drovane"; }
    std::wstring GetSkinFile() override { return m_skin; }
    void OnFinalMessage(HWND hWnd) override {}
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

public:
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // ===== scan control and disk page =====
    // Scan control (scan_control.cpp).
    void StartScan();
    LRESULT OnScanTimer();
    void PauseScan();   // "Btn_play"
    void ResumeScan();  // "Btn_suspend"
    void ConfirmStopScan();
    void OnDiskRemoved();
    void GoBackToDisks();
    // stop_scan waits until the scan thread ends, which can take long (a
    // name-parser run, a slow device): the window shows that it is stopping
    // and keeps answering meanwhile. Never call it holding a browser lock.
    int StopScanAndWait();
    // While it lives, the scan page's status line says what the window waits
    // for and the window takes no input; painting and posted messages go on.
    // The line and the window's state are given back at its end.
    class WaitStatus {
    public:
        WaitStatus(CMainFrame& frame, const wchar_t* text);
        ~WaitStatus();
        WaitStatus(const WaitStatus&) = delete;
        WaitStatus& operator=(const WaitStatus&) = delete;

    private:
        CMainFrame& m_frame;
        std::wstring m_text;
        DWORD m_color;
        bool m_disabled;
    };
    // At the quit's end: the copies made for thumbnails and previews are
    // stopped, and waited for while the window says so, so that no part of
    // a deleted file outlives the program.
    void StopSideCopiesAndWait();
    void ReportScanStart(const wchar_t* scan_path);
    void ReportDiskDetail(const char* action, int position);
    void ReportScanErrorCode();
    void PickPreviewTempFolder(const wchar_t* scan_path, int partition_index);
    // Disk page (disk_page.cpp).
    void RefreshDisks();
    static DWORD WINAPI RefreshDisksThread(void* param);
    // A partition fetch whose wait dialog was closed early may still run:
    // waits for its end in the wait dialog again. False when the user closed
    // that too before the list was complete.
    bool WaitForDiskRefresh();
    void BuildDiskList();
    // WM_DISKS_READY and the ends of the waits for a fetch: the list of the
    // last fetch, unless it is shown already.
    void BuildFetchedDiskList();
    // No tile chosen, and Next disabled.
    void ForgetDiskChoice();
    void SelectDiskTile(int key);
    static void ReportAllDisks();
    static void ReportUnknownPartition();
    UINT ScanTimerPeriod() const { return m_scan_timer_period; }

    // ===== end of scan control and disk page =====

    // ===== recovery, destination and preview =====
    // recovery
    void RecoverSelection();
    void ReportRecoverStart(const std::wstring& folder_path);
    void ReportRecoverDiskDetail(const char* action, int position);
    void ReportRecoverExtensions(const std::map<std::wstring, int>& extensions);
    void ReportRecoverScanTypes(const std::map<uint32_t, int>& states);
    // preview (preview_route.cpp): a file opened in a view goes to Quillet or
    // to the preview dialog; timer 3 forwards a copy's recovery to Quillet.
    void OpenFoundFile(FoundFile* file);
    static bool IsOfficeDocument(const FoundFile& file);
    void PreviewFoundFile(FoundFile* file);
    void LaunchDocumentPreview(FoundFile* file, int wait);
    void OnPreviewTimer();
    // The file last handed to a preview; null once the results it belonged to are discarded.
    FoundFile* LastPreviewedFile() const;
    const std::wstring& PreviewPath() const { return m_preview_path; }
    HANDLE PreviewProcess() const { return m_preview_process; }
    bool PreviewTimerRunning() const { return m_preview_timer_on; }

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
    // Each builder also makes its key (the folder path, the type tree's node
    // name) the shown key of the view on screen.
    void OpenFolder(const std::wstring& path);
    void ShowCategoryRows(const std::wstring& key);
    void ShowDeletedCategoryRows(const std::wstring& key);
    void ShowGroupRows(const ExtGroupMap& groups, const std::wstring& key);
    void ShowRecordRows(const std::vector<FoundFile*>& records, const std::wstring& key);
    // The rows of the node the view's shown key names, afresh from the model.
    void ReopenShownRows();
    void OrderAndSaveRows();
    void SaveViewRows();
    void RestoreViewRows();
    void ReloadFileView();
    // Timer 1 and the scan's ends: the queued rows join the view, unless it
    // shows a filter or search result, which takes none.
    void ShowQueuedRows();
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
    // Folder tree (folder_tree.cpp).
    LRESULT OnAddTreeNode(WPARAM wParam, LPARAM lParam);
    void ParsePartOfPath_new(const wchar_t* name, const wchar_t* path, const wchar_t* parent);
    void SetFolderNodeLook(const std::wstring& text, ui::CTreeNodeUIEx* node, const std::wstring& path,
                           bool has_subfolders);
    void AddFolderNode(std::wstring_view path, ui::CTreeNodeUIEx* parent);
    void RemoveFolderNode(std::wstring_view path, ui::CTreeNodeUIEx* parent);
    void SetFolderExpanded(const std::wstring& path, bool expand);
    void CheckFolderTree(const std::wstring& path, uint32_t state);
    void UpdateFolderCheckState(const std::wstring& path);
    void ApplyFolderCheckState(const std::wstring& path, uint32_t state);
    void CheckFolder(const std::wstring& path, uint32_t state);
    void UpdateFolderAndParents(const std::wstring& path);
    // Timer 1 and view switches: counts and new nodes of the shown tree.
    void RefreshResultTrees();

    // File-type trees (type_trees.cpp): the all-files tree and its twin
    // over the deleted files.
    void SetTypeNodeLook(const std::wstring& text, ui::CTreeNodeUIEx* node, const std::wstring& icon, bool expander);
    void BuildTypeTree();
    void BuildDeletedTypeTree();
    void BuildCategoryNodes();
    void BuildDeletedCategoryNodes();
    void SetCategoryExpanded(ui::CTreeNodeUIEx* node, bool expanded);
    void SetDeletedCategoryExpanded(ui::CTreeNodeUIEx* node, bool expanded);
    void AddExtensionNode(ExtGroupMap& map, ui::CTreeNodeUIEx* node, bool expanded);
    void AddDeletedExtensionNode(ExtGroupMap& map, ui::CTreeNodeUIEx* node, bool expanded);
    void ShowTypeTreeCounts();
    void ShowDeletedTypeTreeCounts();
    void SelectTypeNode(ui::CTreeNodeUIEx* node, const std::wstring& name);
    void SelectDeletedTypeNode(ui::CTreeNodeUIEx* node, const std::wstring& name);
    void CheckTypeNode(const std::wstring& name, ui::CTreeNodeUIEx* node, uint32_t state);
    void CheckDeletedTypeNode(const std::wstring& name, ui::CTreeNodeUIEx* node, uint32_t state);
    void CheckTypeRow(FoundFile* row, uint32_t state);
    void CheckDeletedTypeRow(FoundFile* row, uint32_t state);
    void OpenTypeRow(FoundFile* row);
    void OpenDeletedTypeRow(FoundFile* row);
    void ShowTypeKeyRows(const std::wstring& key);
    void ShowDeletedTypeKeyRows(const std::wstring& key);
    void UpdateExtGroupState(ExtGroup& group);
    void UpdateDeletedExtGroupState(ExtGroup& group);
    void ClearCategoryMaps();
    void ClearDeletedCategoryMaps();
    CTypeTree& TypeTree() { return *m_type_tree; }
    CTypeTree& DeletedTypeTree() { return *m_deleted_type_tree; }

    // Filter and search (filter.cpp).
    void RunFilter();
    void RunSearch();
    void ClearSearch();
    // A resumed scan files into the node that a filter or search result (or
    // its clearing) replaced: the view shows that node again, and the
    // result's controls go.
    void LeaveFilterResult();

    // ===== end of trees, filter, search =====

protected:
    std::wstring m_skin;
    MVirtualDataProvider* m_list_provider = nullptr;
    MVirtualDataProvider_Title* m_tile_provider = nullptr;
    std::wstring m_preview_path;  // full path of the file last sent to the preview

    // ===== window members =====
    // The preview program's Recover arrived while a dialog held the window;
    // it runs once the window is enabled again.
    bool m_recover_previewed_waiting = false;
    // A close that came while the window was disabled; asked once it is
    // enabled again.
    bool m_quit_waiting = false;
    // From the quit box to the window's end: other closes are the same quit.
    bool m_quitting = false;
    // The quit's own close, the one that ends the window; any other WM_CLOSE
    // is a request to quit.
    bool m_closing = false;
    bool m_session_ended = false;
    // The stop, the preview program, the thumbnail worker, the copies made
    // for them, the window's close and the emptying of the thumbnail folder,
    // in this order: the end of the quit and of the session.
    void EndProgram();
    void OnWindowSized(WPARAM type);
    void ApplyFrameLayout(bool maximised);
    void ApplyDiskPageLayout(bool maximised);
    void ApplyScanPageLayout(bool maximised);
    void ShowResultView(ResultView view);
    void ShowListMode(bool list);
    // The list or the tile view in the views' place, and the two view
    // buttons' pictures saying which; no rows are reloaded.
    void ShowListControls(bool list);
    void OnClick(ui::TNotifyUI& msg);
    void OnItemClick(ui::TNotifyUI& msg);
    void OnHeaderClick(ui::TNotifyUI& msg);
    void OnTreeCheckBox(ui::TNotifyUI& msg);
    void OnTreeExpander(ui::TNotifyUI& msg);
    void OnAddFileRowMessage(ResultView view, WPARAM record, LPARAM generation);
    void OnRowCheckBox(ui::TNotifyUI& msg);
    void OnTileCheckBox(ui::TNotifyUI& msg);
    void CheckRecord(FoundFile* record, uint32_t state);
    void OnItemActivate(FoundFile* record);
    class CVirtualListUI* ListView() const;
    class CVirTileLayoutUI* TileView() const;

    ui::CControlUI* m_page_main_ui = nullptr;
    ui::CControlUI* m_page_scan_ui = nullptr;
    ui::CControlUI* m_hor_layout_disk_list = nullptr;
    ui::CControlUI* m_hor_layout_u_disk_list = nullptr;
    ui::CControlUI* m_hor_udisk = nullptr;
    ui::CLabelUI* m_lbl_u_disk_totao_num = nullptr;
    ui::CLabelUI* m_lbl_disk_totao_num = nullptr;
    ui::CButtonUI* m_btn_flush_disk = nullptr;
    ui::CButtonUI* m_btn_flush_disk2 = nullptr;
    ui::CControlUI* m_layout_tool_main = nullptr;
    ui::CControlUI* m_layout_tool_scan = nullptr;
    ui::CButtonUI* m_btn_main_tool_next = nullptr;
    ui::CProgressUI* m_circle_progress = nullptr;
    ui::CLabelUI* m_lbl_progress_num = nullptr;
    ui::CButtonUI* m_Btn_play = nullptr;
    ui::CButtonUI* m_Btn_suspend = nullptr;
    ui::CButtonUI* m_Btn_stop = nullptr;
    ui::CLabelUI* m_lbl_scan_dscb = nullptr;
    ui::CLabelUI* m_lbl_scan_detail = nullptr;
    ui::CLabelUI* m_lbl_scan_filename = nullptr;
    ui::CControlUI* m_hor_scaning = nullptr;
    ui::CControlUI* m_hor_scan_complete = nullptr;
    ui::CLabelUI* m_lbl_scancomplete_detail = nullptr;
    ui::CButtonUI* m_btn_file_path = nullptr;
    ui::CButtonUI* m_btn_file_type = nullptr;
    ui::CButtonUI* m_btn_file_del = nullptr;
    ui::CControlUI* m_lbl_file_path = nullptr;
    ui::CControlUI* m_lbl_file_type = nullptr;
    ui::CControlUI* m_lbl_file_del = nullptr;
    ui::CControlUI* m_tree_view_path = nullptr;
    ui::CControlUI* m_tree_view_type = nullptr;
    ui::CControlUI* m_tree_view_del = nullptr;
    ui::CTreeViewUIEx* m_path_tree_view = nullptr;
    ui::CTreeViewUIEx* m_type_tree_view = nullptr;
    ui::CTreeViewUIEx* m_type_tree_del = nullptr;
    ui::CControlUI* m_list_file_list = nullptr;
    ui::CControlUI* m_list_view = nullptr;
    ui::CControlUI* m_ver_title_view = nullptr;
    ui::CControlUI* m_VirTileDemo = nullptr;
    ui::CButtonUI* m_Btn_listview = nullptr;
    ui::CButtonUI* m_Btn_preview = nullptr;
    ui::CButtonUI* m_Btn_recover_0 = nullptr;
    ui::CLabelUI* m_lbl_recover_detail_0 = nullptr;
    ui::CLabelUI* m_lbl_recover_detail_num = nullptr;
    ui::CButtonUI* m_Btn_filter = nullptr;
    ui::CButtonUI* m_Btn_search = nullptr;
    ui::CEditUI* m_edit_search = nullptr;
    ui::CButtonUI* m_Btn_no_search = nullptr;
    ui::CCheckBoxUI* m_chk_filter_allselect = nullptr;
    ui::CLabelUI* m_lbl_filter = nullptr;
    ui::CLabelUI* m_lbl_filter_count = nullptr;
    // Sort direction of each list column (name, type, size, time, path),
    // flipped by every click on its header.
    bool m_header_sort_up[5] = {false, false, false, false, false};

    // ===== end of window members =====

    // ===== scan control and disk page members =====
    // Timer 1 of the scan page, remembered also without a window (tests).
    void StartScanTimer(UINT period);
    void KillScanTimer();
    void ShowLastFiled();
    UINT m_scan_timer_period = 0;  // 0 while timer 1 is off
    bool m_stopping_scan = false;  // StopScanAndWait is waiting for the engine
    // Paused by the user: the scan is not over, and its results are lost all
    // the same when the session ends.
    bool m_scan_paused = false;

    // ===== end of scan control and disk page members =====

    // ===== recovery, destination and preview members =====
    // preview
    void StartPreviewTimer();
    void StopPreviewTimer();
    void ClosePreviewProcess();
    FoundFile* m_last_previewed = nullptr;
    uint32_t m_last_previewed_generation = 0;
    HANDLE m_preview_process = nullptr;  // the Quillet last started
    wchar_t m_preview_command[1024] = {};
    bool m_preview_timer_on = false;
    bool m_closing_preview = false;  // ClosePreviewProcess waits for the program's end

    // ===== end of recovery, destination and preview members =====

    // ===== found-file model members =====
    // Replaces the rows with what collect puts in g_file_rows, which runs
    // under the folder-map lock, and makes key the view's shown key.
    void ReplaceShownRows(const std::wstring& key, const std::function<void()>& collect);

    // ===== end of found-file model members =====

    // ===== views members =====

    // ===== end of views members =====

    // ===== trees and filter members =====
    ui::CTreeViewUIEx* FolderTreeView();
    void RefreshFolderTree();
    // Runs a filter or search worker and waits, modally, until it is done.
    void WaitForBrowserWorker(LPTHREAD_START_ROUTINE worker);
    void ShowFilterResult();
    void HideFilterControls();
    // The rows shown are no node's: a filter or search result, or the list
    // its clearing emptied.
    bool m_no_node_shown = false;
    // Made by the constructor. Held by pointer so that this header does not
    // need the trees' class, whose operations call back into this window.
    std::unique_ptr<CTypeTree> m_type_tree;
    std::unique_ptr<CTypeTree> m_deleted_type_tree;

    // ===== end of trees and filter members =====
};
