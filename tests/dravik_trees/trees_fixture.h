#pragma once
// A main window without its window: the result trees and the filter's
// controls built headless into its paint manager, the real found-file model
// fed with engine reports, and the scan thread's root-folder messages kept
// for the test to deliver as the window would.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "app/browser/found_model.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"
#include "ui_test_support.h"

class TreesTest : public testing::Test {
protected:
    void SetUp() override {
        InitFileCategoryMap();
        SetUpSkins();
        SetModelMessageSink(CatchMessage);
        ui::CDialogBuilder builder;
        ui::CControlUI* root = builder.Create(
            LR"(<VerticalLayout>
                  <TreeViewEx name="path_tree_view"/><TreeViewEx name="type_tree_view"/><TreeViewEx name="type_tree_del"/>
                  <CheckBox name="chk_filter_allselect" visible="false"/><Label name="lbl_filter" visible="false"/>
                  <Label name="lbl_filter_count" visible="false"/><Edit name="edit_search"/>
                  <Button name="Btn_no_search" visible="false"/>
                </VerticalLayout>)",
            nullptr, nullptr, &frame_.GetPaintManager());
        ASSERT_NE(root, nullptr);
        frame_.GetPaintManager().AttachDialog(root);
        Discard();
        g_result_view = kViewFolders;
        g_scanning = true;
    }
    void TearDown() override {
        g_scanning = false;
        Discard();
        SetModelMessageSink(nullptr);
    }

    // What going back to the disk list does to the trees and the model.
    void Discard() {
        frame_.DiscardFoundFiles();
        frame_.GetPaintManager().FlushDelayedCleanup();
        for (TreeNodeMessage* m : pending_roots_) FreeTreeNodeMessage(m);
        pending_roots_.clear();
    }

    ui::CTreeViewUIEx* Tree(const wchar_t* name) {
        ui::CControlUI* c = frame_.GetPaintManager().FindControl(name);
        return c ? static_cast<ui::CTreeViewUIEx*>(c->GetInterface(L"TreeViewEx")) : nullptr;
    }
    ui::CControlUI* Control(const wchar_t* name) { return frame_.GetPaintManager().FindControl(name); }

    // One engine report through the model's callback; returns its record.
    static FoundFile* Report(const wchar_t* path, const wchar_t* name, uint64_t size = 10, uint32_t state = 0,
                             uint64_t time = 0) {
        auto info = std::make_unique<scan_file_info>();
        *info = scan_file_info{};
        info->id = ++next_id_;
        wcsncpy(info->name, name, 299);
        wcsncpy(info->path, path, 33791);
        info->state = state;
        info->time = time;
        info->size = size;
        CMainFrame::OnScanFileFound(info.get());
        return g_last_found_file.load();
    }

    // Hands the root-folder messages of the scan thread to the window.
    void DeliverRoots() {
        std::vector<TreeNodeMessage*> roots;
        roots.swap(pending_roots_);
        for (TreeNodeMessage* m : roots) frame_.OnAddTreeNode(reinterpret_cast<WPARAM>(m), 0);
    }

    static ui::CTreeNodeUIEx* Node(const std::wstring& path) {
        std::lock_guard<CriticalLock> hold(g_folder_map_lock);
        FolderEntry* entry = g_director_map_tag.Find(path);
        return entry ? entry->ptree_node : nullptr;
    }
    static FolderEntry* Entry(const std::wstring& path) { return g_director_map_tag.Find(path); }
    static uint32_t RowCheck(const std::wstring& path) {
        FolderEntry* entry = Entry(path);
        return entry && entry->folder_row ? entry->folder_row->check : 99;
    }
    static int BoxState(ui::CCheckBoxUI* box) {
        if (!box) return -1;
        return box->GetCheck() ? 1 : box->GetHalfCheck() ? 2 : 0;
    }
    // The expander's own visibility, whatever its collapsed parents hide.
    static bool ExpanderShown(ui::CTreeNodeUIEx* node) {
        return node && node->GetFolderButton()->GetAttribute(L"visible") == L"true";
    }
    static std::vector<std::wstring> ChildNames(ui::CTreeNodeUIEx* node) {
        std::vector<std::wstring> out;
        for (int i = 0; node && i < node->GetCountChild(); ++i) out.push_back(node->GetChildNode(i)->GetName());
        return out;
    }

    static bool CatchMessage(UINT message, WPARAM wparam, LPARAM) {
        if (message == WM_ADD_TREE_NODE) pending_roots_.push_back(reinterpret_cast<TreeNodeMessage*>(wparam));
        return true;
    }

    CMainFrame frame_{L""};
    static inline std::vector<TreeNodeMessage*> pending_roots_;
    static inline uint64_t next_id_ = 0;
};
