#include <gtest/gtest.h>

#include "carve_harness.h"

namespace {

std::vector<uint8_t> planted(const std::vector<uint8_t>& file, size_t offset, bool noise_tail)
{
    std::vector<uint8_t> stream = noise(offset, 21);
    append(stream, file);
    align_to_sector(stream);
    append(stream, noise_tail ? noise(4096, 22) : std::vector<uint8_t>(4096, 0));
    return stream;
}

struct zip_case {
    const char* file;
    const wchar_t* extension_512;   // fed in 512-byte steps
    const wchar_t* extension_4096;  // fed in 4096-byte steps (the detector sees more members)
};

class ZipExact : public testing::TestWithParam<zip_case> {};

TEST_P(ZipExact, CarvedToTheEndOfTheEndRecordWithItsExtension)
{
    std::vector<uint8_t> file = read_fixture(GetParam().file);
    ASSERT_FALSE(file.empty());
    for (uint32_t step : {512u, 4096u}) {
        const wchar_t* extension = step == 512 ? GetParam().extension_512 : GetParam().extension_4096;
        for (size_t offset : {size_t{0}, size_t{8192}}) {
            for (bool noise_tail : {false, true}) {
                std::vector<carve> expected{{offset, file.size(), extension, L""}};
                EXPECT_EQ(carve_stream(planted(file, offset, noise_tail), step), expected)
                    << "step " << step << " offset " << offset << " noise tail " << noise_tail;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ToolMadeArchives, ZipExact,
    testing::Values(zip_case{"plain.zip", L".zip", L".zip"},
                    // members with data descriptors: the end record is searched for
                    zip_case{"descriptors.zip", L".zip", L".zip"},
                    zip_case{"comment.zip", L".zip", L".zip"},
                    // written to a pipe: ZIP64 placeholder sizes in the local header
                    zip_case{"piped.zip", L".zip", L".zip"},
                    zip_case{"document.docx", L".docx", L".docx"}, zip_case{"sheet.xlsx", L".xlsx", L".xlsx"},
                    zip_case{"slides.pptx", L".pptx", L".pptx"}, zip_case{"drawing.vsdx", L".vsdx", L".vsdx"},
                    zip_case{"project.sb3", L".sb3", L".sb3"}, zip_case{"sprite.sprite3", L".sprite3", L".sprite3"},
                    // a first member named in GBK does not stop the name walk
                    zip_case{"gbk_name.docx", L".docx", L".docx"}));

TEST(ZipDecoder, EndRecordAndCommentLengthAcrossChunkEdges)
{
    for (int shift = -24; shift <= 4; ++shift) {
        std::vector<uint8_t> file = read_fixture("sweep_" + std::to_string(shift) + ".zip");
        ASSERT_EQ(file.size(), 512 + shift + 22 + 7u);
        for (uint32_t step : {512u, 4096u}) {
            std::vector<carve> expected{{0, file.size(), L".zip", L""}};
            EXPECT_EQ(carve_stream(planted(file, 0, true), step), expected) << "shift " << shift << " step " << step;
        }
    }
}

TEST(ZipDecoder, StoredArchivesInsideAZip)
{
    // Each inner archive's data begins at 512. A plain inner ZIP is part of the
    // outer one; an inner .docx is a document of its own, reported first as it ends first.
    std::vector<uint8_t> zip_in = read_fixture("zip_in.zip");
    std::vector<uint8_t> docx_in = read_fixture("docx_in.zip");
    std::vector<uint8_t> docx = read_fixture("document.docx");
    EXPECT_EQ(carve_stream(planted(zip_in, 0, true), 512), (std::vector<carve>{{0, zip_in.size(), L".zip", L""}}));
    EXPECT_EQ(carve_stream(planted(docx_in, 0, true), 512),
              (std::vector<carve>{{512, docx.size(), L".docx", L""}, {0, docx_in.size(), L".zip", L""}}));
}

TEST(ZipDecoder, NextZipOwnsTheFlagAfterAStoppedPass)
{
    std::vector<uint8_t> plain = read_fixture("plain.zip");
    std::vector<uint8_t> cut(plain.begin(), plain.begin() + 1024);
    EXPECT_TRUE(carve_stream(cut, 512).empty());  // stopped while the ZIP was followed
    EXPECT_EQ(carve_stream(planted(plain, 0, false), 512), (std::vector<carve>{{0, plain.size(), L".zip", L""}}));

    // A ZIP that ends within its first sector releases the flag as well.
    std::vector<uint8_t> small = read_fixture("project.sb3");
    ASSERT_LT(small.size(), 512u);
    std::vector<uint8_t> stream = small;
    align_to_sector(stream);
    append(stream, plain);
    align_to_sector(stream);
    stream.resize(stream.size() + 512, 0);
    EXPECT_EQ(carve_stream(stream, 512),
              (std::vector<carve>{{0, small.size(), L".sb3", L""}, {512, plain.size(), L".zip", L""}}));
}

}  // namespace
