// The layer without windows: attribute values, the name map, notification
// order, layout, list and tree, drawing and the round progress.
#include <gtest/gtest.h>

#include "app/mainwindow/msgbox_dlg.h"
#include "app/mainwindow/page_containers.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// Sends a button-down and then a button-up at the centre of the control's current position, so the
// control must already be laid out: before SetPos the point is the centre of whatever rect it
// holds. Both events go straight to the control's DoEvent, not through the manager's hit testing.
void Press(CControlUI* c) {
    RECT rc = c->GetPos();
    TEventUI ev;
    ev.ptMouse = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ev.Type = UIEVENT_BUTTONDOWN;
    c->DoEvent(ev);
    ev.Type = UIEVENT_BUTTONUP;
    c->DoEvent(ev);
}

// A manager without a window, holding the tree built from markup.
struct Headless {
    CPaintManagerUI pm;
    NotifyRecorder rec;
    // If the builder returns null, nothing is attached or positioned, but the recorder is still
    // registered. The default area is 400 by 300.
    explicit Headless(const std::wstring& xml, RECT area = RECT{0, 0, 400, 300}) {
        CDialogBuilder builder;
        CControlUI* root = builder.Create(xml, nullptr, nullptr, &pm);
        if (root) {
            pm.AttachDialog(root);
            root->SetPos(area, false);
        }
        // Registered after the tree is attached and positioned, so the tests read h.rec.events as
        // the record of their own presses.
        pm.AddNotifier(&rec);
    }
    template <class T = CControlUI>
    T* Get(const wchar_t* name) {
        // Looks the name up in the manager's name map and casts without checking the type. It
        // gives null for an unknown name, and asking for the wrong T is not caught here.
        return static_cast<T*>(pm.FindControl(name));
    }
};

}  // namespace

// Colours are accepted with a 0x prefix, with no prefix, or as #RRGGBB, which gets a full alpha
// byte. Empty text, a bare prefix, a non-hex digit and more than eight digits are all refused.
TEST(Attributes, ColoursWithAndWithoutPrefix) {
    struct Case {
        const wchar_t* text;
        bool ok;
        DWORD argb;
    } cases[] = {
        {L"0xFF3D7FFF", true, 0xFF3D7FFF}, {L"FFF9F9F9", true, 0xFFF9F9F9}, {L"0xffff0000", true, 0xFFFF0000},
        {L"0x081111AA", true, 0x081111AA}, {L"0x001111AA", true, 0x001111AA}, {L"#112233", true, 0xFF112233},
        {L"", false, 0},                   {L"0x", false, 0},                 {L"12zz34", false, 0},
        {L"0x123456789", false, 0},
    };
    for (const Case& c : cases) {
        // Starts from a non-zero value, so a successful parse that left argb untouched shows up as
        // a mismatch. On failure the value is not checked.
        DWORD argb = 0xDEADBEEF;
        EXPECT_EQ(ParseColor(c.text, argb), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(argb, c.argb) << c.text;
        }
    }
}

