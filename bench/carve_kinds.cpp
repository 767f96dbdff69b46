// carve_kinds IMAGE [--runs N] [--kind KIND]: the carving's cost per kind of planted file.
// IMAGE is made by bench/carving/plant_files.py, with IMAGE.manifest.json
// beside it. Each planted file is fed, sector by sector as the deep pass
// feeds the carving, from its first sector up to the next planted file
// (its own sectors and the noise after them, which a decoder that waits for
// an end marker goes on into), with a fresh carving context at the file's
// offset. The noise between the files, fed alone, gives the cost of a sector
// that no decoder follows; what a kind costs above that is its decoders'
// walk. Printed per kind: the files' sectors, the time above the noise per
// sector and per MiB of the files' own bytes, and that time per sector of the
// whole image, the share of the carving's cost that planted files add.
// Then (without --kind, or with --kind whole) the whole image in order through
// one context, as the deep pass feeds it on one thread, and as its in-order
// offer does once the survey has found each chunk's file start and end
// markers (found here untimed, a buffer of 4 MiB at a time).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "carving/file_type_parse.h"

namespace {

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct planted {
    uint64_t offset = 0, size = 0;
    std::string kind;
};

// The manifest is a flat list of objects; only three fields are read.
std::vector<planted> read_manifest(const char* path)
{
    std::vector<planted> files;
    FILE* f = fopen(path, "rb");
    if (!f) return files;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    auto number_after = [&](size_t from, const char* key, size_t limit) -> uint64_t {
        size_t at = text.find(key, from);
        if (at == std::string::npos || at > limit) return 0;
        return strtoull(text.c_str() + at + strlen(key), nullptr, 10);
    };
    for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
        size_t end = text.find('}', at);
        if (end == std::string::npos) break;
        planted p;
        p.offset = number_after(at, "\"offset\": ", end);
        p.size = number_after(at, "\"size\": ", end);
        size_t kind = text.find("\"kind\": \"", at);
        if (kind != std::string::npos && kind < end) {
            kind += 9;
            p.kind = text.substr(kind, text.find('"', kind) - kind);
        }
        files.push_back(p);
    }
    std::sort(files.begin(), files.end(), [](const planted& a, const planted& b) { return a.offset < b.offset; });
    return files;
}

bool read_at(FILE* image, uint64_t offset, uint64_t length, std::vector<uint8_t>* out)
{
    out->resize(length);
    if (_fseeki64(image, static_cast<int64_t>(offset), SEEK_SET) != 0) return false;
    return fread(out->data(), 1, length, image) == length;
}

size_t carved = 0;
void count_carved(carve_result*, std::wstring*) { ++carved; }

struct region {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// Seconds to feed every region through its own context.
double feed_regions(const std::vector<region>& regions, bool one_context)
{
    file_type_parse_context shared;
    shared.callback = count_carved;
    auto start = clock_type::now();
    for (const region& r : regions) {
        file_type_parse_context own;
        own.callback = count_carved;
        file_type_parse_context& context = one_context ? shared : own;
        if (!one_context) context.position = r.offset;
        for (size_t at = 0; at + 512 <= r.bytes.size(); at += 512)
            file_type_parse(&context, r.bytes.data() + at, 512);
        if (!one_context) clear_file_type_parse_decoders(&context);
    }
    clear_file_type_parse_decoders(&shared);
    return seconds_since(start);
}

// The pass's offer: what each chunk holds (file start, awaited end markers)
// is found first for a whole buffer, untimed (the survey threads do it), and
// the chunks are then fed with it in order.
double feed_surveyed(const std::vector<region>& regions)
{
    file_type_parse_context context;
    context.callback = count_carved;
    std::vector<chunk_facts> facts;
    double seconds = 0;
    for (const region& r : regions) {
        const size_t chunks = r.bytes.size() / 512;
        facts.resize(chunks);
        const uint8_t awaited = awaited_markers(&context);
        for (size_t i = 0; i < chunks; ++i) find_chunk_facts(r.bytes.data() + i * 512, 512, awaited, &facts[i]);
        auto start = clock_type::now();
        for (size_t i = 0; i < chunks; ++i) file_type_parse(&context, r.bytes.data() + i * 512, 512, &facts[i]);
        seconds += seconds_since(start);
    }
    clear_file_type_parse_decoders(&context);
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: carve_kinds IMAGE [--runs N] [--kind KIND]\n");
        return 2;
    }
    int runs = 3;
    std::string only_kind;
    for (int i = 2; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--runs") == 0) runs = atoi(argv[i + 1]);
        if (strcmp(argv[i], "--kind") == 0) only_kind = argv[i + 1];
    }
    const std::string image_path = argv[1];
    std::vector<planted> files = read_manifest((image_path + ".manifest.json").c_str());
    FILE* image = fopen(image_path.c_str(), "rb");
    if (!image || files.empty()) {
        fprintf(stderr, "cannot read %s or its manifest\n", image_path.c_str());
        return 1;
    }
    _fseeki64(image, 0, SEEK_END);
    const uint64_t image_size = static_cast<uint64_t>(_ftelli64(image));
    const double image_sectors = static_cast<double>(image_size / 512);

