/*
 * Shows the shared g_file_rows vector in a virtual list or a tile view, keeping a fixed pool of
 * element controls instead of one control per row. The providers create elements and fill one from
 * a FoundFile: a list row from listitem.xml, or a tile from title_item_pic.xml. The list body
 * (CVirListBodyUI) and the tile layout (CVirTileLayoutUI) refill their pool with the rows at the
 * current scroll position whenever the rows no longer all fit. The list tracks selection by row
 * index in m_selected, m_selectedSet and m_nLastSelected, apart from any element, and MarkSelected
 * applies it again after each refill. CVirtualListUI wraps the body and forwards to it; the
 * provider, element height and pool size must be set before data is added.
 */
#include "app/browser/virtual_list.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "app/browser/file_icons.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/dravik_globals.h"
#include "common/system_picture.h"
#include "common/text_util.h"

using ui::CControlUI;
using ui::CListContainerElementUI;

namespace {

// Folder rows show their own name as the tooltip instead of this hint.
constexpr const wchar_t* kPreviewTip = L"双击可以预览文件";
constexpr const wchar_t* kDeletedTextColor = L"0xFFFF1515";
constexpr const wchar_t* kTextColor = L"0xFF000000";

CListContainerElementUI* ElementOf(CControlUI* c) {
    return c ? static_cast<CListContainerElementUI*>(c->GetInterface(L"ListItem")) : nullptr;
}

ui::CCheckBoxUI* CheckBoxOf(CControlUI* c) {
    return c ? static_cast<ui::CCheckBoxUI*>(c->GetInterface(L"CheckBox")) : nullptr;
}

// Rows outside g_file_rows give null, and every fill method then returns without changes.
FoundFile* RowAt(int index) {
    if (index < 0 || index >= int(g_file_rows.size())) return nullptr;
    return g_file_rows[size_t(index)];
}

// Shows check 0 unchecked, 1 checked and 2 unchecked with the half-checked look;
// no notification, so the window does not take it for a click.
void ShowCheck(ui::CCheckBoxUI* box, uint32_t check) {
    if (!box) return;
    box->SetCheck(check == 1, false);
    box->SetHalfCheck(check == 2);
}

// Each character is lowercased separately, and the lengths must match exactly; b must not be null.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    size_t n = wcslen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (towlower(a[i]) != towlower(b[i])) return false;
    return true;
}