// Missing trailing fields read as zero, spaces after commas are allowed, and negative numbers keep
// their sign.
TEST(Attributes, RectsKeepNegativeValues) {
    struct Case {
        const wchar_t* text;
        RECT rc;
    } cases[] = {
        {L"-8,0,20,0", {-8, 0, 20, 0}}, {L"-36,0,0,0", {-36, 0, 0, 0}}, {L"6,0,0,0", {6, 0, 0, 0}},
        {L"5", {5, 0, 0, 0}},           {L"", {0, 0, 0, 0}},           {L"1, 2, 3, 4", {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        RECT r = ParseRect(c.text);
        EXPECT_EQ(r.left, c.rc.left) << c.text;
        EXPECT_EQ(r.top, c.rc.top) << c.text;
        EXPECT_EQ(r.right, c.rc.right) << c.text;
        EXPECT_EQ(r.bottom, c.rc.bottom) << c.text;
    }
    SIZE s = ParseSize(L"10,8");
    EXPECT_EQ(s.cx, 10);
    EXPECT_EQ(s.cy, 8);
}

// A value counts as a descriptor only when it has the key='value' form. Any other value is taken
// whole as a file path.
TEST(Attributes, ImageValuesArePathsUnlessTheyAreDescriptors) {
    ImageDescriptor plain = ParseImageDescriptor(L"skin/tc-warning.png");
    EXPECT_EQ(plain.file, L"skin/tc-warning.png");
    EXPECT_FALSE(plain.has_source);
    // A picture path from a disk may hold quotes and '='; it stays literal.
    ImageDescriptor odd = ParseImageDescriptor(L"C:\\pics\\it's a=b source='1'.png");
    EXPECT_EQ(odd.file, L"C:\\pics\\it's a=b source='1'.png");
    // The trailing space after the last quoted value is tolerated. source gives the part of the
    // file that is drawn, as left, top, right, bottom.
    ImageDescriptor desc = ParseImageDescriptor(L"file='skin/treeview_a.png' source='16,0,32,16' ");
    EXPECT_EQ(desc.file, L"skin/treeview_a.png");
    ASSERT_TRUE(desc.has_source);
    EXPECT_EQ(desc.source.left, 16);
    EXPECT_EQ(desc.source.right, 32);
    EXPECT_EQ(desc.source.bottom, 16);
    EXPECT_FALSE(desc.fit);
    // A picture that keeps its aspect, in a folder whose name holds an apostrophe.
    ImageDescriptor fitted = ParseImageDescriptor(L"file=\"C:\\Users\\O'Brien\\1.jpg\" fit='true'");
    EXPECT_EQ(fitted.file, L"C:\\Users\\O'Brien\\1.jpg");
    EXPECT_TRUE(fitted.fit);
}

// The outer double quotes delimit each value, so the single-quoted pairs inside normalimage, and
// its trailing space, stay in that value untouched.
TEST(Attributes, CompoundValuesApplyToTheSubControl) {
    auto attrs = ParseAttributeList(
        L"name=\"treefolderattr\" visible=\"true\" padding=\"0,1,0,0\" width=\"16\" height=\"16\" "
        L"normalimage=\"file='skin/treeview_a.png' source='0,0,16,16' \" ");
    ASSERT_EQ(attrs.size(), 6u);
    EXPECT_EQ(attrs[0].second, L"treefolderattr");
    EXPECT_EQ(attrs[5].first, L"normalimage");
    EXPECT_EQ(attrs[5].second, L"file='skin/treeview_a.png' source='0,0,16,16' ");
    // An unterminated value is dropped, not read past the end.
    EXPECT_EQ(ParseAttributeList(L"a=\"1\" b=\"2").size(), 1u);
}

// The first control registered under a name owns it. When it leaves, the next control still in the
// tree under that name takes the name over.
TEST(NameMap, FollowsTheTreeWhenSubtreesGo) {
    Headless h(LR"(<VerticalLayout name="root">
        <HorizontalLayout name="row1"><Label name="dup" text="first"/><Label name="only1"/></HorizontalLayout>
        <HorizontalLayout name="row2"><Label name="dup" text="second"/></HorizontalLayout>
      </VerticalLayout>)");
    ASSERT_NE(h.Get(L"dup"), nullptr);
    EXPECT_EQ(h.Get(L"dup")->GetText(), L"first");  // first registered wins
    auto* root = h.Get<CContainerUI>(L"root");
    // Names are only checked after FlushDelayedCleanup, so the test expects removal to take full
    // effect at the flush.
    root->Remove(h.Get(L"row1"));
    h.pm.FlushDelayedCleanup();
    EXPECT_EQ(h.Get(L"row1"), nullptr);
    EXPECT_EQ(h.Get(L"only1"), nullptr);
    ASSERT_NE(h.Get(L"dup"), nullptr);
    EXPECT_EQ(h.Get(L"dup")->GetText(), L"second");
    // A subtree added later registers its names; FindSubControlByName finds repeats.
    auto* row = new CHorizontalLayoutUI;
    auto* label = new CLabelUI;
    label->SetName(L"dup");
    row->Add(label);
    root->Add(row);
    // FindSubControlByName searches only inside the given subtree, so it finds the new label even
    // though the manager's map still points at the older holder.
    EXPECT_EQ(h.pm.FindSubControlByName(row, L"dup"), label);
    EXPECT_NE(h.Get(L"dup"), label);
    // Renaming the registered one hands its old name to the next holder.
    CControlUI* second = h.Get(L"dup");
    // The rename frees "dup", and the test expects the later-added label to take it.
    second->SetName(L"renamed");
    EXPECT_EQ(h.Get(L"renamed"), second);
    EXPECT_EQ(h.Get(L"dup"), label);
    // Clearing the root drops every name, including the renamed one.
    root->RemoveAll();
    h.pm.FlushDelayedCleanup();
    EXPECT_EQ(h.Get(L"dup"), nullptr);
    EXPECT_EQ(h.Get(L"renamed"), nullptr);
}

// checked_at_click holds the check state seen when each click arrived. {false, true} means the
// click is notified before the state flips, and selectchanged follows. Two presses leave the box
// unchecked.
TEST(Notifications, ClickArrivesBeforeTheCheckFlips) {
    Headless h(LR"(<HorizontalLayout>
        <CheckBox name="chk" width="20" height="20"/>
        <Option name="opt_a" group="g" width="20" selected="true"/>
        <Option name="opt_b" group="g" width="20"/>
      </HorizontalLayout>)");
    auto* chk = h.Get<CCheckBoxUI>(L"chk");
    Press(chk);
    Press(chk);
    EXPECT_EQ(h.rec.events, (std::vector<std::wstring>{L"click:chk", L"selectchanged:chk", L"click:chk",
                                                      L"selectchanged:chk"}));
    EXPECT_EQ(h.rec.checked_at_click, (std::vector<bool>{false, true}));
    EXPECT_FALSE(chk->GetCheck());
    // Options of a group: selecting one clears the other, click first.
    h.rec.events.clear();
    Press(h.Get(L"opt_b"));
    EXPECT_EQ(h.rec.events.front(), L"click:opt_b");
    EXPECT_TRUE(h.Get<COptionUI>(L"opt_b")->IsSelected());
    EXPECT_FALSE(h.Get<COptionUI>(L"opt_a")->IsSelected());
}

// Setting the check state, whichever way, clears the half-checked look.
TEST(Notifications, HalfCheckedLookClearsWhenTheStateChanges) {
    CCheckBoxUI box;
    box.SetCheck(false);
    box.SetHalfCheck(true);
    EXPECT_TRUE(box.GetHalfCheck());
    box.SetCheck(true);
    EXPECT_FALSE(box.GetHalfCheck());
}

// The content box is 10..390 by 10..290. top takes 10..60. mid starts after the 5 px gap at 65,
// and its left padding of -8 gives a left of 2. Its right padding of 20 gives 390 - 20 = 370.
// bottom is fixed at 40 and ends at 290, so mid, which shares the rest, ends 5 px above 250. The
// hidden label takes no space and no gap. The floating label's pos is shifted by the 10 px inset.
TEST(Layout, StacksFixedAndShareableChildren) {
    Headless h(LR"(<VerticalLayout inset="10,10,10,10" childpadding="5">
        <Label name="top" height="50"/>
        <Label name="mid" padding="-8,0,20,0"/>
        <Label name="bottom" height="40" width="100"/>
        <Label name="gone" height="70" visible="false"/>
        <Label name="floating" float="true" pos="80,0,380,100"/>
      </VerticalLayout>)",
               RECT{0, 0, 400, 300});
    RECT top = h.Get(L"top")->GetPos(), mid = h.Get(L"mid")->GetPos(), bottom = h.Get(L"bottom")->GetPos();
    EXPECT_EQ(top.left, 10);
    EXPECT_EQ(top.right, 390);
    EXPECT_EQ(top.bottom, 60);
    EXPECT_EQ(mid.top, 65);
    EXPECT_EQ(mid.left, 2);  // negative padding reaches into the inset
    EXPECT_EQ(mid.right, 370);
    EXPECT_EQ(mid.bottom, 290 - 40 - 5);
    EXPECT_EQ(bottom.bottom, 290);
    EXPECT_EQ(bottom.right - bottom.left, 100);
    RECT fl = h.Get(L"floating")->GetPos();
    EXPECT_EQ(fl.left, 90);
    EXPECT_EQ(fl.right, 390);
    EXPECT_EQ(fl.bottom, 110);
}

// Seven tiles in three columns make three rows: 3 × 60 + 2 × 10 = 200 px in a 100 px view, so the
// scroll range is 100. The fourth tile opens row two at 60 + 10 = 70. Scrolling to 1000 is clamped
// to 100, which moves it to 70 - 100 = -30, and emptying the layout resets the scroll position to
// 0.
TEST(Layout, TilesFillColumnsAndScroll) {
    Headless h(LR"(<TileLayout name="tiles" columns="3" childpadding="10" vscrollbar="true"/>)", RECT{0, 0, 320, 100});
    auto* tiles = h.Get<CTileLayoutUI>(L"tiles");
    for (int i = 0; i < 7; ++i) {
        auto* c = new CControlUI;
        c->SetFixedHeight(60);
        tiles->Add(c);
    }
    tiles->SetPos(RECT{0, 0, 320, 100});
    // 3 rows of 60 with 2 gaps of 10 in a 100 px view.
    EXPECT_EQ(tiles->GetScrollRange().cy, 200 - 100);
    RECT fourth = tiles->GetItemAt(3)->GetPos();
    EXPECT_EQ(fourth.top, 70);
    EXPECT_EQ(fourth.left, 0);
    tiles->SetScrollPos(SIZE{0, 1000});
    EXPECT_EQ(tiles->GetScrollPos().cy, 100);
    EXPECT_EQ(tiles->GetItemAt(3)->GetPos().top, -30);
    tiles->RemoveAll();
    EXPECT_EQ(tiles->GetScrollPos().cy, 0);
}

// A 30 px header in a 130 px area leaves 100 px for rows, and 5 × 38 = 190 gives a range of 90.
// Row 1 starts below the header and row 0, at 68.
TEST(List, ItemClickComesBeforeItemSelectAndRowsRenumber) {
    Headless h(LR"(<List name="list" vscrollbar="true">
        <ListHeader height="30"><ListHeaderItem name="header_file_name" text="文件名" width="100"/></ListHeader>
      </List>)",
               RECT{0, 0, 300, 130});
    auto* list = h.Get<CListUI>(L"list");
    for (int i = 0; i < 5; ++i) {
        auto* row = new CListContainerElementUI;
        row->SetFixedHeight(38);
        row->SetName(L"row" + std::to_wstring(i));
        list->Add(row);
    }
    list->SetPos(RECT{0, 0, 300, 130});
    EXPECT_EQ(list->GetCount(), 5);
    EXPECT_EQ(list->GetList()->GetScrollRange().cy, 5 * 38 - 100);
    ASSERT_EQ(list->GetItemAt(1)->GetPos().top, 30 + 38);
    Press(list->GetItemAt(1));
    // A row press gives itemclick from the row first, then itemselect from the list.
    EXPECT_EQ(h.rec.events, (std::vector<std::wstring>{L"itemclick:row1", L"itemselect:list"}));
    EXPECT_EQ(list->GetCurSel(), 1);
    Press(h.Get(L"header_file_name"));
    EXPECT_EQ(h.rec.events.back(), L"headerclick:header_file_name");
    // Removing row 0 shifts the selection from 1 to 0 and renumbers the remaining rows from 0.
    // After RemoveAll nothing is selected, and the selection reads -1.
    list->RemoveAt(0);
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(static_cast<CListContainerElementUI*>(list->GetItemAt(0))->GetIndex(), 0);
    list->SetMultiSelect(true);
    list->SelectAllItems();
    EXPECT_EQ(list->GetSelectedItems().size(), 4u);
    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->GetCurSel(), -1);
}

