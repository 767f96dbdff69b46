// The two file-type trees: root, categories and extension nodes, their
// counts, and the checks that run from a node down to the records and from a
// record up to the root.
#include <gtest/gtest.h>

#include "app/browser/type_trees.h"
#include "dravik_trees/trees_fixture.h"

namespace {

class TypeTreesTest : public TreesTest {
protected:
    void SetUp() override {
        TreesTest::SetUp();
        frame_.BuildTypeTree();
        frame_.BuildDeletedTypeTree();
    }
    CTypeTree& All() { return frame_.TypeTree(); }
    CTypeTree& Deleted() { return frame_.DeletedTypeTree(); }
    static constexpr int kPictures = 0, kDocuments = 1;
};

TEST_F(TypeTreesTest, RootAndSixCategoriesInOrder) {
    ui::CTreeViewUIEx* tree = Tree(L"type_tree_view");
    ASSERT_EQ(tree->GetRootCount(), 1);
    ui::CTreeNodeUIEx* root = tree->GetRootNode(0);
    EXPECT_EQ(root->GetName(), L"文件类型");
    EXPECT_EQ(root->GetAttribute(L"btnbackimg"), L"skin/fileType-ico.png");
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::wstring>{L"图片", L"文档", L"视频", L"压缩", L"音频", L"其他"}));
    EXPECT_EQ(root->GetChildNode(3)->GetAttribute(L"btnbackimg"), L"skin/fileType-zip.png");
    EXPECT_EQ(Tree(L"type_tree_del")->GetRootCount(), 1);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(g_category_rows[i].name, root->GetChildNode(i)->GetName().c_str());
        EXPECT_EQ(g_category_rows[i].folder_flag, 1u);
    }
    EXPECT_STREQ(g_deleted_category_rows[4].folder_path, L"文件类型\\音频");
}

TEST_F(TypeTreesTest, FirstJpgGivesItsCategoryAnExpanderAndCounts) {
    g_result_view = kViewTypes;
    ui::CTreeNodeUIEx* pictures = All().CategoryNode(kPictures);
    frame_.RefreshResultTrees();
    EXPECT_EQ(pictures->GetFolderButton()->GetAttribute(L"normalimage"), L"");
    Report(L"C:\\", L"a.jpg");
    frame_.RefreshResultTrees();
    EXPECT_TRUE(ExpanderShown(pictures));
    EXPECT_NE(pictures->GetFolderButton()->GetAttribute(L"normalimage").find(L"treeview_b.png"), std::wstring::npos);
    EXPECT_EQ(pictures->GetCountChild(), 0);
    frame_.SetCategoryExpanded(pictures, true);
    ASSERT_EQ(pictures->GetCountChild(), 1);
    frame_.RefreshResultTrees();
    EXPECT_EQ(pictures->GetChildNode(0)->GetItemText(), L" jpg   (1个文件)");
    EXPECT_EQ(pictures->GetItemText(), L" 图片   (1个文件)");
    // Groups that arrive while the category is open get their nodes at the
    // next refresh, in key order; collapsing removes none.
    Report(L"C:\\", L"b.gif");
    Report(L"C:\\", L"c.jpg");
    frame_.RefreshResultTrees();
    EXPECT_EQ(ChildNames(pictures), (std::vector<std::wstring>{L"jpg", L"gif"}));
    EXPECT_EQ(pictures->GetItemText(), L" 图片   (3个文件)");
    frame_.SetCategoryExpanded(pictures, false);
    EXPECT_EQ(pictures->GetCountChild(), 2);
}

// The trees as users see them: expander, check box, icon and text per node.
TEST_F(TypeTreesTest, NodesDrawTheirPictures) {
    Report(L"C:\\", L"a.jpg");
    g_result_view = kViewTypes;
    frame_.RefreshResultTrees();
    All().Root()->GetFolderButton()->SetCheck(true);  // as a click on the expander
    frame_.CheckTypeNode(L"图片", All().CategoryNode(kPictures), 1);
    All().CategoryNode(kPictures)->GetCheckBox()->SetCheck(true, false);
    ui::CTreeViewUIEx* tree = Tree(L"type_tree_view");
    HBITMAP shot = ui::RenderControlToBitmap(tree, 260, 200);
    ASSERT_NE(shot, nullptr);
    std::wstring folder = DeliveredSkinFolder() + L"..\\..\\screenshots\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    ui::SaveBitmapAsBmp(shot, folder + L"type_tree.bmp");
    // The rows start at the top (no empty header above them), and each has
    // some drawing in its icon's place, right of the check box.
    EXPECT_EQ(All().Root()->GetPos().top, 0);
    for (ui::CTreeNodeUIEx* node : {All().Root(), All().CategoryNode(kPictures), All().CategoryNode(kDocuments)}) {
        RECT icon = node->GetIconButton()->GetPos();
        ASSERT_GT(icon.right, icon.left) << WideCharsToUtf8(node->GetName().c_str());
        int drawn = 0;
        for (int y = icon.top; y < icon.bottom; ++y)
            for (int x = icon.left; x < icon.right; ++x) drawn += ui::GetBitmapPixel(shot, x, y) != 0xFFFFFF;
        EXPECT_GT(drawn, 20) << WideCharsToUtf8(node->GetName().c_str());
    }
    DeleteObject(shot);
}