// A tile's picture keeps its aspect inside the box. The path is quoted with
// '"', which no Windows path holds; a name from a disk that holds one names
// no file that could be opened, and would end the path early.
std::wstring TilePicture(const std::wstring& path) {
    // An empty result clears the tile's picture.
    if (path.empty() || path.find(L'"') != std::wstring::npos) return L"";
    return L"file=\"" + path + L"\" fit='true'";
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::wstring FormatListFileSize(uint64_t size) {
    wchar_t text[64];
    // The quotient is rounded to single precision, as the selection totals do,
    // so a row and the totals of that one row agree.
    if (size > 0x40000000ULL || (size >> 32) != 0)
        swprintf(text, 64, L"%.2f GB", double(float(double(size) / 1024 / 1024 / 1024)));
    else if (size > 0x100000)
        swprintf(text, 64, L"%.2f MB", double(float(double(size) / 1024 / 1024)));
    else if (size > 1024)
        swprintf(text, 64, L"%.2f KB", double(float(double(size) / 1024)));
    else
        swprintf(text, 64, L"%d B", int(size));
    return text;
}

// Names shorter than 24 characters are kept whole; longer ones become their first 20 characters
// plus "...", 23 characters in all.
std::wstring ShortTileName(const std::wstring& name) {
    if (name.size() < 24) return name;
    return name.substr(0, 20) + L"...";
}

// ---------------------------------------------------------------------------
// Providers

CControlUI* MVirtualDataProvider::CreateElement() {
    // The row markup is parsed again for every element, unlike the tile provider.
    return m_builder.Create(L"listitem.xml", nullptr, this, m_pManager);
}

// Both providers count and append to the same g_file_rows, so every view over it sees the same
// rows.
int MVirtualDataProvider::GetElementCount() { return int(g_file_rows.size()); }

// Only the pointer is stored.
void MVirtualDataProvider::AddData(FoundFile* file) { g_file_rows.push_back(file); }

// Pooled elements are filled again for other rows, so every field that some rows set is set or
// cleared for every row.
void MVirtualDataProvider::FillElement(CControlUI* element, int index) {
    FoundFile* row = RowAt(index);
    if (!row || !element || !m_pManager) return;
    auto find = [&](const wchar_t* name) { return m_pManager->FindSubControlByName(element, name); };
    // Odd rows are framed; an element showing an even row later loses the
    // frame again, so the rows keep alternating as the list scrolls.
    element->SetAttribute(L"bordersize", index & 1 ? L"1" : L"0");

    const std::wstring name = row->name ? row->name : L"";
    const std::wstring folder = row->folder_path ? row->folder_path : L"";
    CControlUI* nameLabel = find(L"lblfilename");
    CControlUI* pathLabel = find(L"lblfilepath");
    CControlUI* typeLabel = find(L"lblfiletype");
    CControlUI* sizeLabel = find(L"lblfilesize");
    CControlUI* timeLabel = find(L"lblfiletime");
    CControlUI* logo = find(L"BtnfileLogo");
    if (nameLabel) {
        nameLabel->SetText(name);
        nameLabel->SetToolTip(row->folder_flag == 1 ? name : kPreviewTip);
    }
    if (pathLabel) {
        pathLabel->SetText(folder);
        pathLabel->SetToolTip(folder);
    }
    ShowCheck(CheckBoxOf(find(L"fileslect")), row->check);

    // Folder rows show a folder icon, and their type, size and time are blanked so that values
    // from a file shown earlier do not remain.
    if (row->folder_flag == 1) {
        if (logo) logo->SetAttribute(L"bkimage", L"skin/file-ico.png");
        for (CControlUI* label : {typeLabel, sizeLabel, timeLabel})
            if (label) label->SetText(L"");
    } else {
        std::wstring icon = ExtensionIconImage(row->extension);
        // An extension with no icon falls back to the unknown-file picture.
        if (logo) logo->SetAttribute(L"bkimage", icon.empty() ? L"skin/unknownFile.png" : icon);
        if (typeLabel) typeLabel->SetText(row->extension ? row->extension : L"");
        if (sizeLabel) sizeLabel->SetText(FormatListFileSize(row->size));
        if (timeLabel) timeLabel->SetText(FormatFileTime(row->time));
    }

    // Rows in a deleted state get red text on every label.
    const wchar_t* color = IsDeletedState(row->state) ? kDeletedTextColor : kTextColor;
    for (CControlUI* label : {nameLabel, typeLabel, sizeLabel, timeLabel, pathLabel})
        if (label) label->SetAttribute(L"textcolor", color);
    // The tag holds the row pointer, so handlers can get from an element back to its FoundFile.
    element->SetTag(reinterpret_cast<UINT_PTR>(row));
}

CControlUI* MVirtualDataProvider_Title::CreateElement() {
    // The tile skin is parsed once; later tiles are built from the kept markup.
    if (m_bParsed) return m_builder.Create(this, m_pManager);
    CControlUI* tile = m_builder.Create(L"title_item_pic.xml", nullptr, this, m_pManager);
    // The flag is set only on success, so a failed parse is retried from the file on the next
    // call.
    m_bParsed = tile != nullptr;
    return tile;
}

int MVirtualDataProvider_Title::GetElementCount() { return int(g_file_rows.size()); }

void MVirtualDataProvider_Title::AddData(FoundFile* file) { g_file_rows.push_back(file); }

void MVirtualDataProvider_Title::FillElement(CControlUI* element, int index) {
    FoundFile* row = RowAt(index);
    if (!row || !element || !m_pManager) return;
    auto find = [&](const wchar_t* name) { return m_pManager->FindSubControlByName(element, name); };
    CControlUI* nameLabel = find(L"lbl_file_name");
    CControlUI* picture = find(L"lbl_pic");
    CControlUI* icon = find(L"lbl_icon");
    ui::CCheckBoxUI* check = CheckBoxOf(find(L"chk_file_select_intitle"));
    const std::wstring name = row->name ? row->name : L"";

    const wchar_t* tip = row->folder_flag == 1 ? L"" : kPreviewTip;
    if (picture) picture->SetToolTip(tip);
    if (icon) icon->SetToolTip(tip);
    if (nameLabel) {
        nameLabel->SetText(ShortTileName(name));
        nameLabel->SetToolTip(name);
    }

    ShowCheck(check, row->check);
    // A checked tile's name is drawn as white on blue; every other state is black on white.
    if (nameLabel) {
        nameLabel->SetAttribute(L"textcolor", row->check == 1 ? L"0xFFFFFFFF" : L"0xFF000000");
        nameLabel->SetAttribute(L"bkcolor", row->check == 1 ? L"0xFF487ce4" : L"0xFFFFFFFF");
    }

    std::wstring pictureFile, iconFile;
    // Folders get only an icon, and other non-picture categories get their extension icon.
    // Pictures use a thumbnail when one is found (a found but empty thumbnail means the
    // placeholder icon), or else the file itself when it is a direct picture that has not been
    // deleted.
    switch (row->category) {
    case kCategoryNone:
        iconFile = L"skin/floder.png";
        break;
    case kCategoryPicture: {
        std::wstring thumbnail;
        if (FindThumbnail(row, thumbnail)) {
            if (thumbnail.empty()) iconFile = L"skin/bmp.bmp";
            else pictureFile = thumbnail;
        } else if (!IsDeletedState(row->state) && IsDirectPicture(row->extension)) {
            // Shown in place only when its header is within the picture limit.
            pictureFile = std::wstring(row->folder_path ? row->folder_path : L"") + name;
            if (!SystemPictureWithinLimit(pictureFile)) {
                pictureFile.clear();
                iconFile = L"skin/bmp.bmp";
            }
        } else {
            // The placeholder stays until a thumbnail is found on a later fill.
            iconFile = L"skin/bmp.bmp";
            QueueThumbnail(row);
        }
        break;
    }
    default: {
        iconFile = ExtensionIconImage(row->extension);
        if (iconFile.empty()) iconFile = L"skin/unknownFile2.png";
        break;
    }
    }
    // An empty picture clears whatever picture the tile showed for its previous row.
    if (picture) picture->SetAttribute(L"bkimage", TilePicture(pictureFile));
    if (icon) icon->SetAttribute(L"bkimage", iconFile);

    // Links the check box to its name label through the tag.
    if (check) check->SetTag(reinterpret_cast<UINT_PTR>(nameLabel));
    element->SetTag(reinterpret_cast<UINT_PTR>(row));
}

// ---------------------------------------------------------------------------
// List body

CVirListBodyUI::CVirListBodyUI(CVirtualListUI* owner) : ui::CListBodyUI(owner), m_pVirOwner(owner) {}

CVirListBodyUI::~CVirListBodyUI() = default;

// position is the element's place in the pool, not the row index.
CListContainerElementUI* CVirListBodyUI::Element(int position) const { return ElementOf(GetItemAt(position)); }

int CVirListBodyUI::VisibleHeight() const {
    return std::max(0, int(m_rcItem.bottom - m_rcItem.top - m_rcInset.top - m_rcInset.bottom));
}

// The list is virtual only while there are more rows than pooled elements.
bool CVirListBodyUI::IsVirtual() const { return GetRowCount() > GetCount(); }

int CVirListBodyUI::GetFirstIndex() const {
    // While every row has an element the elements keep rows 0..n-1 and move
    // with the scroll position instead.
    if (!IsVirtual() || !m_pVerticalScrollBar || !m_pVerticalScrollBar->IsVisible()) return 0;
    int pos = m_pVerticalScrollBar->GetScrollPos();
    // Rounds up: with a scroll position of 45 and rows 20 high, the first row shown is (45 + 19) /
    // 20 = 3. m_nElementHeight must not be zero.
    return (pos + m_nElementHeight - 1) / m_nElementHeight;
}

// An element is returned only while it shows that exact row. For example, with the first index at
// 3, row 5 is checked against pool element 2.
CListContainerElementUI* CVirListBodyUI::ElementShowing(int index) const {
    if (index < 0) return nullptr;
    CListContainerElementUI* el = Element(index - GetFirstIndex());
    return el && el->GetIndex() == index ? el : nullptr;
}

// A created control that is not a list item is deleted, and null is returned. The element is
// filled before it is added, and it is selected again if its row is in the selection set.
CListContainerElementUI* CVirListBodyUI::AppendElement(int index) {
    CControlUI* created = m_pProvider->CreateElement();
    CListContainerElementUI* el = ElementOf(created);
    if (!el) {
        delete created;
        return nullptr;
    }
    m_pProvider->FillElement(el, index);
    CContainerUI::Add(el);
    el->SetOwner(m_pVirOwner);
    el->SetIndex(index);
    if (m_selectedSet.count(index)) el->Select(true, false);
    return el;
}

// The pool never holds more elements than there are rows; more are appended by AddData later.
void CVirListBodyUI::InitElements(int pool_size) {
    CContainerUI::RemoveAll();
    m_nPoolSize = std::max(0, pool_size);
    int n = std::min(m_nPoolSize, GetRowCount());
    for (int i = 0; i < n; ++i) AppendElement(i);
    NeedUpdate();
}

void CVirListBodyUI::Reload() {
    if (!m_pProvider) return;
    // The pool is trimmed from the front or grown at the back, to at most one element per row.
    int want = std::min(m_nPoolSize, GetRowCount());
    while (GetCount() > want) CContainerUI::RemoveAt(0);
    while (GetCount() < want) AppendElement(GetCount());
    // When every row has an element, element i shows row i. Otherwise the elements are filled from
    // the scroll position.
    if (want == GetRowCount()) {
        for (int i = 0; i < GetCount(); ++i) {
            m_pProvider->FillElement(Element(i), i);
            Element(i)->SetIndex(i);
        }
        MarkSelected();
    } else {
        Refill(true);
    }
    NeedUpdate();
}

// An unforced refill does nothing while every row has an element, and after the first refill it
// also does nothing while the pool is empty or the body has no width.
void CVirListBodyUI::Refill(bool forced) {
    int rows = GetRowCount();
    if (rows == 0) return;
    int count = GetCount();
    if (!forced) {
        if (count >= rows) return;
        if (m_bFirstRefillDone && (count == 0 || GetWidth() == 0)) return;
    }
    m_bFirstRefillDone = true;
    int first = GetFirstIndex();
    for (int i = 0; i < count; ++i) {
        // Elements past the last row are left untouched.
        if (first + i >= rows) continue;
        CListContainerElementUI* el = Element(i);
        m_pProvider->FillElement(el, first + i);
        el->SetIndex(first + i);
        // Each element is deselected first, and MarkSelected then selects only the rows in the
        // set.
        el->Select(false, false);
    }
    MarkSelected();
}

void CVirListBodyUI::MarkSelected() {
    for (int i = 0; i < GetCount(); ++i) {
        CListContainerElementUI* el = Element(i);
        bool selected = m_selectedSet.count(el->GetIndex()) != 0;
        if (el->IsSelected() != selected) el->Select(selected, false);
    }
}

// In virtual mode the elements always start at the content top, and the scroll shows as whole rows
// through GetFirstIndex. Otherwise all rows have elements and are shifted up by the scroll offset
// in pixels.
void CVirListBodyUI::PlaceElements() {
    RECT content = ContentRect(m_rcItem);
    int shift = IsVirtual() ? 0 : GetScrollPos().cy;
    for (int i = 0; i < GetCount(); ++i) {
        int top = content.top + i * m_nElementHeight - shift;
        Element(i)->SetPos(RECT{content.left, top, content.right, top + m_nElementHeight}, false);
    }
}

void CVirListBodyUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    // The scroll range covers all rows, not just the pooled elements.
    ProcessScrollBar(rc, 0, GetRowCount() * m_nElementHeight);
    Refill(true);
    PlaceElements();
}