// The header columns are 120, 60 and the rest, 120 px, of the 300. Each row cell takes its
// column's span whatever its own fixed width, and the row's 7 px inset is ignored. cell1's 5 px
// left padding gives 125..180, and cell3, which has no column, gets zero width.
TEST(List, RowCellsStandUnderTheHeaderColumnsAndHeaderItemsHoldButtons) {
    Headless h(LR"(<List name="list">
        <ListHeader height="30">
          <ListHeaderItem name="first" text="名称" width="120">
            <VerticalLayout width="10" padding="0,4,6,0"><Button name="up" height="6"/></VerticalLayout>
          </ListHeaderItem>
          <ListHeaderItem name="second" width="60"/>
          <ListHeaderItem name="third"/>
        </ListHeader>
      </List>)",
               RECT{0, 0, 300, 200});
    auto* list = h.Get<CListUI>(L"list");
    auto* row = new CListContainerElementUI;
    row->SetFixedHeight(38);
    row->SetInset(RECT{7, 0, 7, 0});  // columns, not the row's own inset, place the cells
    const int widths[] = {200, 0, 15, 30};
    for (int i = 0; i < 4; ++i) {
        auto* cell = new CLabelUI;
        cell->SetName(L"cell" + std::to_wstring(i));
        if (widths[i]) cell->SetFixedWidth(widths[i]);
        cell->SetPadding(RECT{i == 1 ? 5 : 0, 0, 0, 0});
        row->Add(cell);
    }
    list->Add(row);
    list->SetPos(RECT{0, 0, 300, 200});
    auto span = [&](const wchar_t* name) {
        RECT rc = h.Get(name)->GetPos();
        return std::make_pair(rc.left, rc.right);
    };
    EXPECT_EQ(span(L"cell0"), std::make_pair(0L, 120L));
    EXPECT_EQ(span(L"cell1"), std::make_pair(125L, 180L));
    EXPECT_EQ(span(L"cell2"), std::make_pair(180L, 300L));
    // A cell without a column shows nowhere.
    EXPECT_EQ(span(L"cell3").first, span(L"cell3").second);
    // Column widths change once, in the header, and the rows follow.
    h.Get(L"first")->SetFixedWidth(90);
    list->SetPos(RECT{0, 0, 300, 200});
    EXPECT_EQ(span(L"cell1"), std::make_pair(95L, 150L));

    // The header item's inner button sits at its right end and answers clicks;
    // a click beside it is the header's.
    EXPECT_EQ(span(L"up"), std::make_pair(90L - 16, 90L - 6));
    // The inner button's press is reported as its own click, not as a header click, while a press
    // at the header item's centre, beside the button, is a headerclick.
    Press(h.Get(L"up"));
    EXPECT_EQ(h.rec.events.back(), L"click:up");
    Press(h.Get(L"first"));
    EXPECT_EQ(h.rec.events.back(), L"headerclick:first");
    // Hiding the header item also hides the controls inside it.
    h.Get(L"first")->SetVisible(false);
    EXPECT_FALSE(h.Get(L"up")->IsVisible());
}

