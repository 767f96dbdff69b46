#include <gtest/gtest.h>

#include "carve_harness.h"

namespace {

TEST(CarvedStarts, RegistryKeepsOrderIgnoresEmptyAndLooksUpWithoutCase)
{
    clear_carved_file_starts();
    EXPECT_EQ(carved_file_start_count(), 0u);
    add_carved_file_start(L".jpg", 4096);
    add_carved_file_start(L"", 512);
    add_carved_file_start(L".jpg", 1024);
    add_carved_file_start(L".png", 0);
    EXPECT_EQ(carved_file_start_count(), 3u);

    std::vector<uint64_t> starts{7};
    get_carved_file_starts(&starts, L".JPG");
    EXPECT_EQ(starts, (std::vector<uint64_t>{4096, 1024}));
    get_carved_file_starts(&starts, L".gif");
    EXPECT_TRUE(starts.empty());
    starts = {7};
    get_carved_file_starts(&starts, L"");
    EXPECT_EQ(starts, std::vector<uint64_t>{7});  // an empty extension leaves the output alone
    EXPECT_EQ(carved_file_starts().count(L".Png"), 1u);

    clear_carved_file_starts();
    EXPECT_EQ(carved_file_start_count(), 0u);
    EXPECT_TRUE(carved_file_starts().empty());
}

TEST(CarvingFrame, FileEndingInItsFirstChunkIsReportedAtOnceAtTheChunkPosition)
{
    std::vector<uint8_t> small = read_fixture("small.png");
    ASSERT_LT(small.size(), 512u);
    const uint64_t partition_start = 2048ull * 512;
    std::vector<carve> expected{{partition_start + 512, small.size(), L".png", L""}};
    std::vector<uint8_t> stream(512, 0);
    append(stream, small);
    align_to_sector(stream);
    clear_carved_file_starts();
    EXPECT_EQ(carve_stream(stream, 512, partition_start), expected);
    std::vector<uint64_t> starts;
    get_carved_file_starts(&starts, L".png");
    EXPECT_EQ(starts, std::vector<uint64_t>{partition_start + 512});
}

TEST(CarvingFrame, NestedCandidatesAreFollowedSideBySideAndReportedInOrderOfTheirEnds)
{
    // A JPEG whose APP segment holds, from its second sector on, a whole PNG:
    // the PNG ends first and is reported first.
    std::vector<uint8_t> tiny = read_fixture("tiny.jpg");
    std::vector<uint8_t> small = read_fixture("small.png");
    std::vector<uint8_t> body(512 - 6, 'p');
    append(body, small);
    body.resize(body.size() + 100, 'q');
    std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    append(file, body);
    file.insert(file.end(), tiny.begin() + 2, tiny.end());
    std::vector<uint8_t> stream = file;
    align_to_sector(stream);
    stream.resize(stream.size() + 1024, 0);
    std::vector<carve> expected{{512, small.size(), L".png", L""}, {0, file.size(), L".jpg", L""}};
    EXPECT_EQ(carve_stream(stream, 512), expected);
}

TEST(CarvingFrame, UnreportedAndStoppedDecodersLeaveRegistryAndStatisticsAsTheRulesSay)
{
    clear_carved_file_starts();
    // A PNG with an unknown chunk finishes failed with an empty extension.
    std::vector<uint8_t> bad = read_fixture("small.png");
    const uint8_t exif[] = {0, 0, 0, 4, 'e', 'X', 'I', 'f', 1, 2, 3, 4, 0, 0, 0, 0};
    bad.insert(bad.begin() + 33, exif, exif + sizeof exif);
    bad.resize(1024, 0);
    uint32_t png_before = decoder_statistics().count(6100) ? decoder_statistics().at(6100) : 0;
    EXPECT_TRUE(carve_stream(bad, 512).empty());
    EXPECT_EQ(carved_file_start_count(), 0u);
    EXPECT_EQ(decoder_statistics().at(6100), png_before);

    // A pass stopped while a JPEG is followed reports nothing and keeps its count.
    std::vector<uint8_t> photo = read_fixture("photo.jpg");
    photo.resize(1024);
    uint32_t jpg_before = decoder_statistics().count(700) ? decoder_statistics().at(700) : 0;
    EXPECT_TRUE(carve_stream(photo, 512).empty());
    EXPECT_EQ(decoder_statistics().at(700), jpg_before + 1);
    EXPECT_EQ(carved_file_start_count(), 0u);
}

}  // namespace
