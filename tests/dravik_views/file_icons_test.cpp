// File icons: one picture in memory per extension, a bounded number of them
// and nothing written beside the program, the alpha taken from the mask and
// the UI layer drawing its transparency.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "app/browser/file_icons.h"
#include "app/mainwindow/main_frame.h"
#include "common/config.h"
#include "support/test_paths.h"
#include "ui/UIlib.h"

namespace {

int g_shell_calls = 0;

DWORD_PTR WINAPI CountingShellFileInfo(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) {
    ++g_shell_calls;
    return SHGetFileInfoW(path, attributes, info, size, flags);
}

std::vector<uint32_t> TopDownPixels(HBITMAP bitmap, int w, int h) {
    DIBSECTION dib{};
    EXPECT_EQ(GetObjectW(bitmap, sizeof(dib), &dib), int(sizeof(dib)));
    EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
    const auto* px = static_cast<const uint32_t*>(dib.dsBm.bmBits);
    return std::vector<uint32_t>(px, px + w * h);
}

// An 8×8 icon of a 24-bit colour bitmap (no alpha) and a mask whose left
// half is black (opaque) and whose right half is white, plus one white
// pixel on the left.
HICON MakeMaskedIcon() {
    HDC screen = GetDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = 8;
    bi.bmiHeader.biHeight = -8;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP color = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* rgb = static_cast<BYTE*>(bits);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            BYTE* p = rgb + y * 24 + x * 3;  // rows of 24 bytes are already 4-aligned
            bool opaque = x < 4 && !(x == 1 && y == 2);
            p[0] = opaque ? 0x30 : 0;
            p[1] = opaque ? 0x60 : 0;
            p[2] = opaque ? 0xC0 : 0;
        }
    // Monochrome rows are WORD aligned: one byte of pixels and one of padding.
    BYTE maskBits[16] = {};
    for (int y = 0; y < 8; ++y) maskBits[y * 2] = (y == 2) ? 0x4F : 0x0F;
    HBITMAP mask = CreateBitmap(8, 8, 1, 1, maskBits);
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    DeleteObject(color);
    DeleteObject(mask);
    ReleaseDC(nullptr, screen);
    return icon;
}

// The shell's answer for every text: a copy of one small icon, at once.
HICON g_answer = nullptr;
DWORD_PTR WINAPI AnsweringShellFileInfo(LPCWSTR, DWORD, SHFILEINFOW* info, UINT, UINT) {
    ++g_shell_calls;
    info->hIcon = CopyIcon(g_answer);
    return 1;
}

// A 32-bit bottom-up BMP of one colour, as pictures on a disk are.
bool WriteBmp32(const std::wstring& path, int side, uint32_t color) {
    BITMAPINFOHEADER info{sizeof(info), side, side, 1, 32, BI_RGB};
    BITMAPFILEHEADER header{0x4D42, DWORD(sizeof(header) + sizeof(info) + side * side * 4), 0, 0,
                            DWORD(sizeof(header) + sizeof(info))};
    std::vector<uint32_t> pixels(size_t(side) * size_t(side), color);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, &header, sizeof(header), &written, nullptr) &&
              WriteFile(file, &info, sizeof(info), &written, nullptr) &&
              WriteFile(file, pixels.data(), DWORD(pixels.size() * 4), &written, nullptr);
    return CloseHandle(file) && ok;
}

// Files directly in folder whose name holds part.
int FilesNamedWith(const std::wstring& folder, const std::wstring& part) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\*" + part + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do ++count;
    while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