void CVirListBodyUI::SetScrollPos(SIZE szPos) {
    if (!m_pVerticalScrollBar) return;
    // The position is clamped to 0..range, so LineUp at the top and ScrollEnd work without
    // checking.
    int pos = std::clamp(int(szPos.cy), 0, m_pVerticalScrollBar->GetScrollRange());
    m_nPrevScrollPos = m_pVerticalScrollBar->GetScrollPos();
    m_pVerticalScrollBar->SetScrollPos(pos);
    // An unforced refill, so scrolling while every row has an element only moves them, in
    // PlaceElements.
    Refill(false);
    PlaceElements();
    Invalidate();
}

void CVirListBodyUI::RemoveAll() {
    CContainerUI::RemoveAll();
    if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetScrollPos(0);
    m_nPrevScrollPos = 0;
    m_bFirstRefillDone = false;
    // The rows behind the old indexes are gone.
    m_selected.clear();
    m_selectedSet.clear();
    m_nLastSelected = -1;
    Invalidate();
}

void CVirListBodyUI::LineUp() { SetScrollPos(SIZE{0, GetScrollPos().cy - m_nElementHeight}); }
void CVirListBodyUI::LineDown() { SetScrollPos(SIZE{0, GetScrollPos().cy + m_nElementHeight}); }
void CVirListBodyUI::PageUp() {
    // A page is the visible height, but never less than one row.
    SetScrollPos(SIZE{0, GetScrollPos().cy - std::max(m_nElementHeight, VisibleHeight())});
}
void CVirListBodyUI::PageDown() {
    SetScrollPos(SIZE{0, GetScrollPos().cy + std::max(m_nElementHeight, VisibleHeight())});
}
void CVirListBodyUI::ScrollHome() { SetScrollPos(SIZE{0, 0}); }
void CVirListBodyUI::ScrollEnd() { SetScrollPos(SIZE{0, GetScrollRange().cy}); }

