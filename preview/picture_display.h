#pragma once
// Pictures of the "--tif" and "--heic" kinds, loaded with FreeImage and
// drawn into the dialog's client area, scaled to fill one dimension with
// the proportions kept, anchored at the top-left corner.
#include <windows.h>

#include <cstdint>
#include <string>

#include "common/picture_limits.h"

struct FIBITMAP;

// FreeImage is set up (local plug-ins only) before the first load.
// Content decides the format, the name only when the content says nothing;
// camera raw files give their embedded preview. Pictures of more than
// kMaxPicturePixels are refused after their header: a format whose header
// neither FreeImage nor the header readers read alone is refused. The result
// is a bitmap GDI can draw (deep and floating-point pictures are converted),
// or null.
FIBITMAP* LoadImageWithFreeImage(const std::wstring& path);
// Draws g_preview.picture into dc, the paint context of dialog.
void DrawPreviewImage(HWND dialog, HDC dc);
// The drawn size of a w × h picture in a client_w × client_h area.
SIZE PreviewFitSize(int w, int h, int client_w, int client_h);
