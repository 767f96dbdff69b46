// exFAT entry sets, checksums and whole-volume scans of images written by
// exfat_writer.py over mkfs.exfat, checked against the manifest and TSK's fls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../fat/image_helper.h"
#include "found/scan_state.h"
#include "fat/exfat_dir.h"
#include "fat/fat_records.h"
#include "fat/fat_scan.h"
#include "support/test_paths.h"

namespace {

// A File + Stream + Name set for `name`, checksummed, optionally deleted.
std::vector<uint8_t> entry_set(const std::wstring& name, uint64_t length, uint32_t first, bool deleted = false,
                               uint8_t flags = 3)
{
    // One Name entry holds 15 UTF-16 units, so the count rounds up: twenty units give (20 + 14) /
    // 15 = 2.
    const uint32_t parts = uint32_t((name.size() + 14) / 15);
    // Entries are 32 bytes each: the File entry, the Stream entry at byte 32, then the Name
    // entries from byte 64, all zero-filled first.
    std::vector<uint8_t> s((2 + parts) * 32, 0);
    s[0] = 0x85;
    // The File entry's secondary count covers the Stream entry and every Name entry.
    s[1] = uint8_t(1 + parts);
    s[4] = 0x20;
    s[32] = 0xC0;
    // Stream flags default to 3; the "chained" case below passes 1.
    s[33] = flags;
    s[35] = uint8_t(name.size());
    // The same length goes into both stream length fields, at set offsets 40 and 56, with the
    // first cluster at 52.
    memcpy(&s[40], &length, 8);
    memcpy(&s[52], &first, 4);
    memcpy(&s[56], &length, 8);
    for (uint32_t p = 0; p < parts; ++p) {
        s[64 + 32 * p] = 0xC1;
        // The last Name entry may hold fewer than 15 units, and its remaining slots stay zero.
        for (uint32_t i = 0; i < 15 && p * 15 + i < name.size(); ++i) {
            uint16_t u = uint16_t(name[p * 15 + i]);
            memcpy(&s[64 + 32 * p + 2 + 2 * i], &u, 2);
        }
    }
    // The checksum is taken while bytes 2 and 3 are still zero and the type codes are the live
    // ones.
    uint16_t sum = exfat_set_checksum(s.data(), uint32_t(s.size()));
    memcpy(&s[2], &sum, 2);
    // Clearing the top bit of each entry's type marks the set deleted only after the checksum is
    // stored, so a deleted set keeps the live set's checksum.
    if (deleted)
        for (size_t i = 0; i < s.size(); i += 32)
            s[i] &= 0x7F;
    return s;
}

exfat_node_list parse(const std::vector<uint8_t>& bytes)
{
    exfat_node_list nodes;
    parse_exfat_entry_sets(bytes.data(), uint32_t(bytes.size()), &nodes);
    return nodes;
}

std::vector<found_file_record> g_found;
// Keeps a copy of each reported record; the priority argument is not checked here.
void collect(found_file_record* r, int) { g_found.push_back(*r); }

}  // namespace

TEST(ExfatEntries, ParserAndChecksum)
{
    const std::wstring twenty = L"abcdefghijklmnopqrst";
    auto set = entry_set(twenty, 5000, 40);
    auto nodes = parse(set);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->name, twenty);             // 15 + 5 units over two name entries
    EXPECT_EQ(nodes[0]->first_cluster, 40u);
    EXPECT_EQ(nodes[0]->valid_length, 5000u);
    EXPECT_EQ(nodes[0]->use_fat_chain, 0);
    EXPECT_TRUE(check_exfat_entry_set(set.data(), uint32_t(set.size())));

    // A File entry without its stream keeps cluster 2 and length 0.
    std::vector<uint8_t> lone(set.begin(), set.begin() + 32);
    nodes = parse(lone);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->first_cluster, 2u);
    EXPECT_EQ(nodes[0]->valid_length, 0u);

    // A name entry past the announced secondaries is ignored; control
    // characters and separators in names are replaced.
    auto extra = entry_set(L"a/b\x01.txt", 10, 5);
    auto stray = entry_set(L"zzz", 10, 6);
    // Bytes 64 to 95 of the other set are its Name entry, appended where no secondary was
    // announced.
    extra.insert(extra.end(), stray.begin() + 64, stray.begin() + 96);
    nodes = parse(extra);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->name, L"a_b_.txt");

    struct Case { std::vector<uint8_t> bytes; bool ok; const char* what; } cases[] = {
        {entry_set(L"gone.jpg", 100, 9, true), true, "deleted set checks like the live one"},
        {entry_set(L"empty.txt", 0, 0), false, "DataLength 0"},
        {std::vector<uint8_t>(set.begin(), set.begin() + 64), false, "cut after the stream"},
        {entry_set(L"x.txt", 100, 9, false, 1), true, "chained"},
    };
    // Set after construction, so the cut set claims exactly the two entries it holds.
    cases[2].bytes[1] = 1;   // SecondaryCount 1
    for (const auto& c : cases)
        EXPECT_EQ(check_exfat_entry_set(c.bytes.data(), uint32_t(c.bytes.size())), c.ok) << c.what;
    auto bad = entry_set(L"gone.jpg", 100, 9, true);
    // Byte 70 lies in the Name entry at 64 + 2 + 2 × 2, the low byte of the third unit, so the
    // stored checksum no longer matches.
    bad[70] ^= 1;
    EXPECT_FALSE(check_exfat_entry_set(bad.data(), uint32_t(bad.size())));
}