TEST_F(TypeTreesTest, AnExpanderOfANodeOtherThanACategoryIsIgnored) {
    Report(L"C:\\", L"a.jpg");
    frame_.SetCategoryExpanded(All().CategoryNode(kPictures), true);
    ui::CTreeNodeUIEx* jpg = All().CategoryNode(kPictures)->GetChildNode(0);
    ASSERT_NE(jpg, nullptr);
    frame_.SetCategoryExpanded(All().Root(), true);
    frame_.SetCategoryExpanded(jpg, true);
    frame_.SetCategoryExpanded(nullptr, true);
    // A category node of the other tree is not one of this tree's.
    frame_.SetCategoryExpanded(Deleted().CategoryNode(kDocuments), true);
    for (int i = 1; i < 6; ++i) EXPECT_FALSE(All().IsExpanded(i));
    EXPECT_EQ(jpg->GetCountChild(), 0);
    EXPECT_EQ(All().Root()->GetCountChild(), 6);
}

TEST_F(TypeTreesTest, ChecksRunDownToTheRecordsAndUpToTheRoot) {
    FoundFile* jpg1 = Report(L"C:\\", L"1.jpg");
    FoundFile* jpg2 = Report(L"C:\\", L"2.jpg");
    FoundFile* doc = Report(L"C:\\", L"r.doc");
    FoundFile* docx = Report(L"C:\\d\\", L"s.docx");
    Report(L"C:\\", L"t.mp3");
    frame_.SetCategoryExpanded(All().CategoryNode(kPictures), true);
    ui::CTreeNodeUIEx* jpg_node = All().CategoryNode(kPictures)->GetChildNode(0);
    ui::CCheckBoxUI* root_box = All().Root()->GetCheckBox();

    frame_.CheckTypeNode(L"文档", All().CategoryNode(kDocuments), 1);
    EXPECT_EQ(doc->check, 1u);
    EXPECT_EQ(docx->check, 1u);
    EXPECT_EQ(jpg1->check, 0u);
    EXPECT_EQ(BoxState(root_box), 2);
    EXPECT_EQ(g_category_rows[kDocuments].check, 1u);
    // the rows now shown are the category's groups
    ASSERT_EQ(g_file_rows.size(), 2u);
    EXPECT_STREQ(g_file_rows[0]->name, L"doc");

    for (int i = 0; i < 6; ++i) frame_.CheckTypeNode(g_category_rows[i].name, All().CategoryNode(i), 1);
    EXPECT_EQ(BoxState(root_box), 1);
    EXPECT_EQ(BoxState(jpg_node->GetCheckBox()), 1);
    EXPECT_EQ(g_selected_files.size(), 5u);

    // One jpg unchecked from the list: jpg, 图片 and the root are half-checked.
    CMainFrame::SetFileChecked(jpg2, false);
    frame_.CheckTypeRow(jpg2, 0);
    EXPECT_EQ(BoxState(jpg_node->GetCheckBox()), 2);
    EXPECT_EQ(BoxState(All().CategoryNode(kPictures)->GetCheckBox()), 2);
    EXPECT_EQ(BoxState(root_box), 2);

    // The jpg group's row checked again: everything up to the root follows.
    ExtGroup& group = g_type_groups[kCategoryPicture - 1].find(std::wstring_view(L"jpg"))->second;
    frame_.CheckTypeRow(&group.row, 1);
    EXPECT_EQ(jpg2->check, 1u);
    EXPECT_EQ(BoxState(root_box), 1);

    // The root unchecked: every record and every box.
    frame_.CheckTypeNode(L"文件类型", All().Root(), 0);
    EXPECT_TRUE(g_selected_files.empty());
    EXPECT_EQ(BoxState(jpg_node->GetCheckBox()), 0);
    EXPECT_EQ(BoxState(All().CategoryNode(kDocuments)->GetCheckBox()), 0);
    EXPECT_EQ(g_file_rows.size(), 6u);  // the category rows

    // An extension node's box: the group, then its category and the root.
    frame_.CheckTypeNode(L"jpg", jpg_node, 1);
    EXPECT_EQ(jpg1->check, 1u);
    EXPECT_EQ(BoxState(All().CategoryNode(kPictures)->GetCheckBox()), 1);
    EXPECT_EQ(BoxState(root_box), 2);
    ASSERT_EQ(g_file_rows.size(), 2u);
}