    std::map<std::string, std::vector<region>> by_kind;
    std::map<std::string, uint64_t> file_bytes;
    std::vector<region> noise;
    uint64_t noise_from = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const uint64_t from = files[i].offset;
        const uint64_t to = i + 1 < files.size() ? files[i + 1].offset : image_size;
        region r{from, {}};
        if (!read_at(image, from, to - from, &r.bytes)) return 1;
        by_kind[files[i].kind].push_back(std::move(r));
        file_bytes[files[i].kind] += files[i].size;
        // The noise ahead of this file, past the end of the one before.
        const uint64_t noise_to = from;
        if (noise_to > noise_from) {
            region n{noise_from, {}};
            if (!read_at(image, noise_from, noise_to - noise_from, &n.bytes)) return 1;
            noise.push_back(std::move(n));
        }
        noise_from = (from + files[i].size + 511) / 512 * 512 + 512;   // past the slack and one sector
    }
    fclose(image);

    uint64_t noise_bytes = 0;
    for (const region& n : noise) noise_bytes += n.bytes.size();
    double noise_best = 1e300;
    for (int r = 0; r < runs; ++r) noise_best = std::min(noise_best, feed_regions(noise, true));
    const double noise_ns = noise_best * 1e9 / (static_cast<double>(noise_bytes) / 512);
    printf("noise between the files: %.1f MiB, %.1f ns per sector (best of %d)\n",
           static_cast<double>(noise_bytes) / 1048576.0, noise_ns, runs);
    printf("%-6s %6s %9s %9s %12s %12s %14s\n", "kind", "files", "MiB", "sectors", "ns/sector", "ns above",
           "ns above per");
    printf("%-6s %6s %9s %9s %12s %12s %14s\n", "", "", "(files)", "fed", "fed", "per KiB file",
           "image sector");
    double total_above = 0;
    carved = 0;
    for (const auto& [kind, regions] : by_kind) {
        if (!only_kind.empty() && kind != only_kind) continue;
        uint64_t fed = 0;
        for (const region& r : regions) fed += r.bytes.size() / 512;
        double best = 1e300;
        for (int r = 0; r < runs; ++r) best = std::min(best, feed_regions(regions, false));
        const double above = best - noise_ns * 1e-9 * static_cast<double>(fed);
        total_above += above;
        printf("%-6s %6zu %9.1f %9llu %12.1f %12.1f %14.2f\n", kind.c_str(), regions.size(),
               static_cast<double>(file_bytes[kind]) / 1048576.0, static_cast<unsigned long long>(fed),
               best * 1e9 / static_cast<double>(fed),
               above * 1e9 / (static_cast<double>(file_bytes[kind]) / 1024.0), above * 1e9 / image_sectors);
    }
    printf("all kinds above the noise: %.1f ms, %.1f ns per image sector (%zu carves per run)\n", total_above * 1e3,
           total_above * 1e9 / image_sectors, carved / static_cast<size_t>(runs));

    // The whole image in order through one context, as the deep pass feeds it.
    if (only_kind.empty() || only_kind == "whole") {
        std::vector<region> whole;
        image = fopen(image_path.c_str(), "rb");
        for (uint64_t at = 0; image && at < image_size; at += 4u << 20) {
            region r{at, {}};
            if (!read_at(image, at, std::min<uint64_t>(4u << 20, image_size - at), &r.bytes)) return 1;
            whole.push_back(std::move(r));
        }
        if (image) fclose(image);
        double best = 1e300;
        for (int r = 0; r < runs; ++r) best = std::min(best, feed_regions(whole, true));
        printf("whole image in order: %.1f ns per sector, %.1f above the noise between the files\n",
               best * 1e9 / image_sectors, best * 1e9 / image_sectors - noise_ns);
        best = 1e300;
        for (int r = 0; r < runs; ++r) best = std::min(best, feed_surveyed(whole));
        double noise_surveyed = 1e300;
        for (int r = 0; r < runs; ++r) noise_surveyed = std::min(noise_surveyed, feed_surveyed(noise));
        printf("whole image in order, surveyed first (the offer of the pass): %.1f ns per sector "
               "(the noise between the files alone: %.1f)\n",
               best * 1e9 / image_sectors, noise_surveyed * 1e9 / (static_cast<double>(noise_bytes) / 512));
    }
    return 0;
}
