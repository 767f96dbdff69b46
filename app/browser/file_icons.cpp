#include "app/browser/file_icons.h"

#include <cstring>
#include <vector>

#include "app/mainwindow/dravik_globals.h"
#include "util/engine_util.h"

namespace {

ShellFileInfoFunction g_shell_file_info = SHGetFileInfoW;

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EndsWithNoCase(const std::wstring& text, const wchar_t* suffix) {
    size_t n = wcslen(suffix);
    return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The bitmap's pixels as 32-bit rows from the top. GetDIBits keeps the
// fourth byte when the bitmap already has 32 bits, and unlike the section's
// own header it states the row order.
bool ReadTopDownPixels(HBITMAP bitmap, int& width, int& height, std::vector<uint32_t>& pixels) {
    BITMAP bm{};
    if (!GetObjectW(bitmap, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return false;
    width = bm.bmWidth;
    height = bm.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    pixels.resize(size_t(width) * size_t(height));
    HDC dc = GetDC(nullptr);
    int lines = GetDIBits(dc, bitmap, 0, UINT(height), pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return lines == height;
}

bool WriteAll(HANDLE file, const void* data, size_t size) {
    DWORD written = 0;
    return WriteFile(file, data, DWORD(size), &written, nullptr) && written == size;
}

bool WriteBmp32(const std::wstring& path, int width, int height, const std::vector<uint32_t>& pixels) {
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as most readers expect
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    info.biSizeImage = DWORD(size_t(width) * size_t(height) * 4);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof(header) + sizeof(info);
    header.bfSize = header.bfOffBits + info.biSizeImage;

    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, &header, sizeof(header)) && WriteAll(file, &info, sizeof(info));
    for (int y = height - 1; ok && y >= 0; --y)
        ok = WriteAll(file, &pixels[size_t(y) * size_t(width)], size_t(width) * 4);
    ok = CloseHandle(file) && ok;
    // A half-written icon would be taken for a good one by every later run.
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

}  // namespace

void SetShellFileInfoFunction(ShellFileInfoFunction function) {
    g_shell_file_info = function ? function : SHGetFileInfoW;
}

std::wstring CleanFileExtension(const wchar_t* extension) {
    std::wstring clean;
    for (const wchar_t* p = extension; p && *p; ++p)
        if (*p != L'\\' && *p != L'/' && *p != L':') clean += *p;
    // It also stands before ".bmp" in the icon cache, where "nul" would name
    // the device.
    replace_invalid_name_chars(clean);
    return clean;
}

std::wstring ExtensionIconFile(const wchar_t* extension) {
    if (g_icon_folder.empty()) return L"";
    std::wstring clean = CleanFileExtension(extension);
    std::wstring path = g_icon_folder + clean + L".bmp";
    return GetExtensionIconFile(L"." + clean, path) ? path : L"";
}

HICON GetExtensionIcon(const std::wstring& text) {
    // The shell answers even the empty text with an icon; it names no type.
    if (text.empty()) return nullptr;
    SHFILEINFOW info{};
    if (!g_shell_file_info(text.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                           SHGFI_ICON | SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SHGFI_LARGEICON))
        return nullptr;
    return info.hIcon;
}

HBITMAP IconToAlphaBitmap(HICON icon, const SIZE* size) {
    ICONINFO ii{};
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
    if (!ii.fIcon || sz.cx <= 0 || sz.cy <= 0) return nullptr;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = sz.cx;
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

    bool ok = DrawIconEx(dc, 0, 0, icon, sz.cx, sz.cy, 0, nullptr, DI_MASK);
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
    for (size_t i = 0; i < count && !hasAlpha; ++i) hasAlpha = (px[i] & 0xFF000000) != 0;
    if (!hasAlpha)
        for (size_t i = 0; i < count; ++i) px[i] = (px[i] & 0x00FFFFFF) | (opaque[i] ? 0xFF000000 : 0);
    return bitmap;
}

bool SaveBitmapFile(HBITMAP bitmap, const std::wstring& path) {
    if (!bitmap || !EndsWithNoCase(path, L".bmp")) return false;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!ReadTopDownPixels(bitmap, width, height, pixels)) return false;
    return WriteBmp32(path, width, height, pixels);
}

bool GetExtensionIconFile(const std::wstring& text, const std::wstring& path) {
    if (FileExists(path)) return true;
    HICON icon = GetExtensionIcon(text);
    if (!icon) return false;
    HBITMAP bitmap = IconToAlphaBitmap(icon);
    DestroyIcon(icon);
    if (!bitmap) return false;
    bool saved = SaveBitmapFile(bitmap, path);
    DeleteObject(bitmap);
    return saved;
}
