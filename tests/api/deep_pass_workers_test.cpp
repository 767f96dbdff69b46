// The deep pass with its survey threads finds what the pass on the scan
// thread alone finds, in the same order: on the carving corpora and on the
// images of the FAT, exFAT and NTFS deep detectors.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <tuple>

#include "api/delver.h"
#include "api/fault_io.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"
#include "api/sector_survey.h"
#include "fat/fat_deep_scan.h"
#include "fat/exfat_dir.h"
#include "fat/fat_dir.h"
#include "carving/file_type_parse.h"
#include "ntfs/ntfs_deep_finder.h"
#include "support/test_paths.h"

namespace {

struct found {
    std::wstring name, path;
    uint32_t state, folder;
    uint64_t time, size;
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    bool operator==(const found& o) const
    {
        return std::tie(name, path, state, folder, time, size, extents) ==
               std::tie(o.name, o.path, o.state, o.folder, o.time, o.size, o.extents);
    }
};

void PrintTo(const found& f, std::ostream* os)
{
    *os << testing::PrintToString(f.name) << " " << f.size << " state " << f.state;
}

std::vector<found> g_found;
void collect(scan_file_info* info)
{
    found f{info->name, info->path, info->state, info->folder, info->time, info->size, {}};
    file_table_record record;
    if (found_file_table_get(info->id, &record) == 0)
        for (const auto& e : record.extents)
            f.extents.push_back({e.offset, e.length});
    g_found.push_back(f);
}

std::vector<found> scan_with(int workers, const std::wstring& image, uint64_t bytes)
{
    set_deep_pass_workers(workers);
    set_partion_records({image_record(image, 0, bytes / 512, L"D:")});
    g_found.clear();
    EXPECT_EQ(start_scan_partion(0, collect), 0);
    EXPECT_EQ(wait_scan_final(120000), 100u);
    set_deep_pass_workers(-1);
    return g_found;
}

uint64_t size_of(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Every carving corpus file at a sector start, each followed at once by
// data, then by a few sectors of noise.
std::wstring carving_corpus_image()
{
    std::vector<uint8_t> disk = noise(512, 1);
    uint32_t seed = 2;
    for (const char* folder : {"carving_a", "carving_b"}) {
        WIN32_FIND_DATAW entry;
        HANDLE h = FindFirstFileW((fixture_path(folder) + L"\\*").c_str(), &entry);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        std::vector<std::wstring> names;
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(entry.cFileName);
        } while (FindNextFileW(h, &entry));
        FindClose(h);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::vector<uint8_t> file = read_file(fixture_path(folder) + L"\\" + name);
            disk.insert(disk.end(), file.begin(), file.end());
            std::vector<uint8_t> tail = noise((512 - disk.size() % 512) % 512 + 512 * (seed % 3), seed);
            ++seed;
            disk.insert(disk.end(), tail.begin(), tail.end());
        }
    }
    return write_image("carving_corpus.img", disk);
}

// Names listed one a line (UTF-8) in a fixture file.
std::vector<std::wstring> names_in(const std::string& listing)
{
    std::vector<uint8_t> text = read_file(fixture_path(listing));
    std::vector<std::wstring> names;
    size_t begin = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n')
            continue;
        if (i > begin) {
            const int n = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text.data() + begin),
                                              int(i - begin), nullptr, 0);
            std::wstring name(size_t(n), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text.data() + begin), int(i - begin),
                                name.data(), n);
            names.push_back(name);
        }
        begin = i + 1;
    }
    return names;
}

TEST(DeepPassWorkers, ParallelPassFindsWhatTheScanThreadAloneFinds)
{
    struct image_case {
        std::wstring image;
        const char* names;   // listing of names the deep detectors must find, or none
    } cases[] = {
        {carving_corpus_image(), nullptr},
        {fixture_path("api_planted/planted.img"), nullptr},
        {fixture_path("reformat/fat32.img"), nullptr},
        {fixture_path("reformat/exfat.img"), nullptr},
        // entries across sector edges
        {fixture_path("straddle/fat32.img"), "straddle/fat32.txt"},
        {fixture_path("straddle/exfat.img"), "straddle/exfat.txt"},
        {fixture_path("ntfs/a.img"), nullptr},
        {fixture_path("ntfs/p.img"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.image));
        const uint64_t bytes = size_of(c.image) / 512 * 512;
        ASSERT_GT(bytes, 0u);
        const std::vector<found> alone = scan_with(0, c.image, bytes);
        EXPECT_GT(alone.size(), 2u);
        if (c.names) {
            const std::vector<std::wstring> names = names_in(c.names);
            ASSERT_GT(names.size(), 10u);
            for (const auto& name : names)
                EXPECT_TRUE(std::any_of(alone.begin(), alone.end(), [&](const found& f) { return f.name == name; }))
                    << testing::PrintToString(name);
        }
        // one thread beside the scan thread, three, and the default for this machine
        for (int workers : {1, 3, -1})
            EXPECT_EQ(scan_with(workers, c.image, bytes), alone) << "survey threads " << workers;
    }
}

