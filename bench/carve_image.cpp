// carve_image IMAGE [OUTPUT_FOLDER]: runs the carving of a deep pass over a
// raw image in 512-byte sectors, prints one line per carved file
// ("start size extension name") and the carving speed measured inside the
// program, and with an output folder copies every carve out of the image as
// f<start sector><extension>, the way a recovery by id does.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "carving/file_type_parse.h"

namespace {
struct carve { carve_result result; std::wstring name; };
std::vector<carve> carves;

void on_carve(carve_result* result, std::wstring* name) { carves.push_back({*result, *name}); }

double seconds_since(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Copies [start, start + size) of the image, cut at the image's end.
bool copy_out(FILE* image, uint64_t image_size, const carve& c, const std::wstring& folder)
{
    const uint64_t end = c.result.start + std::min(c.result.size, image_size - c.result.start);
    const std::wstring path = folder + L"\\f" + std::to_wstring(c.result.start / 512) + c.result.extension;
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return false;
    std::vector<uint8_t> buffer(1 << 20);
    _fseeki64(image, static_cast<int64_t>(c.result.start), SEEK_SET);
    for (uint64_t at = c.result.start; at < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at));
        if (fread(buffer.data(), 1, n, image) != n) break;
        fwrite(buffer.data(), 1, n, out);
        at += n;
    }
    fclose(out);
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: carve_image IMAGE [OUTPUT_FOLDER]\n");
        return 2;
    }
    FILE* image = fopen(argv[1], "rb");
    if (!image) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    constexpr uint32_t SECTOR = 512;
    std::vector<uint8_t> block(8 << 20);
    file_type_parse_context context;
    context.callback = on_carve;
    uint64_t image_size = 0;
    LARGE_INTEGER started;
    QueryPerformanceCounter(&started);
    size_t n;
    while ((n = fread(block.data(), 1, block.size(), image)) > 0) {
        const size_t whole = (n + SECTOR - 1) / SECTOR * SECTOR;
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(n), block.begin() + static_cast<std::ptrdiff_t>(whole), 0);
        for (size_t at = 0; at < whole; at += SECTOR) file_type_parse(&context, block.data() + at, SECTOR);
        image_size += n;
    }
    clear_file_type_parse_decoders(&context);
    const double elapsed = seconds_since(started);

    for (const auto& c : carves)
        wprintf(L"%llu %llu %ls %ls\n", static_cast<unsigned long long>(c.result.start),
                static_cast<unsigned long long>(c.result.size), c.result.extension.c_str(), c.name.c_str());
    if (argc > 2) {
        const std::string narrow = argv[2];
        const std::wstring folder(narrow.begin(), narrow.end());
        CreateDirectoryW(folder.c_str(), nullptr);
        for (const auto& c : carves)
            if (c.result.start < image_size) copy_out(image, image_size, c, folder);
    }
    fclose(image);
    fwprintf(stderr, L"carved %zu files from %llu bytes in %.3f s: %.1f MB/s\n", carves.size(),
             static_cast<unsigned long long>(image_size), elapsed, image_size / 1e6 / elapsed);
    return 0;
}
