#include "app/mainwindow/main_frame.h"

#include <cwchar>

#include "app/browser/filter.h"
#include "app/browser/thumbnails.h"
#include "app/browser/type_trees.h"
#include "app/browser/virtual_list.h"
#include "app/mainwindow/destination.h"
#include "app/mainwindow/msgbox_dlg.h"
#include "app/mainwindow/page_containers.h"
#include "app/mainwindow/recovery.h"
#include "app/mainwindow/shell_open.h"
#include "app/mainwindow/small_dialogs.h"
#include "api/delver.h"

namespace {

struct CustomControl {
    const wchar_t* tag;
    ui::CControlUI* (*make)();
};

const CustomControl kCustomControls[] = {
    {L"TreeViewEx", []() -> ui::CControlUI* { return new ui::CTreeViewUIEx; }},
    {L"page_main", []() -> ui::CControlUI* { return new main_pageUI; }},
    {L"page_scan", []() -> ui::CControlUI* { return new scan_pageUI; }},
    {L"tool_main", []() -> ui::CControlUI* { return new tool_mainUI; }},
    {L"CircleProgress", []() -> ui::CControlUI* { return new CCircleProgressUI; }},
    {L"VirList", []() -> ui::CControlUI* { return new CVirtualListUI; }},
    {L"VirTileLayout", []() -> ui::CControlUI* { return new CVirTileLayoutUI; }},
};

template <typename T>
T* As(ui::CControlUI* control, const wchar_t* interface_name) {
    return control ? static_cast<T*>(control->GetInterface(interface_name)) : nullptr;
}

void SetVisible(ui::CControlUI* control, bool visible) {
    if (control) control->SetVisible(visible);
}

void SetEnabled(ui::CControlUI* control, bool enabled) {
    if (control) control->SetEnabled(enabled);
}

}  // namespace

CMainFrame::CMainFrame(const std::wstring& skin)
    : m_skin(skin),
      m_type_tree(std::make_unique<CTypeTree>(this, L"type_tree_view", g_type_groups, g_category_rows, false)),
      m_deleted_type_tree(std::make_unique<CTypeTree>(this, L"type_tree_del", g_deleted_type_groups,
                                                      g_deleted_category_rows, true)) {
    g_result_view = kViewFolders;
}

CMainFrame::~CMainFrame() {
    // The views outlive this body (the paint manager is destroyed after it):
    // they must not reach the providers once these are gone.
    if (auto* list = ListView()) list->SetDataProvider(nullptr);
    if (auto* tiles = TileView()) tiles->SetDataProvider(nullptr);
    delete m_list_provider;
    delete m_tile_provider;
}

CVirtualListUI* CMainFrame::ListView() const { return As<CVirtualListUI>(m_list_file_list, L"VirtualList"); }

CVirTileLayoutUI* CMainFrame::TileView() const { return As<CVirTileLayoutUI>(m_VirTileDemo, L"VirTileLayout"); }

void CMainFrame::RegisterSkinControls() {
    for (const CustomControl& c : kCustomControls) ui::RegisterControlFactory(c.tag, c.make);
}

ui::CControlUI* CMainFrame::CreateControl(const wchar_t* pstrClass) {
    for (const CustomControl& c : kCustomControls)
        if (_wcsicmp(pstrClass, c.tag) == 0) return c.make();
    return WindowImplBase::CreateControl(pstrClass);
}