void CVirListBodyUI::DoEvent(ui::TEventUI& event) {
    // Keys and wheel turns are the list's: it scrolls by rows.
    if ((event.Type == ui::UIEVENT_KEYDOWN || event.Type == ui::UIEVENT_SCROLLWHEEL) && m_pVirOwner) {
        m_pVirOwner->DoEvent(event);
        return;
    }
    ui::CListBodyUI::DoEvent(event);
}

// Within the pool size a new element is appended for the new row. Past it, the pool is refilled
// from the scroll position instead of growing.
void CVirListBodyUI::AddData(FoundFile* file) {
    if (!m_pProvider) return;
    m_pProvider->AddData(file);
    int rows = GetRowCount();
    if (rows > m_nPoolSize) {
        Refill(true);
        Invalidate();
    } else {
        AppendElement(rows - 1);
    }
    NeedUpdate();
}

// Elements are appended only while the row count is within the pool size; a single refill at the
// end covers the rest of the batch.
void CVirListBodyUI::AddDataList(const std::vector<FoundFile*>& files) {
    if (!m_pProvider) return;
    for (FoundFile* file : files) {
        m_pProvider->AddData(file);
        int rows = GetRowCount();
        if (rows <= m_nPoolSize) AppendElement(rows - 1);
    }
    if (GetRowCount() > m_nPoolSize) {
        Refill(true);
        Invalidate();
    }
    NeedUpdate();
}

// Virtual mode: for example, with rows 20 high, a visible height of 100 (5 rows) and first row 10,
// index 17 scrolls to (17 - 5 + 1) * 20 = 260, so rows 13 to 17 show. Otherwise the check is done
// in pixels.
void CVirListBodyUI::EnsureVisible(int index) {
    int h = m_nElementHeight;
    int pos = GetScrollPos().cy;
    if (IsVirtual()) {
        int rows = std::max(1, VisibleHeight() / h);
        int first = GetFirstIndex();
        if (index < first) SetScrollPos(SIZE{0, index * h});
        else if (index >= first + rows) SetScrollPos(SIZE{0, (index - rows + 1) * h});
    } else {
        if (index * h < pos) SetScrollPos(SIZE{0, index * h});
        else if ((index + 1) * h > pos + VisibleHeight()) SetScrollPos(SIZE{0, (index + 1) * h - VisibleHeight()});
    }
}

