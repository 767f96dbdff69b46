// Drawing with GDI (text) and GDI+ (alpha colours, rounded corners, pies
// and pictures).
#pragma once
#include "ui/ui_base.h"

namespace ui {

// Starts GDI+ once per process; every drawing function calls it.
void EnsureGdiplus();

void FillRectArgb(HDC hDC, const RECT& rc, DWORD argb, SIZE round = {});
void DrawBorderArgb(HDC hDC, const RECT& rc, DWORD argb, int size, SIZE round = {});
// startAngle and sweep in degrees, clockwise from the positive x axis.
void FillPieArgb(HDC hDC, float x, float y, float w, float h, float startAngle, float sweep, DWORD argb);
void DrawTextPlain(HDC hDC, const std::wstring& text, RECT rc, DWORD argb, HFONT font, UINT style);

// Pictures are decoded once per path and reloaded when the file's size or
// time changes (thumbnails appear later under the same name). Failed loads
// are not remembered. Previews show untrusted disk data: only BMP, PNG, JPEG
// and GIF files whose header names at most the programs' pixel limit are
// decoded, and pictures larger than the cap are refused. A picture drawn whole at half its size or less
// is also kept at the drawn size; the least recently drawn pictures give way
// once the decoded ones pass a fixed budget. 32-bit BMPs keep their alpha.
// No file stays open: pictures are decoded from their bytes read into memory.
constexpr UINT kMaxImageSide = 16384;
bool DrawImageFile(HDC hDC, const std::wstring& path, const ImageDescriptor& desc, const RECT& dest);
bool GetImageSize(const std::wstring& path, SIZE& size);
// Pictures made in memory, drawn by name like files (the main program's file
// icons, which it writes nowhere). Their names start with kMemoryImageMark,
// which no file path holds.
constexpr wchar_t kMemoryImageMark = L'*';
// Keeps a copy of a 32-bit bitmap (its fourth byte the alpha) under name;
// false for a name without the mark or a bitmap of another kind.
bool AddMemoryImage(const std::wstring& name, HBITMAP bitmap);
bool HasMemoryImage(const std::wstring& name);
void RemoveMemoryImage(const std::wstring& name);
// Forgets every decoded picture; for folders whose files are replaced by
// others of the same name, size and time.
void ClearImageCache();

}  // namespace ui