void CMainFrame::InitWindow() {
    if (!g_thumbnail_published) g_thumbnail_published = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_main_hwnd = m_hWnd;

    auto find = [this](const wchar_t* name) { return m_pm.FindControl(name); };
    m_page_main_ui = find(L"page_main_ui");
    m_page_scan_ui = find(L"page_scan_ui");
    m_hor_layout_disk_list = find(L"hor_layout_disk_list");
    m_hor_layout_u_disk_list = find(L"hor_layout_u_disk_list");
    m_hor_udisk = find(L"hor_udisk");
    m_lbl_u_disk_totao_num = As<ui::CLabelUI>(find(L"lbl_u_disk_totao_num"), L"Label");
    m_lbl_disk_totao_num = As<ui::CLabelUI>(find(L"lbl_disk_totao_num"), L"Label");
    m_btn_flush_disk = As<ui::CButtonUI>(find(L"btn_flush_disk"), L"Button");
    m_btn_flush_disk2 = As<ui::CButtonUI>(find(L"btn_flush_disk2"), L"Button");
    m_layout_tool_main = find(L"layout_tool_main");
    m_layout_tool_scan = find(L"layout_tool_scan");
    m_btn_main_tool_next = As<ui::CButtonUI>(find(L"btn_main_tool_next"), L"Button");
    m_circle_progress = As<ui::CProgressUI>(find(L"circle_progress"), L"Progress");
    m_lbl_progress_num = As<ui::CLabelUI>(find(L"lbl_progress_num"), L"Label");
    m_Btn_play = As<ui::CButtonUI>(find(L"Btn_play"), L"Button");
    m_Btn_suspend = As<ui::CButtonUI>(find(L"Btn_suspend"), L"Button");
    m_Btn_stop = As<ui::CButtonUI>(find(L"Btn_stop"), L"Button");
    m_lbl_scan_dscb = As<ui::CLabelUI>(find(L"lbl_scan_dscb"), L"Label");
    m_lbl_scan_detail = As<ui::CLabelUI>(find(L"lbl_scan_detail"), L"Label");
    m_lbl_scan_filename = As<ui::CLabelUI>(find(L"lbl_scan_filename"), L"Label");
    m_hor_scaning = find(L"hor_scaning");
    m_hor_scan_complete = find(L"hor_scan_complete");
    m_lbl_scancomplete_detail = As<ui::CLabelUI>(find(L"lbl_scancomplete_detail"), L"Label");
    m_btn_file_path = As<ui::CButtonUI>(find(L"btn_file_path"), L"Button");
    m_btn_file_type = As<ui::CButtonUI>(find(L"btn_file_type"), L"Button");
    m_btn_file_del = As<ui::CButtonUI>(find(L"btn_file_del"), L"Button");
    m_lbl_file_path = find(L"lbl_file_path");
    m_lbl_file_type = find(L"lbl_file_type");
    m_lbl_file_del = find(L"lbl_file_del");
    m_tree_view_path = find(L"tree_view_path");
    m_tree_view_type = find(L"tree_view_type");
    m_tree_view_del = find(L"tree_view_del");
    m_path_tree_view = As<ui::CTreeViewUIEx>(find(L"path_tree_view"), L"TreeView");
    m_type_tree_view = As<ui::CTreeViewUIEx>(find(L"type_tree_view"), L"TreeView");
    m_type_tree_del = As<ui::CTreeViewUIEx>(find(L"type_tree_del"), L"TreeView");
    m_list_file_list = find(L"list_file_list");
    m_list_view = find(L"list_view");
    m_ver_title_view = find(L"ver_title_view");
    m_VirTileDemo = find(L"VirTileDemo");
    m_Btn_listview = As<ui::CButtonUI>(find(L"Btn_listview"), L"Button");
    m_Btn_preview = As<ui::CButtonUI>(find(L"Btn_preview"), L"Button");
    m_Btn_recover_0 = As<ui::CButtonUI>(find(L"Btn_recover_0"), L"Button");
    m_lbl_recover_detail_0 = As<ui::CLabelUI>(find(L"lbl_recover_detail_0"), L"Label");
    m_lbl_recover_detail_num = As<ui::CLabelUI>(find(L"lbl_recover_detail_num"), L"Label");
    m_Btn_filter = As<ui::CButtonUI>(find(L"Btn_filter"), L"Button");
    m_Btn_search = As<ui::CButtonUI>(find(L"Btn_search"), L"Button");
    m_edit_search = As<ui::CEditUI>(find(L"edit_search"), L"Edit");
    m_Btn_no_search = As<ui::CButtonUI>(find(L"Btn_no_search"), L"Button");
    m_chk_filter_allselect = As<ui::CCheckBoxUI>(find(L"chk_filter_allselect"), L"CheckBox");
    m_lbl_filter = As<ui::CLabelUI>(find(L"lbl_filter"), L"Label");
    m_lbl_filter_count = As<ui::CLabelUI>(find(L"lbl_filter_count"), L"Label");

    SetVisible(m_page_main_ui, true);
    SetVisible(m_page_scan_ui, false);
    CenterWindow();
    // A new window starts with nothing chosen, whatever an earlier one chose.
    ForgetDiskChoice();

    SetVisible(m_lbl_file_type, false);
    SetVisible(m_lbl_file_del, false);
    SetVisible(m_tree_view_type, false);
    SetVisible(m_tree_view_del, false);
    SetVisible(m_tree_view_path, true);

    if (!m_list_provider) m_list_provider = new MVirtualDataProvider(&m_pm);
    if (!m_tile_provider) m_tile_provider = new MVirtualDataProvider_Title(&m_pm);

    if (m_layout_tool_main) m_layout_tool_main->SetAttribute(L"visible", L"true");
    if (m_layout_tool_scan) m_layout_tool_scan->SetAttribute(L"visible", L"false");

    SetEnabled(m_Btn_recover_0, false);
    SetEnabled(m_Btn_filter, false);
    SetEnabled(m_Btn_search, false);
    SetVisible(m_hor_scan_complete, false);
    SetVisible(m_chk_filter_allselect, false);
    SetVisible(m_lbl_filter, false);
    SetVisible(m_lbl_filter_count, false);

    g_window_ready = 1;

    if (CVirtualListUI* list = ListView()) {
        list->SetDataProvider(m_list_provider);
        list->SetElementHeight(38);
        list->InitElements(g_list_pool_size);
    }
    if (CVirTileLayoutUI* tiles = TileView()) {
        tiles->SetDataProvider(m_tile_provider);
        tiles->SetElementHeight(240);
        tiles->InitElements(g_tile_pool_size);
    }
}

