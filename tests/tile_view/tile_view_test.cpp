// The tile view end to end, as a user meets it: the main window, built from
// the delivered skins, lists a camera card image whose photos were deleted
// (the real delver.dll, DELVER_DISK_IMAGES); the user picks the partition,
// scans, opens DCIM\100CAMERA and switches to tiles. The thumbnail worker
// recovers each photo through the engine and converts it with the delivered
// Hewturn.exe, which the build puts beside this program as it is beside
// Dravik.exe. Each picture keeps its aspect in its tile. Then the user opens
// the card's top folder, whose folders and documents show their type icon in
// the middle of each tile's picture place. Run by tile_view.sh, which grabs
// the screen into build/screenshots/tile_view when the thumbnails are shown
// (tile_view.png) and when the folders and documents are (tile_view_files.png).
#include <gtest/gtest.h>

#include <windows.h>

#include <FreeImage.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/browser/file_rows.h"
#include "app/browser/found_file.h"
#include "common/thumbnail_size.h"
#include "app/browser/thumbnails.h"
#include "app/browser/virtual_list.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "app/mainwindow/page_containers.h"
#include "common/text_util.h"
#include "support/test_paths.h"
#include "ui/UIlib.h"

using namespace ui;

namespace {

// The scan, the recoveries and the conversions of a loaded machine.
constexpr int kTicks = 9000;  // of 20 ms

std::wstring Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::wstring(value, value + strlen(value)) : L"";
}

