// The folder tree: root nodes from the scan thread's messages, nodes made and
// taken away as folders are expanded and collapsed, and the three-state
// checks that run down to the files and up to the drive.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/browser/folder_tree.h"
#include "dravik_trees/trees_fixture.h"

namespace {

using FolderTreeTest = TreesTest;

TEST_F(FolderTreeTest, FirstFileUnderADriveMakesOneRootNode) {
    Report(L"D:\\", L"a.txt");
    Report(L"D:\\x\\", L"b.txt");
    ASSERT_EQ(pending_roots_.size(), 1u);
    // The same root announced twice (and one for a folder that is gone) makes
    // nothing more.
    pending_roots_.push_back(MakeTreeNodeMessage(L"D:", L"D:\\", L""));
    pending_roots_.push_back(MakeTreeNodeMessage(L"E:", L"E:\\", L""));
    DeliverRoots();
    ui::CTreeViewUIEx* tree = Tree(L"path_tree_view");
    ASSERT_EQ(tree->GetRootCount(), 1);
    ui::CTreeNodeUIEx* d = tree->GetRootNode(0);
    EXPECT_EQ(d->GetName(), L"D:\\");
    EXPECT_EQ(d->GetItemText(), L"D:");
    EXPECT_TRUE(ExpanderShown(d));
    EXPECT_FALSE(d->IsExpanded());
    EXPECT_EQ(d->GetAttribute(L"btnbackimg"), L"skin/file-ico.png");
    // The node shows the folder picture of the tiles, not a document.
    std::vector<DWORD> icon = PaintedPixels(d->GetIconButton(), 16, 16);
    EXPECT_TRUE(icon == PicturePixels(L"skin/floder.png", 16, 16));
    EXPECT_FALSE(icon == PicturePixels(L"skin/unknownFile.png", 16, 16));
    EXPECT_EQ(Node(L"D:\\"), d);
    EXPECT_EQ(Entry(L"D:\\")->check_box, d->GetCheckBox());
    EXPECT_EQ(g_tree_nodes.size(), 1u);

    frame_.RefreshResultTrees();
    EXPECT_EQ(d->GetItemText(), L"D: (2个文件)");
    Report(L"D:\\x\\y\\", L"c.txt");
    frame_.RefreshResultTrees();
    EXPECT_EQ(d->GetItemText(), L"D: (3个文件)");
    EXPECT_EQ(tree->GetCount(), 1);  // children only once expanded
}

TEST_F(FolderTreeTest, ExpandingShowsSubfoldersAndCollapsingRemovesTheBranch) {
    Report(L"C:\\b\\", L"1.txt");
    Report(L"C:\\a\\deep\\", L"2.txt");
    Report(L"C:\\a\\", L"3.txt");
    DeliverRoots();
    frame_.SetFolderExpanded(L"C:\\", true);
    ui::CTreeNodeUIEx* c = Node(L"C:\\");
    ASSERT_NE(c, nullptr);
    // Order of first appearance; only a folder with subfolders has an expander.
    EXPECT_EQ(ChildNames(c), (std::vector<std::wstring>{L"C:\\b\\", L"C:\\a\\"}));
    EXPECT_FALSE(ExpanderShown(Node(L"C:\\b\\")));
    EXPECT_TRUE(ExpanderShown(Node(L"C:\\a\\")));
    EXPECT_EQ(Node(L"C:\\a\\")->GetItemText(), L"a");
    frame_.SetFolderExpanded(L"C:\\a\\", true);
    EXPECT_NE(Node(L"C:\\a\\deep\\"), nullptr);
    EXPECT_EQ(g_tree_nodes.size(), 4u);

    frame_.CheckFolder(L"C:\\a\\", 1);
    frame_.SetFolderExpanded(L"C:\\", false);
    EXPECT_EQ(c->GetCountChild(), 0);
    EXPECT_EQ(Tree(L"path_tree_view")->GetCount(), 1);
    EXPECT_EQ(g_tree_nodes.size(), 1u);
    for (const wchar_t* path : {L"C:\\a\\", L"C:\\b\\", L"C:\\a\\deep\\"}) {
        EXPECT_EQ(Entry(path)->ptree_node, nullptr);
        EXPECT_EQ(Entry(path)->check_box, nullptr);
        EXPECT_EQ(Entry(path)->expanded, 0);
    }
    // Expanded again, the nodes come back with the checks of their rows.
    frame_.SetFolderExpanded(L"C:\\", true);
    EXPECT_EQ(BoxState(Node(L"C:\\a\\")->GetCheckBox()), 1);
    EXPECT_EQ(BoxState(Node(L"C:\\b\\")->GetCheckBox()), 0);
    EXPECT_EQ(BoxState(Node(L"C:\\")->GetCheckBox()), 2);
    EXPECT_EQ(Node(L"C:\\a\\deep\\"), nullptr);  // its parent is collapsed now
}

TEST_F(FolderTreeTest, AFolderThatGainsASubfolderGetsItsExpanderOnRefresh) {
    Report(L"C:\\a\\", L"1.txt");
    DeliverRoots();
    frame_.SetFolderExpanded(L"C:\\", true);
    ui::CTreeNodeUIEx* a = Node(L"C:\\a\\");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(ExpanderShown(a));
    Report(L"C:\\a\\new\\", L"2.txt");
    Report(L"C:\\z\\", L"3.txt");
    frame_.RefreshResultTrees();
    EXPECT_TRUE(ExpanderShown(a));
    EXPECT_NE(a->GetFolderButton()->GetAttribute(L"normalimage").find(L"treeview_a.png"), std::wstring::npos);
    EXPECT_EQ(ChildNames(Node(L"C:\\")), (std::vector<std::wstring>{L"C:\\a\\", L"C:\\z\\"}));
    EXPECT_EQ(a->GetItemText(), L"a (2个文件)");
}

TEST_F(FolderTreeTest, CheckingAFolderChecksEverythingBelowAndHalfChecksTheDrive) {
    FoundFile* f1 = Report(L"C:\\a\\", L"1.txt");
    FoundFile* f2 = Report(L"C:\\a\\b\\", L"2.txt");
    FoundFile* other = Report(L"C:\\", L"3.txt");
    DeliverRoots();
    frame_.SetFolderExpanded(L"C:\\", true);
    frame_.SetFolderExpanded(L"C:\\a\\", true);

    frame_.CheckFolder(L"C:\\a\\", 1);
    EXPECT_EQ(f1->check, 1u);
    EXPECT_EQ(f2->check, 1u);
    EXPECT_EQ(other->check, 0u);
    EXPECT_EQ(g_selected_files.size(), 2u);
    EXPECT_EQ(BoxState(Node(L"C:\\a\\b\\")->GetCheckBox()), 1);
    EXPECT_EQ(RowCheck(L"C:\\a\\b\\"), 1u);
    EXPECT_EQ(RowCheck(L"C:\\a\\"), 1u);
    EXPECT_EQ(BoxState(Node(L"C:\\")->GetCheckBox()), 2);
    EXPECT_EQ(RowCheck(L"C:\\"), 2u);

    // The last unchecked file checked from the list: the drive is whole.
    CMainFrame::SetFileChecked(other, true);
    frame_.UpdateFolderAndParents(L"C:\\");
    EXPECT_EQ(BoxState(Node(L"C:\\")->GetCheckBox()), 1);

    // A file unchecked in C:\a\ changes C:\a\ and C:\, never the folders below.
    CMainFrame::SetFileChecked(f1, false);
    frame_.UpdateFolderAndParents(L"C:\\a\\");
    EXPECT_EQ(RowCheck(L"C:\\a\\"), 2u);
    EXPECT_EQ(RowCheck(L"C:\\"), 2u);
    EXPECT_EQ(RowCheck(L"C:\\a\\b\\"), 1u);
    EXPECT_EQ(BoxState(Node(L"C:\\a\\b\\")->GetCheckBox()), 1);
    EXPECT_EQ(BoxState(Node(L"C:\\a\\")->GetCheckBox()), 2);

    // Unchecking the drive clears everything, boxes included.
    frame_.CheckFolder(L"C:\\", 0);
    EXPECT_TRUE(g_selected_files.empty());
    EXPECT_EQ(BoxState(Node(L"C:\\a\\")->GetCheckBox()), 0);
    EXPECT_EQ(BoxState(Node(L"C:\\a\\b\\")->GetCheckBox()), 0);
}

TEST_F(FolderTreeTest, AFolderWithNeitherFilesNorRowsIsHalfChecked) {
    Report(L"C:\\x\\y\\", L"1.txt");
    // A row is made when some view first needs it; this one was not yet.
    Entry(L"C:\\x\\y\\")->folder_row = nullptr;
    frame_.UpdateFolderCheckState(L"C:\\x\\");
    EXPECT_EQ(RowCheck(L"C:\\x\\"), 2u);
    // Paths outside the folder map change nothing.
    frame_.UpdateFolderCheckState(L"Q:\\");
    frame_.CheckFolder(L"Q:\\nothing\\", 1);
    frame_.SetFolderExpanded(L"Q:\\", true);
    EXPECT_EQ(Entry(L"Q:\\"), nullptr);
}

TEST(FolderAncestors, CutAtEachSeparator) {
    EXPECT_EQ(FolderAncestors(L"C:\\a\\b\\"), (std::vector<std::wstring>{L"C:\\a\\", L"C:\\"}));
    EXPECT_TRUE(FolderAncestors(L"C:\\").empty());
    EXPECT_EQ(FolderAncestors(L"\\\\srv\\"), (std::vector<std::wstring>{L"\\\\", L"\\"}));
}

// Folder chains from a crafted volume can be far deeper than any real one.
// Checking and collapsing such a chain runs on a thread whose stack is mostly
// used up already (Wine gives every thread at least 1 MiB), where one stack
// frame per level would not fit.
TEST_F(FolderTreeTest, DeepFolderChainsNeedNoDeepStack) {
    constexpr int kLevels = 3000;
    static constexpr size_t kStackUsed = 1024 * 1024 - 160 * 1024;
    std::wstring path = L"C:\\";
    for (int i = 0; i < kLevels; ++i) path += L"d\\";
    FoundFile* deepest = Report(path.c_str(), L"deep.txt");
    ASSERT_NE(deepest, nullptr);
    DeliverRoots();

    struct Work {
        CMainFrame* frame;
        std::wstring deepest_path;
        size_t nodes_expanded = 0, nodes_collapsed = 0;
    } work{&frame_, path};
    auto run = [](LPVOID p) -> DWORD {
        volatile char* used = static_cast<char*>(__builtin_alloca(kStackUsed));
        used[0] = 0;
        auto* w = static_cast<Work*>(p);
        std::wstring level = L"C:\\";
        for (int i = 0; i < kLevels; ++i, level += L"d\\") w->frame->SetFolderExpanded(level, true);
        w->nodes_expanded = g_tree_nodes.size();
        w->frame->CheckFolder(L"C:\\", 1);
        w->frame->UpdateFolderAndParents(w->deepest_path);
        w->frame->SetFolderExpanded(L"C:\\", false);
        w->nodes_collapsed = g_tree_nodes.size();
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 1024 * 1024, run, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 120000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(work.nodes_expanded, size_t(kLevels) + 1);
    EXPECT_EQ(work.nodes_collapsed, 1u);
    EXPECT_EQ(deepest->check, 1u);
    EXPECT_EQ(RowCheck(L"C:\\"), 1u);
    int still_expanded = 0;
    for (FolderEntry* e = Entry(path); e; e = e->parent) still_expanded += e->expanded;
    EXPECT_EQ(still_expanded, 0);
}

}  // namespace