// The main window runs the same modal loop as every dialog: WM_CLOSE gives
// the result, WM_QUIT ends it and is posted again.
UINT CMainFrame::RunModalLoop() { return ShowModal(); }

// ---- layout

namespace {

std::wstring Decimal(int value) { return std::to_wstring(value); }

}  // namespace

void CMainFrame::ApplyWindowLayout() {
    bool maximised = g_window_restored == 0;
    ApplyFrameLayout(maximised);
    if (g_disk_page_shown) ApplyDiskPageLayout(maximised);
    else ApplyScanPageLayout(maximised);
}

void CMainFrame::OnWindowSized(WPARAM type) {
    if (type == SIZE_MAXIMIZED) {
        g_window_restored = 0;
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        g_work_width = work.right - work.left;
        g_work_height = work.bottom - work.top;
        g_scale_x = float(g_work_width) / 1548.0f;
        g_scale_y = float(g_work_height) / 1066.0f;
    } else if (type == SIZE_RESTORED) {
        g_window_restored = 1;
    } else {
        return;
    }
    // The disk page's refresh keeps the chosen partition marked under its
    // new key, or forgets it.
    ApplyWindowLayout();
}

void CMainFrame::ApplyFrameLayout(bool maximised) {
    auto set = [this](const wchar_t* name, const wchar_t* attr, const std::wstring& value) {
        if (ui::CControlUI* c = m_pm.FindControl(name)) c->SetAttribute(attr, value);
    };
    const int W = g_work_width, H = g_work_height;
    if (maximised) {
        set(L"mainframe_v1", L"bkimage", L"");
        set(L"mainframe_v1", L"width", Decimal(W));
        set(L"mainframe_v1", L"height", Decimal(H));
    } else {
        set(L"mainframe_v1", L"width", L"1548");
        set(L"mainframe_v1", L"height", L"1066");
        set(L"mainframe_v1", L"bkimage", L"skin/maif_frame_bg.png");
    }
    SetVisible(m_pm.FindControl(L"control_v1"), !maximised);
    SetVisible(m_pm.FindControl(L"control_v2"), !maximised);
    set(L"verBk", L"width", maximised ? Decimal(W) : L"1520");
    set(L"verBk", L"height", maximised ? Decimal(H) : L"1038");
    // The toolbar's frame holds both pages' toolbars: sized with one page
    // only, the other's buttons at its right end would be cut off.
    for (const wchar_t* name : {L"mainframe_v2", L"mainframe_lbl_v1", L"mainframe_v3", L"v_tool_v1",
                                L"layout_tool_scan", L"layout_tool_main"})
        set(name, L"width", maximised ? Decimal(W) : L"1520");
}

void CMainFrame::ApplyDiskPageLayout(bool maximised) {
    auto set = [this](const wchar_t* name, const wchar_t* attr, const std::wstring& value) {
        if (ui::CControlUI* c = m_pm.FindControl(name)) c->SetAttribute(attr, value);
    };
    const int W = g_work_width, H = g_work_height;
    set(L"page_main_ui", L"width", maximised ? Decimal(W) : L"1520");
    set(L"page_main_ui", L"height", maximised ? Decimal(H - 134) : L"900");
    set(L"c_v1", L"width", maximised ? Decimal(int(g_scale_x * 650)) : L"650");
    for (const wchar_t* name : {L"hor_layout_disk_list", L"hor_layout_u_disk_list"})
        set(name, L"height", maximised ? Decimal(int(g_scale_y * 260)) : L"260");
    RefreshDisks();
    set(L"v_tool_v1", L"width", maximised ? Decimal(W) : L"1520");
}

void CMainFrame::ApplyScanPageLayout(bool maximised) {
    auto set = [this](const wchar_t* name, const wchar_t* attr, const std::wstring& value) {
        if (ui::CControlUI* c = m_pm.FindControl(name)) c->SetAttribute(attr, value);
    };
    const int W = g_work_width, H = g_work_height;
    const float sx = g_scale_x;
    set(L"page_scan_ui", L"width", maximised ? Decimal(W) : L"1520");
    set(L"page_scan_ui", L"height", maximised ? Decimal(H - 134) : L"900");
    set(L"lbl_s_v1", L"width", maximised ? Decimal(W) : L"1520");
    set(L"h_s_v1", L"width", maximised ? Decimal(W) : L"1520");
    for (const wchar_t* name : {L"h_s_v1", L"v_s_v2", L"v_c_v9"})
        set(name, L"height", maximised ? Decimal(H - 189) : L"845");
    for (const wchar_t* name : {L"tree_view_path", L"tree_view_type", L"tree_view_del", L"path_tree_view",
                                L"type_tree_view", L"type_tree_del"})
        set(name, L"height", maximised ? Decimal(H - 230) : L"803");
    for (const wchar_t* name : {L"v_v_v10", L"list_view", L"ver_title_view", L"VirTileDemo"}) {
        set(name, L"width", maximised ? Decimal(W - 425) : L"1096");
        set(name, L"height", maximised ? Decimal(H - 189) : L"845");
    }
    set(L"header_file_name", L"width", maximised ? Decimal(int(sx * 570)) : L"470");
    set(L"header_file_type", L"width", maximised ? Decimal(int(sx * 90)) : L"90");
    set(L"header_file_size", L"width", maximised ? Decimal(int(sx * 90)) : L"90");
    set(L"header_file_date", L"width", maximised ? Decimal(int(sx * 170)) : L"170");
    if (maximised) {
        g_list_pool_size = ListPoolSize(H);
        g_tile_pool_size = TilePoolSize(W, H);
        set(L"VirTileDemo", L"columns", Decimal(TileColumns(W)));
    } else {
        g_list_pool_size = 21;
        g_tile_pool_size = 20;
        set(L"VirTileDemo", L"columns", L"5");
    }
    if (ui::CControlUI* v_s_v2 = m_pm.FindControl(L"v_s_v2")) v_s_v2->Invalidate();
    // The views take their new pools, with the rows a running scan queued
    // for them.
    ShowQueuedRows();
    ReloadFileView();
    set(L"v_tool_v2", L"width", maximised ? Decimal(W) : L"1520");
}