bool CVirListBodyUI::SelectItem(int index, bool take_focus, bool trigger_event) {
    // Selecting the row that is already last selected does nothing and reports success.
    if (index == m_nLastSelected) return true;
    UnSelectAllItems();
    CListContainerElementUI* el = ElementShowing(index);
    // The selection was cleared just before this, so a false return leaves no row selected and
    // m_nLastSelected unchanged.
    if (!el || !el->IsEnabled()) return false;
    int old = m_nLastSelected;
    m_selected.assign(1, index);
    m_selectedSet = {index};
    m_nLastSelected = index;
    el->Select(true, false);
    EnsureVisible(index);
    // The element is looked up again because EnsureVisible may have scrolled, and the refill may
    // now show the row in another element.
    if (take_focus)
        if (CListContainerElementUI* shown = ElementShowing(index)) shown->SetFocus();
    // The notification carries the new index and the previously last-selected one.
    if (trigger_event && m_pManager) m_pManager->SendNotify(m_pVirOwner, L"itemselect", WPARAM(index), LPARAM(old));
    return true;
}

bool CVirListBodyUI::SelectMultiItem(int index, bool take_focus) {
    // Without multi-select this falls back to single selection, which also notifies.
    if (!m_pVirOwner->IsMultiSelect()) return SelectItem(index, take_focus, true);
    if (index < 0 || index >= GetRowCount()) return false;
    // A row that is already selected is not added twice. m_nLastSelected is not moved, so it stays
    // the anchor for SelectRange.
    if (m_selectedSet.insert(index).second) m_selected.push_back(index);
    if (CListContainerElementUI* el = ElementShowing(index)) el->Select(true, false);
    if (m_pManager) m_pManager->SendNotify(m_pVirOwner, L"itemselect", WPARAM(index), 0);
    return true;
}

// Every row index is stored, not only the pooled ones, so rows scrolled into view later show as
// selected.
void CVirListBodyUI::SelectAllItems() {
    int rows = GetRowCount();
    m_selected.resize(size_t(rows));
    m_selectedSet.clear();
    for (int i = 0; i < rows; ++i) {
        m_selected[size_t(i)] = i;
        m_selectedSet.insert(i);
    }
    for (int i = 0; i < GetCount(); ++i) Element(i)->Select(true, false);
}

void CVirListBodyUI::UnSelectAllItems() {
    for (int i = 0; i < GetCount(); ++i)
        if (Element(i)->IsSelected()) Element(i)->Select(false, false);
    m_selected.clear();
    m_selectedSet.clear();
}

// Selects from the anchor (row 0 when there is none) to index inclusive, in either direction. For
// example, anchor 7 and index 4 select 7, 6, 5 and 4. The anchor itself stays unchanged.
void CVirListBodyUI::SelectRange(int index) {
    if (index == -1 || index == m_nLastSelected) return;
    UnSelectAllItems();
    int from = m_nLastSelected < 0 ? 0 : m_nLastSelected;
    int step = index >= from ? 1 : -1;
    for (int i = from;; i += step) {
        if (m_selectedSet.insert(i).second) m_selected.push_back(i);
        if (i == index) break;
    }
    MarkSelected();
}

// ---------------------------------------------------------------------------
// List

CVirtualListUI::CVirtualListUI() {
    m_pBody = new CVirListBodyUI(this);
    SetListBody(m_pBody);
}

CVirtualListUI::~CVirtualListUI() = default;

void* CVirtualListUI::GetInterface(const std::wstring& name) {
    if (EqualsNoCase(name, L"VirtualList")) return this;
    return ui::CListUI::GetInterface(name);
}

void CVirtualListUI::SetPos(RECT rc, bool bNeedInvalidate) { ui::CListUI::SetPos(rc, bNeedInvalidate); }

void CVirtualListUI::EnableScrollBar(bool bEnableVertical, bool bEnableHorizontal) {
    m_pBody->EnableScrollBar(bEnableVertical, bEnableHorizontal);
}

bool CVirtualListUI::Remove(CControlUI* pControl) { return m_pBody->Remove(pControl); }
bool CVirtualListUI::RemoveAt(int iIndex) { return m_pBody->RemoveAt(iIndex); }

// m_iCurSel is reset along with the body, so the base list does not keep an index of a row that is
// gone.
void CVirtualListUI::RemoveAll() {
    m_iCurSel = -1;
    m_pBody->RemoveAll();
}

bool CVirtualListUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
    bool ok = m_pBody->SelectItem(iIndex, bTakeFocus, bTriggerEvent);
    // m_iCurSel mirrors the body's last selection, even after a failed select.
    m_iCurSel = m_pBody->GetLastSelected();
    return ok;
}

bool CVirtualListUI::SelectMultiItem(int iIndex, bool bTakeFocus) {
    bool ok = m_pBody->SelectMultiItem(iIndex, bTakeFocus);
    m_iCurSel = m_pBody->GetLastSelected();
    return ok;
}

