// Hewturn.exe as the thumbnail worker runs it (hidden, in a new console,
// "kind" "source" "target"), over ImageMagick's pictures of every format
// FreeImage reads here, EXIF orientations, HEIC, damaged files and headers
// claiming 65535x65535, and over paths with Chinese names and paths longer
// than MAX_PATH. Each thumbnail is checked with FreeImage: a baseline JPEG no
// larger than kThumbnailSide, proportions kept, the four colours where they
// belong.
#include <gtest/gtest.h>

#include <windows.h>

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/thumbnail_size.h"
#include "crash/process_util.h"
#include "support/start_process.h"
#include "support/test_paths.h"
#include "thumbnail.h"

namespace {

constexpr DWORD kRunLimitMs = 30000;

struct Outcome {
    bool finished = false;
    DWORD code = 0;
};

// Started as RunImageConverter starts it; the arguments are given as they
// stand after the program's quoted path.
Outcome RunHewturn(const std::wstring& arguments) {
    const std::wstring program = delivered(L"Hewturn.exe");
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    Outcome run;
    if (!start_process(program.c_str(), line, FALSE, CREATE_NEW_CONSOLE, &si, &pi)) {
        ADD_FAILURE() << "Hewturn.exe did not start: " << GetLastError();
        return run;
    }
    run.finished = WaitForSingleObject(pi.hProcess, kRunLimitMs) == WAIT_OBJECT_0;
    if (!run.finished) TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &run.code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

Outcome Convert(const std::wstring& kind, const std::wstring& source, const std::wstring& target) {
    return RunHewturn(kind + L" " + Quoted(source) + L" " + Quoted(target));
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The first frame marker of a JPEG file (0xC0 baseline), or 0.
int FrameMarker(const std::string& jpeg) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        const uint8_t marker = uint8_t(jpeg[pos + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
        pos += 2 + (size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]));
    }
    return 0;
}

// What the thumbnail shows: its size and the colour of each quadrant's middle
// as a letter: R(ed), G(reen), B(lue), Y(ellow), W(hite), K (grey, black) or ?.
struct Thumbnail {
    bool decoded = false;
    int frame_marker = 0;
    unsigned width = 0, height = 0;
    std::string quadrants;  // top left, top right, bottom left, bottom right
};

char ColourOf(const RGBQUAD& c) {
    const int r = c.rgbRed, g = c.rgbGreen, b = c.rgbBlue;
    if (r > 200 && g > 200 && b > 200) return 'W';
    if (r > b + 60 && g > b + 60 && std::abs(r - g) < 80) return 'Y';
    if (r > g + 40 && r > b + 40) return 'R';
    if (g > r + 40 && g > b + 40) return 'G';
    if (b > r + 40 && b > g + 40) return 'B';
    if (std::max({r, g, b}) - std::min({r, g, b}) < 30) return 'K';
    return '?';
}

Thumbnail ReadThumbnail(const std::wstring& path) {
    Thumbnail t;
    std::string bytes = read_file_bytes(path);
    if (bytes.size() < 4 || uint8_t(bytes[0]) != 0xFF || uint8_t(bytes[1]) != 0xD8) return t;
    t.frame_marker = FrameMarker(bytes);
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
    FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_JPEG, memory, JPEG_ACCURATE);
    FreeImage_CloseMemory(memory);
    if (!dib) return t;
    t.decoded = true;
    t.width = FreeImage_GetWidth(dib);
    t.height = FreeImage_GetHeight(dib);
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(dib);
    // FreeImage counts rows from the bottom.
    const unsigned xs[] = {t.width / 4, t.width * 3 / 4}, ys[] = {t.height * 3 / 4, t.height / 4};
    for (unsigned y : ys)
        for (unsigned x : xs) {
            RGBQUAD c{};
            FreeImage_GetPixelColor(rgb, x, y, &c);
            t.quadrants += ColourOf(c);
        }
    FreeImage_Unload(rgb);
    FreeImage_Unload(dib);
    return t;
}