void CMainFrame::QuitByUser() {
    // One quit at a time: a close met while this one asks or waits is the
    // same request.
    if (m_quitting) return;
    // Under a dialog or a wait (the window is disabled for both) a quit would
    // run inside that flow, stop what it is stopping a second time and end
    // the window under it: the request waits until the window is free.
    if (ModalRunUp() || m_stopping_scan) {
        m_quit_waiting = true;
        return;
    }
    m_quitting = true;
    if (AskQuit(m_hWnd) != 1) {
        m_quitting = false;
        return;
    }
    EndProgram();
}

void CMainFrame::EndProgram() {
    // A paused scan has no g_scanning but an engine thread all the same; it
    // and the thumbnail worker must end before the folder is emptied, or
    // they write into it, and into the model, while the program ends.
    const bool scanned = g_scanning.exchange(false) || !g_disk_page_shown;
    KillScanTimer();
    if (scanned) StopScanAndWait();
    // The preview program is the program's own and goes with it: it shows a
    // copy from the thumbnail folder.
    ClosePreviewProcess();
    StopThumbnailWorker();
    StopSideCopiesAndWait();
    m_closing = true;
    Close(2);
    CloseThumbnailFolder();
}

namespace {

const SessionBlockCalls kSystemSessionBlock = {&ShutdownBlockReasonCreate, &ShutdownBlockReasonDestroy};
const SessionBlockCalls* g_session_block = &kSystemSessionBlock;

}  // namespace

void SetSessionBlockCalls(const SessionBlockCalls* calls) { g_session_block = calls ? calls : &kSystemSessionBlock; }

LRESULT CMainFrame::OnQueryEndSession(LPARAM flags) {
    const wchar_t* reason = nullptr;
    if (RecoveryRunning()) reason = L"正在恢复文件，请等恢复完成后再注销或关机";
    else if (g_scanning || m_scan_paused) reason = L"正在扫描，结束后扫描结果将丢失，请等扫描完成后再注销或关机";
    // A critical end does not wait for anyone: it is prepared for instead.
    if (!reason || (flags & ENDSESSION_CRITICAL)) {
        g_session_block->destroy(m_hWnd);
        return TRUE;
    }
    g_session_block->create(m_hWnd, reason);
    return FALSE;
}

void CMainFrame::EndForSession() {
    if (m_session_ended) return;
    m_session_ended = true;
    // No quit box from now on; one already open goes with the window.
    m_quitting = true;
    m_quit_waiting = false;
    // The recovery first: the engine has one copy at a time, and the files
    // of a run must not be left cut short.
    EndRecoveryForSessionEnd();
    EndProgram();
    g_session_block->destroy(m_hWnd);
}

LRESULT CMainFrame::OnTileRefreshTimer() {
    if (!g_thumbnail_published || WaitForSingleObject(g_thumbnail_published, 0) != WAIT_OBJECT_0) return 0;
    ResetEvent(g_thumbnail_published);
    if (g_list_mode == 0)
        if (CVirTileLayoutUI* tiles = TileView()) tiles->Refresh();
    return 0;
}

// A row that arrives after the results were discarded (its generation is
// gone) may point at a freed record, and one for a view no longer shown does
// not belong in the shown one: both are dropped unread.
void CMainFrame::OnAddFileRowMessage(ResultView view, WPARAM record, LPARAM generation) {
    if (g_result_view.load() != view || uint32_t(generation) != g_scan_generation.load()) return;
    OnAddFileRow(reinterpret_cast<FoundFile*>(record));
}

bool CMainFrame::ModalRunUp() const { return m_hWnd && !::IsWindowEnabled(m_hWnd); }