struct IconFixture : ::testing::Test {
    std::wstring folder;  // for the files a test writes itself
    void SetUp() override {
        folder = scratch_dir(std::string("icons_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 L"\\";
        g_shell_calls = 0;
        SetShellFileInfoFunction(CountingShellFileInfo);
    }
    void TearDown() override { SetShellFileInfoFunction(nullptr); }
};

// Extensions no other test of this program asks for, so the shell is asked here first.
TEST_F(IconFixture, EachExtensionAsksTheShellOnceAndIsKeptInMemory) {
    std::wstring jpg = ExtensionIconImage(L"jpgq");
    EXPECT_EQ(jpg, L"*icon\\jpgq");
    EXPECT_TRUE(ui::HasMemoryImage(jpg));
    SIZE size{};
    EXPECT_TRUE(ui::GetImageSize(jpg, size));
    EXPECT_EQ(size.cx, 32);
    EXPECT_EQ(g_shell_calls, 1);
    EXPECT_EQ(ExtensionIconImage(L"jpgq"), jpg);
    EXPECT_EQ(g_shell_calls, 1);

    EXPECT_EQ(ExtensionIconImage(L"未知"), L"*icon\\未知");
    EXPECT_TRUE(ui::HasMemoryImage(L"*icon\\未知"));
    EXPECT_LE(g_shell_calls, 2);

    // Extensions come from disk names: no separator or stream colon is kept.
    EXPECT_EQ(CleanFileExtension(L"a\\b/c:d"), L"abcd");
    EXPECT_EQ(ExtensionIconImage(L"..\\..\\xq"), L"*icon\\....xq");

    // The empty text names no type, though the shell would answer it.
    const int calls = g_shell_calls;
    EXPECT_EQ(GetExtensionIcon(L""), nullptr);
    EXPECT_EQ(g_shell_calls, calls);
}

// Beside the program lies, as often as not, the drive being recovered:
// showing icons writes nothing there.
TEST_F(IconFixture, NoIconFileIsWrittenBesideTheProgram) {
    for (const wchar_t* extension : {L"besidea", L"besideb", L"nul"}) {
        std::wstring name = ExtensionIconImage(extension);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(ui::HasMemoryImage(name));
    }
    const std::wstring program = ProgramDir();
    EXPECT_EQ(GetFileAttributesW((program + L"\\disk_fix_res\\icon").c_str()), INVALID_FILE_ATTRIBUTES);
    for (const std::wstring& where : {program, program + L"\\disk_fix_res"})
        EXPECT_EQ(FilesNamedWith(where, L"beside"), 0);
}

// Names from a damaged disk give endless garbage extensions: only so many
// icons are kept, the least recently asked for giving way, and one asked for
// again is made again.
TEST_F(IconFixture, GarbageExtensionsKeepABoundedNumberOfIcons) {
    g_answer = MakeMaskedIcon();
    ASSERT_NE(g_answer, nullptr);
    SetShellFileInfoFunction(AnsweringShellFileInfo);
    std::vector<std::wstring> names;
    for (size_t i = 0; i < 4 * kMaxExtensionIcons; ++i) {
        names.push_back(ExtensionIconImage((L"g" + std::to_wstring(i)).c_str()));
        // The first one stays in use, as a row on screen does.
        EXPECT_EQ(ExtensionIconImage(L"g0"), names[0]);
    }
    EXPECT_EQ(g_shell_calls, int(names.size()));
    size_t kept = 0;
    for (const std::wstring& name : names) kept += ui::HasMemoryImage(name);
    EXPECT_EQ(kept, kMaxExtensionIcons);
    EXPECT_TRUE(ui::HasMemoryImage(names[0]));
    EXPECT_FALSE(ui::HasMemoryImage(names[1]));
    EXPECT_TRUE(ui::HasMemoryImage(names.back()));
    EXPECT_EQ(ExtensionIconImage(L"g1"), names[1]);
    EXPECT_EQ(g_shell_calls, int(names.size()) + 1);
    EXPECT_TRUE(ui::HasMemoryImage(names[1]));
    DestroyIcon(g_answer);
}

// A maximised window on the largest screens shows more tiles than the
// icons kept at the least: each tile on screen keeps its icon all the same,
// whichever extension each of them has.
TEST_F(IconFixture, EveryTileOnTheLargestScreenKeepsItsIcon) {
    g_answer = MakeMaskedIcon();
    ASSERT_NE(g_answer, nullptr);
    SetShellFileInfoFunction(AnsweringShellFileInfo);
    const int list_pool = g_list_pool_size, tile_pool = g_tile_pool_size;
    g_list_pool_size = ListPoolSize(2880);
    g_tile_pool_size = TilePoolSize(5120, 2880);
    ASSERT_GT(size_t(g_tile_pool_size), kMaxExtensionIcons);
    EXPECT_GE(ExtensionIconCap(), size_t(g_tile_pool_size));
    // The tiles of one screen, each asking for its own extension's icon, then
    // painted again.
    std::vector<std::wstring> names;
    for (int i = 0; i < g_tile_pool_size; ++i) names.push_back(ExtensionIconImage((L"t" + std::to_wstring(i)).c_str()));
    const int calls = g_shell_calls;
    size_t kept = 0;
    for (const std::wstring& name : names) kept += ui::HasMemoryImage(name);
    EXPECT_EQ(kept, names.size());
    for (int i = 0; i < g_tile_pool_size; ++i)
        EXPECT_EQ(ExtensionIconImage((L"t" + std::to_wstring(i)).c_str()), names[size_t(i)]);
    EXPECT_EQ(g_shell_calls, calls);
    g_list_pool_size = list_pool;
    g_tile_pool_size = tile_pool;
    DestroyIcon(g_answer);
}

// An extension from the disk that names a device ("nul") must not make a
// name that is the device where it ends a file name (the thumbnail worker's
// copies).
TEST_F(IconFixture, ExtensionsThatNameDevicesBecomeFiles) {
    struct Case {
        const wchar_t* extension;
        const wchar_t* clean;
    } cases[] = {
        {L"nul", L"nul_"}, {L"CON", L"CON_"}, {L"aux", L"aux_"}, {L"prn", L"prn_"},
        {L"com1", L"com1_"}, {L"LPT9", L"LPT9_"}, {L"nul:", L"nul_"}, {L"con ", L"con_"},
        {L"com10", L"com10"}, {L"nula", L"nula"}, {L"a?b", L"a_b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << std::string(c.extension, c.extension + wcslen(c.extension))
                                        << "\"");
        EXPECT_EQ(CleanFileExtension(c.extension), c.clean);
    }
}

TEST_F(IconFixture, AnIconWithoutAlphaGetsItExactlyWhereItsMaskIsBlack) {
    HICON icon = MakeMaskedIcon();
    ASSERT_NE(icon, nullptr);
    HBITMAP bitmap = IconToAlphaBitmap(icon);
    ASSERT_NE(bitmap, nullptr);
    std::vector<uint32_t> px = TopDownPixels(bitmap, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            bool opaque = x < 4 && !(x == 1 && y == 2);
            uint32_t p = px[size_t(y * 8 + x)];
            EXPECT_EQ(p >> 24, opaque ? 0xFFu : 0u) << x << "," << y;
            if (opaque) {
                EXPECT_EQ(p & 0xFFFFFF, 0xC06030u) << x << "," << y;
            }
        }
    SIZE sixteen{16, 16};
    HBITMAP scaled = IconToAlphaBitmap(icon, &sixteen);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(TopDownPixels(scaled, 16, 16)[0] >> 24, 0xFFu);
    DeleteObject(scaled);
    SIZE none{0, 5};
    EXPECT_EQ(IconToAlphaBitmap(icon, &none), nullptr);
    EXPECT_EQ(IconToAlphaBitmap(nullptr), nullptr);

    // Kept in memory and drawn by the UI layer, the transparent part stays
    // transparent: drawn over white it is white, the opaque part is the colour.
    const std::wstring path = L"*masked";
    ASSERT_TRUE(ui::AddMemoryImage(path, bitmap));
    DeleteObject(bitmap);
    DestroyIcon(icon);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 32, BI_RGB};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, canvas);
    auto* out = static_cast<uint32_t*>(bits);
    std::fill(out, out + 64, 0x00FFFFFFu);
    ui::ImageDescriptor desc;
    desc.file = path;
    ASSERT_TRUE(ui::DrawImageFile(dc, path, desc, RECT{0, 0, 8, 8}));
    GdiFlush();
    EXPECT_EQ(out[0] & 0xFFFFFF, 0xC06030u);
    EXPECT_EQ(out[6] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(out[2 * 8 + 1] & 0xFFFFFF, 0xFFFFFFu);
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);
}

