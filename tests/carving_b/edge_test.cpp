// Edge cases of the header-sized and stream-walking decoders on crafted bytes.
#include <gtest/gtest.h>

#include <array>

#include "carving/decoders/byte_order.h"
#include "decoder_harness.h"

namespace {
void put_le16(std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void put_le32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put_be16(std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)}); }
void put_be32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
void append(std::vector<uint8_t>& v, const std::vector<uint8_t>& w) { v.insert(v.end(), w.begin(), w.end()); }
std::vector<uint8_t> hex(const char* h)
{
    std::vector<uint8_t> v;
    for (; h[0] && h[1]; h += 2) {
        while (*h == ' ') ++h;
        v.push_back(static_cast<uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
    }
    return v;
}
std::vector<uint8_t> padded(std::vector<uint8_t> v, size_t zeros = 8192)
{
    v.resize(v.size() + zeros, 0);
    return v;
}

std::vector<uint8_t> bmp_header(uint32_t size, uint16_t reserved, uint32_t pixel_offset)
{
    std::vector<uint8_t> v = bytes_of("BM");
    put_le32(v, size);
    put_le16(v, reserved);
    put_le16(v, 0);
    put_le32(v, pixel_offset);
    return v;
}
}  // namespace

TEST(HeaderSizedDecoders, Table)
{
    struct Case { const char* what; std::string kind; std::vector<uint8_t> head; uint64_t size; const wchar_t* ext; };
    std::vector<uint8_t> riff = bytes_of("RIFF");
    put_le32(riff, 0xFFFFFFF0);
    append(riff, bytes_of("WAVE"));
    const Case cases[] = {
        {"bmp", "bmp", bmp_header(100, 0, 54), 100, L".bmp"},
        {"bmp size below pixel offset", "bmp", bmp_header(20, 0, 54), 20, L""},
        {"bmp reserved word set", "bmp", bmp_header(100, 1, 54), 100, L""},
        {"bmp header cut short", "bmp", bytes_of("BM\x10\0\0\0\0\0"), 0, L""},
        {"riff size does not wrap", "riff", riff, 0xFFFFFFF0ULL + 8, L".wav"},
    };
    for (const auto& c : cases) {
        const auto got = run_decoder(c.kind, c.kind == "riff" ? L".wav" : L".bmp", c.head, 512, 0, 512);
        EXPECT_TRUE(got.finished) << c.what;
        EXPECT_EQ(got.result.size, c.size) << c.what;
        EXPECT_EQ(got.result.extension, c.ext) << c.what;
    }
}

TEST(PsDecoder, LineFeedNulSplitOverChunkEdge)
{
    std::vector<uint8_t> ps = bytes_of("%!PS-Adobe-3.0\n");
    ps.resize(511, 'x');
    ps.push_back('\n');       // last byte of the first sector
    ps.push_back(0);          // first byte of the next
    const auto got = run_decoder("ps", L".ps", padded(ps), 512);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.result.size, 512u);
    // Not a pair when the line feed is followed by text.
    ps[512] = 'y';
    ps.resize(700, 'z');
    ps.push_back('\n');
    EXPECT_EQ(run_decoder("ps", L".ps", padded(ps), 512).result.size, ps.size());
}

// "%%EOF", the bytes after it and the closing NUL moved across a chunk edge.
TEST(PdfDecoder, EndMarkerSweepAcrossChunkEdges)
{
    for (const char* tail : {"%%EOF", "%%EOF\n", "%%EOF\r\n"}) {
        for (uint32_t step : {512u, 4096u}) {
            for (int shift = -9; shift <= 8; ++shift) {
                std::vector<uint8_t> pdf = bytes_of("%PDF-1.4\n%");
                pdf.resize(static_cast<size_t>(static_cast<int>(step) * 2 + shift - 4), 'a');
                pdf.push_back('\n');
                append(pdf, bytes_of(tail));
                const auto got = run_decoder("pdf", L".pdf", padded(pdf), step);
                ASSERT_TRUE(got.finished) << tail << " shift " << shift;
                EXPECT_EQ(got.result.size, pdf.size()) << tail << " step " << step << " shift " << shift;
            }
        }
    }
}

TEST(PdfDecoder, ThreeBytesAfterMarkerGoOnToTheNextMarker)
{
    for (int shift = -9; shift <= 8; ++shift) {
        std::vector<uint8_t> pdf = bytes_of("%PDF-1.4\n");
        pdf.resize(static_cast<size_t>(512 + shift - 5), ' ');
        append(pdf, bytes_of("%%EOF\r\n\r"));
        pdf.push_back(0);   // three bytes before the NUL: an incremental update follows
        pdf.resize(1400, 'u');
        append(pdf, bytes_of("%%EOF\r\n"));
        const auto got = run_decoder("pdf", L".pdf", padded(pdf), 512);
        EXPECT_EQ(got.result.size, pdf.size()) << "shift " << shift;
    }
}