void MouseAt(HWND hwnd, CControlUI* control, bool twice) {
    RECT rc = control->GetPos();
    LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    SendMessageW(hwnd, WM_MOUSEMOVE, 0, at);
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
    if (!twice) return;
    SendMessageW(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

void SignalReady(const std::wstring& path, HWND hwnd) {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    char text[64];
    int n = snprintf(text, sizeof text, "%ld %ld %ld %ld\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, text, DWORD(n), &written, nullptr);
    CloseHandle(h);
}

struct Frame : CMainFrame {
    Frame() : CMainFrame(L"mainframe.xml") {}
    CPaintManagerUI& pm() { return GetPaintManager(); }
    CControlUI* Find(const wchar_t* name) { return pm().FindControl(name); }
    CVirtualListUI* List() {
        CControlUI* c = Find(L"list_file_list");
        return c ? static_cast<CVirtualListUI*>(c->GetInterface(L"VirtualList")) : nullptr;
    }
    CVirTileLayoutUI* Tiles() {
        CControlUI* c = Find(L"VirTileDemo");
        return c ? static_cast<CVirTileLayoutUI*>(c->GetInterface(L"VirTileLayout")) : nullptr;
    }
    // The list element that shows the folder row of this name, or null.
    CControlUI* FolderRow(const wchar_t* name) {
        CVirtualListUI* list = List();
        if (!list) return nullptr;
        for (int i = 0; i < list->GetBody()->GetRowCount(); ++i) {
            CListContainerElementUI* row = list->GetBody()->ElementShowing(i);
            auto* record = row ? reinterpret_cast<FoundFile*>(row->GetTag()) : nullptr;
            if (record && record->folder_flag == 1 && record->name && _wcsicmp(record->name, name) == 0) return row;
        }
        return nullptr;
    }
};

// The part of a picture box its picture covers, read along the box's middle
// lines of the painted window: the box's own colour is left around it.
struct Drawn {
    int left = 0, right = 0, top = 0, bottom = 0;  // margins
    int width = 0, height = 0;
};

Drawn DrawnPicture(HBITMAP painted, const RECT& box) {
    constexpr DWORD kBoxColour = 0xF5F6F8;
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    const int mx = (box.left + box.right) / 2, my = (box.top + box.bottom) / 2;
    auto covered = [&](int x, int y) { return GetBitmapPixel(painted, x, y) != kBoxColour; };
    Drawn d;
    while (d.left < bw && !covered(box.left + d.left, my)) ++d.left;
    while (d.right < bw - d.left && !covered(box.right - 1 - d.right, my)) ++d.right;
    while (d.top < bh && !covered(mx, box.top + d.top)) ++d.top;
    while (d.bottom < bh - d.top && !covered(mx, box.bottom - 1 - d.bottom)) ++d.bottom;
    d.width = bw - d.left - d.right;
    d.height = bh - d.top - d.bottom;
    return d;
}

// What a shown tile holds once the worker has published its thumbnail.
struct ShownTile {
    FoundFile* record;
    std::wstring thumbnail;  // as the worker published it
    ImageDescriptor picture;  // the tile's picture box
    RECT box;
    Drawn drawn;
};

std::vector<ShownTile> ShownTiles(Frame& frame) {
    std::vector<ShownTile> shown;
    CVirTileLayoutUI* tiles = frame.Tiles();
    if (!tiles) return shown;
    for (int i = 0; i < tiles->GetCount(); ++i) {
        CControlUI* tile = tiles->GetItemAt(i);
        if (!tile->IsVisible() || tiles->GetTileIndex(tile) < 0) continue;
        auto* record = reinterpret_cast<FoundFile*>(tile->GetTag());
        CControlUI* picture = frame.pm().FindSubControlByName(tile, L"lbl_pic");
        if (!record || !picture) continue;
        ShownTile t{record, L"", ParseImageDescriptor(picture->GetAttribute(L"bkimage")), picture->GetPos(), {}};
        FindThumbnail(record, t.thumbnail);
        shown.push_back(t);
    }
    return shown;
}

// A shown tile of a folder or of a file without a picture: its type icon.
struct IconTile {
    FoundFile* record;
    std::wstring icon;  // the icon's picture
    std::wstring picture;  // the picture box's, empty
    RECT box, icon_box;
};

std::vector<IconTile> ShownIconTiles(Frame& frame) {
    std::vector<IconTile> shown;
    CVirTileLayoutUI* tiles = frame.Tiles();
    if (!tiles) return shown;
    for (int i = 0; i < tiles->GetCount(); ++i) {
        CControlUI* tile = tiles->GetItemAt(i);
        if (!tile->IsVisible() || tiles->GetTileIndex(tile) < 0) continue;
        auto* record = reinterpret_cast<FoundFile*>(tile->GetTag());
        CControlUI* picture = frame.pm().FindSubControlByName(tile, L"lbl_pic");
        CControlUI* icon = frame.pm().FindSubControlByName(tile, L"lbl_icon");
        if (!record || !picture || !icon) continue;
        shown.push_back({record, icon->GetAttribute(L"bkimage"), picture->GetAttribute(L"bkimage"), picture->GetPos(),
                         icon->GetPos()});
    }
    return shown;
}

// The card's top folder: DCIM and Documents, and five documents.
bool TopFolderShown(const std::vector<IconTile>& shown) {
    return shown.size() == 7 && std::all_of(shown.begin(), shown.end(), [](const IconTile& t) {
               return t.record->folder_path && wcschr(t.record->folder_path, L'\\') ==
                                                   t.record->folder_path + wcslen(t.record->folder_path) - 1;
           });
}

bool EveryThumbnailShown(const std::vector<ShownTile>& shown) {
    return !shown.empty() && std::all_of(shown.begin(), shown.end(), [](const ShownTile& t) {
        return !t.thumbnail.empty() && t.picture.file == t.thumbnail;
    });
}

struct Thumbnail {
    bool baseline = false;
    unsigned width = 0, height = 0;
};

Thumbnail Decode(const std::wstring& path) {
    Thumbnail t;
    FIBITMAP* dib = FreeImage_LoadU(FIF_JPEG, path.c_str(), 0);
    if (!dib) return t;
    t.width = FreeImage_GetWidth(dib);
    t.height = FreeImage_GetHeight(dib);
    FreeImage_Unload(dib);
    // The first frame header is SOF0.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string bytes(65536, '\0');
    DWORD got = 0;
    ReadFile(f, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(f);
    bytes.resize(got);
    for (size_t pos = 2; pos + 4 <= bytes.size() && uint8_t(bytes[pos]) == 0xFF;) {
        const uint8_t marker = uint8_t(bytes[pos + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            t.baseline = marker == 0xC0;
            break;
        }
        pos += 2 + (size_t(uint8_t(bytes[pos + 2])) << 8 | uint8_t(bytes[pos + 3]));
    }
    return t;
}

}  // namespace

TEST(TileView, DeletedPhotosOfAScannedCardShowTheirThumbnails) {
    FreeImage_Initialise(TRUE);
    // The image partitions have no letter: thumbnails go to the temporary
    // folder, here one of this test's own.
    const std::wstring temp = scratch_dir("tile_view_temp") + L"\\";
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    // The scan makes a folder of its own in the temporary folder's "dravick".
    std::wstring thumbnails;
    const std::wstring shots = Env("SHOT_DIR");

    // As Dravik.exe starts.
    InitFileCategoryMap();
    CPaintManagerUI::SetResourcePath(windows_path(std::getenv("BIN_DIR")) + L"\\disk_fix_res\\");
    RegisterPageControls();
    CMainFrame::RegisterSkinControls();
    Frame frame;
    ASSERT_NE(frame.Create(nullptr, L"Dravik 数据恢复", 0x10CF0000, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT),
              nullptr);
    const HWND hwnd = frame.GetHWND();

    std::vector<ShownTile> shown;
    std::vector<IconTile> top;
    int drawn_in_icons = 0;
    std::vector<std::wstring> folder_files;
    int idle = 0;
    UiScript script(20, kTicks);
    auto disk_tile = [&]() -> CControlUI* {
        auto* list = static_cast<CContainerUI*>(frame.Find(L"hor_layout_disk_list")->GetInterface(L"IContainer"));
        return list && list->GetCount() > 0 ? frame.pm().FindSubControlByName(list->GetItemAt(0), L"btn_chk_disk_dym")
                                            : nullptr;
    };
    auto root_node = [&]() -> CTreeNodeUIEx* {
        auto* tree = static_cast<CContainerUI*>(frame.Find(L"path_tree_view")->GetInterface(L"IContainer"));
        if (!tree || tree->GetCount() == 0) return nullptr;
        return static_cast<CTreeNodeUIEx*>(tree->GetItemAt(0)->GetInterface(L"TreeNode"));
    };
    script.Then([&] { return disk_tile() != nullptr; },
                [&] {
                    UpdateWindow(hwnd);
                    MouseAt(hwnd, disk_tile(), false);
                    ASSERT_TRUE(UiDriver::Click(hwnd, L"btn_main_tool_next"));
                })
        .Then([&] { return frame.Find(L"hor_scan_complete")->IsVisible() && root_node(); },
              [&] {
                  UpdateWindow(hwnd);
                  MouseAt(hwnd, root_node()->GetItemButton(), false);
              })
        .Then([&] { return frame.FolderRow(L"DCIM") != nullptr; },
              [&] {
                  UpdateWindow(hwnd);
                  MouseAt(hwnd, frame.FolderRow(L"DCIM"), true);
              })
        .Then([&] { return frame.FolderRow(L"100CAMERA") != nullptr; },
              [&] {
                  UpdateWindow(hwnd);
                  MouseAt(hwnd, frame.FolderRow(L"100CAMERA"), true);
              })
        .Then([&] { return frame.List()->GetBody()->GetRowCount() > 0 && !frame.FolderRow(L"100CAMERA"); },
              [&] {
                  UpdateWindow(hwnd);
                  ASSERT_TRUE(UiDriver::Click(hwnd, L"Btn_preview"));
              })
        .Then([&] { return EveryThumbnailShown(shown = ShownTiles(frame)); },
              [&] {
                  thumbnails = g_thumbnail_folder;
                  folder_files = FilesIn(thumbnails);
                  UpdateWindow(hwnd);
                  HBITMAP painted = RenderToBitmap(hwnd);
                  for (ShownTile& t : shown) t.drawn = DrawnPicture(painted, t.box);
                  DeleteObject(painted);
              });
    // Wine hands a window's pixels to the X server while the loop idles.
    auto grab = [&](const wchar_t* name) {
        if (shots.empty()) return;
        script.Then([&] { return ++idle > 25; }, [&, name] { SignalReady(shots + L"\\" + name + L".ready", hwnd); })
            .Then([&, name] { return FileExists(shots + L"\\" + name + L".taken"); }, [&] { idle = 0; });
    };
    grab(L"tile_view");
    script.Then([] { return true; },
                [&] {
                    UpdateWindow(hwnd);
                    MouseAt(hwnd, root_node()->GetItemButton(), false);
                })
        .Then([&] { return TopFolderShown(top = ShownIconTiles(frame)); },
              [&] {
                  // The pointer, which rests in the middle of the screen, leaves
                  // the tiles before the grab, and with it the tile's tooltip.
                  RECT window{};
                  GetWindowRect(hwnd, &window);
                  SetCursorPos(window.left + 5, window.top + 5);
                  UpdateWindow(hwnd);
                  HBITMAP painted = RenderToBitmap(hwnd);
                  for (const IconTile& t : top)
                      for (LONG y = t.icon_box.top; y < t.icon_box.bottom; ++y)
                          for (LONG x = t.icon_box.left; x < t.icon_box.right; ++x)
                              drawn_in_icons += GetBitmapPixel(painted, x, y) != 0xF5F6F8u;
                  DeleteObject(painted);
              });
    grab(L"tile_view_files");
    // Ended without the quit, whose end would empty the thumbnail folder
    // before the pictures are read.
    script.Then([] { return true; }, [&] { DestroyWindow(hwnd); });
    script.Start();
    frame.RunModalLoop();
    ASSERT_FALSE(script.GaveUp());
    // Read before the worker stops: stopping empties the thumbnail folder,
    // though its pictures were on screen.
    std::map<std::wstring, Thumbnail> decoded;
    for (const ShownTile& t : shown) decoded[t.record->name] = Decode(t.thumbnail);
    StopThumbnailWorker();
    EXPECT_TRUE(FilesIn(thumbnails).empty());
    ASSERT_EQ(thumbnails.compare(0, temp.size() + 8, temp + L"dravick\\"), 0);
    CloseThumbnailFolder();
    EXPECT_EQ(GetFileAttributesW(thumbnails.c_str()), INVALID_FILE_ATTRIBUTES);

    // Every tile shown is a deleted photo whose picture box shows its thumbnail.
    ASSERT_EQ(shown.size(), 6u);
    std::vector<std::wstring> expected;
    for (const ShownTile& t : shown) {
        SCOPED_TRACE(std::string(t.record->name, t.record->name + wcslen(t.record->name)));
        EXPECT_TRUE(IsDeletedState(t.record->state));
        EXPECT_EQ(t.record->category, uint32_t(kCategoryPicture));
        wchar_t id32[16];
        swprintf(id32, 16, L"%d", int32_t(uint32_t(t.record->id)));
        EXPECT_EQ(t.thumbnail, thumbnails + id32 + L".jpg");
        expected.push_back(std::wstring(id32) + L".jpg");
        // The box is never larger than the thumbnail, so it is only drawn smaller.
        EXPECT_LE(t.box.right - t.box.left, kThumbnailSide);
        EXPECT_LE(t.box.bottom - t.box.top, kThumbnailSide);
    }
    // One JPEG per shown deleted photo and nothing else (no recovered copy
    // left behind), each a baseline JPEG no larger than the thumbnail size.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_files, expected);
    for (const auto& [name, th] : decoded) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_TRUE(th.baseline);
        EXPECT_EQ(std::max(th.width, th.height), unsigned(kThumbnailSide));
    }
    // IMG_0002 was taken upright: its EXIF orientation turns it.
    for (const auto& [name, th] : decoded) {
        const bool portrait = name.find(L"mg_0002") != std::wstring::npos;
        EXPECT_EQ(th.height > th.width, portrait) << std::string(name.begin(), name.end());
    }
    // Each thumbnail keeps its aspect in its tile: as large as fits, centred.
    for (const ShownTile& t : shown) {
        SCOPED_TRACE(std::string(t.record->name, t.record->name + wcslen(t.record->name)));
        const Thumbnail& th = decoded[t.record->name];
        ASSERT_GT(th.width * th.height, 0u);
        EXPECT_TRUE(t.picture.fit);
        const int bw = t.box.right - t.box.left, bh = t.box.bottom - t.box.top;
        const double scale = std::min({1.0, double(bw) / th.width, double(bh) / th.height});
        // Within the rounding of the size and an edge that scaling blends.
        EXPECT_NEAR(t.drawn.width, th.width * scale, 1.5);
        EXPECT_NEAR(t.drawn.height, th.height * scale, 1.5);
        EXPECT_NEAR(t.drawn.left, t.drawn.right, 1);
        EXPECT_NEAR(t.drawn.top, t.drawn.bottom, 1);
    }

    // Folders and documents show their type icon at 64x64 in the middle of
    // the picture's place, drawn there (the icons cover most of their box).
    ASSERT_EQ(top.size(), 7u);
    for (const IconTile& t : top) {
        SCOPED_TRACE(std::string(t.record->name, t.record->name + wcslen(t.record->name)));
        if (t.record->folder_flag == 1)
            EXPECT_EQ(t.icon, L"skin/floder.png");
        else
            EXPECT_EQ(t.icon, std::wstring(L"*icon\\") + t.record->extension);
        EXPECT_EQ(t.picture, L"");
        EXPECT_EQ(t.icon_box.right - t.icon_box.left, 64);
        EXPECT_EQ(t.icon_box.bottom - t.icon_box.top, 64);
        EXPECT_NEAR(t.icon_box.left - t.box.left, t.box.right - t.icon_box.right, 1);
        EXPECT_NEAR(t.icon_box.top - t.box.top, t.box.bottom - t.icon_box.bottom, 1);
    }
    EXPECT_GT(drawn_in_icons, int(top.size()) * 64 * 64 / 4);
}
