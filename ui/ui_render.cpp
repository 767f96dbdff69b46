#include "ui/ui_render.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include "common/system_picture.h"

namespace ui {

namespace {

Gdiplus::Color ToColor(DWORD argb) {
    return Gdiplus::Color(static_cast<BYTE>(argb >> 24), static_cast<BYTE>(argb >> 16),
                          static_cast<BYTE>(argb >> 8), static_cast<BYTE>(argb));
}

void AddRoundRect(Gdiplus::GraphicsPath& path, const RECT& rc, SIZE round) {
    float x = float(rc.left), y = float(rc.top);
    float w = float(rc.right - rc.left), h = float(rc.bottom - rc.top);
    float rx = std::min(float(round.cx), w), ry = std::min(float(round.cy), h);
    if (rx <= 0 || ry <= 0) {
        path.AddRectangle(Gdiplus::RectF(x, y, w, h));
        return;
    }
    path.AddArc(x, y, rx, ry, 180, 90);
    path.AddArc(x + w - rx, y, rx, ry, 270, 90);
    path.AddArc(x + w - rx, y + h - ry, rx, ry, 0, 90);
    path.AddArc(x, y + h - ry, rx, ry, 90, 90);
    path.CloseFigure();
}

struct CachedImage {
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    ULONGLONG size = 0;  // of the file, with its time: a changed file is decoded again
    FILETIME written{};
    ULONGLONG bytes = 0;  // decoded
    ULONGLONG used = 0;
};

// Decoded pictures stay within this many bytes: a tile view scrolled through
// a folder of photos would otherwise keep every one of them.
constexpr ULONGLONG kImageCacheBudget = 256ULL << 20;
// Larger files are not read to be decoded.
constexpr ULONGLONG kMaxImageFileBytes = 256ULL << 20;

struct ImageCache {
    std::map<std::wstring, CachedImage> entries;
    ULONGLONG bytes = 0;
    ULONGLONG clock = 0;
};

ImageCache& Cache() {
    static ImageCache cache;
    return cache;
}

// Pictures made in memory, by name.
std::map<std::wstring, std::unique_ptr<Gdiplus::Bitmap>>& MemoryImages() {
    static std::map<std::wstring, std::unique_ptr<Gdiplus::Bitmap>> images;
    return images;
}

bool IsMemoryImageName(const std::wstring& name) { return !name.empty() && name[0] == kMemoryImageMark; }

struct FileStamp {
    ULONGLONG size = 0;
    FILETIME written{};
};

bool StampOf(const std::wstring& path, FileStamp& stamp) {
    WIN32_FILE_ATTRIBUTE_DATA fad{};
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &fad)) return false;
    stamp.size = (ULONGLONG(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow;
    stamp.written = fad.ftLastWriteTime;
    return true;
}

// The entry of key when it was made from the file as it is now.
Gdiplus::Bitmap* Recall(const std::wstring& key, const FileStamp& stamp) {
    ImageCache& cache = Cache();
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return nullptr;
    if (it->second.size != stamp.size || CompareFileTime(&it->second.written, &stamp.written) != 0) {
        cache.bytes -= it->second.bytes;
        cache.entries.erase(it);
        return nullptr;
    }
    it->second.used = ++cache.clock;
    return it->second.bitmap.get();
}

Gdiplus::Bitmap* Remember(const std::wstring& key, std::unique_ptr<Gdiplus::Bitmap> bmp, const FileStamp& stamp) {
    ImageCache& cache = Cache();
    ULONGLONG bytes = ULONGLONG(bmp->GetWidth()) * bmp->GetHeight() * 4;
    while (cache.bytes + bytes > kImageCacheBudget && !cache.entries.empty()) {
        auto oldest = cache.entries.begin();
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        cache.bytes -= oldest->second.bytes;
        cache.entries.erase(oldest);
    }
    CachedImage& entry = cache.entries[key];
    entry.bitmap = std::move(bmp);
    entry.size = stamp.size;
    entry.written = stamp.written;
    entry.bytes = bytes;
    entry.used = ++cache.clock;
    cache.bytes += bytes;
    return entry.bitmap.get();
}

void Forget(const std::wstring& key) {
    ImageCache& cache = Cache();
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return;
    cache.bytes -= it->second.bytes;
    cache.entries.erase(it);
}

// Scaled copies are kept per box they are drawn in and per way of drawing.
std::wstring ScaledKey(const std::wstring& path, int w, int h, bool fit) {
    return path + L'|' + std::to_wstring(w) + L'x' + std::to_wstring(h) + (fit ? L"|fit" : L"");
}

// Where a picture of w x h goes inside box keeping its aspect: as large as
// fits, centred, and never enlarged (that would only blur a small picture).
RECT FitInside(const RECT& box, LONGLONG w, LONGLONG h) {
    const LONGLONG bw = box.right - box.left, bh = box.bottom - box.top;
    if (w > bw || h > bh) {
        if (w * bh > h * bw) {
            h = std::max<LONGLONG>(1, (h * bw + w / 2) / w);
            w = bw;
        } else {
            w = std::max<LONGLONG>(1, (w * bh + h / 2) / h);
            h = bh;
        }
    }
    const LONG left = box.left + LONG((bw - w) / 2), top = box.top + LONG((bh - h) / 2);
    return RECT{left, top, left + LONG(w), top + LONG(h)};
}

bool ReadExactly(HANDLE file, void* data, DWORD size) {
    DWORD got = 0;
    return ReadFile(file, data, size, &got, nullptr) && got == size;
}

// A bitmap of 32-bit pixels whose fourth byte is their alpha, rows from the
// top or, when bottomUp, from the bottom.
std::unique_ptr<Gdiplus::Bitmap> AlphaBitmap(LONG width, LONG height, const std::vector<uint32_t>& pixels,
                                             bool bottomUp) {
    bool premultiplied = true;
    for (uint32_t p : pixels) {
        BYTE a = BYTE(p >> 24);
        if (BYTE(p >> 16) > a || BYTE(p >> 8) > a || BYTE(p) > a) premultiplied = false;
    }
    // Pictures drawn over black (as icons are) hold premultiplied colours.
    auto format = premultiplied ? PixelFormat32bppPARGB : PixelFormat32bppARGB;
    auto bmp = std::make_unique<Gdiplus::Bitmap>(INT(width), INT(height), format);
    Gdiplus::BitmapData data{};
    Gdiplus::Rect all(0, 0, INT(width), INT(height));
    if (bmp->GetLastStatus() != Gdiplus::Ok ||
        bmp->LockBits(&all, Gdiplus::ImageLockModeWrite, format, &data) != Gdiplus::Ok)
        return nullptr;
    for (LONG y = 0; y < height; ++y) {
        const uint32_t* src = &pixels[size_t(bottomUp ? height - 1 - y : y) * size_t(width)];
        memcpy(static_cast<BYTE*>(data.Scan0) + ptrdiff_t(y) * data.Stride, src, size_t(width) * 4);
    }
    bmp->UnlockBits(&data);
    return bmp;
}

// GDI+ reads a 32-bit BMP as opaque; such files may keep a transparency in
// the fourth byte, so they are decoded here. Null for anything
// else, and for 32-bit files whose fourth byte is unused.
std::unique_ptr<Gdiplus::Bitmap> LoadBmpWithAlpha(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<void, decltype(&CloseHandle)> hold(file, &CloseHandle);
    BITMAPFILEHEADER fh{};
    BITMAPV4HEADER ih{};
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(file, &fileSize) || !ReadExactly(file, &fh, sizeof(fh)) || fh.bfType != 0x4D42 ||
        !ReadExactly(file, &ih, sizeof(BITMAPINFOHEADER)))
        return nullptr;
    if (ih.bV4Size < sizeof(BITMAPINFOHEADER) || ih.bV4BitCount != 32 || ih.bV4Planes != 1) return nullptr;
    if (ih.bV4V4Compression == BI_BITFIELDS) {
        // The masks follow a plain info header and open longer ones: either
        // way they are the next twelve bytes.
        DWORD masks[3] = {};
        if ((ih.bV4Size != sizeof(BITMAPINFOHEADER) && ih.bV4Size < 52) || !ReadExactly(file, masks, sizeof(masks)))
            return nullptr;
        if (masks[0] != 0x00FF0000 || masks[1] != 0x0000FF00 || masks[2] != 0x000000FF) return nullptr;
    } else if (ih.bV4V4Compression != BI_RGB) {
        return nullptr;
    }
    LONG width = ih.bV4Width, height = ih.bV4Height;
    bool bottomUp = height > 0;
    // Checked before negating: the most negative height has no positive twin.
    if (width <= 0 || height == 0 || UINT(width) > kMaxImageSide || height < -LONG(kMaxImageSide) ||
        height > LONG(kMaxImageSide))
        return nullptr;
    if (height < 0) height = -height;
    ULONGLONG bytes = ULONGLONG(width) * ULONGLONG(height) * 4;
    if (ULONGLONG(fh.bfOffBits) + bytes > ULONGLONG(fileSize.QuadPart)) return nullptr;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    LARGE_INTEGER at{};
    at.QuadPart = fh.bfOffBits;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !ReadExactly(file, pixels.data(), DWORD(bytes)))
        return nullptr;
    const bool hasAlpha = std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p >> 24) != 0; });
    if (!hasAlpha) return nullptr;
    return AlphaBitmap(width, height, pixels, bottomUp);
}