void CMainFrame::OnRecoverPreviewed() {
    // Inside another dialog's run (a recovery in progress) a destination
    // dialog would change the destination under it and leave the window
    // usable when it closes: the request waits until the window is free.
    if (ModalRunUp()) {
        m_recover_previewed_waiting = true;
        return;
    }
    FoundFile* record = LastPreviewedFile();
    if (!record) return;
    g_destination[0] = 0;
    if (ShowSelectPathDlg(m_hWnd, record->size) != 1) return;
    ShowDataRecoveringDlg(m_hWnd, FileSelection{{record, uint32_t(record->id)}});
    ReportRecoverExtensions({{record->extension ? record->extension : L"", 1}});
    ReportRecoverScanTypes({{record->state, 1}});
}

void CMainFrame::OnAddFileRow(FoundFile* record) {
    if (g_list_mode == 1) {
        if (CVirtualListUI* list = ListView()) list->AddData(record);
    } else if (CVirTileLayoutUI* tiles = TileView()) {
        tiles->AddData(record);
    }
}

// ---- notifications

namespace {

// The tree node that holds a node's check box or expander.
ui::CTreeNodeUIEx* OwningNode(ui::CControlUI* part) {
    for (ui::CControlUI* c = part ? part->GetParent() : nullptr; c; c = c->GetParent())
        if (auto* node = static_cast<ui::CTreeNodeUIEx*>(c->GetInterface(L"TreeNode"))) return node;
    return nullptr;
}

// The state a check box goes to: the opposite of its state at the click,
// which the notification sees before the box flips.
uint32_t StateAfterClick(ui::CControlUI* sender) {
    auto* box = As<ui::COptionUI>(sender, L"Option");
    return box && box->IsSelected() ? 0 : 1;
}

}  // namespace

void CMainFrame::ShowResultView(ResultView view) {
    struct Pair {
        ui::CControlUI* label;
        ui::CControlUI* tree;
        ui::CButtonUI* button;
    };
    const Pair pairs[] = {{m_lbl_file_path, m_tree_view_path, m_btn_file_path},
                          {m_lbl_file_type, m_tree_view_type, m_btn_file_type},
                          {m_lbl_file_del, m_tree_view_del, m_btn_file_del}};
    for (int i = 0; i < 3; ++i) {
        bool pressed = i == int(view);
        SetVisible(pairs[i].label, pressed);
        SetVisible(pairs[i].tree, pressed);
        if (pairs[i].button) pairs[i].button->SetAttribute(L"textcolor", pressed ? L"0xFF3D7FFF" : L"0xFF000000");
    }
    g_result_view = view;
    RestoreViewRows();
    RefreshResultTrees();
}

void CMainFrame::ShowListMode(bool list) {
    // The tiles' pictures are wanted no more, nor the copy made for one.
    if (list) DropQueuedThumbnails();
    ShowListControls(list);
    ReloadFileView();
}

// The view buttons are plain buttons whose picture is the only thing that
// marks the shown view, so no state of their own can contradict it; the
// tile view shares the list's place in the skin. Found by name: the scan
// start runs this before the window has been shown.
void CMainFrame::ShowListControls(bool list) {
    g_list_mode = list ? 1 : 0;
    if (ui::CControlUI* b = m_pm.FindControl(L"Btn_listview"))
        b->SetAttribute(L"normalimage", list ? L"skin/listMode-sel.png" : L"skin/listMode.png");
    if (ui::CControlUI* b = m_pm.FindControl(L"Btn_preview"))
        b->SetAttribute(L"normalimage", list ? L"skin/previewMode.png" : L"skin/previewMode-sel.png");
    SetVisible(m_pm.FindControl(L"list_view"), list);
    SetVisible(m_pm.FindControl(L"ver_title_view"), !list);
}

void CMainFrame::Notify(ui::TNotifyUI& msg) {
    if (!msg.pSender) return;
    if (msg.sType == L"click") OnClick(msg);
    else if (msg.sType == L"itemclick") OnItemClick(msg);
    else if (msg.sType == L"itemactivate") {
        if (msg.pSender->GetName().empty()) OnItemActivate(reinterpret_cast<FoundFile*>(msg.pSender->GetTag()));
    } else if (msg.sType == L"dbclick") {
        if (msg.pSender->GetName() == L"ver_title_block")
            OnItemActivate(reinterpret_cast<FoundFile*>(msg.pSender->GetTag()));
    }
    else if (msg.sType == L"headerclick") OnHeaderClick(msg);
    else if (msg.sType == L"return") {
        if (!g_disk_page_shown && m_Btn_search && m_Btn_search->IsEnabled()) RunSearch();
    }
}

