// Measures the list and tile views with the delivered skins: one scroll step
// of the list over a million rows (a refill of its pool), and the tile view
// drawn over existing photos the first time (decode and scale) and again.
//   wine build/bench/views_bench.exe [rows (default 1000000)] [photo side (default 4000)]
// Run with WINEPATH pointing at build/bin so delver.dll and the skins are found.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "app/browser/thumbnails.h"
#include "app/browser/virtual_list.h"
#include "app/mainwindow/dravik_globals.h"
#include "ui/UIlib.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since a point, in milliseconds.
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Returns the folder of the running program with its trailing backslash; the skin path below is
// built relative to it.
std::wstring ProgramFolder() {
    wchar_t module[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring path(module, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Asks GDI+ first for the size and then for the list. The codec records and their strings live
// inside the buffer, so the CLSID is copied out before the buffer is freed. Returns false when no
// JPEG encoder exists.
bool JpegEncoder(CLSID& clsid) {
    UINT count = 0, bytes = 0;
    Gdiplus::GetImageEncodersSize(&count, &bytes);
    std::vector<BYTE> buffer(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, bytes, codecs);
    for (UINT i = 0; i < count; ++i)
        if (wcscmp(codecs[i].MimeType, L"image/jpeg") == 0) {
            clsid = codecs[i].Clsid;
            return true;
        }
    return false;
}

// A photo-sized JPEG of noise and gradients, so the decoder has real work.
bool WritePhoto(const std::wstring& path, int side, unsigned seed) {
    // The photo is three quarters as tall as it is wide. For example, a side of 4000 gives
    // 4000x3000.
    Gdiplus::Bitmap bmp(side, side * 3 / 4, PixelFormat24bppRGB);
    Gdiplus::BitmapData data{};
    Gdiplus::Rect all(0, 0, side, side * 3 / 4);
    if (bmp.LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &data) != Gdiplus::Ok) return false;
    std::minstd_rand noise(seed);
    for (int y = 0; y < all.Height; ++y) {
        // Rows are stepped by Stride rather than by width times 3, because a row can be padded.
        BYTE* row = static_cast<BYTE*>(data.Scan0) + ptrdiff_t(y) * data.Stride;
        for (int x = 0; x < all.Width; ++x) {
            // The first channel ramps across the photo, the second ramps down it, and the third is
            // noise. The noise keeps the JPEG from compressing into something cheap to decode.
            row[x * 3] = BYTE(x * 255 / all.Width);
            row[x * 3 + 1] = BYTE(y * 255 / all.Height);
            row[x * 3 + 2] = BYTE(noise());
        }
    }
    bmp.UnlockBits(&data);
    CLSID jpeg;
    return JpegEncoder(jpeg) && bmp.Save(path.c_str(), &jpeg, nullptr) == Gdiplus::Ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // A row count that is not a number becomes 0.
    const size_t rows = argc > 1 ? size_t(_wtoi64(argv[1])) : 1000000;
    const int side = argc > 2 ? _wtoi(argv[2]) : 4000;
    ui::EnsureGdiplus();
    std::wstring work(MAX_PATH, L'\0');
    work.resize(GetTempPathW(MAX_PATH, work.data()));
    work += L"views_bench\\";
    // The result is ignored, so a folder left from an earlier run is reused.
    CreateDirectoryW(work.c_str(), nullptr);
    ui::CPaintManagerUI::SetResourcePath(ProgramFolder() + L"..\\bin\\disk_fix_res\\");

    // Rows of a few dozen extensions, a third of them deleted.
    static const wchar_t* const kExtensions[] = {L"jpg", L"docx", L"txt", L"mp4", L"zip", L"pdf", L"xlsx", L"png"};
    // A deque keeps each string where it is as more are added, and f.name points into those
    // strings.
    std::deque<std::wstring> names;
    // The vector is sized once and never grows, so the row pointers taken below stay valid.
    std::vector<FoundFile> files(rows);
    for (size_t i = 0; i < rows; ++i) {
        names.push_back(L"file " + std::to_wstring(i) + L"." + kExtensions[i % 8]);
        FoundFile& f = files[i];
        f.id = i;
        f.name = names.back().data();
        f.folder_path = L"C:\\Users\\someone\\Pictures\\";
        f.extension = kExtensions[i % 8];
        f.state = i % 3 == 0 ? 1 : 0;
        f.size = i * 7919;
        f.time = 132000000000000000ULL + i;
        // Every row gets category 2, whatever its extension.
        f.category = 2;
    }
    g_file_rows.reserve(rows);
    for (FoundFile& f : files) g_file_rows.push_back(&f);

    ui::CPaintManagerUI pm;
    auto* list = new CVirtualListUI;
    list->SetAttribute(L"header", L"hidden");
    list->EnableScrollBar(true);
    pm.AttachDialog(list);
    MVirtualDataProvider rowsProvider(&pm);
    list->SetDataProvider(&rowsProvider);
    // With rows 38 px high, the 800 px tall position shows about 21 rows (800 / 38 ≈ 21), which
    // matches the pool of 21 made next.
    list->SetElementHeight(38);
    auto start = Clock::now();
    list->InitElements(21);
    list->SetPos(RECT{0, 0, 1096, 800});
    std::printf("list: pool of 21 made and filled        %8.2f ms\n", Ms(start));
    std::minstd_rand pick(1);
    const int steps = 2000;
    start = Clock::now();
    for (int i = 0; i < steps; ++i)
        list->SetScrollPos(SIZE{0, int(pick() % (rows * 38))});
    std::printf("list: one scroll step over %zu rows %8.3f ms\n", rows, Ms(start) / steps);

    // Tiles over existing photos, shown in place.
    const int tiles = 20;
    // Sized to the tile count up front so that the pointers pushed into g_file_rows stay valid.
    std::vector<FoundFile> photos(size_t(tiles) + 0);
    std::deque<std::wstring> photoNames;
    // The list's rows are replaced, so the tile provider sees only the photos.
    g_file_rows.clear();
    std::wstring folder = work;
    start = Clock::now();
    for (int i = 0; i < tiles; ++i) {
        photoNames.push_back(L"photo" + std::to_wstring(i) + L".jpg");
        if (!WritePhoto(folder + photoNames.back(), side, unsigned(i))) {
            std::printf("cannot write the photos\n");
            return 1;
        }
        FoundFile& f = photos[size_t(i)];
        f.name = photoNames.back().data();
        // Every photo points at the same folder buffer, so folder must outlive the view.
        f.folder_path = folder.c_str();
        f.extension = L"jpg";
        f.category = kCategoryPicture;
        g_file_rows.push_back(&f);
    }
    std::printf("tiles: %d photos of %dx%d written      %8.0f ms\n", tiles, side, side * 3 / 4, Ms(start));
    auto* view = new CVirTileLayoutUI;
    // Five columns over 20 tiles give 4 rows of tiles.
    view->SetColumns(5);
    view->SetChildPadding(10);
    view->EnableScrollBar(true);
    pm.AttachDialog(view);
    MVirtualDataProvider_Title tileProvider(&pm);
    view->SetDataProvider(&tileProvider);
    view->SetElementHeight(240);
    view->InitElements(tiles);
    start = Clock::now();
    // The bitmap is deleted at once; only the time to draw is measured. This first drawing
    // includes decoding and scaling every photo.
    DeleteObject(ui::RenderControlToBitmap(view, 1096, 845));
    std::printf("tiles: first drawing (decode, scale)   %8.0f ms\n", Ms(start));
    start = Clock::now();
    const int draws = 20;
    for (int i = 0; i < draws; ++i) {
        // Each pass refills the tiles and draws again after the first drawing, and the time is
        // averaged over 20 draws.
        view->Refresh();
        DeleteObject(ui::RenderControlToBitmap(view, 1096, 845));
    }
    std::printf("tiles: refill and drawing again        %8.2f ms\n", Ms(start) / draws);

    // Only the photos are deleted; the views_bench folder stays.
    for (int i = 0; i < tiles; ++i) DeleteFileW((folder + photoNames[size_t(i)]).c_str());
    ui::ClearImageCache();
    return 0;
}