void CVirtualListUI::SelectAllItems() { m_pBody->SelectAllItems(); }
void CVirtualListUI::UnSelectAllItems() { m_pBody->UnSelectAllItems(); }

void CVirtualListUI::SetDataProvider(IVirtualDataProvider* provider) {
    m_pProvider = provider;
    m_pBody->SetDataProvider(provider);
}

void CVirtualListUI::SetElementHeight(int height) {
    m_nElementHeight = height;
    m_pBody->SetElementHeight(height);
}

void CVirtualListUI::InitElements(int pool_size) {
    m_nPoolSize = pool_size;
    m_pBody->InitElements(pool_size);
}

void CVirtualListUI::SelectRange(int index) { m_pBody->SelectRange(index); }

void CVirtualListUI::AddData(FoundFile* file) {
    if (m_pProvider) m_pBody->AddData(file);
}

void CVirtualListUI::AddDataList(const std::vector<FoundFile*>& files) {
    if (m_pProvider) m_pBody->AddDataList(files);
}

void CVirtualListUI::DoEvent(ui::TEventUI& event) {
    bool mouse = event.Type == ui::UIEVENT_MOUSEMOVE || event.Type == ui::UIEVENT_MOUSELEAVE ||
                 event.Type == ui::UIEVENT_MOUSEENTER || event.Type == ui::UIEVENT_BUTTONDOWN ||
                 event.Type == ui::UIEVENT_BUTTONUP || event.Type == ui::UIEVENT_DBLCLICK ||
                 event.Type == ui::UIEVENT_SCROLLWHEEL;
    // While mouse input is off, mouse events go to the parent.
    if (mouse && !IsMouseEnabled()) {
        if (m_pParent) m_pParent->DoEvent(event);
        return;
    }
    switch (event.Type) {
    case ui::UIEVENT_SETFOCUS:
    case ui::UIEVENT_KILLFOCUS:
        // Focus only sets the flag and is not passed to the base list.
        m_bFocused = event.Type == ui::UIEVENT_SETFOCUS;
        return;
    case ui::UIEVENT_SCROLLWHEEL:
        // The wheel delta is the signed high word; a positive delta scrolls up one row, anything
        // else down one row.
        if (short(HIWORD(event.wParam)) > 0) m_pBody->LineUp();
        else m_pBody->LineDown();
        return;
    case ui::UIEVENT_KEYDOWN:
        switch (event.chKey) {
        case VK_RETURN:
            if (CListContainerElementUI* el = m_pBody->ElementShowing(m_pBody->GetLastSelected())) el->Activate();
            return;
        case VK_PRIOR: m_pBody->PageUp(); return;
        case VK_NEXT: m_pBody->PageDown(); return;
        case VK_HOME: m_pBody->ScrollHome(); return;
        case VK_END: m_pBody->ScrollEnd(); return;
        case VK_UP: m_pBody->LineUp(); return;
        case VK_DOWN: m_pBody->LineDown(); return;
        case L'A':
            // The high bit of GetKeyState means Ctrl is held. Ctrl+A is taken here even without
            // multi-select, where it does nothing.
            if (GetKeyState(VK_CONTROL) & 0x8000) {
                if (IsMultiSelect()) SelectAllItems();
                return;
            }
            break;
        default: break;
        }
        break;
    default: break;
    }
    ui::CListUI::DoEvent(event);
}

// ---------------------------------------------------------------------------
// Tile view

CVirTileLayoutUI::CVirTileLayoutUI() = default;
CVirTileLayoutUI::~CVirTileLayoutUI() = default;

void* CVirTileLayoutUI::GetInterface(const std::wstring& name) {
    if (EqualsNoCase(name, L"VirTileLayout")) return this;
    return ui::CTileLayoutUI::GetInterface(name);
}

// Tiles that are not part of the layout, or that show no row, give -1.
int CVirTileLayoutUI::GetTileIndex(CControlUI* tile) const {
    int at = IndexOf(tile);
    return at < 0 || at >= int(m_tileIndexes.size()) ? -1 : m_tileIndexes[size_t(at)];
}

int CVirTileLayoutUI::ColumnsFor(const RECT& content) const {
    // With a fixed item width, the columns are as many as fit, and at least 1. For example, a
    // content width of 500 and items 120 wide give 4.
    if (m_szItem.cx > 0) return std::max(1, int(content.right - content.left) / int(m_szItem.cx));
    return std::max(1, m_nColumns);
}

int CVirTileLayoutUI::RowHeight(int row) const {
    if (row >= 0 && row < int(m_rowHeights.size()) && m_rowHeights[size_t(row)] > 0) return m_rowHeights[size_t(row)];
    // Rows not measured yet count as one element height plus the padding.
    return m_iChildPadding + m_nElementHeight;
}

int CVirTileLayoutUI::ContentHeight() const {
    // Summed in long long and clamped, so a very large row count cannot overflow the int.
    long long sum = m_iChildPadding + m_rcInset.top + m_rcInset.bottom;
    for (int r = 0; r < m_nRows; ++r) sum += RowHeight(r);
    return int(std::min<long long>(sum, 0x7FFFFFFF));
}

