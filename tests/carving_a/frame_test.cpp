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

TEST(CarvedStarts, ExactSizeOnlyWhereTheDecoderFoundTheFilesEnd)
{
    // A whole PNG, then a JPEG whose walk breaks after 607 bytes (reported, but its end is a guess).
    std::vector<uint8_t> stream = read_fixture("small.png");
    align_to_sector(stream);
    const uint64_t jpeg_at = stream.size();
    const std::vector<uint8_t> head = {0xFF, 0xD8, 0xFF, 0xE0, 0x02, 0x5A};
    append(stream, head);
    stream.resize(stream.size() + 600, 'j');
    stream.resize(stream.size() + 1024, 0);
    clear_carved_file_starts();
    ASSERT_EQ(carve_stream(stream, 512).size(), 2u);
    EXPECT_EQ(carved_file_starts().at(L".jpg"), std::vector<uint64_t>{jpeg_at});
    EXPECT_EQ(carved_file_exact_sizes().at(L".png"), std::vector<uint64_t>{read_fixture("small.png").size()});
    EXPECT_EQ(carved_file_exact_sizes().at(L".jpg"), std::vector<uint64_t>{0});
    clear_carved_file_starts();
    EXPECT_TRUE(carved_file_exact_sizes().empty());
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

namespace {

// Every carried state (marker and length bytes, chunk and box headers, ZIP
// fields and end record, gzip header fields and bit buffer) resumes at any
// chunk edge: after a first sector, the rest is fed in odd-sized pieces.
TEST(CarvingFrame, DecodersGiveTheSameResultForAnyLaterChunkSize)
{
    struct file_case {
        const char* file;
        const wchar_t* extension;
    } files[] = {
        {"photo.jpg", L".jpg"},        {"progressive.jpg", L".jpg"}, {"pair.jpg", L".jpg"},
        {"picture.png", L".png"},      {"clip.mp4", L".mp4"},        {"clip.3gp", L".3gp"},
        {"plain.zip", L".zip"},        {"descriptors.zip", L".zip"}, {"piped.zip", L".zip"},
        {"comment.zip", L".zip"},      {"document.docx", L".docx"},  {"big.txt.gz", L".gz"},
        {"noise.bin.gz", L".gz"},      {"fixed.gz", L".gz"},         {"stored.gz", L".gz"},
        {"nodistance.gz", L".gz"},
    };
    for (const auto& f : files) {
        std::vector<uint8_t> stream = read_fixture(f.file);
        const size_t size = stream.size();
        align_to_sector(stream);
        append(stream, noise(1024, 5));
        for (uint32_t step : {1u, 2u, 3u, 7u, 13u, 100u, 511u}) {
            std::unique_ptr<file_format_decoder> decoder = create_file_format_decoder(stream.data(), 512, 0);
            ASSERT_TRUE(decoder) << f.file;
            for (size_t at = 512; at < stream.size() && !decoder->is_finished(); at += step)
                decoder->feed(stream.data() + at, static_cast<uint32_t>(std::min<size_t>(step, stream.size() - at)));
            carve_result result;
            decoder->get_result(&result);
            EXPECT_TRUE(decoder->is_finished()) << f.file << " step " << step;
            EXPECT_EQ(result.size, size) << f.file << " step " << step;
            EXPECT_EQ(result.extension, f.extension) << f.file << " step " << step;
        }
    }
}

}  // namespace
