#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "carve_harness.h"
#include "carving/decoders/ftyp_decoder.h"

namespace {

// The file at `offset` (a multiple of 512) between noise sectors, followed
// by zeros to the next sector and then either zeros or noise.
std::vector<uint8_t> planted(const std::vector<uint8_t>& file, size_t offset, bool noise_tail)
{
    std::vector<uint8_t> stream = noise(offset, 11);
    append(stream, file);
    align_to_sector(stream);
    append(stream, noise_tail ? noise(4096, 12) : std::vector<uint8_t>(4096, 0));
    return stream;
}

struct exact_case {
    const char* file;
    const wchar_t* extension;
};

class MediaExact : public testing::TestWithParam<exact_case> {};

TEST_P(MediaExact, CarvedAtExactStartAndSize)
{
    std::vector<uint8_t> file = read_fixture(GetParam().file);
    ASSERT_FALSE(file.empty());
    for (uint32_t step : {512u, 4096u}) {
        for (size_t offset : {size_t{0}, size_t{8192}}) {
            for (bool noise_tail : {false, true}) {
                std::vector<carve> expected{{offset, file.size(), GetParam().extension, L""}};
                EXPECT_EQ(carve_stream(planted(file, offset, noise_tail), step), expected)
                    << "step " << step << " offset " << offset << " noise tail " << noise_tail;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ToolMadeFiles, MediaExact,
                         testing::Values(exact_case{"photo.jpg", L".jpg"}, exact_case{"progressive.jpg", L".jpg"},
                                         exact_case{"tiny.jpg", L".jpg"},
                                         // back to back: one file up to the second EOI
                                         exact_case{"pair.jpg", L".jpg"}, exact_case{"picture.png", L".png"},
                                         exact_case{"small.png", L".png"}, exact_case{"clip.mp4", L".mp4"},
                                         exact_case{"clip.mov", L".mov"}, exact_case{"clip.3gp", L".3gp"},
                                         exact_case{"sound.m4a", L".m4a"}));

std::vector<uint8_t> with_segment_after_soi(const std::vector<uint8_t>& jpeg, uint8_t marker, size_t body)
{
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    uint16_t length = static_cast<uint16_t>(body + 2);
    out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), body, 'c');
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(JpegDecoder, EndMarkerSplitAcrossChunksIsFound)
{
    // A padding segment (APP12, so the detector still sees FF D8 FF Ex) moves
    // FF D9 across the first sector edge.
    std::vector<uint8_t> tiny = read_fixture("tiny.jpg");
    ASSERT_LT(tiny.size(), 400u);
    for (int shift = -8; shift <= 8; ++shift) {
        size_t total = 512 + static_cast<size_t>(shift);
        std::vector<uint8_t> file = with_segment_after_soi(tiny, 0xEC, total - tiny.size() - 4);
        ASSERT_EQ(file.size(), total);
        std::vector<carve> expected{{0, total, L".jpg", L""}};
        EXPECT_EQ(carve_stream(planted(file, 0, true), 512), expected) << "shift " << shift;
    }
}

TEST(JpegDecoder, BrokenStructureRules)
{
    std::vector<uint8_t> tiny = read_fixture("tiny.jpg");
    // Segment length 0 or 1 skips about 4 GiB: never finished, never reported.
    for (uint8_t bad : {0, 1}) {
        std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, bad};
        file.insert(file.end(), tiny.begin() + 2, tiny.end());
        EXPECT_TRUE(carve_stream(planted(file, 0, false), 512).empty()) << int(bad);
    }
    // A marker without FF ends the walk as failed: reported from 513 bytes on
    // with the size reached (the bad byte included), dropped below.
    for (size_t body : {size_t{100}, size_t{600}}) {
        std::vector<uint8_t> file = with_segment_after_soi(tiny, 0xE1, body);
        file.resize(2 + 4 + body);
        file.push_back(0x00);
        file.resize(file.size() + 40, 0x55);
        std::vector<carve> carves = carve_stream(planted(file, 0, false), 512);
        if (body == 100) EXPECT_TRUE(carves.empty());
        else EXPECT_EQ(carves, (std::vector<carve>{{0, 2 + 4 + body + 1, L".jpg", L""}}));
    }
}

// Offsets of the markers of a JPEG after its SOI: the segments' up to the
// first scan, then those between the entropy-coded bytes (FF followed by
// neither 00 nor a restart code), EOI last.
std::vector<size_t> jpeg_marker_offsets(const std::vector<uint8_t>& jpeg)
{
    std::vector<size_t> at;
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        at.push_back(i);
        i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    }
    for (; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && (jpeg[i + 1] & 0xF8) != 0xD0)
            at.push_back(i++);
    return at;
}

TEST(JpegDecoder, FillBytesBeforeMarkersAreSkipped)
{
    // Any number of FF may stand before a marker, the first one after SOI
    // included; readers skip them. The detector sees the first one in the
    // chunk that holds the start only.
    for (const char* name : {"photo.jpg", "progressive.jpg"}) {
        const std::vector<uint8_t> jpeg = read_fixture(name);
        const std::vector<size_t> markers = jpeg_marker_offsets(jpeg);
        ASSERT_GE(markers.size(), 6u) << name;
        ASSERT_EQ(markers.back(), jpeg.size() - 2) << "EOI last";
        for (size_t m = 0; m < markers.size(); ++m) {
            for (size_t fill : {size_t{1}, size_t{2}, size_t{m == 0 ? 300 : 700}}) {
                std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + markers[m]);
                file.insert(file.end(), fill, 0xFF);
                file.insert(file.end(), jpeg.begin() + markers[m], jpeg.end());
                for (uint32_t step : {512u, 4096u}) {
                    std::vector<carve> expected{{8192, file.size(), L".jpg", L""}};
                    EXPECT_EQ(carve_stream(planted(file, 8192, true), step), expected)
                        << name << " marker FF " << std::hex << int(jpeg[markers[m] + 1]) << std::dec << " at "
                        << markers[m] << ", " << fill << " fill bytes, step " << step;
                }
            }
        }
    }
}