namespace {
// The node's name and text are both the path, so tests find nodes by path and can read Rows by
// name. The expander button starts visible.
CTreeNodeUIEx* Node(const std::wstring& name) {
    auto* n = new CTreeNodeUIEx;
    n->SetName(name);
    n->SetItemText(name);
    n->SetVisibleFolderBtn(true);
    return n;
}
// The tree's items are all nodes flattened in depth-first order, children right after their
// parent. visibleOnly keeps only rows whose own visible flag is set.
std::vector<std::wstring> Rows(CTreeViewUIEx* tree, bool visibleOnly = false) {
    std::vector<std::wstring> out;
    for (int i = 0; i < tree->GetCount(); ++i)
        if (!visibleOnly || tree->GetItemAt(i)->IsVisible()) out.push_back(tree->GetItemAt(i)->GetName());
    return out;
}
}  // namespace

TEST(Tree, SiblingsLineUpWithAndWithoutAnExpander) {
    Headless h(LR"(<TreeViewEx name="tree"/>)");
    auto* tree = h.Get<CTreeViewUIEx>(L"tree");
    CTreeNodeUIEx* c = Node(L"C:\\");
    tree->Add(c);
    CTreeNodeUIEx* withSubfolders = Node(L"C:\\a\\");
    CTreeNodeUIEx* without = Node(L"C:\\b\\");
    c->Add(withSubfolders);
    c->Add(without);
    // The look without subfolders names the expander without making it visible.
    without->SetVisibleFolderBtn(false);
    without->SetAttribute(L"folderattr", L"name=\"treefolderattr\" padding=\"0,1,0,0\" width=\"16\" height=\"16\"");
    // Expands the root so its two children are visible when laid out.
    c->GetFolderButton()->SetCheck(true);
    tree->SetPos(RECT{0, 0, 300, 200});
    // A node whose expander is not shown still gets the expander's 16 px slot from folderattr, so
    // its checkbox lines up with a sibling that shows one.
    EXPECT_EQ(without->GetCheckBox()->GetPos().left, withSubfolders->GetCheckBox()->GetPos().left);
    EXPECT_GT(withSubfolders->GetCheckBox()->GetPos().left, c->GetCheckBox()->GetPos().left);
    // A node that gains an expander keeps its place.
    without->SetVisibleFolderBtn(true);
    tree->SetPos(RECT{0, 0, 300, 200});
    EXPECT_EQ(without->GetCheckBox()->GetPos().left, withSubfolders->GetCheckBox()->GetPos().left);
}

