/*
 * Turns the shell's icon for a file extension into a 32-bit bitmap with alpha, adds it to the UI
 * as a named memory image, and keeps at most ExtensionIconCap() such images in least-recently-used
 * order. ExtensionIconImage cleans the extension and builds the picture name. GetExtensionIconFile
 * first looks that name up in the kept list; on a miss it asks the shell through a replaceable
 * function pointer, converts the icon, adds the image and records the name. Remember then drops
 * the oldest images once the cap is passed. The kept list is one function-local static guarded by
 * no lock.
 */
#include "app/browser/file_icons.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <unordered_map>
#include <vector>

#include "app/mainwindow/dravik_globals.h"
#include "ui/ui_render.h"
#include "util/engine_util.h"

namespace {

// Starts as the real shell call; SetShellFileInfoFunction swaps it, and passing null brings this
// default back.
ShellFileInfoFunction g_shell_file_info = SHGetFileInfoW;

// Picture names of the icons kept, the most recently shown first.
struct IconsKept {
    std::list<std::wstring> order;
    // Each name maps to its node in order, so a hit moves to the front in constant time; list
    // iterators stay valid across splice and push_front.
    std::unordered_map<std::wstring, std::list<std::wstring>::iterator> names;
};

IconsKept& Kept() {
    static IconsKept kept;
    return kept;
}

bool Recall(const std::wstring& name) {
    IconsKept& kept = Kept();
    auto it = kept.names.find(name);
    if (it == kept.names.end()) return false;
    // splice relinks the node without copying it, so the iterator stored in names still points at
    // it.
    kept.order.splice(kept.order.begin(), kept.order, it->second);
    return true;
}

// Called only after Recall missed, so the name is not yet in the list. Trimming starts at the
// back, the least recently asked for, and removes the UI image as well as the bookkeeping.
void Remember(const std::wstring& name) {
    IconsKept& kept = Kept();
    kept.order.push_front(name);
    kept.names[name] = kept.order.begin();
    const size_t cap = ExtensionIconCap();
    while (kept.order.size() > cap) {
        ui::RemoveMemoryImage(kept.order.back());
        kept.names.erase(kept.order.back());
        kept.order.pop_back();
    }
}

}  // namespace

size_t ExtensionIconCap() {
    // Negative pool sizes count as zero. With pools of 200 and 300 the cap is 500; with 20 and 30
    // it stays kMaxExtensionIcons.
    const size_t shown = size_t(std::max(g_list_pool_size, 0)) + size_t(std::max(g_tile_pool_size, 0));
    return std::max(kMaxExtensionIcons, shown);
}

void SetShellFileInfoFunction(ShellFileInfoFunction function) {
    g_shell_file_info = function ? function : SHGetFileInfoW;
}

std::wstring CleanFileExtension(const wchar_t* extension) {
    std::wstring clean;
    // A null pointer stops the loop at once and yields an empty string.
    for (const wchar_t* p = extension; p && *p; ++p)
        if (*p != L'\\' && *p != L'/' && *p != L':') clean += *p;
    // It also ends the names of the thumbnail worker's copies, where "nul"
    // would name the device.
    replace_invalid_name_chars(clean);
    return clean;
}

std::wstring ExtensionIconImage(const wchar_t* extension) {
    std::wstring clean = CleanFileExtension(extension);
    std::wstring name = std::wstring(1, ui::kMemoryImageMark) + L"icon\\" + clean;
    // For a cleaned "jpg" the shell is asked about ".jpg", and the image is kept under the mark
    // followed by icon\jpg.
    return GetExtensionIconFile(L"." + clean, name) ? name : L"";
}

HICON GetExtensionIcon(const std::wstring& text) {
    // The shell answers even the empty text with an icon; it names no type.
    if (text.empty()) return nullptr;
    SHFILEINFOW info{};
    // SHGFI_USEFILEATTRIBUTES makes the shell answer from the name alone, so no file is opened.
    // The caller owns the returned icon and must destroy it.
    if (!g_shell_file_info(text.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                           SHGFI_ICON | SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SHGFI_LARGEICON))
        return nullptr;
    return info.hIcon;
}

HBITMAP IconToAlphaBitmap(HICON icon, const SIZE* size) {
    ICONINFO ii{};
    // GetIconInfo hands back its own mask and colour bitmaps. The size is read from the colour
    // bitmap before both are deleted below.
    if (!icon || !GetIconInfo(icon, &ii)) return nullptr;
    SIZE sz{};
    if (size) {
        sz = *size;
    } else if (ii.hbmColor) {
        BITMAP bm{};
        if (GetObjectW(ii.hbmColor, sizeof(bm), &bm)) sz = SIZE{bm.bmWidth, bm.bmHeight};
    }
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    // fIcon is false for cursors, and they are refused.
    if (!ii.fIcon || sz.cx <= 0 || sz.cy <= 0) return nullptr;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = sz.cx;
    // A negative height makes the rows top-down, so px[0] is the top-left pixel.
    bi.bmiHeader.biHeight = -sz.cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return nullptr;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        DeleteDC(dc);
        return nullptr;
    }
    const size_t count = size_t(sz.cx) * size_t(sz.cy);
    auto* px = static_cast<uint32_t*>(bits);
    memset(px, 0, count * 4);
    HGDIOBJ old = SelectObject(dc, bitmap);

    // The mask pass draws black (0) wherever the icon is opaque. That is recorded before the bits
    // are cleared for the normal pass.
    bool ok = DrawIconEx(dc, 0, 0, icon, sz.cx, sz.cy, 0, nullptr, DI_MASK);
    // GDI may batch drawing; flushing makes the bits final before they are read directly.
    GdiFlush();
    std::vector<bool> opaque(count);
    for (size_t i = 0; i < count; ++i) opaque[i] = (px[i] & 0x00FFFFFF) == 0;
    memset(px, 0, count * 4);
    ok = ok && DrawIconEx(dc, 0, 0, icon, sz.cx, sz.cy, 0, nullptr, DI_NORMAL);
    GdiFlush();
    SelectObject(dc, old);
    DeleteDC(dc);
    if (!ok) {
        DeleteObject(bitmap);
        return nullptr;
    }

    bool hasAlpha = false;
    // Any nonzero alpha means the icon carries its own alpha, which is kept as drawn. Otherwise
    // each pixel gets 0xFF alpha where the mask was black and 0 elsewhere.
    for (size_t i = 0; i < count && !hasAlpha; ++i) hasAlpha = (px[i] & 0xFF000000) != 0;
    if (!hasAlpha)
        for (size_t i = 0; i < count; ++i) px[i] = (px[i] & 0x00FFFFFF) | (opaque[i] ? 0xFF000000 : 0);
    return bitmap;
}

bool GetExtensionIconFile(const std::wstring& text, const std::wstring& name) {
    if (Recall(name)) return true;
    HICON icon = GetExtensionIcon(text);
    if (!icon) return false;
    HBITMAP bitmap = IconToAlphaBitmap(icon);
    DestroyIcon(icon);
    if (!bitmap) return false;
    bool kept = ui::AddMemoryImage(name, bitmap);
    // The bitmap is deleted here whether or not it was added.
    DeleteObject(bitmap);
    if (kept) Remember(name);
    return kept;
}