TEST_F(IconFixture, APictureThatCannotBeKeptLeavesNothing) {
    HICON icon = MakeMaskedIcon();
    HBITMAP bitmap = IconToAlphaBitmap(icon);
    DestroyIcon(icon);
    ASSERT_NE(bitmap, nullptr);
    // A name without the mark could be a file's.
    EXPECT_FALSE(ui::AddMemoryImage(L"plain", bitmap));
    EXPECT_FALSE(ui::HasMemoryImage(L"plain"));
    EXPECT_FALSE(ui::AddMemoryImage(L"*none", nullptr));
    HBITMAP mono = CreateBitmap(8, 8, 1, 1, nullptr);
    EXPECT_FALSE(ui::AddMemoryImage(L"*mono", mono));
    for (const wchar_t* name : {L"*none", L"*mono"}) EXPECT_FALSE(ui::HasMemoryImage(name));
    DeleteObject(mono);
    DeleteObject(bitmap);
}

// A picture drawn small is kept at that size; a new picture under the same
// name (as thumbnails are made) is drawn, not the kept one.
TEST_F(IconFixture, PicturesDrawnSmallFollowTheirFile) {
    auto write = [](const std::wstring& path, uint32_t color) { return WriteBmp32(path, 64, color); };
    auto draw = [](const std::wstring& path) {
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, -16, 1, 32, BI_RGB};
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP canvas = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, canvas);
        ui::ImageDescriptor desc;
        desc.file = path;
        bool drawn = ui::DrawImageFile(dc, path, desc, RECT{0, 0, 16, 16});
        GdiFlush();
        uint32_t centre = static_cast<uint32_t*>(bits)[8 * 16 + 8] & 0xFFFFFF;
        SelectObject(dc, old);
        DeleteObject(canvas);
        DeleteDC(dc);
        return drawn ? centre : 0xDEADBEEFu;
    };
    std::wstring path = folder + L"1.bmp";
    ASSERT_TRUE(write(path, 0xFFC00000));
    EXPECT_EQ(draw(path), 0xC00000u);
    EXPECT_EQ(draw(path), 0xC00000u);
    Sleep(20);
    ASSERT_TRUE(write(path, 0xFF0000C0));
    EXPECT_EQ(draw(path), 0x0000C0u);
    DeleteFileW(path.c_str());
    EXPECT_EQ(draw(path), 0xDEADBEEFu);
}