TEST(Tree, ChildrenFollowTheirParentAndTheExpander) {
    Headless h(LR"(<TreeViewEx name="tree"/>)");
    auto* tree = h.Get<CTreeViewUIEx>(L"tree");
    CTreeNodeUIEx* c = Node(L"C:\\");
    CTreeNodeUIEx* d = Node(L"D:\\");
    tree->Add(c);
    tree->Add(d);
    CTreeNodeUIEx* a = Node(L"C:\\a\\");
    c->Add(a);
    c->Add(Node(L"C:\\b\\"));
    a->Add(Node(L"C:\\a\\x\\"));
    // Nodes added to a node that is already in the tree still appear in the flat list, right after
    // their parent. While collapsed, only the two roots are visible.
    EXPECT_EQ(Rows(tree), (std::vector<std::wstring>{L"C:\\", L"C:\\a\\", L"C:\\a\\x\\", L"C:\\b\\", L"D:\\"}));
    EXPECT_EQ(Rows(tree, true), (std::vector<std::wstring>{L"C:\\", L"D:\\"}));
    EXPECT_EQ(a->GetTreeLevel(), 1);
    tree->SetPos(RECT{0, 0, 300, 200});
    // The expander flips after its click is delivered, then the branch shows.
    Press(c->GetFolderButton());
    ASSERT_FALSE(h.rec.events.empty());
    EXPECT_EQ(h.rec.events.front(), L"click:treefolderattr");
    EXPECT_EQ(Rows(tree, true), (std::vector<std::wstring>{L"C:\\", L"C:\\a\\", L"C:\\b\\", L"D:\\"}));
    // Removing a node takes its whole subtree with it, and after the flush the descendants' names
    // are gone too.
    c->RemoveChildNode(a);
    h.pm.FlushDelayedCleanup();
    EXPECT_EQ(Rows(tree), (std::vector<std::wstring>{L"C:\\", L"C:\\b\\", L"D:\\"}));
    EXPECT_EQ(h.pm.FindControl(L"C:\\a\\x\\"), nullptr);
    tree->RemoveAll();
    EXPECT_EQ(tree->GetCount(), 0);
    EXPECT_EQ(tree->GetRootCount(), 0);
}