// For example, with rows 100 high and a scroll position of 250, rows 0 and 1 sum to 200, so row 2
// comes first with 50 of it scrolled out.
void CVirTileLayoutUI::FindFirstVisible(int visible_height) {
    int pos = GetScrollPos().cy, range = GetScrollRange().cy;
    int row = 0, offset = 0;
    if (pos > 0 && m_nRows > 0) {
        // At the end of the range, rows are counted up from the bottom until they fill the view,
        // so the last row sits at the bottom edge.
        if (pos >= range) {
            // At the end the last rows fill the view from the bottom up.
            int sum = 0;
            for (row = m_nRows - 1; row >= 0; --row) {
                sum += RowHeight(row);
                if (sum >= visible_height) break;
            }
            if (row < 0) row = 0;
            else offset = sum - visible_height;
        } else {
            int sum = 0;
            while (row < m_nRows - 1 && sum + RowHeight(row) <= pos) sum += RowHeight(row++);
            offset = pos - sum;
        }
    }
    m_nFirstRow = row;
    m_nOffset = offset;
    // The first tile index is the first index of that row.
    m_nFirstIndex = row * m_nColumnsInUse;
}

CControlUI* CVirTileLayoutUI::AppendTile(int index) {
    CControlUI* tile = m_pProvider->CreateElement();
    if (!tile) return nullptr;
    m_pProvider->FillElement(tile, index);
    CContainerUI::Add(tile);
    m_tileIndexes.push_back(index);
    return tile;
}

// Without a provider the pool is left empty.
void CVirTileLayoutUI::InitElements(int pool_size) {
    CContainerUI::RemoveAll();
    m_tileIndexes.clear();
    m_nPoolSize = std::max(0, pool_size);
    int n = m_pProvider ? std::min(m_nPoolSize, GetRowCountOfData()) : 0;
    for (int i = 0; i < n; ++i) AppendTile(i);
    NeedUpdate();
}

void CVirTileLayoutUI::Refill(bool forced) {
    int rows = GetRowCountOfData();
    if (rows == 0) return;
    int count = GetCount();
    if (!forced) {
        if (count >= rows) return;
        if (m_bFirstRefillDone && (count == 0 || GetWidth() == 0)) return;
    }
    m_bFirstRefillDone = true;
    // While every row has a tile the tiles keep rows 0..n-1.
    int first = count >= rows ? 0 : m_nFirstIndex;
    for (int k = 0; k < count; ++k) {
        CControlUI* tile = m_items[size_t(k)];
        int index = first + k;
        if (index < rows) {
            m_pProvider->FillElement(tile, index);
            m_tileIndexes[size_t(k)] = index;
            tile->SetVisible(true);
        } else {
            m_tileIndexes[size_t(k)] = -1;
            tile->SetVisible(false);
        }
    }
}

void CVirTileLayoutUI::PlaceTiles(const RECT& content) {
    int columns = m_nColumnsInUse;
    int width = content.right - content.left;
    // Cells are the fixed item width when there is one, or the width shared evenly across the
    // columns.
    int cell = m_szItem.cx > 0 ? int(m_szItem.cx) : width / columns;
    // Measure the rows the tiles show: the tallest tile plus paddings.
    std::vector<int> tallest;
    int minRow = m_nFirstRow, maxRow = m_nFirstRow;
    for (size_t k = 0; k < m_items.size(); ++k) {
        int index = m_tileIndexes[k];
        if (index < 0 || !m_items[k]->IsVisible()) continue;
        minRow = std::min(minRow, index / columns);
        maxRow = std::max(maxRow, index / columns);
    }
    // The row range covers every shown tile, which can include rows above the first visible one.
    tallest.assign(size_t(maxRow - minRow + 1), 0);
    for (size_t k = 0; k < m_items.size(); ++k) {
        int index = m_tileIndexes[k];
        if (index < 0 || !m_items[k]->IsVisible()) continue;
        CControlUI* tile = m_items[k];
        RECT pad = tile->GetPadding();
        int h = tile->EstimateSize(SIZE{cell, 0}).cy;
        if (h <= 0) h = m_nElementHeight;
        int& t = tallest[size_t(index / columns - minRow)];
        t = std::max(t, int(h + pad.top + pad.bottom));
    }
    bool changed = false;
    for (int r = minRow; r <= maxRow; ++r) {
        int h = tallest[size_t(r - minRow)];
        // Rows the tiles measured at zero, or rows beyond the table that Layout sized, keep their
        // previous height.
        if (h == 0 || r >= int(m_rowHeights.size())) continue;
        h += m_iChildPadding;
        if (m_rowHeights[size_t(r)] != h) {
            m_rowHeights[size_t(r)] = h;
            changed = true;
        }
    }
    // Rows are placed from the first visible one, whose top part may be
    // scrolled out of view; rows above it (when every row has a tile) go upwards.
    std::vector<int> rowTop(size_t(maxRow - minRow + 1), 0);
    int y = content.top - m_nOffset;
    for (int r = m_nFirstRow; r <= maxRow; ++r) {
        if (r >= minRow) rowTop[size_t(r - minRow)] = y;
        y += RowHeight(r);
    }
    y = content.top - m_nOffset;
    for (int r = m_nFirstRow - 1; r >= minRow; --r) {
        y -= RowHeight(r);
        rowTop[size_t(r - minRow)] = y;
    }
    for (size_t k = 0; k < m_items.size(); ++k) {
        int index = m_tileIndexes[k];
        CControlUI* tile = m_items[k];
        if (index < 0 || !tile->IsVisible()) continue;
        int row = index / columns, col = index % columns;
        RECT pad = tile->GetPadding();
        SIZE est = tile->EstimateSize(SIZE{cell, 0});
        int w = est.cx > 0 ? int(est.cx) : cell - pad.left - pad.right;
        int h = est.cy > 0 ? int(est.cy) : m_nElementHeight;
        // Each tile is centred in its cell: for example, a cell 120 wide, a tile 100 wide and no
        // padding give a left offset of 10.
        int left = content.left + col * cell + (cell - w - pad.left - pad.right) / 2 + pad.left;
        int top = rowTop[size_t(row - minRow)] + m_iChildPadding + pad.top;
        tile->SetPos(RECT{left, top, left + w, top + h}, false);
    }
    if (changed) {
        // The measured rows change the content height: the range follows at
        // once, the placement with the next layout.
        ProcessScrollBar(m_rcItem, 0, ContentHeight() - m_rcInset.top - m_rcInset.bottom);
        NeedUpdate();
    }
}

