#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "ntfs/ntfs_deep_finder.h"
#include "ntfs/ntfs_record.h"
#include "support/test_paths.h"

namespace {

std::vector<uint8_t> image(const std::string& name)
{
    std::ifstream in(fixture_dir() + "/ntfs/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct find {
    uint64_t start;
    uint32_t cluster_size;
    uint64_t mft_lcn;
    bool operator==(const find&) const = default;
};

void PrintTo(const find& f, std::ostream* os) { *os << "{" << f.start << ", " << f.cluster_size << ", " << f.mft_lcn << "}"; }

// Feeds the bytes as the deep pass does, buffer by buffer, and collects every
// find (resetting the finder after each, as the pipeline does).
std::vector<find> feed(const std::vector<uint8_t>& bytes, size_t buffer_size, uint64_t first_sector = 0)
{
    partion_record record;
    record.first_sector = first_sector;
    record.sector_size = 512;
    ntfs_deep_finder finder(record);
    std::vector<find> finds;
    for (size_t at = 0; at < bytes.size(); at += buffer_size) {
        uint32_t n = uint32_t(std::min(buffer_size, bytes.size() - at));
        if (find_mft_records(&finder, bytes.data() + at, n) == 1) {
            finds.push_back({finder.start(), finder.cluster_size(), finder.mft_lcn()});
            finder.reset_find();
        }
    }
    return finds;
}

uint64_t mft_offset(const std::vector<uint8_t>& volume)
{
    uint64_t lcn;
    memcpy(&lcn, &volume[0x30], 8);
    return lcn * (uint64_t(volume[11] | volume[12] << 8) * volume[13]);
}

}  // namespace

TEST(NtfsDeepFinder, FindsVolumesWhateverTheBufferSplit)
{
    auto a = image("a.img");
    ASSERT_FALSE(a.empty());
    // Record 0 of a.img lies at 16384: a 1536-byte split cuts it in two.
    for (size_t split : {size_t(512), size_t(1536), size_t(4) << 20})
        EXPECT_EQ(feed(a, split), (std::vector<find>{{0, 4096, 4}})) << split;

    EXPECT_EQ(feed(image("f.img"), 4 << 20), (std::vector<find>{{0, 512, 32}}));
    // The scanned range starts at sector 8: the find is a device offset.
    EXPECT_EQ(feed(a, 1536, 8), (std::vector<find>{{4096, 4096, 4}}));

    // A volume behind zeros, whose boot sector was lost too.
    std::vector<uint8_t> behind(3 << 20);
    behind.insert(behind.end(), a.begin(), a.end());
    memset(&behind[3 << 20], 0, 512);
    EXPECT_EQ(feed(behind, 4 << 20), (std::vector<find>{{3 << 20, 4096, 4}}));

    // A disk whose partition at sector 2048 holds a.img.
    EXPECT_EQ(feed(image("p.img"), 4 << 20), (std::vector<find>{{1 << 20, 4096, 4}}));
}

TEST(NtfsDeepFinder, MirrorOfAVolumeIsNoSecondVolume)
{
    // With 64 KiB clusters $MFTMirr holds a whole cluster of records, enough
    // to pass the confirmation; it must not count as another file system.
    auto r = image("r.img");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(feed(r, 4 << 20), (std::vector<find>{{0, 65536, 2}}));
}

TEST(NtfsDeepFinder, ConfirmationAndRejectedCandidates)
{
    auto a = image("a.img");
    uint64_t mft = mft_offset(a);
    auto with_records = [&](size_t records) {
        std::vector<uint8_t> bytes(16384);   // record 0 where LCN 4 puts it
        bytes.insert(bytes.end(), a.begin() + mft, a.begin() + mft + 1024 * (records + 1));
        bytes.resize(bytes.size() + 4096);
        return bytes;
    };
    EXPECT_TRUE(feed(with_records(3), 512).empty()) << "record 0 and three more are not enough";
    EXPECT_EQ(feed(with_records(4), 512).size(), 1u);

    // Record 0 with an allocated size that gives no power-of-two cluster.
    auto odd = with_records(8);
    std::vector<uint8_t> record(odd.begin() + 16384, odd.begin() + 16384 + 1024);
    ASSERT_EQ(apply_fixup(record.data(), record.size()), 0);
    ntfs_tree_node* node = parse_mft_record(record.data(), record.size());
    ASSERT_TRUE(node);
    uint64_t allocated = node->file_name.allocated_size;
    free_ntfs_node(node);
    // Patch the allocated size where it lies in the unprotected buffer.
    for (size_t at = 16384; at + 8 <= 16384 + 500; ++at) {
        uint64_t v;
        memcpy(&v, &odd[at], 8);
        if (v == allocated) {
            uint64_t bad = allocated + 4096 * 3 / 2;
            memcpy(&odd[at], &bad, 8);
        }
    }
    EXPECT_TRUE(feed(odd, 512).empty());

    // A candidate that is not $MFT's record leaves the finder waiting.
    std::vector<uint8_t> later(14336);
    later.insert(later.end(), a.begin() + mft + 1024, a.begin() + mft + 3072);
    later.insert(later.end(), a.begin() + mft, a.begin() + mft + 6 * 1024);
    EXPECT_EQ(feed(later, 512).size(), 1u);
}

TEST(NtfsDeepFinder, RunMapContiguity)
{
    struct extent {
        uint64_t start_vcn;
        std::vector<ntfs_run> runs;
    };
    struct map_case {
        std::vector<extent> extents;
        bool contiguous;
    } cases[] = {
        {{}, true},
        {{{0, {{10, 4}, {20, 2}}}, {6, {{40, 1}}}}, true},
        {{{0, {{10, 4}}}, {5, {{40, 1}}}}, false},
        {{{3, {{10, 4}}}}, false},
    };
    for (const map_case& c : cases) {
        ntfs_run_map map;
        for (const extent& e : c.extents)
            ASSERT_TRUE(map.add(e.start_vcn, e.runs));
        EXPECT_EQ(is_run_map_contiguous(map), c.contiguous) << c.extents.size() << " extents";
    }
}