bool SizeAllowed(Gdiplus::Bitmap& bmp) {
    return bmp.GetWidth() > 0 && bmp.GetHeight() > 0 && bmp.GetWidth() <= kMaxImageSide &&
           bmp.GetHeight() <= kMaxImageSide;
}

// A bitmap of its own pixels: one decoded from a stream goes on reading the
// stream for as long as it lives.
std::unique_ptr<Gdiplus::Bitmap> CopyPixels(Gdiplus::Bitmap& decoded) {
    const INT w = INT(decoded.GetWidth()), h = INT(decoded.GetHeight());
    auto copy = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
    if (copy->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Rect all(0, 0, w, h);
    Gdiplus::BitmapData from{}, to{};
    if (decoded.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &from) != Gdiplus::Ok)
        return nullptr;
    bool ok = copy->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &to) == Gdiplus::Ok;
    if (ok) {
        for (INT y = 0; y < h; ++y)
            memcpy(static_cast<BYTE*>(to.Scan0) + ptrdiff_t(y) * to.Stride,
                   static_cast<const BYTE*>(from.Scan0) + ptrdiff_t(y) * from.Stride, size_t(w) * 4);
        copy->UnlockBits(&to);
    }
    decoded.UnlockBits(&from);
    return ok ? std::move(copy) : nullptr;
}