TEST(ExfatEntries, AllocationRangesStayInsideTheBitmap)
{
    exfat_allocation a;
    a.bits = {0x05, 0x80};   // clusters 2, 4 and 17
    // A range counts as taken when any cluster in it is set: {3,1} is free but {3,2} reaches 4,
    // and {5,12} ends at 16 while {5,13} reaches 17. Starts of 0 and 1 are refused, and a count
    // running past the bitmap still finds 17.
    struct Case { uint32_t first; uint64_t count; bool want; } cases[] = {
        {2, 1, true}, {3, 1, false}, {3, 2, true}, {5, 12, false}, {5, 13, true}, {18, 100, false},
        {0, 10, false}, {1, 10, false}, {0xFFFFFFFF, ~0ull, false}, {5, ~0ull, true},
    };
    cluster_range_memo shared;   // asked everything in turn: the answers stay those of a fresh one
    for (const auto& c : cases) {
        cluster_range_memo fresh;
        EXPECT_EQ(a.range_allocated(c.first, c.count, &fresh), c.want) << c.first << "+" << c.count;
        EXPECT_EQ(a.range_allocated(c.first, c.count, &shared), c.want) << c.first << "+" << c.count;
    }
    cluster_range_memo memo;
    EXPECT_FALSE(exfat_allocation{}.range_allocated(2, 100, &memo)) << "no bitmap read: nothing is known taken";
}

TEST(ExfatEntries, RecordBuilder)
{
    exfat_node n;
    n.first_cluster = 100;
    n.valid_length = 10000;
    n.name = L"a.bin";
    const uint32_t stamp = (0x5264u << 16) | 0x28C4u;   // 2021-03-04 05:06:08
    memcpy(n.entry + 12, &stamp, 4);
    n.entry[21] = 150;
    found_file_record r;
    build_exfat_found_record(&n, &r, 1 << 20, 4096, L"D:\\", false);
    ASSERT_EQ(r.extents.size(), 1u);
    // With no runs the one extent starts at the given cluster, counting clusters from 2: 1 MiB +
    // (100 − 2) × 4096 = 1,449,984. It spans the valid length.
    EXPECT_EQ(r.extents[0].offset, (1u << 20) + 98u * 4096);
    EXPECT_EQ(r.extents[0].length, 10000u);
    EXPECT_EQ(r.time, 0x01D710B416006000ull + 999 * 10000);   // 1.5 s becomes 999 ms
    EXPECT_EQ(r.state, uint32_t(EXFAT_LIVE));
    // Year 41, month 2, day 30: a date that does not exist gives time 0.
    const uint32_t feb30 = (((41u << 9) | (2u << 5) | 30u) << 16) | 0x28C4u;
    memcpy(n.entry + 12, &feb30, 4);
    build_exfat_found_record(&n, &r, 1 << 20, 4096, L"D:\\", false);
    EXPECT_EQ(r.time, 0u);
    // No cluster (0 or 1) and no runs: no extent, so nothing is listed as bytes.
    for (uint32_t cluster : {0u, 1u}) {
        n.first_cluster = cluster;
        build_exfat_found_record(&n, &r, 1 << 20, 4096, L"D:\\", false);
        EXPECT_TRUE(r.extents.empty()) << cluster;
    }
}