void CMainFrame::OnClick(ui::TNotifyUI& msg) {
    using Handler = void (*)(CMainFrame&, ui::TNotifyUI&);
    static const Handler SelectTileOfSender = [](CMainFrame& f, ui::TNotifyUI& m) {
        f.SelectDiskTile(int(m.pSender->GetTag()));
    };
    struct Branch {
        const wchar_t* name;
        Handler handle;
    };
    static const Branch branches[] = {
        {L"Btnclose", [](CMainFrame& f, ui::TNotifyUI&) { f.QuitByUser(); }},
        {L"Btnrestore",
         [](CMainFrame& f, ui::TNotifyUI&) { ::ShowWindow(f.m_hWnd, g_window_restored == 1 ? SW_MAXIMIZE : SW_RESTORE); }},
        {L"Btnminimize",
         [](CMainFrame& f, ui::TNotifyUI& m) {
             ::ShowWindow(f.m_hWnd, m.pSender->GetTag() == 0 ? SW_MINIMIZE : SW_RESTORE);
         }},
        {L"Btnkefu", [](CMainFrame&, ui::TNotifyUI&) { ShellOpen(MakerPageUrl(kSupportPagePath), SW_SHOWMAXIMIZED); }},
        {L"Btnmenu",
         [](CMainFrame&, ui::TNotifyUI&) {
             CpopmenuDlg menu(L"pop_menu.xml");
             if (menu.Create(nullptr, L"", 0, WS_EX_TOOLWINDOW)) menu.ShowModal();
         }},
        {L"btn_main_tool_next", [](CMainFrame& f, ui::TNotifyUI&) { f.StartScan(); }},
        {L"chk_disk", SelectTileOfSender},
        {L"chk_desktop", SelectTileOfSender},
        {L"chk_reclyle", SelectTileOfSender},
        {L"chk_define_mysel", SelectTileOfSender},
        {L"btn_chk_desktop", SelectTileOfSender},
        {L"btn_chk_reclyle", SelectTileOfSender},
        {L"btn_chk_define_mysel", SelectTileOfSender},
        {L"btn_chk_disk_dym", SelectTileOfSender},
        {L"Btnback", [](CMainFrame& f, ui::TNotifyUI&) { f.GoBackToDisks(); }},
        {L"btn_flush_disk", [](CMainFrame& f, ui::TNotifyUI&) { f.RefreshDisks(); }},
        {L"btn_flush_disk2", [](CMainFrame& f, ui::TNotifyUI&) { f.RefreshDisks(); }},
        {L"Btn_play", [](CMainFrame& f, ui::TNotifyUI&) { f.PauseScan(); }},
        {L"Btn_suspend", [](CMainFrame& f, ui::TNotifyUI&) { f.ResumeScan(); }},
        {L"Btn_stop", [](CMainFrame& f, ui::TNotifyUI&) { f.ConfirmStopScan(); }},
        {L"btn_file_path", [](CMainFrame& f, ui::TNotifyUI&) { f.ShowResultView(kViewFolders); }},
        {L"btn_file_type", [](CMainFrame& f, ui::TNotifyUI&) { f.ShowResultView(kViewTypes); }},
        {L"btn_file_del", [](CMainFrame& f, ui::TNotifyUI&) { f.ShowResultView(kViewDeleted); }},
        {L"Btnup_filename", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsByName(true); }},
        {L"Btnup_filetype", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsByType(true); }},
        {L"Btnup_filesize", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsBySize(true); }},
        {L"Btnup_filetime", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsByTime(true); }},
        {L"Btnup_filepath", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsByPath(true); }},
        {L"Btndown_filename", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsByName(false); }},
        {L"Btndown_filetype", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsByType(false); }},
        {L"Btndown_filesize", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsBySize(false); }},
        {L"Btndown_filetime", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsByTime(false); }},
        {L"Btndown_filepath", [](CMainFrame& f, ui::TNotifyUI&) { f.SortRowsByPath(false); }},
        {L"Btn_filter",
         [](CMainFrame& f, ui::TNotifyUI&) {
             // Modal over the window, so that no scan can be started or
             // resumed under it.
             if (g_scanning.load()) return;
             CFilterDlg dlg(L"filterdlg.xml");
             if (!dlg.Create(f.m_hWnd, L"过滤", 0, 0)) return;
             dlg.CenterWindow();
             if (dlg.ShowModal() == 1) f.RunFilter();
         }},
        {L"Btn_recover_0", [](CMainFrame& f, ui::TNotifyUI&) { f.RecoverSelection(); }},
        {L"Btn_search", [](CMainFrame& f, ui::TNotifyUI&) { f.RunSearch(); }},
        {L"Btn_no_search", [](CMainFrame& f, ui::TNotifyUI&) { f.ClearSearch(); }},
        {L"chk_filter_allselect",
         [](CMainFrame& f, ui::TNotifyUI& m) { f.CheckAllRows(StateAfterClick(m.pSender) == 1); }},
        {L"Btn_listview", [](CMainFrame& f, ui::TNotifyUI&) { f.ShowListMode(true); }},
        {L"Btn_preview", [](CMainFrame& f, ui::TNotifyUI&) { f.ShowListMode(false); }},
        {L"treecheckbox", [](CMainFrame& f, ui::TNotifyUI& m) { f.OnTreeCheckBox(m); }},
        {L"fileslect", [](CMainFrame& f, ui::TNotifyUI& m) { f.OnRowCheckBox(m); }},
        {L"chk_file_select_intitle", [](CMainFrame& f, ui::TNotifyUI& m) { f.OnTileCheckBox(m); }},
        {L"treefolderattr", [](CMainFrame& f, ui::TNotifyUI& m) { f.OnTreeExpander(m); }},
    };
    const std::wstring& name = msg.pSender->GetName();
    for (const Branch& b : branches)
        if (name == b.name) return b.handle(*this, msg);
}