// A parent is half checked when only some of its descendants are checked, and checked when all
// are. Checking a node checks its whole subtree, and unchecking a, then b, takes the root back to
// unchecked, its half-check look cleared as well.
TEST(Tree, ChecksAreThreeState) {
    Headless h(LR"(<TreeViewEx name="tree"/>)");
    auto* tree = h.Get<CTreeViewUIEx>(L"tree");
    CTreeNodeUIEx* root = Node(L"C:\\");
    tree->Add(root);
    CTreeNodeUIEx* a = Node(L"a");
    CTreeNodeUIEx* b = Node(L"b");
    root->Add(a);
    root->Add(b);
    CTreeNodeUIEx* a1 = Node(L"a1");
    CTreeNodeUIEx* a2 = Node(L"a2");
    a->Add(a1);
    a->Add(a2);
    tree->SetItemCheckBox(true, a1);
    EXPECT_EQ(a->GetCheckState(), kTreeHalfChecked);
    EXPECT_EQ(root->GetCheckState(), kTreeHalfChecked);
    EXPECT_TRUE(a->GetCheckBox()->GetHalfCheck());
    tree->SetItemCheckBox(true, a2);
    EXPECT_EQ(a->GetCheckState(), kTreeChecked);
    EXPECT_EQ(root->GetCheckState(), kTreeHalfChecked);
    tree->SetItemCheckBox(true, root);
    for (CTreeNodeUIEx* n : {root, a, b, a1, a2}) EXPECT_EQ(n->GetCheckState(), kTreeChecked);
    tree->SetItemCheckBox(false, a);
    EXPECT_EQ(a1->GetCheckState(), kTreeUnchecked);
    EXPECT_EQ(root->GetCheckState(), kTreeHalfChecked);
    tree->SetItemCheckBox(false, b);
    EXPECT_EQ(root->GetCheckState(), kTreeUnchecked);
    EXPECT_FALSE(root->GetCheckBox()->GetHalfCheck());
}