// The columns are worked out twice, because ProcessScrollBar can show or hide the bar and change
// the content width. For example, 10 rows of data in 4 columns make 3 layout rows.
void CVirTileLayoutUI::Layout(bool forced) {
    RECT content = ContentRect(m_rcItem);
    m_nColumnsInUse = ColumnsFor(content);
    int rows = GetRowCountOfData();
    m_nRows = (rows + m_nColumnsInUse - 1) / m_nColumnsInUse;
    m_rowHeights.resize(size_t(m_nRows), 0);
    // The content height counts the insets; the base takes them off the view.
    ProcessScrollBar(m_rcItem, 0, ContentHeight() - m_rcInset.top - m_rcInset.bottom);
    content = ContentRect(m_rcItem);
    m_nColumnsInUse = ColumnsFor(content);
    FindFirstVisible(content.bottom - content.top);
    Refill(forced);
    PlaceTiles(content);
}

// Floating tiles are placed by SetFloatPos after the layout, on top of it.
void CVirTileLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    Layout(true);
    for (CControlUI* c : m_items)
        if (c->IsVisible() && c->IsFloat()) SetFloatPos(c, ContentRect(rc));
}

void CVirTileLayoutUI::SetScrollPos(SIZE szPos) {
    if (!m_pVerticalScrollBar) return;
    int pos = std::clamp(int(szPos.cy), 0, m_pVerticalScrollBar->GetScrollRange());
    m_nPrevScrollPos = m_pVerticalScrollBar->GetScrollPos();
    m_pVerticalScrollBar->SetScrollPos(pos);
    // An unforced layout: the tiles are refilled only when some rows have no tile.
    Layout(false);
    Invalidate();
}

void CVirTileLayoutUI::Refresh() {
    Layout(true);
    Invalidate();
}

void CVirTileLayoutUI::RemoveAll() {
    CContainerUI::RemoveAll();
    m_tileIndexes.clear();
    // The row heights are dropped with the tiles, so the next Layout measures again from the
    // default height.
    m_rowHeights.clear();
    m_nRows = 0;
    m_nFirstRow = m_nFirstIndex = m_nOffset = 0;
    m_nPrevScrollPos = 0;
    m_bFirstRefillDone = false;
    Invalidate();
}

void CVirTileLayoutUI::AddData(FoundFile* file) {
    if (!m_pProvider) return;
    m_pProvider->AddData(file);
    int rows = GetRowCountOfData();
    // Past the pool size, the pool is refilled from the current first index instead of growing.
    if (rows <= m_nPoolSize) AppendTile(rows - 1);
    else Refill(true);
    NeedUpdate();
    Invalidate();
}

void CVirTileLayoutUI::AddDataList(const std::vector<FoundFile*>& files) {
    if (!m_pProvider) return;
    for (FoundFile* file : files) {
        m_pProvider->AddData(file);
        int rows = GetRowCountOfData();
        if (rows <= m_nPoolSize) AppendTile(rows - 1);
    }
    // A single refill after the batch covers every row that found no free tile.
    if (GetRowCountOfData() > m_nPoolSize) Refill(true);
    NeedUpdate();
    Invalidate();
}

void CVirTileLayoutUI::DoEvent(ui::TEventUI& event) {
    // A double click anywhere in a tile reaches the window as "dbclick" of the tile.
    if (event.Type == ui::UIEVENT_DBLCLICK) {
        CControlUI* tile = event.pSender;
        while (tile && tile->GetParent() != this) tile = tile->GetParent();
        if (tile && m_pManager) {
            m_pManager->SendNotify(tile, L"dbclick");
            return;
        }
    }
    ui::CTileLayoutUI::DoEvent(event);
}