class Hewturn : public testing::Test {
protected:
    static void SetUpTestSuite() { FreeImage_Initialise(TRUE); }
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        folder = scratch_dir(std::string("hewturn_") + info->name());
        target = folder + L"\\123.jpg";
    }
    // Converts a fixture and checks that the thumbnail is a baseline JPEG of
    // the expected size and colours ("" for pictures without colour), and
    // that nothing else appeared beside it.
    void ExpectThumbnail(const std::string& fixture, unsigned width, unsigned height, const std::string& colours,
                         const wchar_t* kind = L"iamge") {
        SCOPED_TRACE(fixture);
        DeleteFileW(target.c_str());
        Outcome run = Convert(kind, fixture_path("hewturn/" + fixture), target);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.code, DWORD(kWritten));
        Thumbnail t = ReadThumbnail(target);
        ASSERT_TRUE(t.decoded);
        EXPECT_EQ(t.frame_marker, 0xC0);
        EXPECT_LE(std::max(t.width, t.height), unsigned(kThumbnailSide));
        EXPECT_EQ(t.width, width);
        EXPECT_EQ(t.height, height);
        if (!colours.empty()) {
            EXPECT_EQ(t.quadrants, colours);
        }
        EXPECT_EQ(Entries(folder), std::vector<std::wstring>{L"123.jpg"});
    }
    void ExpectRefused(const std::string& fixture, DWORD code) {
        SCOPED_TRACE(fixture);
        Outcome run = Convert(L"iamge", fixture_path("hewturn/" + fixture), target);
        ASSERT_TRUE(run.finished) << "still running after " << kRunLimitMs << " ms";
        EXPECT_EQ(run.code, code);
        EXPECT_TRUE(Entries(folder).empty());
    }

    std::wstring folder, target;
};

}  // namespace

// Every format and variant ImageMagick writes that FreeImage reads here.
TEST_F(Hewturn, EveryFormatBecomesABaselineThumbnail) {
    struct Format {
        const char* file;
        const char* colours;  // "" for black and white or grey pictures
    };
    const Format formats[] = {
        {"pic.bmp", "RBGY"},          {"pic.v3.bmp", "RBGY"},        {"pic.bgra.bmp", "RBGY"},
        {"pic.ico", "RBGY"},          {"pic.jpg", "RBGY"},           {"pic.progressive.jpg", "RBGY"},
        {"pic.grey.jpg", ""},         {"pic.cmyk.jpg", "RBGY"},      {"pic.jng", "RBGY"},
        {"pic.pbm", ""},              {"pic.pgm", ""},               {"pic.ascii.ppm", "RBGY"},
        {"pic.ppm", "RBGY"},          {"pic.pcx", "RBGY"},           {"pic.png", "RBGY"},
        {"pic.16bit.png", "RBGY"},    {"pic.palette.png", "RWGY"},   {"pic.rgba.png", "RBGY"},
        {"pic.ras", "RBGY"},          {"pic.tga", "RBGY"},           {"pic.tif", "RBGY"},
        {"pic.rgb.tif", "RBGY"},      {"pic.lzw.tif", "RBGY"},       {"pic.16bit.tif", "RBGY"},
        {"pic.cmyk.tif", "RBGY"},     {"pic.jpeg.tif", "RBGY"},      {"pic.wbmp", ""},
        {"pic.psd", "RBGY"},          {"pic.16bit.psd", "RBGY"},     {"pic.xbm", ""},
        {"pic.xpm", "RBGY"},          {"pic.dds", "RBGY"},           {"pic.gif", "RBGY"},
        {"pic.animated.gif", "RBGY"}, {"pic.hdr", "RBGY"},           {"pic.sgi", "RBGY"},
        {"pic.j2k", "RBGY"},          {"pic.jp2", "RBGY"},           {"pic.pfm", "RBGY"},
        {"pic.pict", "RBGY"},         {"pic.webp", "RBGY"},          {"pic.lossless.webp", "RBGY"},
        {"pic.mng", "RBGY"},          {"pic.heic", "RBGY"},
    };
    for (const Format& f : formats) ExpectThumbnail(std::string("formats/") + f.file, 160, 100, f.colours);
}

// The DLLs a program names in its import table, in upper case ("" when the
// file is no PE image this reads).
std::vector<std::string> ImportedDlls(const std::wstring& program) {
    std::vector<std::string> names;
    HANDLE file = CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return names;
    std::string image(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    ReadFile(file, image.data(), DWORD(image.size()), &got, nullptr);
    CloseHandle(file);
    image.resize(got);
    auto at = [&](size_t offset, size_t size) { return offset + size <= image.size() ? image.data() + offset : nullptr; };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (!dos) return names;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS64)));
    if (!nt || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return names;
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    auto file_offset = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& section = sections[i];
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        return SIZE_MAX;
    };
    const DWORD imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (size_t entry = file_offset(imports); entry != SIZE_MAX; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(entry, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (!descriptor || descriptor->Name == 0) break;
        const char* name = at(file_offset(descriptor->Name), 1);
        if (!name) break;
        std::string upper(name, strnlen(name, image.data() + image.size() - name));
        for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        names.push_back(upper);
    }
    return names;
}