TEST(FlvDecoder, DataOffsetBelowHeaderIsNotReported)
{
    const auto got = run_decoder("flv", L".flv", padded(hex("464C5601 05 00000005")), 512);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.result.extension, L"");
}

TEST(MkvDecoder, UnknownSizesThatGiveNoEnd)
{
    const char* ebml = "1A45DFA3 84 42868101";
    struct Case { const char* what; std::string body; } cases[] = {
        // An unknown-size Cluster inside an unknown-size Segment leaves no end.
        {"unknown cluster", "18538067 01FFFFFFFFFFFFFF 1549A966 82 2AD7 1F43B675 FF E7 81 00"},
        {"segment without children", "18538067 FF 00000000"},
        {"size field of nine bytes", "18538067 00 FF"},
    };
    for (const auto& c : cases) {
        const auto got = run_decoder("mkv", L".webm", padded(hex((std::string(ebml) + c.body).c_str())), 512);
        EXPECT_TRUE(got.finished) << c.what;
        EXPECT_EQ(got.result.extension, L"") << c.what;
    }
    // One whole child, then data that is not a Segment child, ends the file after the child.
    const auto got = run_decoder(
        "mkv", L".webm", padded(hex((std::string(ebml) + "18538067 FF 1549A966 83 2AD7B1 0A0B0C").c_str())), 512);
    EXPECT_EQ(got.result.extension, L".webm");
    EXPECT_EQ(got.result.size, 9u + 5 + 4 + 1 + 3);
}

TEST(MxfDecoder, BerLengthsThatOverflowFail)
{
    const std::string key = "060E2B34 02050101 0D010201 01020400";
    struct Case { const char* what; std::string length; } cases[] = {
        {"17 length bytes", "91"},
        {"9 length bytes past 64 bits", "89 01 0000000000000000"},
        {"length that wraps the size", "88 FFFFFFFFFFFFFFF8"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> mxf = hex((key + "83000004 01020304").c_str());
        append(mxf, hex((key + c.length).c_str()));
        auto got = run_decoder("mxf", L".mxf", padded(mxf, 600), 512);
        if (std::string(c.what) == "length that wraps the size") {
            // The walk waits for a value it will never see; the sum must not have wrapped.
            EXPECT_FALSE(got.finished) << c.what;
            continue;
        }
        EXPECT_TRUE(got.finished) << c.what;
        EXPECT_EQ(got.result.extension, L"") << c.what;
    }
}

TEST(AsfDecoder, FirstChunkOfHeaderOnly)
{
    const auto got = run_decoder("asf", L".asf", std::vector<uint8_t>(30, 0x30), 512);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.result.size, 0u);
}

TEST(PsdDecoder, SizesFromHeader)
{
    auto psd = [](uint16_t channels, uint32_t height, uint32_t width, uint16_t depth, uint16_t compression) {
        std::vector<uint8_t> v = bytes_of("8BPS");
        put_be16(v, 1);
        v.resize(12, 0);
        put_be16(v, channels);
        put_be32(v, height);
        put_be32(v, width);
        put_be16(v, depth);
        put_be16(v, 3);
        for (int s = 0; s < 3; ++s) put_be32(v, 0);
        put_be16(v, compression);
        return v;
    };
    EXPECT_EQ(run_decoder("psd", L".psd", padded(psd(3, 50, 100, 8, 0)), 512).result.size, 26u + 12 + 2 + 15000);
    EXPECT_EQ(run_decoder("psd", L".psd", padded(psd(1, 7, 10, 1, 0)), 512).result.size, 26u + 12 + 2 + 2 * 7);
    // Another compression: the end is the zip end record that follows, found across a chunk edge.
    for (int shift = 1; shift <= 3; ++shift) {
        auto v = psd(3, 50, 100, 8, 2);
        v.resize(1024 - shift, 0x55);
        append(v, bytes_of("PK\x05\x06"));
        const auto got = run_decoder("psd", L".psd", padded(v), 512);
        EXPECT_TRUE(got.finished);
        EXPECT_EQ(got.result.size, v.size()) << "shift " << shift;
    }
}

namespace {
// A little-endian TIFF with one IFD at 8 holding the given entries and next-IFD offset.
std::vector<uint8_t> tiff_with(const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next)
{
    std::vector<uint8_t> v = bytes_of(std::string("II*\0", 4));
    put_le32(v, 8);
    put_le16(v, static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
        put_le16(v, static_cast<uint16_t>(e[0]));
        put_le16(v, static_cast<uint16_t>(e[1]));
        put_le32(v, e[2]);
        put_le32(v, e[3]);
    }
    put_le32(v, next);
    return v;
}
}  // namespace