// Pictures shown in place are files from the scanned disk: 32-bit BMP headers
// that lie about their size, masks or pixel data are refused, not trusted.
TEST_F(IconFixture, CraftedBitmapHeadersAreRefused) {
    struct Case {
        const char* what;
        int32_t width, height;
        uint32_t compression, offset;
        size_t pixel_bytes;
        uint32_t red_mask;
    };
    const Case cases[] = {
        {"pixels cut short", 64, 64, BI_RGB, 54, 100, 0},
        {"width beyond the cap", 20000, 1, BI_RGB, 54, 80000, 0},
        {"negative width", -4, 4, BI_RGB, 54, 64, 0},
        {"pixel offset past the end", 4, 4, BI_RGB, 0x7FFFFFF0, 64, 0},
        {"bit fields of another layout", 4, 4, BI_BITFIELDS, 66, 64, 0x000000FF},
        {"height of INT_MIN", 4, INT32_MIN, BI_RGB, 54, 64, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file(54 + (c.compression == BI_BITFIELDS ? 12 : 0) + c.pixel_bytes, 0x80);
        BITMAPFILEHEADER fh{0x4D42, DWORD(file.size()), 0, 0, c.offset};
        BITMAPINFOHEADER ih{sizeof(BITMAPINFOHEADER), c.width, c.height, 1, 32, c.compression};
        memcpy(file.data(), &fh, sizeof(fh));
        memcpy(file.data() + 14, &ih, sizeof(ih));
        if (c.compression == BI_BITFIELDS) {
            uint32_t masks[3] = {c.red_mask, 0x0000FF00, 0x00FF0000};
            memcpy(file.data() + 54, masks, sizeof(masks));
        }
        std::wstring path = folder + L"crafted.bmp";
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, file.data(), DWORD(file.size()), &written, nullptr);
        CloseHandle(h);
        SIZE size{};
        bool loaded = ui::GetImageSize(path, size);
        // Whatever the system decoder makes of the rest, nothing beyond the cap comes back.
        if (loaded) {
            EXPECT_LE(size.cx, LONG(ui::kMaxImageSide)) << c.what;
            EXPECT_LE(size.cy, LONG(ui::kMaxImageSide)) << c.what;
        }
        ui::ClearImageCache();
        DeleteFileW(path.c_str());
    }
}

}  // namespace
