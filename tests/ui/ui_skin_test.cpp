// Every skin file builds, with every control the program looks up by name.
#include <gtest/gtest.h>

#include "app/mainwindow/page_containers.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// Pairs a skin file with the control names that must be found once that file is built and attached
// to a manager.
struct SkinCase {
    const wchar_t* file;
    std::vector<const wchar_t*> names;
};

// Each entry is built in its own manager, so a name only has to be unique within its own file's
// tree. That is why names such as Btnclose and btncancel can repeat across entries.
const SkinCase kSkins[] = {
    {L"mainframe.xml",
     {L"mainframe_v1", L"control_v1", L"control_v2", L"verBk", L"mainframe_v2", L"mainframe_lbl_v1", L"mainframe_v3",
      L"Btnclose", L"Btnrestore", L"Btnminimize", L"Btnmenu", L"Btnkefu", L"page_main_ui", L"page_scan_ui",
      // from the page files, built into the page containers
      L"c_v1", L"layout_tool_main", L"layout_tool_scan", L"btn_main_tool_next", L"Btnback", L"v_tool_v1",
      L"v_tool_v2", L"circle_progress"}},
    {L"main_page.xml",
     {L"c_v1", L"hor_layout_disk_list", L"hor_layout_u_disk_list", L"hor_udisk", L"lbl_disk_totao_num",
      L"lbl_u_disk_totao_num", L"btn_flush_disk", L"btn_flush_disk2", L"chk_desktop", L"btn_chk_desktop",
      L"chk_reclyle", L"btn_chk_reclyle", L"chk_define_mysel", L"btn_chk_define_mysel"}},
    {L"scan_page.xml",
     {L"lbl_s_v1", L"h_s_v1", L"v_s_v2", L"v_c_v9", L"v_v_v10", L"circle_progress", L"lbl_progress_num",
      L"Btn_play", L"Btn_suspend", L"Btn_stop", L"lbl_scan_dscb", L"lbl_scan_detail", L"lbl_scan_filename",
      L"hor_scaning", L"hor_scan_complete", L"lbl_scancomplete_detail", L"btn_file_path", L"btn_file_type",
      L"btn_file_del", L"lbl_file_path", L"lbl_file_type", L"lbl_file_del", L"tree_view_path", L"tree_view_type",
      L"tree_view_del", L"path_tree_view", L"type_tree_view", L"type_tree_del", L"list_file_list", L"list_view",
      L"ver_title_view", L"VirTileDemo", L"Btn_listview", L"Btn_preview", L"header_file_name",
      L"header_file_type", L"header_file_size", L"header_file_date", L"header_file_path", L"Btnup_filename",
      L"Btnup_filetype", L"Btnup_filesize", L"Btnup_filetime", L"Btnup_filepath", L"Btndown_filename",
      L"Btndown_filetype", L"Btndown_filesize", L"Btndown_filetime", L"Btndown_filepath", L"Btn_filter",
      L"Btn_search", L"edit_search", L"Btn_no_search", L"chk_filter_allselect", L"lbl_filter",
      L"lbl_filter_count"}},
    {L"tool_main.xml",
     {L"layout_tool_main", L"layout_tool_scan", L"btn_main_tool_next", L"Btnback", L"v_tool_v1", L"v_tool_v2",
      L"Btn_recover_0", L"lbl_recover_detail_0", L"lbl_recover_detail_num"}},
    {L"checkbox_disk.xml", {L"diskname", L"disk_progress", L"lbl_disk_dsc", L"chk_disk", L"BtndiskLogo", L"btn_chk_disk_dym"}},
    {L"flush_dlg.xml", {L"Btnclose", L"btncancel", L"btnsure"}},
    {L"about_dlg.xml", {L"Btnclose", L"btncancel", L"Btnok"}},
    {L"MsgboxTipDlg.xml", {L"lbl_tip_ico", L"lbl_title", L"lbl_content_1", L"lbl_content_2", L"Btn_cancle", L"Btn_ok", L"Btnclose"}},
    {L"bitlocker_dlg.xml", {L"lbl_error_tip", L"edit_psw", L"Btn_unlocker", L"Btn_psw_see", L"Btnclose", L"btncancel", L"Btnok"}},
    {L"select_recycle_dlg.xml", {L"cycle_hor_layout_disk_list", L"Btn_ok", L"Btnclose"}},
    {L"pop_menu.xml", {L"BtnClose", L"btncancel", L"Btn_about", L"Btn_use_course", L"Btn_link"}},
    {L"select_path_dlg.xml", {L"edit_set_path", L"lbl_error_info", L"Btn_select_path", L"Btn_ok", L"Btnclose"}},
    {L"data_recovering_dlg.xml",
     {L"lbl_revovering_progress", L"lbl_revovering_progress_num", L"lbl_total_progress", L"lbl_total_progress_num",
      L"lbl_filepath", L"Btn_error_continue", L"lbl_tip_info", L"Btn_open_derict", L"Btnclose", L"btncancel"}},
    {L"data_preview_dlg.xml",
     {L"lbl_preview_bmp", L"edit_preview_txt", L"lbl_file_path", L"hor_bmp", L"hor_txt", L"Btn_recover",
      L"lbl_progress_preview_org", L"lbl_progress_preview_pro", L"lbl_progress_preview_txt", L"Btnclose",
      L"btncancel"}},
    {L"listitem.xml", {L"lblfilename", L"lblfilepath", L"fileslect", L"lblfiletype", L"BtnfileLogo", L"lblfilesize", L"lblfiletime"}},
    {L"filterdlg.xml",
     {L"Btnclose", L"btncancel", L"Btn_ok", L"Btn_word", L"Btn_excel", L"Btn_ppt", L"Btn_pdf", L"Btn_pic",
      L"Btn_audio", L"Btn_vidio", L"Btn_other", L"Btn_type_self", L"edit_type_self", L"Btn_last3", L"Btn_lastweek",
      L"Btn_last15", L"Btn_lastmonth", L"Btn_time_self", L"edit_time_self1", L"edit_time_self2", L"Btn_1000kb",
      L"Btn_10mb", L"Btn_100mb", L"Btn_1gb", L"Btn_large1gb", L"edit_size_self1", L"edit_size_self2", L"combox1",
      L"combox2", L"hor_combox"}},
    {L"title_item_pic.xml", {L"ver_title_block", L"lbl_file_name", L"lbl_pic", L"lbl_icon", L"chk_file_select_intitle"}},
};

}  // namespace

