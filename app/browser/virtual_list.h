// The list and tile views of found files. A scan can report hundreds of
// thousands of files, so each view keeps a fixed pool of element controls and
// refills them from a data provider as the user scrolls.
#pragma once
#include <string>
#include <unordered_set>
#include <vector>

#include "app/browser/found_file.h"
#include "ui/UIlib.h"

class IVirtualDataProvider {
public:
    virtual ~IVirtualDataProvider() = default;
    // A new element built from the provider's skin; the caller's container owns it.
    virtual ui::CControlUI* CreateElement() = 0;
    // Shows row `index` in the element; an index out of range changes nothing.
    virtual void FillElement(ui::CControlUI* element, int index) = 0;
    virtual int GetElementCount() = 0;
    virtual void AddData(FoundFile* file) = 0;
};

// List rows over g_file_rows, one "listitem.xml" element per row.
class MVirtualDataProvider : public IVirtualDataProvider, public ui::IDialogBuilderCallback {
public:
    explicit MVirtualDataProvider(ui::CPaintManagerUI* manager) : m_pManager(manager) {}
    ui::CControlUI* CreateElement() override;
    void FillElement(ui::CControlUI* element, int index) override;
    int GetElementCount() override;
    void AddData(FoundFile* file) override;
    ui::CControlUI* CreateControl(const wchar_t*) override { return nullptr; }

private:
    ui::CPaintManagerUI* m_pManager;
    ui::CDialogBuilder m_builder;
};

// Tiles over g_file_rows, one "title_item_pic.xml" element per tile.
class MVirtualDataProvider_Title : public IVirtualDataProvider, public ui::IDialogBuilderCallback {
public:
    explicit MVirtualDataProvider_Title(ui::CPaintManagerUI* manager) : m_pManager(manager) {}
    ui::CControlUI* CreateElement() override;
    void FillElement(ui::CControlUI* element, int index) override;
    int GetElementCount() override;
    void AddData(FoundFile* file) override;
    ui::CControlUI* CreateControl(const wchar_t*) override { return nullptr; }

private:
    ui::CPaintManagerUI* m_pManager;
    ui::CDialogBuilder m_builder;
    bool m_bParsed = false;
};

// Texts the providers show, shared with the tests.
std::wstring FormatListFileSize(uint64_t size);
// A tile shows names of up to 23 units whole; longer ones cut to 20 and "...".
std::wstring ShortTileName(const std::wstring& name);

class CVirtualListUI;

// The list's body: element i of the pool shows data row first + i, where
// first is the scroll position over the element height rounded up.
class CVirListBodyUI : public ui::CListBodyUI {
public:
    explicit CVirListBodyUI(CVirtualListUI* owner);
    ~CVirListBodyUI() override;

    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetScrollPos(SIZE szPos) override;
    void RemoveAll() override;
    void LineUp() override;
    void LineDown() override;
    void DoEvent(ui::TEventUI& event) override;

    void SetDataProvider(IVirtualDataProvider* provider) { m_pProvider = provider; }
    IVirtualDataProvider* GetDataProvider() const { return m_pProvider; }
    void SetElementHeight(int height) { m_nElementHeight = height > 0 ? height : 1; }
    int GetElementHeight() const { return m_nElementHeight; }
    void InitElements(int pool_size);
    void Reload();
    void SelectRange(int index);

    void AddData(FoundFile* file);
    void AddDataList(const std::vector<FoundFile*>& files);

    // Selection by data index.
    bool SelectItem(int index, bool take_focus, bool trigger_event);
    bool SelectMultiItem(int index, bool take_focus);
    void SelectAllItems();
    void UnSelectAllItems();
    const std::vector<int>& GetSelectedIndexes() const { return m_selected; }
    int GetLastSelected() const { return m_nLastSelected; }

    int GetPoolSize() const { return m_nPoolSize; }
    int GetFirstIndex() const;
    int GetRowCount() const { return m_pProvider ? m_pProvider->GetElementCount() : 0; }
    void PageUp();
    void PageDown();
    void ScrollHome();
    void ScrollEnd();
    // The element showing a data index, or nullptr when it is not in the pool's view.
    ui::CListContainerElementUI* ElementShowing(int index) const;

private:
    bool IsVirtual() const;
    ui::CListContainerElementUI* Element(int position) const;
    ui::CListContainerElementUI* AppendElement(int index);
    void Refill(bool forced);
    void PlaceElements();
    void MarkSelected();
    void EnsureVisible(int index);
    int VisibleHeight() const;