void CMainFrame::OnTreeCheckBox(ui::TNotifyUI& msg) {
    ui::CTreeNodeUIEx* node = OwningNode(msg.pSender);
    if (!node) return;
    uint32_t state = StateAfterClick(msg.pSender);
    if (auto* box = As<ui::CCheckBoxUI>(msg.pSender, L"CheckBox")) box->SetHalfCheck(false);
    const std::wstring name = node->GetName();
    switch (g_result_view.load()) {
    case kViewFolders:
        CheckFolder(name, state);
        OpenFolder(name);
        ShowSelectionTotals();
        break;
    case kViewTypes:
        CheckTypeNode(name, node, state);
        ShowSelectionTotals();
        break;
    case kViewDeleted:
        CheckDeletedTypeNode(name, node, state);
        ShowSelectionTotals();
        break;
    }
}

void CMainFrame::OnTreeExpander(ui::TNotifyUI& msg) {
    ui::CTreeNodeUIEx* node = OwningNode(msg.pSender);
    if (!node) return;
    bool expand = StateAfterClick(msg.pSender) == 1;
    switch (g_result_view.load()) {
    case kViewFolders: SetFolderExpanded(node->GetName(), expand); break;
    case kViewTypes: SetCategoryExpanded(node, expand); break;
    case kViewDeleted: SetDeletedCategoryExpanded(node, expand); break;
    }
    RefreshResultTrees();
}

// A row's record is the tag of the list element that holds the check box.
void CMainFrame::OnRowCheckBox(ui::TNotifyUI& msg) {
    ui::CControlUI* row = msg.pSender->GetParent();
    while (row && !row->GetInterface(L"ListItem")) row = row->GetParent();
    if (!row) return;
    uint32_t state = StateAfterClick(msg.pSender);
    if (auto* box = As<ui::CCheckBoxUI>(msg.pSender, L"CheckBox")) box->SetHalfCheck(false);
    CheckRecord(reinterpret_cast<FoundFile*>(row->GetTag()), state);
}

// A tile's check box carries the tile's name label as its tag; the tile's
// record is the tag of the tile itself.
void CMainFrame::OnTileCheckBox(ui::TNotifyUI& msg) {
    ui::CControlUI* tile = msg.pSender->GetParent();
    while (tile && tile->GetName() != L"ver_title_block") tile = tile->GetParent();
    if (!tile) return;
    uint32_t state = StateAfterClick(msg.pSender);
    if (auto* label = reinterpret_cast<ui::CControlUI*>(msg.pSender->GetTag())) {
        label->SetAttribute(L"textcolor", state == 0 ? L"0xFF000000" : L"0xFFFFFFFF");
        label->SetAttribute(L"bkcolor", state == 0 ? L"FFF9F9F9" : L"0xFF487ce4");
    }
    if (auto* box = As<ui::CCheckBoxUI>(msg.pSender, L"CheckBox")) box->SetHalfCheck(false);
    CheckRecord(reinterpret_cast<FoundFile*>(tile->GetTag()), state);
}

void CMainFrame::CheckRecord(FoundFile* record, uint32_t state) {
    if (!record) return;
    switch (g_result_view.load()) {
    case kViewFolders:
        if (record->folder_flag == 0) {
            SetFileChecked(record, state == 1);
            UpdateFolderAndParents(record->folder_path ? record->folder_path : L"");
        } else {
            std::wstring path = std::wstring(record->folder_path ? record->folder_path : L"") +
                                (record->name ? record->name : L"") + L"\\";
            CheckFolderTree(path, state);
            UpdateFolderCheckState(path);
            CheckFolder(path, state);
        }
        break;
    case kViewTypes:
        SetFileChecked(record, state == 1);
        CheckTypeRow(record, state);
        break;
    case kViewDeleted:
        SetFileChecked(record, state == 1);
        CheckDeletedTypeRow(record, state);
        break;
    }
    ShowSelectionTotals();
}

// A row that stands for a folder or a group opens it, which makes it the
// view's shown key; a file opens in a preview.
void CMainFrame::OnItemActivate(FoundFile* record) {
    if (!record) return;
    switch (g_result_view.load()) {
    case kViewFolders: OpenFoundFile(record); break;
    case kViewTypes: OpenTypeRow(record); break;
    case kViewDeleted: OpenDeletedTypeRow(record); break;
    }
}

void CMainFrame::OnItemClick(ui::TNotifyUI& msg) {
    // List rows have no name; only tree nodes do.
    const std::wstring name = msg.pSender->GetName();
    if (name.empty()) return;
    auto* node = static_cast<ui::CTreeNodeUIEx*>(msg.pSender->GetInterface(L"TreeNode"));
    switch (g_result_view.load()) {
    case kViewFolders: OpenFolder(name); break;
    case kViewTypes:
        if (node) SelectTypeNode(node, name);
        break;
    case kViewDeleted:
        if (node) SelectDeletedTypeNode(node, name);
        break;
    }
}

