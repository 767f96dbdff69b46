#pragma once
// Shared set-up of the UI tests: the delivered skin folder and the custom tags.
#include <string>
#include <vector>

#include "ui/UIlib.h"

// build/bin/disk_fix_res, seen from the test executable in build/tests.
std::wstring DeliveredSkinFolder();
// Points the layer at the delivered skins and registers the page controls
// (plus stand-ins for the list and tile views that other parts provide).
void SetUpSkins();

// The pixels (0xRRGGBB, row by row) that a control paints at a size on white.
std::vector<DWORD> PaintedPixels(ui::CControlUI* control, int cx, int cy);
// The pixels of an image attribute value drawn into a control of that size.
std::vector<DWORD> PicturePixels(const std::wstring& image, int cx, int cy);

// The common file dialog the folder chooser has open on this thread, or null.
HWND FindFileDialog();

// For screenshots.sh, which grabs the screen when a ".ready" file appears:
// the file carries the window's screen rectangle ("x y width height"), so
// that the script can check the grabbed area itself.
void SignalReady(const std::wstring& path, HWND hwnd);

// Records notifications as "type:name" strings.
struct NotifyRecorder : ui::INotifyUI {
    std::vector<std::wstring> events;
    std::vector<bool> checked_at_click;
    void Notify(ui::TNotifyUI& msg) override;
};