// Each file gets a fresh manager and builder, so controls from one file never answer lookups for
// another. A null root stops the test at once with the builder's error text. Otherwise every
// listed name is checked, and each missing one is reported separately instead of ending at the
// first.
TEST(Skins, EveryFileBuildsWithItsNamedControls) {
    SetUpSkins();
    for (const SkinCase& skin : kSkins) {
        CPaintManagerUI pm;
        CDialogBuilder builder;
        CControlUI* root = builder.Create(skin.file, nullptr, nullptr, &pm);
        // The wide error message is narrowed one wchar_t at a time into a char, so only ASCII text
        // stays readable.
        ASSERT_NE(root, nullptr) << skin.file << ": " << std::string(builder.GetLastErrorMessage().begin(), builder.GetLastErrorMessage().end());
        // Lookups go through the manager, so the built root is attached to it before any name is
        // searched.
        pm.AttachDialog(root);
        for (const wchar_t* name : skin.names) {
            CControlUI* c = pm.FindControl(name);
            EXPECT_NE(c, nullptr) << "missing in skin file: " << std::string(name, name + wcslen(name));
        }
    }
}

// Builds scan_page.xml and checks that the program's tags produce the program's control types. It
// checks the class name for the ring and an interface query for the tree view and the edit.
TEST(Skins, CustomTagsBuildTheProgramsControls) {
    SetUpSkins();
    CPaintManagerUI pm;
    CDialogBuilder builder;
    pm.AttachDialog(builder.Create(L"scan_page.xml", nullptr, nullptr, &pm));
    ASSERT_NE(pm.FindControl(L"circle_progress"), nullptr);
    EXPECT_EQ(pm.FindControl(L"circle_progress")->GetClass(), L"CircleProgress");
    EXPECT_NE(pm.FindControl(L"path_tree_view")->GetInterface(L"TreeViewEx"), nullptr);
    EXPECT_NE(pm.FindControl(L"edit_search")->GetInterface(L"Edit"), nullptr);
    // Tags are matched without case; the kept markup builds again.
    CControlUI* again = builder.Create();
    ASSERT_NE(again, nullptr);
    delete again;
    CDialogBuilder lower;
    // A separate builder takes an inline markup string instead of a file name, with no manager.
    // The lowercase tag must still give the CircleProgress class.
    CControlUI* ring = lower.Create(L"<circleprogress name='r'/>");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->GetClass(), L"CircleProgress");
    delete ring;
}