void CMainFrame::OnHeaderClick(ui::TNotifyUI& msg) {
    using Sort = void (CMainFrame::*)(bool);
    struct Column {
        const wchar_t* header;
        Sort sort;
    };
    static const Column columns[] = {{L"header_file_name", &CMainFrame::SortRowsByName},
                                     {L"header_file_type", &CMainFrame::SortRowsByType},
                                     {L"header_file_size", &CMainFrame::SortRowsBySize},
                                     {L"header_file_date", &CMainFrame::SortRowsByTime},
                                     {L"header_file_path", &CMainFrame::SortRowsByPath}};
    const std::wstring& name = msg.pSender->GetName();
    for (int i = 0; i < 5; ++i) {
        if (name != columns[i].header) continue;
        m_header_sort_up[i] = !m_header_sort_up[i];
        (this->*columns[i].sort)(m_header_sort_up[i]);
    }
}

// ---- messages

namespace {

bool IsUserInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_MOUSEHOVER ||
           message == WM_NCMOUSEHOVER;
}

}  // namespace

// Keys and clicks that reach the window while it is disabled (a wait, or a
// dialog over it; the focus can stay on it, and posted input reaches it all
// the same) are dropped: Alt+F4 among them would quit inside the wait.
LRESULT CMainFrame::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (IsUserInput(uMsg) && ModalRunUp()) {
        bHandled = true;
        return 0;
    }
    return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainFrame::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (IsUserInput(uMsg) && ModalRunUp()) return 0;
    switch (uMsg) {
    case WM_USER + 3: return 0;
    case WM_CLOSE:
        // Sent from outside (a task manager's end task, taskkill, scripts), a
        // close is the user's quit: asked, and asked once a wait is over.
        // Only the quit's own close ends the window.
        if (m_closing) break;
        QuitByUser();
        return 0;
    case WM_QUERYENDSESSION: return OnQueryEndSession(lParam);
    case WM_ENDSESSION:
        if (wParam) EndForSession();
        else g_session_block->destroy(m_hWnd);
        return 0;
    case WM_SYSCOMMAND:
        // Alt+F4 and the system menu quit the way the close button does.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            QuitByUser();
            return 0;
        }
        break;
    case WM_SIZE:
        if (g_window_ready) OnWindowSized(wParam);
        break;
    case WM_ENABLE:
        if (wParam && m_recover_previewed_waiting) {
            m_recover_previewed_waiting = false;
            PostMessage(WM_RECOVER_PREVIEWED);
        }
        if (wParam && m_quit_waiting) {
            m_quit_waiting = false;
            if (!m_quitting) PostMessage(WM_SYSCOMMAND, SC_CLOSE);
        }
        break;
    case WM_SHOW_ABOUT: {
        if (ModalRunUp()) return 0;
        CAboutDlg about(L"about_dlg.xml");
        if (about.Create(m_hWnd, L"关于", 0, 0)) {
            about.CenterWindow();
            about.ShowModal();
        }
        return 0;
    }
    case WM_DISKS_READY: BuildFetchedDiskList(); break;
    case WM_OPEN_HOME_PAGE: ShellOpen(MakerPageUrl(L""), SW_SHOWNORMAL); return 0;
    case WM_OPEN_GUIDE_PAGE: ShellOpen(MakerPageUrl(kGuidePagePath), SW_SHOWNORMAL); return 0;
    case WM_SCAN_COMPLETE: return 0;
    case WM_RECOVER_PREVIEWED: OnRecoverPreviewed(); return 0;
    case WM_ADD_TREE_NODE: OnAddTreeNode(wParam, lParam); return 0;
    case WM_ADD_FILE_ROW_FOLDER: OnAddFileRowMessage(kViewFolders, wParam, lParam); break;
    case WM_ADD_FILE_ROW: OnAddFileRowMessage(kViewTypes, wParam, lParam); break;
    case WM_ADD_FILE_ROW_DELETED: OnAddFileRowMessage(kViewDeleted, wParam, lParam); break;
    case WM_SHOW_FILTER: {
        if (ModalRunUp()) return 0;
        CFilterDlg dlg(L"filterdlg.xml");
        if (dlg.Create(m_hWnd, L"过滤", 0, 0)) {
            dlg.CenterWindow();
            dlg.ShowModal();
        }
        return 0;
    }
    default: break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CMainFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    bHandled = false;
    if (uMsg != WM_TIMER) return 0;
    switch (wParam) {
    case kScanTimer: return OnScanTimer();
    case kTileRefreshTimer: return OnTileRefreshTimer();
    case kPreviewTimer: OnPreviewTimer(); return 0;
    default: return 0;
    }
}

// Escape must not end the program behind the user's back; quitting always
// asks, through the close button or the system close.
LRESULT CMainFrame::ResponseDefaultKeyEvent(WPARAM wParam) { return wParam == VK_ESCAPE ? TRUE : FALSE; }