TEST(Tree, VeryDeepBranchesNeedNoDeepStack) {
    // Folder chains from a crafted volume can be thousands of levels deep.
    Headless h(LR"(<TreeViewEx name="tree"/>)");
    auto* tree = h.Get<CTreeViewUIEx>(L"tree");
    CTreeNodeUIEx* top = Node(L"top");
    CTreeNodeUIEx* n = top;
    // Builds a 3000-node chain before it joins the tree, so a single Add brings in 3001 items.
    // Checking the deepest node must then reach the top, and removing top must clear all of them.
    for (int i = 0; i < 3000; ++i) {
        CTreeNodeUIEx* child = new CTreeNodeUIEx;
        n->Add(child);
        n = child;
    }
    tree->Add(top);
    EXPECT_EQ(tree->GetCount(), 3001);
    tree->SetItemCheckBox(true, n);
    EXPECT_EQ(top->GetCheckState(), kTreeChecked);
    tree->Remove(top);
    h.pm.FlushDelayedCleanup();
    EXPECT_EQ(tree->GetCount(), 0);
}

namespace {
// Text pixels of a label: the count of non-white pixels per column.
std::vector<int> InkColumns(const std::wstring& text, bool viaLabel, UINT extraStyle = 0) {
    CPaintManagerUI pm;
    pm.AddFont(0, L"微软雅黑", 14, false, false, false, true);
    auto* label = new CLabelUI;
    label->SetText(text);
    pm.AttachDialog(label);
    HBITMAP bmp = nullptr;
    if (viaLabel) {
        bmp = RenderControlToBitmap(label, 80, 24);
    } else {
        CControlUI blank;
        bmp = RenderControlToBitmap(&blank, 80, 24);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bmp);
        RECT rc{0, 0, 80, 24};
        HGDIOBJ oldFont = SelectObject(dc, pm.GetFont(0));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, text.c_str(), -1, &rc, DT_LEFT | DT_VCENTER | DT_SINGLELINE | extraStyle);
        SelectObject(dc, oldFont);
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    std::vector<int> cols(80, 0);
    for (int x = 0; x < 80; ++x)
        for (int y = 0; y < 24; ++y)
            if (GetBitmapPixel(bmp, x, y) != 0xFFFFFF) ++cols[x];
    DeleteObject(bmp);
    return cols;
}
}  // namespace

// The label's ink matches drawing with DT_NOPREFIX and differs from plain DrawTextW, so the label
// keeps '&' as a character instead of treating it as an underline prefix.
TEST(Drawing, TextKeepsItsAmpersand) {
    std::vector<int> label = InkColumns(L"a&b", true);
    EXPECT_EQ(label, InkColumns(L"a&b", false, DT_NOPREFIX));
    EXPECT_NE(label, InkColumns(L"a&b", false, 0));  // prefix processing would eat the '&'
}

namespace {
// Holds a rendered bitmap and deletes it when the shot goes out of scope. at reads one pixel of
// it.
struct RingShot {
    HBITMAP bmp;
    ~RingShot() { DeleteObject(bmp); }
    DWORD at(int x, int y) const { return GetBitmapPixel(bmp, x, y); }
};
// Renders a fresh ring at size by size. The colours are given as ARGB with full alpha, and min,
// max and value define the sweep.
RingShot Ring(int value, int size = 100, int min = 0, int max = 100) {
    CCircleProgressUI ring;
    ring.SetBkColor(0xFFE8ECF3);
    ring.SetForeColor(0xFF3D7FFF);
    ring.SetMinValue(min);
    ring.SetMaxValue(max);
    ring.SetValue(value);
    return RingShot{RenderControlToBitmap(&ring, size, size)};
}
// The colours Ring sets, without their alpha byte, in the form GetBitmapPixel results are compared
// against.
constexpr DWORD kBack = 0xE8ECF3, kFore = 0x3D7FFF, kWhite = 0xFFFFFF;
}  // namespace

