// The header probes on crafted bytes: the walks they make over markers,
// blocks and boxes, and where they must stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/header_sizes.h"

namespace {

using Bytes = std::string;

// Returns a reader over the bytes without copying them, so they must outlive it. A read is clamped
// at the end and returns the count it copied: on 10 bytes, offset 8 and n 4 copy 2 and return 2;
// offsets at or past the end return 0.
ReadAt Over(const Bytes& bytes) {
    return [&bytes](uint64_t offset, void* buffer, size_t n) -> size_t {
        if (offset >= bytes.size()) return 0;
        size_t got = std::min<size_t>(n, bytes.size() - size_t(offset));
        std::memcpy(buffer, bytes.data() + offset, got);
        return got;
    };
}

// Byte-order builders: be16(0x1234) gives 12 34 and le16 gives 34 12; the 32-bit forms join two
// halves in the same order.
Bytes be16(unsigned v) { return Bytes{char(v >> 8), char(v & 0xFF)}; }
Bytes be32(unsigned v) { return be16(v >> 16) + be16(v & 0xFFFF); }
Bytes le16(unsigned v) { return Bytes{char(v & 0xFF), char(v >> 8)}; }
Bytes le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// The length field counts its own two bytes plus the body, as JPEG segment lengths do, so an empty
// body gives length 2 and a 4-byte segment.
Bytes Segment(unsigned marker, const Bytes& body) { return be16(marker) + be16(unsigned(body.size()) + 2) + body; }
// A start-of-frame body: precision 8, height before width, then three components of three bytes
// each. That makes a 15-byte body and 19 bytes in all; the first 7 bytes end after the height,
// before the width.
Bytes Frame(unsigned marker, unsigned w, unsigned h) {
    return Segment(marker, Bytes("\x08", 1) + be16(h) + be16(w) + Bytes("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10));
}
const Bytes kSoi("\xFF\xD8", 2);

// The width and height are only compared when found is true.
struct Case {
    const char* what;
    Bytes bytes;
    bool found;
    uint64_t width, height;
};

// The probe gets the whole buffer with its size as the limit. The ASSERT returns before the
// dereference whenever presence differs from what the case expects.
void Check(const Case& c, std::optional<HeaderSize> (*probe)(const ReadAt&, uint64_t)) {
    SCOPED_TRACE(c.what);
    std::optional<HeaderSize> size = probe(Over(c.bytes), c.bytes.size());
    ASSERT_EQ(size.has_value(), c.found);
    if (!c.found) return;
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
}

}  // namespace

TEST(PictureHeader, JpegFrameHeaderIsFoundPastOtherSegments) {
    const Bytes app0 = Segment(0xFFE0, Bytes("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    const Bytes dht = Segment(0xFFC4, Bytes(20, '\x01'));
    const Bytes sos = Segment(0xFFDA, Bytes(10, '\0'));
    // Expected results: 0xFFD0 is a standalone restart marker with no length to skip. A length of
    // 1 is below the two bytes of the length field itself. 0xFFC4 shares the frame marker range
    // but is a Huffman table.
    const Case cases[] = {
        {"baseline after APP0", kSoi + app0 + Frame(0xFFC0, 4000, 3000) + sos, true, 4000, 3000},
        {"progressive", kSoi + Frame(0xFFC2, 65535, 65535), true, 65535, 65535},
        {"a Huffman table is no frame", kSoi + dht + Frame(0xFFC1, 7, 9), true, 7, 9},
        {"fill bytes and a restart marker before the frame", kSoi + Bytes("\xFF\xFF\xFF\xD0", 4) + Frame(0xFFC0, 5, 6),
         true, 5, 6},
        {"image data before any frame", kSoi + sos + Frame(0xFFC0, 5, 6), false, 0, 0},
        {"end of image before any frame", kSoi + Bytes("\xFF\xD9", 2) + Frame(0xFFC0, 5, 6), false, 0, 0},
        {"height left to a later DNL", kSoi + Frame(0xFFC0, 5, 0), false, 0, 0},
        {"a segment longer than the file", kSoi + be16(0xFFE1) + be16(60000) + Bytes(100, 'x'), false, 0, 0},
        {"a length below its own size", kSoi + be16(0xFFE1) + be16(1) + Frame(0xFFC0, 5, 6), false, 0, 0},
        {"frame header cut short", kSoi + Frame(0xFFC0, 5, 6).substr(0, 7), false, 0, 0},
        {"no marker where one must be", kSoi + Bytes("\x12\x34", 2) + Frame(0xFFC0, 5, 6), false, 0, 0},
        {"not a JPEG", Bytes("\x89PNG\r\n\x1a\n", 8), false, 0, 0},
    };
    for (const Case& c : cases) Check(c, JpegFrameSize);
}

TEST(PictureHeader, JpegWalkStopsAfterItsSegmentBound) {
    Bytes many = kSoi;
    // Each empty comment is 4 bytes, so the frame is segment 10002 after SOI; the walk must give
    // up before it.
    for (int i = 0; i < 10001; ++i) many += Segment(0xFFFE, "");
    Check({"ten thousand and one empty comments", many + Frame(0xFFC0, 5, 6), false, 0, 0}, JpegFrameSize);
}

TEST(PictureHeader, GifFrameIsTheFirstImageDescriptor) {
    auto screen = [](unsigned w, unsigned h, unsigned char flags) {
        // 13-byte logical screen: signature, width and height little-endian, flags, background
        // index and aspect byte.
        return Bytes("GIF89a") + le16(w) + le16(h) + Bytes{char(flags), 0, 0};
    };
    // 10-byte image descriptor: separator 0x2C, left, top, width, height, packed flags.
    auto descriptor = [](unsigned w, unsigned h) { return Bytes(1, '\x2C') + le16(0) + le16(0) + le16(w) + le16(h) + '\0'; };
    // Graphic control extension: introducer, label, block of 4 bytes, then the zero terminator.
    const Bytes gce("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);
    // A comment made of sub-blocks of 3 and 2 bytes; the appended zero ends it.
    const Bytes comment = Bytes("\x21\xFE\x03" "abc" "\x02" "xy", 9) + '\0';
    // Flags 0x81 announce a table of 2^(1+1) = 4 entries, the 12 bytes that follow; 0x87 announces
    // 256 entries (768 bytes) that are absent. Sub-block length 0x50 claims 80 bytes where 2
    // remain.
    const Case cases[] = {
        {"no colour table", screen(10, 10, 0) + descriptor(8, 6), true, 8, 6},
        {"colour table of 4 entries and extensions",
         screen(10, 10, 0x81) + Bytes(12, '\0') + gce + comment + descriptor(65535, 65535), true, 65535, 65535},
        {"trailer before any frame", screen(10, 10, 0) + Bytes("\x3B", 1) + descriptor(8, 6), false, 0, 0},
        {"sub-block running past the end", screen(10, 10, 0) + Bytes("\x21\xFE\x50zz", 5), false, 0, 0},
        {"colour table past the end", screen(10, 10, 0x87) + descriptor(8, 6), false, 0, 0},
        {"frame of no size", screen(10, 10, 0) + descriptor(0, 6), false, 0, 0},
    };
    for (const Case& c : cases) Check(c, GifFrameSize);
}

// What the main program hands to the system's decoder: the size it would
// allocate, by content whatever the name, and nothing for other formats.
TEST(PictureHeader, SystemPictureSizeByContent) {
    const Bytes png_signature("\x89PNG\r\n\x1A\n", 8);
    // Signature, chunk length 13, IHDR, big-endian width and height, bit depth 8 and colour type
    // 6. Cutting at 20 bytes keeps the width but drops the height.
    auto png = [&](unsigned w, unsigned h) { return png_signature + be32(13) + "IHDR" + be32(w) + be32(h) + "\x08\x06"; };
    auto bmp = [](unsigned info_size, const Bytes& sizes) {
        // 14-byte file header (magic and three zero words), then the info header size and the
        // sizes; 12 means 16-bit sizes, 40 and 124 mean signed 32-bit ones.
        return Bytes("BM") + le32(0) + le32(0) + le32(0) + le32(info_size) + sizes + Bytes(16, '\0');
    };
    auto gif = [](unsigned sw, unsigned sh, unsigned fw, unsigned fh) {
        return Bytes("GIF89a") + le16(sw) + le16(sh) + Bytes(3, '\0') + '\x2C' + le16(0) + le16(0) + le16(fw) +
               le16(fh) + '\0';
    };
    // Expected results: a negative height means top-down and is reported as its magnitude, so
    // 0x80000000 becomes 2^31. For GIF each side is the larger of screen and frame: 20000x3 and
    // 5x6 give 20000x6.
    const Case cases[] = {
        {"PNG", png(16384, 16384), true, 16384, 16384},
        {"PNG of no width", png(0, 5), false, 0, 0},
        {"PNG whose first chunk is not IHDR", png_signature + be32(13) + "IDAT" + be32(1) + be32(1), false, 0, 0},
        {"PNG cut in its header", png(5, 5).substr(0, 20), false, 0, 0},
        {"BMP core header", bmp(12, le16(640) + le16(480)), true, 640, 480},
        {"BMP info header, top-down", bmp(40, le32(100) + le32(unsigned(-200))), true, 100, 200},
        {"BMP of the most negative height", bmp(124, le32(4) + le32(0x80000000u)), true, 4, 0x80000000ull},
        {"BMP of a negative width", bmp(40, le32(unsigned(-4)) + le32(4)), false, 0, 0},
        {"BMP of an unknown header size", bmp(20, le32(4) + le32(4)), false, 0, 0},
        {"GIF screen beyond its frame", gif(20000, 3, 5, 6), true, 20000, 6},
        {"GIF frame beyond its screen", gif(1, 1, 300, 200), true, 300, 200},
        {"GIF without a frame", gif(1, 1, 1, 1).substr(0, 13) + ";", false, 0, 0},
        {"JPEG", kSoi + Frame(0xFFC2, 65535, 65535), true, 65535, 65535},
        {"TIFF", Bytes("II*\0", 4) + le32(8) + Bytes(16, '\0'), false, 0, 0},
        {"one byte", Bytes("B"), false, 0, 0},
    };
    for (const Case& c : cases) Check(c, SystemPictureSize);
}

TEST(PictureHeader, JpegTwoThousandSizeIsTheCodestreamsLessItsOffsets) {
    auto siz = [](unsigned x, unsigned y, unsigned x0, unsigned y0, unsigned components) {
        // SOC and SIZ markers, the segment length 38 plus 3 per component, then Xsiz, Ysiz, the
        // image offsets, tile size and offsets, and the component count.
        return Bytes("\xFF\x4F\xFF\x51", 4) + be16(38 + 3 * components) + be16(0) + be32(x) + be32(y) + be32(x0) +
               be32(y0) + be32(x) + be32(y) + be32(0) + be32(0) + be16(components) + Bytes(3 * components, '\x07');
    };
    // The size is Xsiz less XOsiz: 65535 - 35 = 65500 and 65535 - 535 = 65000. An offset equal to
    // the size leaves width 0; 0xFF52 where SIZ must stand is no SIZ.
    const Case codestreams[] = {
        {"plain", siz(640, 480, 0, 0, 3), true, 640, 480},
        {"with an image offset", siz(65535, 65535, 35, 535, 1), true, 65500, 65000},
        {"offset beyond the size", siz(100, 100, 100, 0, 3), false, 0, 0},
        {"SIZ missing", Bytes("\xFF\x4F\xFF\x52", 4) + Bytes(60, '\0'), false, 0, 0},
    };
    for (const Case& c : codestreams) Check(c, [](const ReadAt& r, uint64_t n) { return J2kCodestreamSize(r, n, 0); });

    // The 32-bit box length includes the 8-byte header of length and type.
    auto box = [](const char* type, const Bytes& body) { return be32(unsigned(body.size()) + 8) + type + body; };
    const Bytes signature = box("jP  ", Bytes("\r\n\x87\n", 4));
    const Bytes header = box("jp2h", box("ihdr", be32(10) + be32(10) + be16(3) + Bytes(4, '\0')));
    // Length 1 means a 64-bit length follows: 16 header bytes plus the 5-byte body make 21.
    const Bytes xl = be32(1) + "xml " + be32(0) + be32(16 + 5) + "<a/>!";
    // The ihdr box says 10x10 but the codestream's size is expected. Length 0 runs to the end of
    // the file; length 4 is shorter than the box header.
    const Case files[] = {
        {"the codestream, not the image header", signature + header + box("jp2c", siz(65535, 65535, 0, 0, 3)), true,
         65535, 65535},
        {"after a box of 64-bit length", signature + xl + box("jp2c", siz(64, 32, 0, 0, 3)), true, 64, 32},
        {"codestream box up to the end", signature + be32(0) + "jp2c" + siz(64, 32, 0, 0, 3), true, 64, 32},
        {"a box shorter than its header", signature + be32(4) + "free" + box("jp2c", siz(64, 32, 0, 0, 3)), false, 0,
         0},
        {"a box longer than the file", signature + be32(1000) + "free", false, 0, 0},
        {"no codestream", signature + header, false, 0, 0},
    };
    for (const Case& c : files) Check(c, Jp2CodestreamSize);
}

TEST(PictureHeader, TiffOrientationIsASingleShortOfTheFirstDirectory) {
    auto tiff = [](bool little, unsigned type, unsigned count, unsigned value, unsigned entries = 1) {
        auto u16 = [&](unsigned v) { return little ? le16(v) : be16(v); };
        auto u32 = [&](unsigned v) { return little ? le32(v) : be32(v); };
        // Byte-order mark, magic 42, first directory at offset 8, then the entry count.
        Bytes b = Bytes(little ? "II" : "MM") + u16(42) + u32(8) + u16(entries);
        b += u16(256) + u16(3) + u32(1) + u16(10) + u16(0);  // ImageWidth first
        // Orientation tag 274 with the given type and count; its short value fills the first half
        // of the four-byte value field. Each entry is 12 bytes, so 22 bytes end after the
        // ImageWidth entry.
        b += u16(274) + u16(type) + u32(count) + u16(value) + u16(0);
        return b + u32(0);
    };
    struct OrientationCase {
        const char* what;
        Bytes bytes;
        int expected;  // 0: none
    } cases[] = {
        {"Intel order", tiff(true, 3, 1, 6, 2), 6},
        {"Motorola order", tiff(false, 3, 1, 8, 2), 8},
        {"a LONG is not the tag's type", tiff(true, 4, 1, 6, 2), 0},
        {"two values", tiff(true, 3, 2, 6, 2), 0},
        {"a value outside 1..8", tiff(true, 3, 1, 9, 2), 0},
        {"directory claims more entries than the file holds", tiff(true, 3, 1, 6, 60000).substr(0, 22), 0},
        {"not a TIFF", Bytes("II\x2B\0\x08\0\0\0", 8), 0},
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<int> orientation = TiffOrientation(Over(c.bytes), c.bytes.size());
        // value_or(0) turns no answer into 0, the value cases use for none.
        EXPECT_EQ(orientation.value_or(0), c.expected);
    }
}