// The converter loads no part of the window system: a program that does
// (shell32 brings user32, imm32 and the desktop they reach) can fail to
// start at all when the system is busy, and the thumbnail is then lost.
TEST_F(Hewturn, LoadsNoPartOfTheWindowSystem) {
    const std::vector<std::string> dlls = ImportedDlls(delivered(L"Hewturn.exe"));
    ASSERT_FALSE(dlls.empty());
    for (const char* window_system : {"USER32.DLL", "GDI32.DLL", "SHELL32.DLL", "IMM32.DLL", "COMCTL32.DLL", "OLE32.DLL"})
        EXPECT_EQ(std::count(dlls.begin(), dlls.end(), std::string(window_system)), 0) << window_system;
}

TEST_F(Hewturn, WhatFreeImageDoesNotReadHereIsUnreadable) {
    ExpectRefused("formats/pic.16bit.sgi", kUnreadableSource);
    ExpectRefused("formats/pic.g3", kUnreadableSource);
}

TEST_F(Hewturn, LargePicturesAreScaledToTheThumbnailSideKeepingTheirShape) {
    ExpectThumbnail("scaled/camera.jpg", 256, 192, "RBGY");
    ExpectThumbnail("scaled/progressive.jpg", 256, 192, "RBGY");
    ExpectThumbnail("scaled/wide.png", 256, 160, "RBGY");
    ExpectThumbnail("scaled/tall.png", 26, 256, "RBGY");
    ExpectThumbnail("scaled/large.heic", 256, 160, "RBGY");
}

// The picture is stored red, blue over green, yellow; each orientation says
// how to turn it for display.
TEST_F(Hewturn, ExifOrientationTurnsTheThumbnailUpright) {
    struct Orientation {
        const char* file;
        unsigned width, height;
        const char* colours;
    };
    const Orientation cases[] = {
        {"orient/o1.jpg", 160, 100, "RBGY"}, {"orient/o2.jpg", 160, 100, "BRYG"},
        {"orient/o3.jpg", 160, 100, "YGBR"}, {"orient/o4.jpg", 160, 100, "GYRB"},
        {"orient/o5.jpg", 100, 160, "RGBY"}, {"orient/o6.jpg", 100, 160, "GRYB"},
        {"orient/o7.jpg", 100, 160, "YBGR"}, {"orient/o8.jpg", 100, 160, "BYRG"},
        {"orient/o6.tif", 100, 160, "GRYB"},
    };
    for (const Orientation& o : cases) ExpectThumbnail(o.file, o.width, o.height, o.colours);
}

// The kind is "heic" or "iamge" as the worker guesses it from the name; the
// content decides how the file is read.
TEST_F(Hewturn, KindTable) {
    struct Kind {
        const wchar_t* kind;
        const char* file;
        DWORD code;
    };
    const Kind kinds[] = {
        {L"heic", "formats/pic.heic", kWritten},     {L"iamge", "formats/pic.heic", kWritten},
        {L"heic", "formats/pic.jpg", kWritten},      {L"iamge", "formats/pic.png", kWritten},
        {L"HEIC", "formats/pic.heic", kUnsupportedKind}, {L"image", "formats/pic.jpg", kUnsupportedKind},
        {L"png", "formats/pic.png", kUnsupportedKind},   {L"\"\"", "formats/pic.png", kUnsupportedKind},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(Narrow(k.kind) + " " + k.file);
        DeleteFileW(target.c_str());
        Outcome run = Convert(k.kind, fixture_path("hewturn/" + std::string(k.file)), target);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.code, k.code);
        EXPECT_EQ(Exists(target), k.code == kWritten);
    }
}

TEST_F(Hewturn, DamagedAndHostilePicturesEndWithTheirCode) {
    struct Hostile {
        const char* file;
        DWORD code;
    };
    const Hostile cases[] = {
        {"hostile/text.jpg", kUnreadableSource},
        {"hostile/empty.jpg", kUnreadableSource},
        {"hostile/soi_only.jpg", kUnreadableSource},
        {"hostile/garbage.jpg", kUnreadableSource},
        {"hostile/bad_huffman.jpg", kUnreadableSource},
        {"hostile/cut_in_header.jpg", kUnreadableSource},
        // Headers claiming 65535x65535 (PSD 30000x30000, WebP 16384x16384):
        // read from the header by the program itself...
        {"hostile/huge.jpg", kTooLarge},
        {"hostile/huge_progressive.jpg", kTooLarge},
        {"hostile/huge.gif", kTooLarge},
        {"hostile/huge.j2k", kTooLarge},
        {"hostile/huge.jp2", kTooLarge},
        {"hostile/huge.heic", kTooLarge},
        // ... by FreeImage without pixels ...
        {"hostile/huge.png", kTooLarge},
        {"hostile/huge.bmp", kTooLarge},
        {"hostile/huge.tif", kTooLarge},
        {"hostile/huge.psd", kTooLarge},
        {"hostile/huge.webp", kTooLarge},
        {"hostile/huge.pcx", kTooLarge},
        // ... or refused when the reader asks for the bitmap.
        {"hostile/huge.sgi", kTooLarge},
        {"hostile/huge.dds", kTooLarge},
    };
    for (const Hostile& h : cases) ExpectRefused(h.file, h.code);
}