// Each probe lies 32 px from the centre on both axes, about 45 px out on a 50 px radius. At 0 all
// four show the background, and at 100 all four show the foreground. The centre and the far corner
// stay white.
TEST(CircleProgress, RingPixelsFollowTheValue) {
    EXPECT_EQ(CCircleProgressUI().GetClass(), L"CircleProgress");
    // Points in the middle of the ring (radius 45 of 50) on the four diagonals.
    struct Probe {
        int x, y;
    } bottomLeft{18, 82}, topLeft{18, 18}, topRight{82, 18}, bottomRight{82, 82};
    {
        RingShot zero = Ring(0);
        for (Probe p : {bottomLeft, topLeft, topRight, bottomRight}) EXPECT_EQ(zero.at(p.x, p.y), kBack);
        EXPECT_EQ(zero.at(50, 50), kWhite);
        EXPECT_EQ(zero.at(1, 1), kWhite);  // outside the disc the background stays
    }
    {
        // 25 % from the bottom clockwise fills the bottom-left quadrant only.
        RingShot quarter = Ring(25);
        EXPECT_EQ(quarter.at(bottomLeft.x, bottomLeft.y), kFore);
        EXPECT_EQ(quarter.at(topLeft.x, topLeft.y), kBack);
        EXPECT_EQ(quarter.at(topRight.x, topRight.y), kBack);
        EXPECT_EQ(quarter.at(bottomRight.x, bottomRight.y), kBack);
        EXPECT_EQ(quarter.at(50, 50), kWhite);
    }
    {
        RingShot full = Ring(100);
        for (Probe p : {bottomLeft, topLeft, topRight, bottomRight}) EXPECT_EQ(full.at(p.x, p.y), kFore);
        EXPECT_EQ(full.at(50, 50), kWhite);
    }
}

TEST(CircleProgress, SmallRingsAndEmptyRangesStaySafe) {
    RingShot small = Ring(0, 18);
    // At 18 px the centre pixel is ring colour, not white.
    EXPECT_EQ(small.at(9, 9), kBack);  // no white centre below 20 px
    // The sweep is (value - min) × 360 / (max - min) with integer truncation: 25 of 100 gives 90,
    // and 2 of 7 gives 102 from 102.86. An empty range gives 0 instead of dividing by zero.
    EXPECT_EQ(CCircleProgressUI::SweepDegrees(50, 0, 0), 0);
    EXPECT_EQ(CCircleProgressUI::SweepDegrees(25, 0, 100), 90);
    EXPECT_EQ(CCircleProgressUI::SweepDegrees(1, 0, 3), 120);
    EXPECT_EQ(CCircleProgressUI::SweepDegrees(2, 0, 7), 102);  // truncated, not rounded
    // With min and max both 0, the ring still draws its background, seen at a point on the left
    // side of the ring.
    RingShot none = Ring(0, 100, 0, 0);
    EXPECT_EQ(none.at(9, 50), kBack);
}

// A skin that cannot be loaded, or markup that fails to parse, leaves the container empty, even
// removing the label it held before. A real page builds exactly one root container, and that root
// must hold the control named c_v1.
TEST(PageContainers, SkinThatFailsGivesAnEmptyContainer) {
    SetUpSkins();
    CContainerUI missing;
    missing.Add(new CLabelUI);
    BuildPageInto(&missing, L"no_such_skin.xml");
    EXPECT_EQ(missing.GetCount(), 0);
    CContainerUI broken;
    BuildPageInto(&broken, L"<VerticalLayout><Label></VerticalLayout>");
    EXPECT_EQ(broken.GetCount(), 0);
    main_pageUI page;
    ASSERT_EQ(page.GetCount(), 1);
    auto* root = static_cast<CContainerUI*>(page.GetItemAt(0)->GetInterface(L"IContainer"));
    ASSERT_NE(root, nullptr);
    bool has_header = false;
    for (int i = 0; i < root->GetCount(); ++i) has_header |= root->GetItemAt(i)->GetName() == L"c_v1";
    EXPECT_TRUE(has_header);
}

// For each kind, the expected result of the left button, the right button and the close box.
TEST(Msgbox, ResultsOfEveryKindAndButton) {
    struct Case {
        unsigned kind;
        int left, right, close;
    } cases[] = {{3, 1, 2, 2}, {4, 1, 2, 2}, {5, 1, 2, 2}, {6, 1, 2, 2}, {7, 2, 1, 1}, {8, 2, 1, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(MsgboxResult(c.kind, MsgboxButton::Left), c.left) << c.kind;
        EXPECT_EQ(MsgboxResult(c.kind, MsgboxButton::Right), c.right) << c.kind;
        EXPECT_EQ(MsgboxResult(c.kind, MsgboxButton::Close), c.close) << c.kind;
    }
}