TEST_F(TypeTreesTest, DeletedTreeNeverShowsAFileThatStillExists) {
    const uint32_t existing[] = {0, 10, 20};
    const uint32_t deleted[] = {1, 2, 3, 4, 11, 12, 21, 22, 30};
    for (uint32_t s : existing) Report(L"C:\\", (L"live" + std::to_wstring(s) + L".jpg").c_str(), 10, s);
    for (uint32_t s : deleted) Report(L"C:\\", (L"gone" + std::to_wstring(s) + L".jpg").c_str(), 10, s);
    g_result_view = kViewDeleted;
    ui::CTreeNodeUIEx* pictures = Deleted().CategoryNode(kPictures);
    frame_.SetDeletedCategoryExpanded(pictures, true);
    frame_.RefreshResultTrees();
    EXPECT_EQ(pictures->GetItemText(), L" 图片   (9个文件)");
    ASSERT_EQ(pictures->GetCountChild(), 1);
    frame_.SelectDeletedTypeNode(pictures->GetChildNode(0), L"jpg");
    ASSERT_EQ(g_file_rows.size(), 9u);
    for (const FoundFile* row : g_file_rows) EXPECT_TRUE(IsDeletedState(row->state)) << row->state;
    // The all-files tree counts both.
    g_result_view = kViewTypes;
    frame_.RefreshResultTrees();
    EXPECT_EQ(All().CategoryNode(kPictures)->GetItemText(), L" 图片   (12个文件)");
}

TEST_F(TypeTreesTest, OpeningRowsAndClickingNodesShowTheLevelBelow) {
    Report(L"C:\\", L"a.jpg");
    Report(L"C:\\", L"b.png");
    g_result_view = kViewTypes;
    frame_.SelectTypeNode(All().Root(), L"文件类型");
    EXPECT_EQ(g_file_rows.size(), 6u);
    frame_.OpenTypeRow(&g_category_rows[kPictures]);
    ASSERT_EQ(g_file_rows.size(), 2u);
    EXPECT_TRUE(All().CategoryNode(kPictures)->IsSelected());
    EXPECT_FALSE(All().Root()->IsSelected());
    frame_.OpenTypeRow(g_file_rows[1]);  // the png group
    ASSERT_EQ(g_file_rows.size(), 1u);
    EXPECT_STREQ(g_file_rows[0]->name, L"b.png");
    // A node whose extension has no group shows nothing new.
    frame_.SelectTypeNode(nullptr, L"zzz");
    EXPECT_EQ(g_file_rows.size(), 1u);
}

TEST_F(TypeTreesTest, ClearingForgetsNodesAndResetsCategoryChecks) {
    Report(L"C:\\", L"a.jpg");
    frame_.CheckTypeNode(L"文件类型", All().Root(), 1);
    Tree(L"type_tree_view")->RemoveAll();
    frame_.ClearCategoryMaps();
    EXPECT_EQ(All().Root(), nullptr);
    EXPECT_EQ(All().CategoryNode(kPictures), nullptr);
    EXPECT_TRUE(g_type_groups[0].empty());
    EXPECT_EQ(g_category_rows[kPictures].check, 0u);
    // Nothing to act on until the next build.
    frame_.RefreshResultTrees();
    frame_.CheckTypeNode(L"图片", nullptr, 1);
    frame_.BuildTypeTree();
    EXPECT_EQ(Tree(L"type_tree_view")->GetRootCount(), 1);
}

}  // namespace

namespace {

// Going back to the disk list empties the tree controls and then the model;
// the trees must not keep nodes of the discarded scan.
TEST_F(TypeTreesTest, ANewScanAfterADiscardStartsFromFreshTrees) {
    Report(L"C:\\", L"a.jpg");
    DeliverRoots();
    g_result_view = kViewTypes;
    frame_.RefreshResultTrees();
    frame_.SetCategoryExpanded(All().CategoryNode(kPictures), true);
    frame_.SetFolderExpanded(L"C:\\", true);
    ASSERT_EQ(g_tree_nodes.size(), 1u);

    for (const wchar_t* name : {L"path_tree_view", L"type_tree_view", L"type_tree_del"}) Tree(name)->RemoveAll();
    frame_.DiscardFoundFiles();
    frame_.GetPaintManager().FlushDelayedCleanup();

    frame_.BuildTypeTree();
    frame_.BuildDeletedTypeTree();
    EXPECT_TRUE(g_tree_nodes.empty());
    EXPECT_FALSE(All().IsExpanded(kPictures));
    Report(L"D:\\", L"b.jpg");
    DeliverRoots();
    g_result_view = kViewFolders;
    frame_.RefreshResultTrees();
    EXPECT_EQ(g_tree_nodes.size(), 1u);
    EXPECT_EQ(Tree(L"path_tree_view")->GetRootCount(), 1);
    g_result_view = kViewTypes;
    frame_.RefreshResultTrees();
    EXPECT_TRUE(ExpanderShown(All().CategoryNode(kPictures)));
    EXPECT_NE(All().CategoryNode(kPictures)->GetFolderButton()->GetAttribute(L"normalimage").find(L"treeview_b.png"),
              std::wstring::npos);
    EXPECT_EQ(Tree(L"type_tree_view")->GetRootCount(), 1);
}

}  // namespace