    CVirtualListUI* m_pVirOwner;
    IVirtualDataProvider* m_pProvider = nullptr;
    int m_nElementHeight = 38;
    int m_nPoolSize = 0;
    int m_nPrevScrollPos = 0;
    bool m_bFirstRefillDone = false;
    std::vector<int> m_selected;
    std::unordered_set<int> m_selectedSet;
    int m_nLastSelected = -1;
};

class CVirtualListUI : public ui::CListUI {
public:
    CVirtualListUI();
    ~CVirtualListUI() override;

    std::wstring GetClass() const override { return L"VirtualList"; }
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoEvent(ui::TEventUI& event) override;
    void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false) override;
    bool Remove(ui::CControlUI* pControl) override;
    bool RemoveAt(int iIndex) override;
    void RemoveAll() override;
    bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true) override;
    bool SelectMultiItem(int iIndex, bool bTakeFocus = false) override;
    void SelectAllItems() override;
    void UnSelectAllItems() override;

    void SetDataProvider(IVirtualDataProvider* provider);
    IVirtualDataProvider* GetDataProvider() const { return m_pProvider; }
    void SetElementHeight(int height);
    void InitElements(int pool_size);
    void SelectRange(int index);
    void AddData(FoundFile* file);
    void AddDataList(const std::vector<FoundFile*>& files);

    CVirListBodyUI* GetBody() const { return m_pBody; }

private:
    CVirListBodyUI* m_pBody;
    IVirtualDataProvider* m_pProvider = nullptr;
    int m_nElementHeight = 38;
    int m_nPoolSize = 0;
};

// The thumbnail view: rows of `columns` tiles; row heights are measured once
// laid out and estimated (element height plus padding) before.
class CVirTileLayoutUI : public ui::CTileLayoutUI {
public:
    CVirTileLayoutUI();
    ~CVirTileLayoutUI() override;

    std::wstring GetClass() const override { return L"VirTileLayoutUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetScrollPos(SIZE szPos) override;
    void RemoveAll() override;
    void DoEvent(ui::TEventUI& event) override;

    void SetDataProvider(IVirtualDataProvider* provider) { m_pProvider = provider; }
    IVirtualDataProvider* GetDataProvider() const { return m_pProvider; }
    void SetElementHeight(int height) { m_nElementHeight = height > 0 ? height : 1; }
    void InitElements(int pool_size);

    void AddData(FoundFile* file);
    void AddDataList(const std::vector<FoundFile*>& files);
    // Fills the visible tiles again, e.g. when thumbnails were published.
    void Refresh();

    int GetPoolSize() const { return m_nPoolSize; }
    int GetFirstIndex() const { return m_nFirstIndex; }
    // Data index a tile shows, -1 for a control that is not one of the tiles.
    int GetTileIndex(ui::CControlUI* tile) const;

private:
    int GetRowCountOfData() const { return m_pProvider ? m_pProvider->GetElementCount() : 0; }
    int ColumnsFor(const RECT& content) const;
    int RowHeight(int row) const;
    int ContentHeight() const;
    void FindFirstVisible(int visible_height);
    ui::CControlUI* AppendTile(int index);
    void Refill(bool forced);
    void PlaceTiles(const RECT& content);
    void Layout(bool forced);

    IVirtualDataProvider* m_pProvider = nullptr;
    int m_nElementHeight = 240;
    int m_nPoolSize = 0;
    int m_nPrevScrollPos = 0;
    bool m_bFirstRefillDone = false;
    std::vector<int> m_rowHeights;  // per row as last laid out, 0 until then
    int m_nRows = 0;
    int m_nColumnsInUse = 1;
    int m_nFirstRow = 0;
    int m_nFirstIndex = 0;
    int m_nOffset = 0;  // part of the first row above the top
    std::vector<int> m_tileIndexes;  // data index per tile, in child order
};