// What the survey tells the FAT and exFAT detectors to skip is what their
// parse of the sector would take nothing from: FAT forgets the long-name
// parts it carries in and keeps its checksum; exFAT finds no set and leaves
// nothing to carry. Checked on every sector of a folder image, and on noise.
TEST(DeepPassWorkers, SectorsTheSurveySkipsHoldNothingForTheDetectors)
{
    std::vector<uint8_t> sectors = read_file(fixture_path("straddle/fat32.img"));
    sectors.resize(std::min<size_t>(sectors.size(), 8u << 20));
    const std::vector<uint8_t> more = noise(4u << 20, 7);
    sectors.insert(sectors.end(), more.begin(), more.end());
    partion_record record = image_record(L"Z:\\none.img", 0, 524288, L"D:");
    fat_deep_scan fat(&record, nullptr);
    exfat_deep_scan exfat(&record, nullptr);
    const uint32_t limit = 524288 + 3;
    uint32_t skipped = 0;
    for (size_t at = 0; at + 512 <= sectors.size(); at += 512) {
        const uint8_t* p = sectors.data() + at;
        if (!fat.may_hold_entries(p, 512)) {
            ++skipped;
            fat_node_list found;
            std::vector<std::wstring> pending = {L"carried in"};
            uint8_t checksum = 0x5A;
            try_parse_fdt(p, 512, &found, limit, 512, &pending, &checksum);
            EXPECT_TRUE(found.empty()) << "sector at " << at;
            EXPECT_TRUE(pending.empty()) << "sector at " << at;
            EXPECT_EQ(checksum, 0x5A) << "sector at " << at;
        }
        if (!exfat.may_hold_entries(p, 512)) {
            exfat_node_list found;
            EXPECT_EQ(find_exfat_entry_sets(p, 512, &found), 0u) << "sector at " << at;
            EXPECT_TRUE(found.empty()) << "sector at " << at;
        }
    }
    EXPECT_GT(skipped, 1000u);
}

std::vector<std::wstring> g_placed;
void collect_placed(found_file_record* record, int) { g_placed.push_back(record->name); }

// 4 MiB of zeros but for a long-name part ending sector 10 and, after an
// empty sector, a deleted short entry opening sector 12 whose checksum the
// part carries; its file was carved where the guessed layout puts it. The
// empty sector ends the long name, so the entry keeps its short one; the
// placement falls due after the last sector, inside a run of empty ones. A
// second entry beside it lands under the same layout, so that the run names
// both.
std::vector<std::wstring> place_across_empty_sector(bool surveyed, unsigned workers)
{
    std::vector<uint8_t> disk(4u << 20, 0);
    uint8_t* entry = disk.data() + 12 * 512;
    memcpy(entry, "\xE5HOTO   JPG", 11);
    entry[0x0B] = 0x20;
    const uint16_t date = ((2020 - 1980) << 9) | (1 << 5) | 1;
    for (int at : {0x10, 0x12, 0x18}) {
        entry[at] = uint8_t(date);
        entry[at + 1] = uint8_t(date >> 8);
    }
    entry[0x1A] = 100;                 // first cluster, high word lost
    entry[0x1C] = 0x88;                // 5000 bytes
    entry[0x1D] = 0x13;
    uint8_t* other = entry + 32;
    memcpy(other, entry, 32);
    memcpy(other, "\xE5THER   JPG", 11);
    other[0x1A] = 120;
    uint8_t* part = disk.data() + 10 * 512 + 480;
    part[0] = 0x41;
    const char* text = "Holiday";
    for (int i = 0; i < 7; ++i)
        part[1 + 2 * i] = uint8_t(text[i]);
    part[0x0B] = 0x0F;
    part[0x0D] = short_name_checksum(entry);

    partion_record record = image_record(L"Z:\\none.img", 0, 16384, L"D:");
    fat_deep_scan fat(&record, collect_placed);
    exfat_deep_scan exfat(&record, collect_placed);
    ntfs_deep_finder ntfs(record);
    file_type_parse_context carving;
    EXPECT_FALSE(fat.may_find_entries(disk.data() + 11 * 512, 512));
    clear_carved_file_starts();
    add_carved_file_start(L".jpg", (2048 + 100 - 2) * 512, 5000);
    add_carved_file_start(L".jpg", (2048 + 120 - 2) * 512, 5000);
    g_placed.clear();
    const deep_detectors d{&exfat, &fat, &carving, &ntfs, [](void*) {}, nullptr};
    const uint32_t count = uint32_t(disk.size() / 512);
    if (surveyed) {
        sector_survey survey(workers, fat, exfat);
        EXPECT_TRUE(survey.start(disk.data(), count, 512, 0));
        offer_surveyed(survey, d, disk.data(), count, 512);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            offer_sector(d, disk.data() + i * 512, 512, nullptr);
    }
    clear_carved_file_starts();
    return g_placed;
}

TEST(DeepPassWorkers, RunsOfEmptySectorsEndLongNamesAndMakeTheirPlacement)
{
    const std::vector<std::wstring> alone = place_across_empty_sector(false, 0);
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_EQ(alone[0].find(L"Holiday"), std::wstring::npos) << testing::PrintToString(alone[0]);
    EXPECT_EQ(place_across_empty_sector(true, 0), alone);
    EXPECT_EQ(place_across_empty_sector(true, 3), alone);
}

} // namespace
