/*
 * Turns a file into a bitmap GDI can draw and paints it. LoadImageWithFreeImage picks the format
 * from the content, then from the name, and otherwise uses the camera-raw preview. LoadChecked
 * runs SizeAcceptable before any pixels are decoded, then passes the loaded bitmap to MakeDrawable
 * for conversion. DrawPreviewImage paints g_preview.picture pixel for pixel, or stretched to the
 * size PreviewFitSize computes.
 */
#include "preview/picture_display.h"

#include <FreeImage.h>

#include "preview/picture_header.h"
#include "preview/preview_state.h"

namespace {

// Probes the size where the format can read a header alone, else reads it
// from the header here; formats whose header neither can read are refused.
bool SizeAcceptable(FREE_IMAGE_FORMAT format, const std::wstring& path, int flags) {
    // Raw files skip the size check; every raw load in this file is made with RAW_PREVIEW.
    if (format == FIF_RAW) return true;
    uint64_t pixels = 0;
    if (FreeImage_FIFSupportsNoPixels(format)) {
        FIBITMAP* header = FreeImage_LoadU(format, path.c_str(), flags | FIF_LOAD_NOPIXELS);
        if (!header) return false;
        // Widened before multiplying: 65536 × 65536 would wrap to 0 in 32-bit unsigned arithmetic.
        pixels = uint64_t(FreeImage_GetWidth(header)) * FreeImage_GetHeight(header);
        FreeImage_Unload(header);
    } else if (!ReadHeaderPixels(format, path, pixels)) {
        return false;
    }
    // A picture of exactly kMaxPicturePixels is still accepted.
    return pixels <= kMaxPicturePixels;
}

// GDI draws only the standard 1- to 32-bit bitmaps.
FIBITMAP* MakeDrawable(FIBITMAP* picture) {
    if (!picture) return nullptr;
    FIBITMAP* drawable = nullptr;
    switch (FreeImage_GetImageType(picture)) {
    case FIT_BITMAP:
        // Already drawable, so the caller gets the same bitmap back and nothing is freed.
        return picture;
    case FIT_RGB16:
        drawable = FreeImage_ConvertTo24Bits(picture);
        break;
    case FIT_RGBA16:
        drawable = FreeImage_ConvertTo32Bits(picture);
        break;
    case FIT_RGBF:
    case FIT_RGBAF:
        // Floating-point colour has no fixed range; Drago tone mapping (0, 0 choose the operator's
        // default parameters) brings it down to 24 bits.
        drawable = FreeImage_ToneMapping(picture, FITMO_DRAGO03, 0, 0);
        break;
    default:
        // TRUE scales the values linearly into 8 bits instead of clipping them.
        drawable = FreeImage_ConvertToStandardType(picture, TRUE);
        break;
    }
    // MakeDrawable owns its input: the source is freed once a converted copy is made, and a failed
    // conversion yields null.
    FreeImage_Unload(picture);
    return drawable;
}

void InitialiseFreeImage() {
    static bool initialised = false;
    if (initialised) return;
    // TRUE loads only the built-in plug-ins; the static flag turns every later call into a no-op.
    FreeImage_Initialise(TRUE);
    initialised = true;
}

FIBITMAP* LoadChecked(FREE_IMAGE_FORMAT format, const std::wstring& path, int flags) {
    if (!SizeAcceptable(format, path, flags)) return nullptr;
    // A failed load hands null to MakeDrawable, which returns null.
    return MakeDrawable(FreeImage_LoadU(format, path.c_str(), flags));
}

}  // namespace

FIBITMAP* LoadImageWithFreeImage(const std::wstring& path) {
    InitialiseFreeImage();
    // A size of 0 lets FreeImage read as many signature bytes as it needs.
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeU(path.c_str(), 0);
    if (format == FIF_UNKNOWN) {
        format = FreeImage_GetFIFFromFilenameU(path.c_str());
        if (format == FIF_UNKNOWN) return LoadChecked(FIF_RAW, path, RAW_PREVIEW);
    }
    // Formats FreeImage recognises but cannot read, and raw itself, take the raw path, so the
    // embedded preview is loaded.
    if (FreeImage_FIFSupportsReading(format) && format != FIF_RAW) return LoadChecked(format, path, 0);
    return LoadChecked(FIF_RAW, path, RAW_PREVIEW);
}

SIZE PreviewFitSize(int w, int h, int client_w, int client_h) {
    // A zero or negative size on either side draws nothing.
    if (w <= 0 || h <= 0 || client_w <= 0 || client_h <= 0) return SIZE{0, 0};
    if (w == client_w && h == client_h) return SIZE{w, h};
    // t compares the two aspect ratios as (client_h·w)/(client_w·h), using 64-bit products so the
    // multiplication cannot overflow. An 800×600 picture in a 400×400 area gives t = 1.33, so the
    // size is 400 × 300. A 600×800 picture gives t = 0.75, so the size is 300 × 400.
    float t = float(int64_t(client_h) * w) / float(int64_t(client_w) * h);
    if (t <= 1.0f) return SIZE{static_cast<LONG>(float(client_w) * t), client_h};
    return SIZE{client_w, static_cast<LONG>(float(client_h) / t)};
}

void DrawPreviewImage(HWND dialog, HDC dc) {
    FIBITMAP* picture = g_preview.picture;
    if (!picture) return;
    RECT client;
    GetClientRect(dialog, &client);
    int w = static_cast<int>(FreeImage_GetWidth(picture));
    int h = static_cast<int>(FreeImage_GetHeight(picture));
    const BITMAPINFO* info = FreeImage_GetInfo(picture);
    const void* bits = FreeImage_GetBits(picture);
    // COLORONCOLOR drops surplus rows and columns instead of blending them.
    SetStretchBltMode(dc, COLORONCOLOR);
    // GetClientRect returns 0 for left and top, so right and bottom are the area's width and
    // height; an exact fit is copied unscaled.
    if (w == client.right && h == client.bottom) {
        SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, bits, info, DIB_RGB_COLORS);
        return;
    }
    SIZE size = PreviewFitSize(w, h, client.right, client.bottom);
    StretchDIBits(dc, 0, 0, size.cx, size.cy, 0, 0, w, h, bits, info, DIB_RGB_COLORS, SRCCOPY);
}