// Wine's BMP decoder steps through the rows of a bottom-up 32-bit picture
// whose bit fields hold red in the low byte with an unsigned stride, 4 GiB
// beyond its buffer, swapping bytes there: such files are refused.
bool UpsetsWineBmpDecoder(const char* bytes, size_t count) {
    BITMAPINFOHEADER ih{};
    DWORD masks[3] = {};
    if (count < 14 + sizeof(ih) + sizeof(masks) || bytes[0] != 'B' || bytes[1] != 'M') return false;
    memcpy(&ih, bytes + 14, sizeof(ih));
    memcpy(masks, bytes + 14 + sizeof(ih), sizeof(masks));
    return ih.biCompression == BI_BITFIELDS && ih.biBitCount == 32 && ih.biHeight > 0 && masks[0] == 0x000000FF &&
           masks[1] == 0x0000FF00 && masks[2] == 0x00FF0000;
}

// Decoded from the file's bytes in memory: GDI+ keeps a file it decodes
// open, without delete sharing, for as long as the picture lives, and the
// thumbnail folder must be emptied while its pictures are on screen. (The
// shell's memory stream, not one on an HGLOBAL: Wine's reads past the end
// of those.)
std::unique_ptr<Gdiplus::Bitmap> DecodeFromMemory(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<void, decltype(&CloseHandle)> hold(file, &CloseHandle);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 || ULONGLONG(size.QuadPart) > kMaxImageFileBytes)
        return nullptr;
    IStream* stream = SHCreateMemStream(nullptr, 0);
    if (!stream) return nullptr;
    std::unique_ptr<IStream, void (*)(IStream*)> release(stream, [](IStream* s) { s->Release(); });
    ULARGE_INTEGER total{};
    total.QuadPart = ULONGLONG(size.QuadPart);
    if (stream->SetSize(total) != S_OK) return nullptr;
    std::vector<char> chunk(1 << 20);
    for (ULONGLONG left = total.QuadPart; left > 0;) {
        DWORD want = DWORD(std::min<ULONGLONG>(left, chunk.size()));
        ULONG written = 0;
        if (!ReadExactly(file, chunk.data(), want)) return nullptr;
        if (left == total.QuadPart && UpsetsWineBmpDecoder(chunk.data(), want)) return nullptr;
        if (stream->Write(chunk.data(), want, &written) != S_OK || written != want) return nullptr;
        left -= want;
    }
    LARGE_INTEGER start{};
    if (stream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK) return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream));
    if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok || !SizeAllowed(*decoded)) return nullptr;
    return CopyPixels(*decoded);
}