// Checks combox1 in filterdlg.xml, which holds five items with item 0 chosen at start. Selecting
// items 1 to 4 shows their unit texts, for example SelectItem(2) gives " KB". SelectItem(5) is
// past the end, so it returns false and the text stays " GB". Only the four successful selections
// are counted in rec's four events.
TEST(Skins, CombosOfferTheUnitsAndReadBackTheChoice) {
    SetUpSkins();
    CPaintManagerUI pm;
    CDialogBuilder builder;
    pm.AttachDialog(builder.Create(L"filterdlg.xml", nullptr, nullptr, &pm));
    NotifyRecorder rec;
    pm.AddNotifier(&rec);
    auto* combo = static_cast<CComboUI*>(pm.FindControl(L"combox1")->GetInterface(L"Combo"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->GetCount(), 5);
    EXPECT_EQ(combo->GetCurSel(), 0);
    // Item 0 is the starting choice and has no unit here, so item i maps to units[i - 1]. For
    // example, i = 3 compares with " MB".
    const wchar_t* units[] = {L" B", L" KB", L" MB", L" GB"};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(combo->SelectItem(i));
        EXPECT_EQ(combo->GetText(), units[i - 1]);
    }
    EXPECT_FALSE(combo->SelectItem(5));
    EXPECT_EQ(combo->GetText(), L" GB");
    EXPECT_EQ(rec.events.size(), 4u);
    // The items are choices, not controls on screen: a hit lands on the combo.
    pm.FindControl(L"hor_combox")->SetVisible(true);
    pm.GetRoot()->SetPos(RECT{0, 0, 640, 420});
    RECT rc = combo->GetPos();
    EXPECT_EQ(pm.FindControl(POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}), combo);
}

// Each listed picture must exist under the delivered folder's skin subfolder and read with a
// positive width.
TEST(Skins, PicturesTheSkinsNameExist) {
    // Every "skin/....png" in the skin files is drawn by the build.
    SetUpSkins();
    std::wstring folder = DeliveredSkinFolder();
    for (const wchar_t* pic :
         {L"maif_frame_bg.png", L"listMode.png", L"listMode-sel.png", L"previewMode.png", L"previewMode-sel.png",
          L"hardDiskPartition.png", L"hardDiskPartitionsel.png", L"tc-warning.png", L"tc-error.png", L"udisk.ico.png",
          L"btn_cc_normal.png", L"btn_cc_hover.png", L"eye_close_normal.png", L"eye_close_hover.png", L"eye-open.png",
          L"eye-open-hover.png", L"index-radio.png", L"index-radio-sel.png", L"unchecked.png", L"checked.png",
          L"half_checked.png", L"treeview_a.png", L"treeview_b.png", L"bmp.bmp", L"file-ico.png", L"floder.png",
          L"unknownFile.png", L"unknownFile2.png", L"fliterbtn_select.png", L"fliterbtn_80.png", L"fliterbtn_90.sel.png",
          L"fliterbtn_100.sel.png", L"fileType-pho.png"}) {
        // The size starts zeroed so a failed read cannot pass on leftover values.
        SIZE size{};
        // The path is joined as folder, then "skin\", then the name. For example, it ends in
        // "disk_fix_res\skin\checked.png".
        EXPECT_TRUE(GetImageSize(folder + L"skin\\" + pic, size)) << std::string(pic, pic + wcslen(pic));
        EXPECT_GT(size.cx, 0);
    }
}
