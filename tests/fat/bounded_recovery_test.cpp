// Damaged FAT12 cards scanned and recovered through the engine's exports: no
// recovery may write more than the card holds or bytes of the next partition.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/delver.h"
#include "api/fault_io.h"
#include "volume/partion_records.h"
#include "support/test_paths.h"

namespace {

constexpr uint64_t CARD_BYTES = 4ull << 20;

std::vector<scan_file_info> g_reports;
void collect(scan_file_info* info) { g_reports.push_back(*info); }

bool holds_next_partition_bytes(const std::vector<uint8_t>& bytes)
{
    static const std::string marker = "NEXTPART";
    return std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) != bytes.end();
}

std::vector<scan_file_info> scan_card(const std::string& image, uint64_t bytes = CARD_BYTES)
{
    set_partion_records({image_record(fixture_path("fat/" + image), 2048, bytes / 512, L"E:")});
    g_reports.clear();
    EXPECT_EQ(start_scan_partion(0, collect), 0);
    EXPECT_EQ(wait_scan_final(60000), 100u);
    return g_reports;
}

std::vector<uint8_t> recover(const scan_file_info& file, const std::wstring& target)
{
    EXPECT_EQ(start_recover_file(file.id, target.c_str()), 0);
    EXPECT_EQ(wait_recover_final(60000), 100u);
    return read_file(target);
}

}  // namespace

TEST(BoundedRecovery, DeletedEntryWithSizeFFFFFFFF)
{
    const auto reports = scan_card("fat12-hugesize-disk.img");
    const scan_file_info* gone = nullptr;
    for (const auto& r : reports)
        if (std::wstring(r.name) == L"$ONE.JPG")
            gone = &r;
    ASSERT_NE(gone, nullptr);
    ASSERT_LE(gone->size, CARD_BYTES);
    const std::vector<uint8_t> bytes = recover(*gone, scratch_dir("bounded_hugesize") + L"\\gone.jpg");
    EXPECT_EQ(bytes.size(), gone->size);
    EXPECT_FALSE(holds_next_partition_bytes(bytes));
    // The file's own bytes come first: what the card holds from its start to the card's end.
    const std::vector<uint8_t> filler = read_file(fixture_path("fat/src/filler.bin"));
    ASSERT_GE(bytes.size(), filler.size());
    EXPECT_TRUE(std::equal(filler.begin(), filler.end(), bytes.begin()));
}

TEST(BoundedRecovery, RootEntryCountGrownIntoFileData)
{
    const auto reports = scan_card("fat12-rootcount-disk.img");
    std::vector<const scan_file_info*> files;
    for (const auto& r : reports) {
        if (r.folder)
            continue;
        EXPECT_LE(r.size, CARD_BYTES) << testing::PrintToString(std::wstring(r.name));
        files.push_back(&r);
    }
    ASSERT_TRUE(std::all_of(files.begin(), files.end(), [](auto* f) { return f->size <= CARD_BYTES; }));
    // The largest finds are the ones that would run off the card.
    std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->size > b->size; });
    const std::wstring dir = scratch_dir("bounded_rootcount");
    for (size_t i = 0; i < files.size() && i < 4; ++i) {
        const std::vector<uint8_t> bytes = recover(*files[i], dir + L"\\garbage" + std::to_wstring(i) + L".bin");
        EXPECT_EQ(bytes.size(), files[i]->size);
        EXPECT_FALSE(holds_next_partition_bytes(bytes)) << i;
    }
}

// A live entry whose cluster field was cleared has no bytes on the card: it is
// not listed at its old size (to be recovered as that many zeros), and the
// files and folder beside it are listed as before.
TEST(BoundedRecovery, LiveEntryWithoutACluster)
{
    const auto reports = scan_card("fat12-nocluster-disk.img");
    bool dcim = false, photo = false;
    for (const auto& r : reports) {
        const std::wstring name = r.name;
        EXPECT_FALSE(name == L"KEEP.BIN" && r.size != 0) << r.size;
        dcim = dcim || (name == L"DCIM" && r.folder);
        photo = photo || (name == L"PHOTO.JPG" && r.size == 5000);
    }
    EXPECT_TRUE(dcim);
    EXPECT_TRUE(photo);
}

// A deleted FAT12/16 entry whose cluster field reads 0 names no data cluster
// (there is no high word to restore): it is not listed to be recovered from
// the sectors before the data area, as a live one is not. A FAT32 entry
// keeps its place, whose high word relocation may restore.
TEST(BoundedRecovery, DeletedEntryWithoutACluster)
{
    const struct {
        const char* image;
        uint64_t bytes;
        bool listed;
    } cases[] = {{"fat12-zero-part.img", 2ull << 20, false},
                 {"fat16-zero-part.img", 16ull << 20, false},
                 {"fat32-zero-part.img", 40ull << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        bool gone = false, small = false;
        for (const auto& r : scan_card(c.image, c.bytes)) {
            const std::wstring name = r.name;
            gone = gone || (name == L"$LD.LOG" && r.size != 0);
            small = small || (name == L"SMALL.TXT" && r.size == 300);
        }
        EXPECT_EQ(gone, c.listed);
        EXPECT_TRUE(small);
    }
}