Gdiplus::Bitmap* LoadImage(const std::wstring& path) {
    if (IsMemoryImageName(path)) {
        auto it = MemoryImages().find(path);
        return it == MemoryImages().end() ? nullptr : it->second.get();
    }
    FileStamp stamp;
    if (!StampOf(path, stamp)) return nullptr;
    if (Gdiplus::Bitmap* cached = Recall(path, stamp)) return cached;
    // The decoders allocate what the header says, and pictures come from the
    // scanned disk: nothing is decoded whose header is beyond the limit.
    if (!SystemPictureWithinLimit(path)) return nullptr;
    EnsureGdiplus();
    std::unique_ptr<Gdiplus::Bitmap> bmp = LoadBmpWithAlpha(path);
    if (!bmp) bmp = DecodeFromMemory(path);
    if (!bmp || bmp->GetLastStatus() != Gdiplus::Ok || !SizeAllowed(*bmp)) return nullptr;
    return Remember(path, std::move(bmp), stamp);
}

// A picture at least twice the size it is drawn at is kept scaled down to
// that size, so a tile repaints without scaling a photo again.
Gdiplus::Bitmap* ScaledImage(const std::wstring& path, const std::wstring& key, Gdiplus::Bitmap* full, int w,
                             int h) {
    FileStamp stamp;
    if (!StampOf(path, stamp)) return nullptr;
    auto scaled = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
    if (scaled->GetLastStatus() != Gdiplus::Ok) return nullptr;
    {
        Gdiplus::Graphics g(scaled.get());
        g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        Gdiplus::ImageAttributes attrs;
        attrs.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
        g.DrawImage(full, Gdiplus::Rect(0, 0, w, h), 0, 0, INT(full->GetWidth()), INT(full->GetHeight()),
                    Gdiplus::UnitPixel, &attrs);
    }
    return Remember(key, std::move(scaled), stamp);
}

}  // namespace

void EnsureGdiplus() {
    static ULONG_PTR token = [] {
        ULONG_PTR t = 0;
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&t, &input, nullptr);
        return t;
    }();
    (void)token;
}

void FillRectArgb(HDC hDC, const RECT& rc, DWORD argb, SIZE round) {
    if ((argb >> 24) == 0 || rc.right <= rc.left || rc.bottom <= rc.top) return;
    EnsureGdiplus();
    Gdiplus::Graphics g(hDC);
    Gdiplus::SolidBrush brush(ToColor(argb));
    if (round.cx > 0 && round.cy > 0) {
        g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
        Gdiplus::GraphicsPath path;
        AddRoundRect(path, rc, round);
        g.FillPath(&brush, &path);
    } else {
        g.FillRectangle(&brush, Gdiplus::Rect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top));
    }
}