// A photo cut short or partly overwritten still shows what is there; the
// lost part comes out grey, which tells the user the file is damaged.
TEST_F(Hewturn, DamagedPhotoShowsWhatIsLeft) {
    ExpectThumbnail("hostile/cut_in_half.jpg", 256, 192, "");
    Thumbnail t = ReadThumbnail(target);
    EXPECT_EQ(t.quadrants, "RBKK");
    ExpectThumbnail("hostile/overwritten.jpg", 256, 192, "");
    EXPECT_EQ(ReadThumbnail(target).quadrants.substr(0, 2), "RB");
}

TEST_F(Hewturn, CommandLineAndPlacesThatCannotBeUsed) {
    const std::wstring photo = fixture_path("hewturn/formats/pic.jpg");
    EXPECT_EQ(RunHewturn(L"").code, DWORD(kBadCommandLine));
    EXPECT_EQ(RunHewturn(L"iamge " + Quoted(photo)).code, DWORD(kBadCommandLine));
    EXPECT_EQ(RunHewturn(L"iamge " + Quoted(photo) + L" " + Quoted(target) + L" extra").code, DWORD(kBadCommandLine));
    EXPECT_EQ(Convert(L"iamge", folder + L"\\missing.jpg", target).code, DWORD(kUnreadableSource));
    EXPECT_EQ(Convert(L"iamge", folder, target).code, DWORD(kUnreadableSource));
    EXPECT_EQ(Convert(L"iamge", L"\\\\.\\PhysicalDrive0", target).code, DWORD(kUnreadableSource));
    EXPECT_TRUE(Entries(folder).empty());

    // Targets that cannot be written: nothing is left behind.
    EXPECT_EQ(Convert(L"iamge", photo, folder + L"\\no such folder\\1.jpg").code, DWORD(kWriteFailed));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\taken.jpg").c_str(), nullptr));
    EXPECT_EQ(Convert(L"iamge", photo, folder + L"\\taken.jpg").code, DWORD(kWriteFailed));
    EXPECT_EQ(GetFileAttributesW((folder + L"\\taken.jpg").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(Convert(L"iamge", photo, L"\\\\.\\NUL").code, DWORD(kWriteFailed));
    EXPECT_EQ(Entries(folder), std::vector<std::wstring>{L"taken.jpg"});

    // A file that already has the target's name is someone else's: it stays as it was.
    const std::wstring existing = folder + L"\\7.jpg";
    ASSERT_TRUE(copy_file(fixture_path("hewturn/formats/pic.png"), existing));
    const std::string before = read_file_bytes(existing);
    EXPECT_EQ(Convert(L"iamge", photo, existing).code, DWORD(kWriteFailed));
    EXPECT_EQ(read_file_bytes(existing), before);
}

// The thumbnail worker makes the target itself and has the converter write
// into it: an empty file of one name is written; an empty file with a
// second name is another's as well, and is left as it was.
TEST_F(Hewturn, AnEmptyTargetMadeByTheCallerIsWrittenInto) {
    const std::wstring photo = fixture_path("hewturn/formats/pic.jpg");
    struct Case {
        const char* what;
        std::wstring name;
        bool second_name;
        DWORD code;
    };
    const Case cases[] = {
        {"an empty file", L"\\1.jpg", false, DWORD(kWritten)},
        {"an empty file with a second name", L"\\2.jpg", true, DWORD(kWriteFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring given = folder + c.name;
        CloseHandle(CreateFileW(given.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        const std::wstring other = given + L".other";
        if (c.second_name) ASSERT_TRUE(CreateHardLinkW(other.c_str(), given.c_str(), nullptr));
        EXPECT_EQ(Convert(L"iamge", photo, given).code, c.code);
        if (c.code == DWORD(kWritten)) {
            EXPECT_TRUE(ReadThumbnail(given).decoded);
        } else {
            EXPECT_NE(GetFileAttributesW(given.c_str()), INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ(read_file_bytes(given), "");
        }
        if (c.second_name) EXPECT_EQ(read_file_bytes(other), "");
    }
}

// A target that is a link (of the host here, which Wine shows as a plain
// file) leads elsewhere: nothing is written through it, whether it leads to
// an empty file or to nothing, and nothing is left where it leads.
TEST_F(Hewturn, NothingIsWrittenThroughALink) {
    const std::wstring photo = fixture_path("hewturn/formats/pic.jpg");
    const std::wstring links = fixture_path("hewturn/links") + L"\\";
    struct Case {
        const char* what;
        const wchar_t* link;
        const wchar_t* leads_to;
        bool leads_to_a_file;
    } cases[] = {
        {"a link to an empty file", L"to-empty.jpg", L"outside-empty.jpg", true},
        {"a link to nothing", L"to-nothing.jpg", L"missing.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring leads_to = links + c.leads_to;
        // What a run before may have left there.
        if (c.leads_to_a_file)
            CloseHandle(CreateFileW(leads_to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        else
            DeleteFileW(leads_to.c_str());
        EXPECT_EQ(Convert(L"iamge", photo, links + c.link).code, DWORD(kWriteFailed));
        if (c.leads_to_a_file) EXPECT_EQ(read_file_bytes(leads_to), "");
        else EXPECT_EQ(GetFileAttributesW(leads_to.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// A target naming the source itself must not destroy the picture.
TEST_F(Hewturn, TargetThatIsTheSourceLeavesTheSourceAlone) {
    const std::wstring copy = folder + L"\\photo.png";
    ASSERT_TRUE(copy_file(fixture_path("hewturn/scaled/wide.png"), copy));
    const std::string before = read_file_bytes(copy);
    EXPECT_EQ(Convert(L"iamge", copy, copy).code, DWORD(kWriteFailed));
    EXPECT_EQ(read_file_bytes(copy), before);
    EXPECT_EQ(Entries(folder), std::vector<std::wstring>{L"photo.png"});
}

TEST_F(Hewturn, ChineseNamesAndPathsLongerThanMaxPath) {
    // Chinese folder and file names.
    const std::wstring chinese = folder + L"\\照片 二〇二三";
    ASSERT_TRUE(CreateDirectoryW(chinese.c_str(), nullptr));
    const std::wstring source = chinese + L"\\海边 日落.jpg";
    ASSERT_TRUE(copy_file(fixture_path("hewturn/scaled/camera.jpg"), source));
    const std::wstring thumbnails = folder + L"\\缩略图";
    ASSERT_TRUE(CreateDirectoryW(thumbnails.c_str(), nullptr));
    const std::wstring chinese_target = thumbnails + L"\\-1234.jpg";
    ASSERT_EQ(Convert(L"iamge", source, chinese_target).code, DWORD(kWritten));
    EXPECT_EQ(ReadThumbnail(chinese_target).width, 256u);
    EXPECT_EQ(Entries(thumbnails), std::vector<std::wstring>{L"-1234.jpg"});
    EXPECT_EQ(Entries(chinese), std::vector<std::wstring>{L"海边 日落.jpg"});

    // Folders nested past MAX_PATH, made through the extended-length form.
    std::wstring deep = folder;
    const std::wstring level(60, L'd');
    while (deep.size() < 300) {
        deep += L"\\" + level;
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    const std::wstring long_source = deep + L"\\相机 照片.heic";
    ASSERT_GT(long_source.size(), size_t(MAX_PATH));
    ASSERT_TRUE(CopyFileW(fixture_path("hewturn/scaled/large.heic").c_str(), (L"\\\\?\\" + long_source).c_str(), FALSE));
    const std::wstring long_target = deep + L"\\7.jpg";
    // As the worker passes them, and already in the extended-length form.
    EXPECT_EQ(Convert(L"heic", long_source, long_target).code, DWORD(kWritten));
    EXPECT_EQ(ReadThumbnail(L"\\\\?\\" + long_target).width, 256u);
    ASSERT_TRUE(DeleteFileW((L"\\\\?\\" + long_target).c_str()));
    EXPECT_EQ(Convert(L"heic", L"\\\\?\\" + long_source, L"\\\\?\\" + long_target).code, DWORD(kWritten));
    EXPECT_EQ(Entries(L"\\\\?\\" + deep), (std::vector<std::wstring>{L"7.jpg", L"相机 照片.heic"}));
}