TEST(ExfatScan, ImagesMatchManifestAndFls)
{
    // The manifest is shared, so the whole-disk image and the partition image must list the same
    // files.
    const char* images[] = {"exfat.img", "exfat-part.img"};
    for (const char* image : images) {
        SCOPED_TRACE(image);
        test_image img(fixture_path(std::string("exfat/") + image));
        ASSERT_TRUE(img.ok());
        g_found.clear();
        // Globals are reset before each pass: the scan is handed a share of 30 and must add
        // exactly that to the progress.
        g_scan_flags = 0;
        g_scan_progress = 0;
        ASSERT_EQ(scan_exfat_partion(&img.record(), img.boot().data(), collect, 30, img.handle()), 0);
        EXPECT_EQ(g_scan_progress.load(), 30u);
        for (const auto& m : read_manifest(fixture_dir() + "/exfat/exfat.txt")) {
            // An empty manifest folder means the volume root.
            const std::wstring path = m.folder.empty() ? L"D:\\" : L"D:\\" + m.folder + L"\\";
            const found_file_record* r = find_record(g_found, path, m.name);
            ASSERT_NE(r, nullptr) << testing::PrintToString(path + m.name);
            EXPECT_EQ(r->state, m.state) << testing::PrintToString(m.name);
            EXPECT_EQ(r->size, m.size) << testing::PrintToString(m.name);
            EXPECT_EQ(r->partition_index, 7u);
            // Anything under a folder whose name starts with 回收站, and that folder itself, must be
            // flagged as in the recycle bin.
            EXPECT_EQ(r->in_recycle_bin, m.folder.rfind(L"回收站", 0) == 0 || m.name == L"回收站");
            if (!m.content.empty())
                EXPECT_EQ(img.read_extents(*r), read_file_bytes(fixture_dir() + "/exfat/src/" + m.content))
                    << testing::PrintToString(m.name);
        }
        const found_file_record* frag = find_record(g_found, L"D:\\", L"frag.bin");
        ASSERT_NE(frag, nullptr);
        // frag.bin must come back as two extents.
        EXPECT_EQ(frag->extents.size(), 2u);
        for (const auto& r : g_found)
            EXPECT_EQ(r.name.rfind(L"$I", 0), std::wstring::npos) << "index files are dropped";
        for (const wchar_t* cut : {L"spill00.txt", L"spill41.txt", L"spill42.txt"})
            EXPECT_EQ(find_record(g_found, L"D:\\Spill\\", cut), nullptr) << "taken by a live folder or cut in two";
        // Only exfat.img has a TSK listing to compare with.
        if (std::string(image) == "exfat.img")
            check_against_fls(fixture_dir() + "/exfat/exfat.fls", g_found, false);
    }
}

// A loop recorder's volume (see make_exfat_images.sh): deleted sets whose
// clusters the bitmap gives to a live file are not listed under their old
// names, whatever their FAT chain says; the others keep their own bytes.
TEST(ExfatScan, ClustersTakenByLiveFilesGetNoOldName)
{
    test_image img(fixture_path("exfat/reuse.img"));
    ASSERT_TRUE(img.ok());
    g_found.clear();
    g_scan_flags = 0;
    g_scan_progress = 0;
    ASSERT_EQ(scan_exfat_partion(&img.record(), img.boot().data(), collect, 30, img.handle()), 0);
    // REC1 and REC3 are the names that must not be listed under DCIM. Each triple gives a folder,
    // a name and the source file its bytes are compared with.
    check_listed(img, g_found, L"D:\\DCIM\\", {L"REC1.BIN", L"REC3.BIN"},
                 {{L"D:\\DCIM\\", L"REC2.BIN", "rec2.bin"}, {L"D:\\DCIM\\", L"REC5.BIN", "rec5.bin"},
                  {L"D:\\DCIM\\", L"REC0.BIN", "rec0.bin"}, {L"D:\\DCIM\\", L"REC4.BIN", "rec4.bin"},
                  {L"D:\\NEW\\", L"NEWA.BIN", "newa.bin"}, {L"D:\\NEW\\", L"NEWB.BIN", "newb.bin"}},
                 fixture_dir() + "/exfat/src/");
}
