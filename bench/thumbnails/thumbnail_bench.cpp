// thumbnail_bench [pictures] [folder]: thumbnails per second of 4000x3000
// photos, JPEG (quality 90, 4:2:0, as cameras write them) and PNG, on one
// thread:
//   - in process, through the converter's own code;
//   - as the thumbnail worker runs it: one Hewturn.exe per picture (from
//     build/bin, beside this program's folder), hidden, waited for;
//   - for comparison, a full JPEG decode followed by the same scaling, and
//     the bare start of Hewturn.exe.
// The pictures are written once into the folder (default: %TEMP%\thumbnail_bench).
#include <windows.h>

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/thumbnail_size.h"
#include "thumbnail.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

double Now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Smooth colour fields with fine grain, so that the files compress like photos.
FIBITMAP* MakePhoto(unsigned seed) {
    FIBITMAP* dib = FreeImage_Allocate(kWidth, kHeight, 24);
    uint32_t noise = seed * 2654435761u + 1;
    for (int y = 0; y < kHeight; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28) - 8;
            const int r = (x * 255 / kWidth + int(seed) * 40) & 255;
            const int g = (y * 255 / kHeight + (x / 50 % 7) * 9) & 255;
            const int b = ((x + y) * 255 / (kWidth + kHeight) + int(seed) * 17) & 255;
            line[x * 3 + FI_RGBA_RED] = BYTE(std::clamp(r + grain, 0, 255));
            line[x * 3 + FI_RGBA_GREEN] = BYTE(std::clamp(g + grain, 0, 255));
            line[x * 3 + FI_RGBA_BLUE] = BYTE(std::clamp(b + grain, 0, 255));
        }
    }
    return dib;
}

std::vector<std::wstring> WritePictures(const std::wstring& folder, int count, const wchar_t* ext,
                                        FREE_IMAGE_FORMAT format, int flags) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < count; ++i) {
        std::wstring path = folder + L"\\photo" + std::to_wstring(i) + ext;
        if (!Exists(path)) {
            FIBITMAP* dib = MakePhoto(unsigned(i));
            FreeImage_SaveU(format, dib, path.c_str(), flags);
            FreeImage_Unload(dib);
        }
        paths.push_back(path);
    }
    return paths;
}

std::wstring ProgramFolder() {
    wchar_t module[MAX_PATH] = {};
    std::wstring path(module, GetModuleFileNameW(nullptr, module, MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// As RunImageConverter starts it; true when it wrote the thumbnail.
bool RunConverter(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                        &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == 0;
}

void Report(const char* what, int done, int count, double seconds) {
    std::printf("%-52s %3d/%d  %7.1f ms each  %6.2f per second\n", what, done, count, seconds * 1000 / count,
                count / seconds);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int count = argc > 1 ? _wtoi(argv[1]) : 20;
    std::wstring folder;
    if (argc > 2) {
        folder = argv[2];
    } else {
        wchar_t temp[MAX_PATH];
        folder = std::wstring(temp, GetTempPathW(MAX_PATH, temp)) + L"thumbnail_bench";
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    FreeImage_Initialise(TRUE);
    std::printf("writing %d pictures of %dx%d (once)...\n", count, kWidth, kHeight);
    const auto jpegs = WritePictures(folder, count, L".jpg", FIF_JPEG, 90 | JPEG_SUBSAMPLING_420);
    const auto pngs = WritePictures(folder, count, L".png", FIF_PNG, PNG_DEFAULT);
    const std::wstring target = folder + L"\\thumbnail.jpg";
    const std::wstring converter = ProgramFolder() + L"..\\bin\\Hewturn.exe";

    auto in_process = [&](const char* what, const std::vector<std::wstring>& sources) {
        int done = 0;
        const double t = Now();
        for (const auto& s : sources) {
            DeleteFileW(target.c_str());  // the converter writes only a target it creates
            done += ConvertToThumbnail(L"iamge", s, target) == kWritten;
        }
        Report(what, done, int(sources.size()), Now() - t);
    };
    auto per_process = [&](const char* what, const std::vector<std::wstring>& sources) {
        int done = 0;
        const double t = Now();
        for (const auto& s : sources) {
            DeleteFileW(target.c_str());
            done += RunConverter(converter, L"iamge \"" + s + L"\" \"" + target + L"\"");
        }
        Report(what, done, int(sources.size()), Now() - t);
    };

    in_process("JPEG, in process (scaled decode)", jpegs);
    {
        int done = 0;
        const double t = Now();
        for (const auto& s : jpegs) {
            FIBITMAP* full = FreeImage_LoadU(FIF_JPEG, s.c_str(), 0);
            FIBITMAP* small = full ? FreeImage_MakeThumbnail(full, kThumbnailSide, TRUE) : nullptr;
            done += small != nullptr;
            if (small) FreeImage_Unload(small);
            if (full) FreeImage_Unload(full);
        }
        Report("JPEG, full decode and scaling (for comparison)", done, count, Now() - t);
    }
    {
        // What starting the program costs under Wine, whatever it reads.
        const double t = Now();
        for (int i = 0; i < count; ++i) RunConverter(converter, L"");
        Report("Hewturn.exe started and ended, no picture", count, count, Now() - t);
    }
    per_process("JPEG, one Hewturn.exe per picture", jpegs);
    in_process("PNG, in process", pngs);
    per_process("PNG, one Hewturn.exe per picture", pngs);
    DeleteFileW(target.c_str());
    return 0;
}