TEST(TiffDecoder, DamagedDirectoriesEnd)
{
    struct Case { const char* what; std::vector<uint8_t> tiff; } cases[] = {
        {"next IFD points to itself", tiff_with({{256, 3, 1, 16}}, 8)},
        {"SubIFD points to its parent", tiff_with({{330, 4, 1, 8}}, 0)},
        {"Exif IFD nested in a loop of two", tiff_with({{34665, 4, 1, 26}}, 0)},
        {"3 strip offsets, 2 byte counts", tiff_with({{273, 3, 2, 0x00200010}, {273, 3, 1, 48}, {279, 3, 2, 0x00100010}}, 0)},
        {"type 0", tiff_with({{256, 0, 1, 16}}, 0)},
        {"count 0", tiff_with({{256, 3, 0, 16}}, 0)},
    };
    // Entry 26 is a second IFD whose Exif pointer leads back to the first.
    auto& loop = cases[2].tiff;
    put_le16(loop, 1);
    put_le16(loop, 34665);
    put_le16(loop, 4);
    put_le32(loop, 1);
    put_le32(loop, 8);
    put_le32(loop, 0);
    for (auto& c : cases) {
        const auto got = run_decoder("tiff", L".tif", padded(c.tiff), 512);
        EXPECT_TRUE(got.finished) << c.what;
        EXPECT_EQ(got.result.extension, L"") << c.what;
    }
}

TEST(TiffDecoder, MakeUpToItsNulAndDngVersion)
{
    std::vector<uint8_t> canon = tiff_with({{271, 2, 6, 64}, {273, 4, 1, 80}, {279, 4, 1, 100}}, 0);
    canon.resize(64, 0);
    append(canon, bytes_of(std::string("cAnOn\0", 6)));
    auto got = run_decoder("tiff", L".tif", padded(canon), 512);
    EXPECT_EQ(got.result.extension, L".cr2");
    EXPECT_EQ(got.result.size, 180u);
    std::vector<uint8_t> dng = tiff_with({{271, 2, 4, 0x0061736D}, {50706, 1, 4, 0x00000401}}, 0);
    got = run_decoder("tiff", L".tif", padded(dng), 512);
    EXPECT_EQ(got.result.extension, L".dng");
}

namespace {
// Writes an IFD of little-endian entries at `at`.
void put_ifd(std::vector<uint8_t>& v, size_t at, const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next)
{
    std::vector<uint8_t> ifd;
    put_le16(ifd, static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
        put_le16(ifd, static_cast<uint16_t>(e[0]));
        put_le16(ifd, static_cast<uint16_t>(e[1]));
        put_le32(ifd, e[2]);
        put_le32(ifd, e[3]);
    }
    put_le32(ifd, next);
    if (v.size() < at + ifd.size()) v.resize(at + ifd.size(), 0);
    std::copy(ifd.begin(), ifd.end(), v.begin() + static_cast<std::ptrdiff_t>(at));
}
}  // namespace