TEST(JpegDecoder, PhotosPaddedAfterTheirStartAreCarvedWhole)
{
    // 60 photos the image tools decode, with 1 to 300 fill bytes between SOI
    // and their first marker, one after another on 4 KiB boundaries.
    std::vector<uint8_t> stream = noise(4096, 21);
    std::vector<carve> expected;
    for (int k = 0; k < 60; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "fill/photo%02d.jpg", k);
        const std::vector<uint8_t> jpeg = read_fixture(name);
        ASSERT_FALSE(jpeg.empty()) << name;
        expected.push_back({stream.size(), jpeg.size(), L".jpg", L""});
        append(stream, jpeg);
        stream.resize((stream.size() + 4095) / 4096 * 4096, 0);
    }
    append(stream, std::vector<uint8_t>(4096, 0));
    for (uint32_t step : {512u, 4096u}) EXPECT_EQ(carve_stream(stream, step), expected) << "step " << step;
}

std::vector<uint8_t> png_chunk(const char* type, size_t data_length)
{
    std::vector<uint8_t> chunk = {uint8_t(data_length >> 24), uint8_t(data_length >> 16), uint8_t(data_length >> 8),
                                  uint8_t(data_length)};
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data_length, 't');
    chunk.insert(chunk.end(), 4, 0x5A);  // the CRC is not checked
    return chunk;
}

// The PNG with one chunk inserted after IHDR (8-byte signature + 25-byte IHDR).
std::vector<uint8_t> png_with_chunk(const std::vector<uint8_t>& png, const char* type, size_t data_length)
{
    std::vector<uint8_t> out(png.begin(), png.begin() + 33);
    append(out, png_chunk(type, data_length));
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

TEST(PngDecoder, EndChunkHeaderStraddlingChunksIsFound)
{
    std::vector<uint8_t> small = read_fixture("small.png");
    ASSERT_LT(small.size(), 400u);
    for (int shift = -8; shift <= 16; ++shift) {
        size_t total = 512 + static_cast<size_t>(shift);
        std::vector<uint8_t> file = png_with_chunk(small, "tEXt", total - small.size() - 12);
        ASSERT_EQ(file.size(), total);
        for (uint32_t step : {512u, 4096u}) {
            std::vector<carve> expected{{0, total, L".png", L""}};
            EXPECT_EQ(carve_stream(planted(file, 0, true), step), expected) << "shift " << shift;
        }
    }
}

TEST(PngDecoder, NonStandardChunksAreNotReported)
{
    std::vector<uint8_t> small = read_fixture("small.png");
    std::vector<uint8_t> animated = read_fixture("anim.png");
    ASSERT_FALSE(animated.empty());
    for (const auto& file : {png_with_chunk(small, "eXIf", 30), png_with_chunk(small, "tEXt", 0), animated}) {
        EXPECT_TRUE(carve_stream(planted(file, 0, false), 512).empty());
        EXPECT_TRUE(carve_stream(planted(file, 0, true), 4096).empty());
    }
}

std::vector<uint8_t> box(const char* type, uint64_t size, bool large)
{
    std::vector<uint8_t> header;
    uint32_t small = large ? 1 : static_cast<uint32_t>(size);
    for (int s = 24; s >= 0; s -= 8) header.push_back(uint8_t(small >> s));
    header.insert(header.end(), type, type + 4);
    if (large)
        for (int s = 56; s >= 0; s -= 8) header.push_back(uint8_t(size >> s));
    return header;
}

TEST(FtypDecoder, LargeBoxIsSkippedInOneStep)
{
    // ftyp, then an mdat of 5 GiB given by its 64-bit size, then moov, then zeros.
    const uint64_t mdat_size = 5ull << 30;
    std::vector<uint8_t> head = box("ftyp", 24, false);
    head.insert(head.end(), {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
    append(head, box("mdat", mdat_size, true));
    head.resize(4 << 20, 0);

    ftyp_decoder decoder(4096, L".mp4", head.data(), static_cast<uint32_t>(head.size()));
    std::vector<uint8_t> zeros(4 << 20, 0);
    uint64_t fed = head.size();
    const uint64_t moov_at = 24 + mdat_size;
    while (fed + zeros.size() <= moov_at) {
        ASSERT_EQ(decoder.feed(zeros.data(), static_cast<uint32_t>(zeros.size())), 0u);
        fed += zeros.size();
    }
    std::vector<uint8_t> last(4096, 0);
    std::vector<uint8_t> moov = box("moov", 100, false);
    std::memcpy(last.data() + (moov_at - fed), moov.data(), moov.size());
    ASSERT_EQ(decoder.feed(last.data(), static_cast<uint32_t>(last.size())), 1u);
    carve_result result;
    decoder.get_result(&result);
    EXPECT_EQ(result.start, 4096u);
    EXPECT_EQ(result.size, moov_at + 100);
    EXPECT_EQ(result.extension, L".mp4");
}

TEST(FtypDecoder, SizeThatWouldWrapEndsTheFileBeforeThatBox)
{
    std::vector<uint8_t> file = box("ftyp", 24, false);
    file.insert(file.end(), {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
    append(file, box("free", 8, false));
    append(file, box("mdat", UINT64_MAX - 4, true));
    file.resize(512, 0);
    std::vector<carve> expected{{0, 32, L".mp4", L""}};
    EXPECT_EQ(carve_stream(file, 512), expected);
}

}  // namespace
