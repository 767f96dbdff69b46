// Containers that load a skin file of their own into themselves, and the
// round scan-progress control.
#pragma once
#include "ui/UIlib.h"

// Builds a skin file into a container; when the file cannot be built the
// container is left empty.
void BuildPageInto(ui::CContainerUI* page, const wchar_t* skin_file);

class main_pageUI : public ui::CContainerUI {
public:
    main_pageUI();
    ~main_pageUI() override = default;

private:
    ui::CControlUI* m_root = nullptr;
};

class scan_pageUI : public ui::CContainerUI {
public:
    scan_pageUI();
    ~scan_pageUI() override = default;

private:
    ui::CControlUI* m_root = nullptr;
};

class tool_mainUI : public ui::CContainerUI {
public:
    tool_mainUI();
    ~tool_mainUI() override = default;

private:
    ui::CControlUI* m_root = nullptr;
};

// A ring: the background colour as a full disc, the foreground colour as a
// pie from the bottom (90°) clockwise over value/(max-min) of the circle, and
// a white disc 10 px inside the edge.
class CCircleProgressUI : public ui::CProgressUI {
public:
    ~CCircleProgressUI() override = default;
    std::wstring GetClass() const override { return L"CircleProgress"; }
    void PaintBkColor(HDC hDC) override {}
    void PaintForeColor(HDC hDC) override;
    void PaintForeImage(HDC hDC) override {}
    // Whole degrees of the foreground pie.
    static int SweepDegrees(int value, int min, int max);
};

// Lets skins name "page_main", "page_scan", "tool_main" and "CircleProgress"
// wherever they are built, including inside the page files themselves.
void RegisterPageControls();