// The decoder walks its directories again only once its copy holds the bytes
// its last walk stopped at. Files whose walk stops many times, at places far
// apart, give the same file however they are cut into chunks, and the same
// as fed whole.
TEST(TiffDecoder, WalkThatStopsForBytesGivesTheSameFileInAnyChunks)
{
    struct Case { const char* what; std::vector<uint8_t> tiff; uint64_t size; const wchar_t* extension; };
    std::vector<Case> cases;
    {
        // IFD 0 at 8: 300 strip offsets at 100000 and their byte counts at
        // 200000, a Make, an Exif IFD at 300000; next IFD at 400000 with a
        // DNG version and a strip at 500000 of 1000 bytes.
        std::vector<uint8_t> v = tiff_with({}, 0);
        put_ifd(v, 8, {{271, 2, 6, 64}, {273, 4, 300, 100000}, {279, 4, 300, 200000}, {34665, 4, 1, 300000}}, 400000);
        v.resize(64, 0);
        append(v, bytes_of(std::string("Nikon\0", 6)));
        v.resize(200000 + 1200, 0);
        for (uint32_t k = 0; k < 300; ++k) {
            for (int b = 0; b < 4; ++b) {
                v[100000 + 4 * k + b] = static_cast<uint8_t>((1000 + 10 * k) >> (8 * b));
                v[200000 + 4 * k + b] = static_cast<uint8_t>(10 >> (8 * b));
            }
        }
        put_ifd(v, 300000, {{36864, 7, 4, 0x30333230}}, 0);
        put_ifd(v, 400000, {{50706, 1, 4, 0x00000401}, {273, 4, 1, 500000}, {279, 4, 1, 1000}}, 0);
        v.resize(501000, 0x55);
        cases.push_back({"chain spread over half a megabyte", v, 501000, L".dng"});
    }
    {
        // Only the Make, in a directory that ends the file: a walk stops at
        // every chunk until the last one holds the whole directory.
        std::vector<uint8_t> v = tiff_with({}, 0);
        v.resize(70000, 0x11);
        v[4] = 0x70; v[5] = 0x11; v[6] = 0x01; v[7] = 0;  // IFD at 70000
        put_ifd(v, 70000, {{271, 2, 6, 70018}}, 0);
        append(v, bytes_of(std::string("Canon\0", 6)));
        cases.push_back({"directory at the end", v, 70024, L".cr2"});
    }
    for (const auto& c : cases) {
        const auto whole = run_decoder("tiff", L".tif", padded(c.tiff), 4096, 0,
                                       static_cast<uint32_t>(c.tiff.size() + 8192));
        EXPECT_TRUE(whole.finished) << c.what;
        EXPECT_EQ(whole.result.size, c.size) << c.what;
        EXPECT_EQ(whole.result.extension, c.extension) << c.what;
        for (uint32_t step : {1u, 7u, 512u, 4096u, 65536u}) {
            const auto got = run_decoder("tiff", L".tif", padded(c.tiff), step);
            EXPECT_TRUE(got.finished) << c.what << ", step " << step;
            EXPECT_EQ(got.result.size, c.size) << c.what << ", step " << step;
            EXPECT_EQ(got.result.extension, c.extension) << c.what << ", step " << step;
        }
    }
    // Two files followed at once, fed in turn: each walks its own copy
    // (copies are handed on from one file to the next).
    std::vector<uint8_t> first = padded(cases[0].tiff), second = padded(cases[1].tiff);
    auto a = make_test_decoder("tiff", 0, L".tif", first.data(), 512);
    auto b = make_test_decoder("tiff", 0, L".tif", second.data(), 512);
    for (size_t at = 512; at < first.size(); at += 512) {
        if (!a->is_finished()) a->feed(first.data() + at, 512);
        if (at + 512 <= second.size() && !b->is_finished()) b->feed(second.data() + at, 512);
    }
    const std::pair<file_format_decoder*, const Case*> followed[] = {{a.get(), &cases[0]}, {b.get(), &cases[1]}};
    for (const auto& [decoder, c] : followed) {
        carve_result r;
        decoder->get_result(&r);
        EXPECT_TRUE(decoder->is_finished()) << c->what;
        EXPECT_EQ(r.size, c->size) << c->what;
        EXPECT_EQ(r.extension, c->extension) << c->what;
    }
}

TEST(TiffDecoder, PointerPastTheCopyLimitEndsAtTheLimit)
{
    auto tiff = tiff_with({{34665, 4, 1, 0x7FFFFFF0}}, 0);
    std::vector<uint8_t> disk(80u << 20, 0);
    std::copy(tiff.begin(), tiff.end(), disk.begin());
    const auto got = run_decoder("tiff", L".tif", disk, 4u << 20);
    EXPECT_TRUE(got.finished);
    // Not a damaged file: it ends at the copy limit with what the last walk found.
    EXPECT_EQ(got.result.size, 8u + 2 + 12 + 4);
    EXPECT_EQ(got.result.extension, L".tif");
}

TEST(DwgDecoder, GivesUpPastTwoGibibytes)
{
    std::vector<uint8_t> chunk(4u << 20, 0);
    std::vector<uint8_t> head = bytes_of("AC1018");
    head.resize(128, 1);
    for (int i = 0; i < 108; ++i) head.push_back(static_cast<uint8_t>(i + 1));
    std::copy(head.begin(), head.end(), chunk.begin());
    auto decoder = make_test_decoder("dwg", 0, L".dwg", chunk.data(), 512);
    std::fill(chunk.begin(), chunk.end(), 0);
    uint64_t fed = 512;
    while (!decoder->is_finished() && fed < (3ULL << 30)) {
        decoder->feed(chunk.data(), static_cast<uint32_t>(chunk.size()));
        fed += chunk.size();
    }
    carve_result r;
    decoder->get_result(&r);
    EXPECT_TRUE(decoder->is_finished());
    EXPECT_GT(r.size, 2147483648ULL);
    EXPECT_LE(r.size, 2147483648ULL + chunk.size());
    EXPECT_EQ(r.extension, L".dwg");
}
