/*
 * Pages that build their own skin file into themselves when constructed, a progress control
 * painted as a ring, and the registration that lets skins create all four by name.
 * RegisterPageControls must run before any skin naming these controls is built.
 */
#include "app/mainwindow/page_containers.h"

namespace {

// Returns null when the file cannot be built, so a page's m_root stays null and the page is
// emptied.
ui::CControlUI* BuildPage(ui::CContainerUI* page, const wchar_t* skin_file) {
    ui::CDialogBuilder builder;
    ui::CControlUI* root = builder.Create(skin_file, nullptr, nullptr, nullptr, nullptr);
    if (root) page->Add(root);
    else page->RemoveAll();
    return root;
}

}  // namespace

void BuildPageInto(ui::CContainerUI* page, const wchar_t* skin_file) { BuildPage(page, skin_file); }

main_pageUI::main_pageUI() { m_root = BuildPage(this, L"main_page.xml"); }
scan_pageUI::scan_pageUI() { m_root = BuildPage(this, L"scan_page.xml"); }
tool_mainUI::tool_mainUI() { m_root = BuildPage(this, L"tool_main.xml"); }

// Example: value 50, min 0, max 200 gives 50/200*360 = 90 degrees. The value is divided by the
// span without subtracting min, and results are clamped to ±360.
int CCircleProgressUI::SweepDegrees(int value, int min, int max) {
    // An empty range would divide by zero; it draws no foreground.
    if (max == min) return 0;
    float sweep = float(value) / float(max - min) * 360.0f;
    if (sweep >= 360.0f) return 360;
    if (sweep <= -360.0f) return -360;
    return int(sweep);
}

// The white inner disc is painted last over the pie, leaving a 10 px ring. It is skipped when the
// control is under 20 px on a side, so small controls show a full pie.
void CCircleProgressUI::PaintForeColor(HDC hDC) {
    float x = float(m_rcItem.left), y = float(m_rcItem.top);
    float w = float(m_rcItem.right - m_rcItem.left), h = float(m_rcItem.bottom - m_rcItem.top);
    ui::FillPieArgb(hDC, x, y, w, h, 0.0f, 360.0f, m_dwBackColor);
    ui::FillPieArgb(hDC, x, y, w, h, 90.0f, float(SweepDegrees(m_nValue, m_nMin, m_nMax)), m_dwForeColor);
    if (w >= 20.0f && h >= 20.0f) ui::FillPieArgb(hDC, x + 10, y + 10, w - 20, h - 20, 0.0f, 360.0f, 0xFFFFFFFF);
}

void RegisterPageControls() {
    ui::RegisterControlFactory(L"page_main", [] { return new main_pageUI; });
    ui::RegisterControlFactory(L"page_scan", [] { return new scan_pageUI; });
    ui::RegisterControlFactory(L"tool_main", [] { return new tool_mainUI; });
    ui::RegisterControlFactory(L"CircleProgress", [] { return new CCircleProgressUI; });
}