void DrawBorderArgb(HDC hDC, const RECT& rc, DWORD argb, int size, SIZE round) {
    if ((argb >> 24) == 0 || size <= 0) return;
    EnsureGdiplus();
    Gdiplus::Graphics g(hDC);
    Gdiplus::Pen pen(ToColor(argb), float(size));
    pen.SetAlignment(Gdiplus::PenAlignmentInset);
    RECT r{rc.left, rc.top, rc.right - 1, rc.bottom - 1};
    if (round.cx > 0 && round.cy > 0) {
        g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
        Gdiplus::GraphicsPath path;
        AddRoundRect(path, r, round);
        g.DrawPath(&pen, &path);
    } else {
        g.DrawRectangle(&pen, Gdiplus::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    }
}

void FillPieArgb(HDC hDC, float x, float y, float w, float h, float startAngle, float sweep, DWORD argb) {
    if (w <= 0 || h <= 0 || sweep == 0) return;
    EnsureGdiplus();
    Gdiplus::Graphics g(hDC);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    Gdiplus::SolidBrush brush(ToColor(argb));
    g.FillPie(&brush, x, y, w, h, startAngle, sweep);
}

void DrawTextPlain(HDC hDC, const std::wstring& text, RECT rc, DWORD argb, HFONT font, UINT style) {
    if (text.empty()) return;
    HGDIOBJ old = font ? SelectObject(hDC, font) : nullptr;
    int oldMode = SetBkMode(hDC, TRANSPARENT);
    COLORREF oldColor = SetTextColor(hDC, RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
    // Never let a '&' in a file name turn into an underline.
    DrawTextW(hDC, text.c_str(), int(text.size()), &rc, style | DT_NOPREFIX);
    SetTextColor(hDC, oldColor);
    SetBkMode(hDC, oldMode);
    if (old) SelectObject(hDC, old);
}

bool GetImageSize(const std::wstring& path, SIZE& size) {
    Gdiplus::Bitmap* bmp = LoadImage(path);
    if (!bmp) return false;
    size = SIZE{LONG(bmp->GetWidth()), LONG(bmp->GetHeight())};
    return true;
}

bool DrawImageFile(HDC hDC, const std::wstring& path, const ImageDescriptor& desc, const RECT& dest) {
    int dw = int(dest.right - dest.left), dh = int(dest.bottom - dest.top);
    bool whole = !desc.has_source && !desc.has_dest && desc.fade == 255 && dw > 0 && dh > 0;
    const std::wstring scaledKey = whole ? ScaledKey(path, dw, dh, desc.fit) : std::wstring();
    if (whole) {
        FileStamp stamp;
        if (StampOf(path, stamp))
            if (Gdiplus::Bitmap* scaled = Recall(scaledKey, stamp)) {
                // A fitted copy is narrower or lower than the box; one drawn
                // stretched is the box's size and fits it exactly.
                RECT at = FitInside(dest, scaled->GetWidth(), scaled->GetHeight());
                Gdiplus::Graphics g(hDC);
                g.DrawImage(scaled, INT(at.left), INT(at.top), INT(at.right - at.left), INT(at.bottom - at.top));
                return true;
            }
    }
    Gdiplus::Bitmap* bmp = LoadImage(path);
    if (!bmp) return false;
    int iw = int(bmp->GetWidth()), ih = int(bmp->GetHeight());
    RECT src{0, 0, iw, ih};
    if (desc.has_source) {
        src = desc.source;
        src.left = std::clamp<LONG>(src.left, 0, iw);
        src.right = std::clamp<LONG>(src.right, src.left, iw);
        src.top = std::clamp<LONG>(src.top, 0, ih);
        src.bottom = std::clamp<LONG>(src.bottom, src.top, ih);
    }
    RECT dst = dest;
    if (desc.has_dest) {
        dst = RECT{dest.left + desc.dest.left, dest.top + desc.dest.top, dest.left + desc.dest.right,
                   dest.top + desc.dest.bottom};
    }
    if (dst.right <= dst.left || dst.bottom <= dst.top || src.right <= src.left || src.bottom <= src.top) return true;
    if (desc.fit) dst = FitInside(dst, src.right - src.left, src.bottom - src.top);
    const int w = int(dst.right - dst.left), h = int(dst.bottom - dst.top);
    if (whole && iw >= 2 * w && ih >= 2 * h)
        if (Gdiplus::Bitmap* scaled = ScaledImage(path, scaledKey, bmp, w, h)) {
            // A picture drawn small is drawn small again: the full size would
            // only push the small copies of other pictures out.
            Forget(path);
            Gdiplus::Graphics g(hDC);
            g.DrawImage(scaled, INT(dst.left), INT(dst.top), w, h);
            return true;
        }
    Gdiplus::Graphics g(hDC);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    Gdiplus::ImageAttributes attrs;
    attrs.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    if (desc.fade < 255) {
        Gdiplus::ColorMatrix cm{};
        for (int i = 0; i < 5; ++i) cm.m[i][i] = 1.0f;
        cm.m[3][3] = desc.fade / 255.0f;
        attrs.SetColorMatrix(&cm);
    }
    g.DrawImage(bmp, Gdiplus::Rect(dst.left, dst.top, w, h), src.left, src.top, src.right - src.left,
                src.bottom - src.top, Gdiplus::UnitPixel, &attrs);
    return true;
}

bool AddMemoryImage(const std::wstring& name, HBITMAP bitmap) {
    BITMAP bm{};
    if (!IsMemoryImageName(name) || !bitmap || !GetObjectW(bitmap, sizeof(bm), &bm) || bm.bmBitsPixel != 32 ||
        bm.bmWidth <= 0 || bm.bmHeight <= 0 || UINT(bm.bmWidth) > kMaxImageSide || UINT(bm.bmHeight) > kMaxImageSide)
        return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(size_t(bm.bmWidth) * size_t(bm.bmHeight));
    HDC dc = GetDC(nullptr);
    const int lines = GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (lines != bm.bmHeight) return false;
    EnsureGdiplus();
    std::unique_ptr<Gdiplus::Bitmap> bmp = AlphaBitmap(bm.bmWidth, bm.bmHeight, pixels, false);
    if (!bmp) return false;
    MemoryImages()[name] = std::move(bmp);
    return true;
}

bool HasMemoryImage(const std::wstring& name) { return MemoryImages().count(name) != 0; }

void RemoveMemoryImage(const std::wstring& name) { MemoryImages().erase(name); }

void ClearImageCache() {
    Cache().entries.clear();
    Cache().bytes = 0;
}

}  // namespace ui
