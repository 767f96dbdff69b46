// Compound files with damaged headers and property sets, made by patching a
// corpus file.
#include <gtest/gtest.h>

#include <algorithm>

#include "decoder_harness.h"

namespace {
void put_le32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Offset of the summary stream: the sector that begins with the property set byte order.
size_t summary_offset(const std::vector<uint8_t>& file)
{
    for (size_t at = 512; at + 2 <= file.size(); at += 512)
        if (file[at] == 0xFE && file[at + 1] == 0xFF) return at;
    return 0;
}
}  // namespace

TEST(CfbDecoder, PropertySetBoundsThatWrapIn32BitsGiveNoName)
{
    const auto file = read_fixture("carving_b/report.doc");
    const size_t summary = summary_offset(file);
    ASSERT_NE(summary, 0u);
    struct Case { const char* what; size_t field; uint32_t value; } cases[] = {
        {"set count whose 28 + 20 * count wraps", 24, 0x0CCCCCCD},
        {"section offset near 4 GiB", 28 + 16, 0xFFFFFFFC},
        {"property count whose pairs wrap", 48 + 4, 0x20000000},
        {"title offset near 4 GiB", 48 + 8 + 4, 0xFFFFFFF8},
    };
    for (const auto& c : cases) {
        auto disk = file;
        put_le32(disk, summary + c.field, c.value);
        disk.resize(disk.size() + 4096, 0);
        const auto got = run_decoder("cfb", L".doc", disk, 512);
        EXPECT_TRUE(got.finished) << c.what;
        EXPECT_EQ(got.result.size, file.size()) << c.what;
        EXPECT_EQ(got.result.extension, L".doc") << c.what;
        if (c.field == 48 + 8 + 4) EXPECT_EQ(got.name, L"Ann Lee") << c.what;   // the author alone
        else EXPECT_EQ(got.name, L"") << c.what;
    }
}

TEST(CfbDecoder, BrokenHeadersAreNotReported)
{
    const auto file = read_fixture("carving_b/report.doc");
    ASSERT_FALSE(file.empty());
    struct Case { const char* what; size_t field; uint32_t value; } cases[] = {
        {"4096-byte sectors in version 3", 30, 0x0003000C},
        {"no FAT sector", 44, 0},
        {"FAT sector past the limit", 76, 0x00400001},
        {"more FAT sectors than the header lists, no DIFAT", 44, 110},
    };
    for (const auto& c : cases) {
        auto disk = file;
        if (c.field == 30) {
            disk[26] = 3;
            disk[30] = 12;
        } else {
            put_le32(disk, c.field, c.value);
        }
        const auto got = run_decoder("cfb", L".doc", disk, 512);
        EXPECT_TRUE(got.finished) << c.what;
        EXPECT_EQ(got.result.extension, L"") << c.what;
    }
}

TEST(CfbDecoder, DifatChainThatLeadsBackEnds)
{
    auto file = read_fixture("carving_b/large.doc");
    ASSERT_GT(file.size(), 512u * 200);
    // A header that counts more FAT sectors than the first DIFAT sector
    // completes, and that sector's link (its last word) back to sector 0.
    put_le32(file, 44, 240);
    const uint32_t difat = file[68] | file[69] << 8 | file[70] << 16 | static_cast<uint32_t>(file[71]) << 24;
    put_le32(file, (difat + 1) * 512 + 508, 0);
    const auto got = run_decoder("cfb", L".doc", file, 512);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.result.extension, L"");
}
