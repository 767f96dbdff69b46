#include <gtest/gtest.h>

#include "carve_harness.h"

namespace {

std::vector<uint8_t> planted(const std::vector<uint8_t>& file, size_t offset, bool noise_tail)
{
    std::vector<uint8_t> stream = noise(offset, 31);
    append(stream, file);
    align_to_sector(stream);
    append(stream, noise_tail ? noise(4096, 32) : std::vector<uint8_t>(4096, 0));
    return stream;
}

class GzipExact : public testing::TestWithParam<const char*> {};

TEST_P(GzipExact, CarvedToTheEndOfTheTrailer)
{
    std::vector<uint8_t> file = read_fixture(GetParam());
    ASSERT_FALSE(file.empty());
    for (uint32_t step : {512u, 4096u}) {
        for (size_t offset : {size_t{0}, size_t{8192}}) {
            for (bool noise_tail : {false, true}) {
                std::vector<carve> expected{{offset, file.size(), L".gz", L""}};
                EXPECT_EQ(carve_stream(planted(file, offset, noise_tail), step), expected)
                    << "step " << step << " offset " << offset << " noise tail " << noise_tail;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ToolMadeMembers, GzipExact,
                         testing::Values("big.txt.gz", "noise.bin.gz", "large.gz", "fixed.gz", "stored.gz",
                                         "huffman.gz", "rle.gz",
                                         // a dynamic block without distance codes is valid
                                         "nodistance.gz"));

TEST(GzipDecoder, OptionalHeaderFieldsAcrossChunkEdges)
{
    // FEXTRA, FNAME, FCOMMENT and FHCRC in front of the fixed-code stream of
    // fixed.gz; the extra field's length moves every field across the edge.
    std::vector<uint8_t> plain = read_fixture("fixed.gz");
    ASSERT_GT(plain.size(), 18u);
    ASSERT_EQ(plain[3], 0);
    std::vector<uint8_t> stream_and_trailer(plain.begin() + 10, plain.end());
    for (size_t extra = 470; extra <= 512; ++extra) {
        std::vector<uint8_t> file(plain.begin(), plain.begin() + 10);
        file[3] = 2 | 4 | 8 | 16;
        file.push_back(uint8_t(extra));
        file.push_back(uint8_t(extra >> 8));
        file.insert(file.end(), extra, 'x');
        for (const char* text : {"name.txt", "a comment"}) file.insert(file.end(), text, text + strlen(text) + 1);
        file.insert(file.end(), {0xAB, 0xCD});  // header CRC, not checked
        append(file, stream_and_trailer);
        for (uint32_t step : {512u, 4096u}) {
            std::vector<carve> expected{{0, file.size(), L".gz", L""}};
            EXPECT_EQ(carve_stream(planted(file, 0, true), step), expected) << "extra " << extra << " step " << step;
        }
    }
}

TEST(GzipDecoder, StoredMemberOfOneHundredBytes)
{
    std::vector<uint8_t> file = {0x1f, 0x8b, 0x08, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0xff};
    file.insert(file.end(), {0x01, 100, 0, 0x9b, 0xff});
    file.insert(file.end(), 100, 'd');
    file.insert(file.end(), 8, 0x77);
    ASSERT_EQ(file.size(), 123u);
    EXPECT_EQ(carve_stream(planted(file, 0, true), 512), (std::vector<carve>{{0, 123, L".gz", L""}}));
}

TEST(GzipDecoder, BrokenStreamsAndMembersThatAreNeverCarved)
{
    // Over-subscribed code-length code (at its longest length), or a distance
    // code of 30: failed below 513 bytes.
    EXPECT_TRUE(carve_stream(planted(read_fixture("oversubscribed.gz"), 0, false), 512).empty());
    EXPECT_TRUE(carve_stream(planted(read_fixture("baddistance.gz"), 0, false), 512).empty());
    // A pass whose last chunk holds only the first 9 bytes of a member.
    std::vector<uint8_t> head(512, 0);
    const uint8_t start[] = {0x1f, 0x8b, 0x08, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00};
    head.insert(head.end(), start, start + sizeof start);
    EXPECT_TRUE(carve_stream(head, 512).empty());
    // MTIME 0 (gzip -n, tar czf): the detector never starts a member.
    EXPECT_TRUE(carve_stream(planted(read_fixture("nomtime.gz"), 0, false), 512).empty());
    // A reserved block type at byte 1515: the size reached before the chunk of
    // the error, reported only when that is 513 bytes or more.
    std::vector<uint8_t> reserved = read_fixture("reserved.gz");
    EXPECT_EQ(carve_stream(planted(reserved, 0, false), 512), (std::vector<carve>{{0, 1024, L".gz", L""}}));
    EXPECT_TRUE(carve_stream(planted(reserved, 0, false), 4096).empty());
}

}  // namespace
