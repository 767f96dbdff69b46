// The whole list of files the frame carves from the carving corpora, laid out
// on disk images in several ways, must stay as recorded in
// corpus_found.golden: changes to how decoders are scheduled, searched or
// limited may make carving cheaper, never make it find something else.
//
// The images are built from the corpus files in name order with seeded
// noise, so they depend only on the files' sizes and bytes. To record a new
// list after an intended change of what is carved, run the test with
// CARVING_GOLDEN_WRITE=1 and review the difference.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "carving/file_type_parse.h"
#include "decoder_harness.h"
#include "support/test_paths.h"

namespace {

std::vector<std::string> corpus_files()
{
    std::vector<std::string> names;
    for (const char* folder : {"carving_a", "carving_b"}) {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((fixture_path(folder) + L"\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) continue;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::string name;
            for (const wchar_t* c = found.cFileName; *c; ++c) name += static_cast<char>(*c);
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) continue;
            names.push_back(std::string(folder) + "/" + name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct layout {
    const char* name;
    bool noise_slack;     // the rest of a file's last sector is data, not zeros
    uint32_t min_gap, max_gap;  // noise sectors between files
};

// gaps: files in free space between unrelated sectors; tails: every file
// followed at once by data; packed: files back to back as a fresh volume holds them.
const layout LAYOUTS[] = {{"gaps", false, 1, 8}, {"tails", true, 0, 2}, {"packed", false, 0, 0}};

struct noise_source {
    uint32_t seed;
    uint8_t next()
    {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    }
    void append(std::vector<uint8_t>& disk, size_t n)
    {
        for (size_t i = 0; i < n; ++i) disk.push_back(next());
    }
};

std::vector<uint8_t> build_image(const layout& l, uint32_t sector, const std::vector<std::vector<uint8_t>>& files)
{
    noise_source noise{static_cast<uint32_t>(sector * 31 + l.min_gap * 7 + l.max_gap)};
    std::vector<uint8_t> disk;
    noise.append(disk, sector);
    for (const auto& file : files) {
        disk.insert(disk.end(), file.begin(), file.end());
        const size_t slack = (sector - disk.size() % sector) % sector;
        if (l.noise_slack) noise.append(disk, slack);
        else disk.resize(disk.size() + slack, 0);
        const uint32_t gap = l.min_gap + noise.next() % (l.max_gap - l.min_gap + 1);
        noise.append(disk, size_t{gap} * sector);
    }
    noise.append(disk, 4 * size_t{sector});
    return disk;
}

std::vector<std::pair<carve_result, std::wstring>> found;
void collect(carve_result* result, std::wstring* name) { found.push_back({*result, *name}); }

std::string printable(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        if (c > 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char code[12];
            snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            out += code;
        }
    }
    return out.empty() ? "-" : out;
}

std::string found_lists()
{
    std::vector<std::vector<uint8_t>> files;
    for (const auto& name : corpus_files()) files.push_back(read_fixture(name));
    std::ostringstream text;
    for (const layout& l : LAYOUTS) {
        for (uint32_t sector : {512u, 4096u}) {
            const std::vector<uint8_t> disk = build_image(l, sector, files);
            found.clear();
            file_type_parse_context context;
            context.callback = collect;
            for (size_t at = 0; at < disk.size(); at += sector) file_type_parse(&context, disk.data() + at, sector);
            clear_file_type_parse_decoders(&context);
            for (const auto& [result, name] : found)
                text << l.name << ' ' << sector << ' ' << result.start << ' ' << result.size << ' '
                     << printable(result.extension) << ' ' << printable(name) << '\n';
        }
    }
    return text.str();
}

std::string golden_path()
{
    const char* source = std::getenv("SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/carving_b/corpus_found.golden";
}

std::string read_text(const std::wstring& path)
{
    std::string text;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return text;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    fclose(f);
    return text;
}

void write_text(const std::wstring& path, const std::string& text)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

}  // namespace

TEST(CarvingCorpus, FoundListsStayAsRecorded)
{
    ASSERT_GE(corpus_files().size(), 100u) << "corpora missing";
    const std::string now = found_lists();
    const std::wstring golden = windows_path(golden_path());
    if (std::getenv("CARVING_GOLDEN_WRITE")) {
        write_text(golden, now);
        GTEST_SKIP() << "recorded " << golden_path();
    }
    const std::string recorded = read_text(golden);
    ASSERT_FALSE(recorded.empty()) << golden_path();
    if (now == recorded) return;
    const std::wstring scratch = scratch_dir("found_lists") + L"\\now.txt";
    write_text(scratch, now);
    std::istringstream a(recorded), b(now);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) break;
        if (!more_a || !more_b || la != lb) {
            ADD_FAILURE() << "line " << line << ": recorded \"" << (more_a ? la : "(end)") << "\", now \""
                          << (more_b ? lb : "(end)") << "\"; whole list in the test's scratch folder";
            break;
        }
    }
}
