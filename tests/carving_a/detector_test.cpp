/*
 * Checks the file-type detector, which takes a buffer and a length and returns a match code with
 * an extension and a type id. A parameterized table builds zero-filled blocks with signatures
 * written at chosen offsets. Some rows pass a length shorter than the block, pinning down how many
 * bytes each signature needs before it matches. Helpers encode little- and big-endian fields and
 * ZIP local headers, so the member walk that tells Office, EPUB and extension packages from plain
 * ZIP can be driven by member names. Two further tests feed the heads of tool-made fixture files,
 * and a GNU tar archive, through a wrapper that resets the outputs first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carve_harness.h"
#include "carving/file_type_detector.h"

using namespace std::string_literals;

namespace {

struct piece {
    uint32_t offset;
    std::string bytes;
};

// The block is zero-filled and grows when a piece runs past its length, so the length is only a
// minimum. A later piece overwrites an earlier one where they overlap.
std::vector<uint8_t> block(uint32_t length, std::initializer_list<piece> pieces)
{
    std::vector<uint8_t> b(length, 0);
    for (const auto& p : pieces) {
        if (p.offset + p.bytes.size() > b.size()) b.resize(p.offset + p.bytes.size(), 0);
        std::memcpy(b.data() + p.offset, p.bytes.data(), p.bytes.size());
    }
    return b;
}

// Byte order helpers: le32(0x01020304) gives bytes 04 03 02 01, and be32 gives 01 02 03 04.
std::string le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A ZIP local header with no extra field, followed by its data.
std::string zip_member(const std::string& name, const std::string& data, uint32_t compressed_size)
{
    // The 14 zero bytes cover version, flags, method, time, date and CRC. The compressed size
    // lands at offset 18, the size at 22, the name length at 26, a zero extra length at 28, and
    // the name at 30. For example, "a.txt" holding "hello" takes 30 + 5 + 5 = 40 bytes.
    return "PK\x03\x04"s + std::string(14, '\0') + le32(compressed_size) + le32(uint32_t(data.size())) +
           le16(uint16_t(name.size())) + le16(0) + name + data;
}
std::string zip_member(const std::string& name, const std::string& data)
{
    // Compressed size equals data size, as for a stored member, so the next header follows the
    // data directly.
    return zip_member(name, data, uint32_t(data.size()));
}

struct detection_case {
    const char* what;
    std::vector<uint8_t> bytes;
    // Rows with a length below the block size check that the detector reads no byte beyond the
    // length.
    uint32_t length;  // bytes given to the detector (may be less than the block)
    int32_t result;
    const wchar_t* extension;
    uint32_t type_id;
};

void PrintTo(const detection_case& c, std::ostream* os) { *os << c.what; }

class DetectorTable : public testing::TestWithParam<detection_case> {};

TEST_P(DetectorTable, GivesResultExtensionAndId)
{
    const detection_case& c = GetParam();
    // Category starts at 99 and is never checked. Extension and id are compared only on rows
    // expected to match.
    uint32_t category = 99, type_id = 0;
    std::wstring extension;
    int32_t result = detect_file_type(c.bytes.data(), c.length, &category, &extension, &type_id);
    EXPECT_EQ(result, c.result);
    if (c.result == DETECT_MATCH) {
        EXPECT_EQ(extension, c.extension);
        EXPECT_EQ(type_id, c.type_id);
    }
}

const std::string png_sig = "\x89PNG\r\n\x1a\n"s;
const std::string ihdr = be32(13) + "IHDR" + std::string(13, '\1') + "CRC!";
// A tEXt chunk whose 8-byte length covers "comment!". In "png after text" it spans 33 to 52, so
// the acTL header follows at 53 and the detector must step over the chunk by its length.
const std::string text_chunk = be32(8) + "tEXtcomment!" + "CRC!";

std::vector<detection_case> cases()
{
    // In the tar rows the checksum field counts as eight spaces (256). For the high-byte header,
    // 504 bytes of 0xFE give 128016, plus 256 makes 128272, octal 372420. The ID3 size is
    // synchsafe, so 00 00 00 0a skips 10 bytes past the 10-byte header to offset 20, while 00 00
    // 08 00 (1024) runs past the block. The illustrator text ends at 1350 + 17 = 1367, so a length
    // of 1366 cuts it and falls back to .pdf. The "mimetype past the block" member is 58 bytes but
    // only 40 are given.
    std::vector<detection_case> t = {
        {"bmp", block(512, {{0, "BM"}}), 512, 0, L".bmp", 100},
        {"bmp needs 15 bytes", block(14, {{0, "BM"}}), 14, 1, L"", 0},
        {"bmp reserved words", block(512, {{0, "BM"}, {6, "\1"}}), 512, 1, L"", 0},
        {"bz2", block(512, {{0, "BZh9"}}), 512, 0, L".bz2", 1000},
        {"exe", block(512, {{0, "MZ"}}), 512, 0, L".exe", 400},
        {"3ds", block(512, {{0, "MM"}, {6, "=="}}), 512, 0, L".3ds", 110},
        {"3ds version word", block(512, {{0, "MM"}, {6, "\x02\x00"s}}), 512, 0, L".3ds", 110},
        {"big-endian tiff", block(512, {{0, "MM\0*"s}}), 512, 0, L".tif", 3600},
        {"little-endian tiff", block(512, {{0, "II*\0"s}}), 512, 0, L".tif", 3500},
        {"ps", block(512, {{0, "%!PS-Adobe-3.0\n"}}), 512, 0, L".ps", 500},
        {"eps", block(512, {{0, "%!PS-Adobe-3.0 EPSF-3.0\n"}}), 512, 0, L".eps", 500},
        {"gz", block(512, {{0, "\x1f\x8b\x08\x00\x01\x00\x00\x00"s}}), 512, 0, L".gz", 900},
        {"gz without mtime", block(512, {{0, "\x1f\x8b\x08\x00\x00\x00\x00\x00"s}}), 512, 1, L"", 0},
        {"compress", block(512, {{0, "\x1f\x9d"}}), 512, 0, L".Z", 600},
        {"jpeg", block(512, {{0, "\xff\xd8\xff\xe1"}}), 512, 0, L".jpg", 700},
        {"jpeg needs APPn", block(512, {{0, "\xff\xd8\xff\xdb"}}), 512, 1, L"", 0},
        {"jpeg fill bytes before APPn", block(512, {{0, "\xff\xd8\xff\xff\xff\xe1"}}), 512, 0, L".jpg", 700},
        {"jpeg fill bytes over a sector", block(1024, {{0, "\xff\xd8" + std::string(600, '\xff') + "\xe0"}}), 1024, 0,
         L".jpg", 700},
        {"jpeg fill bytes before another marker", block(512, {{0, "\xff\xd8\xff\xff\xdb"}}), 512, 1, L"", 0},
        {"jpeg fill bytes to the block's end", block(512, {{0, "\xff\xd8" + std::string(510, '\xff')}}), 512, 1, L"",
         0},
        {"jpeg fill bytes past the length", block(512, {{0, "\xff\xd8\xff\xff\xe0"}}), 4, 1, L"", 0},
        {"id3 then flac", block(512, {{0, "ID3\4\0\0\0\0\0\x0a"s}, {20, "fLaC"}}), 512, 0, L".flac", 3000},
        {"id3 larger than block", block(512, {{0, "ID3\4\0\0\0\0\x08\0"s}}), 512, 0, L".mp3", 1100},
        {"id3 leaving 4 bytes", block(24, {{0, "ID3\4\0\0\0\0\0\x0a"s}, {20, "MThd"}}), 24, 0, L".mid", 0},
        {"id3 leaving 3 bytes of a longer signature", block(23, {{0, "ID3\4\0\0\0\0\0\x0a"s}, {20, "fLa"}}), 23, 1,
         L"", 0},
        {"psd", block(512, {{0, "8BPS\0\1"s}, {14, be32(100) + be32(200) + "\0\x08"s}}), 512, 0, L".psd", 1600},
        {"psd needs 26 bytes", block(25, {{0, "8BPS\0\1"s}, {14, be32(100) + be32(200) + "\0\x08"s}}), 25, 1, L"",
         0},
        {"psb", block(512, {{0, "8BPS\0\2"s}, {14, be32(100000) + be32(200) + "\0\x10"s}}), 512, 0, L".psb", 1600},
        {"riff webp", block(512, {{0, "RIFF"}, {8, "WEBPVP8 "}}), 512, 0, L".webp", 1700},
        {"riff avi", block(512, {{0, "RIFF"}, {8, "AVI LIST"}}), 512, 0, L".avi", 3900},
        {"riff wave", block(512, {{0, "RIFF"}, {8, "WAVEfmt "}}), 512, 0, L".wav", 3900},
        {"riff other", block(512, {{0, "RIFF"}, {8, "QLCM"}}), 512, 1, L"", 0},
        {"ogg flac", block(512, {{0, "OggS"}, {28, "\x7f" "FLAC\1\0"s}}), 512, 0, L".oga", 2200},
        {"ogg vorbis", block(512, {{0, "OggS"}, {28, "\x01vorbis"}}), 512, 0, L".ogg", 2200},
        {"ogg unknown codec", block(512, {{0, "OggS"}, {28, "whatever"}}), 512, 0, L".ogx", 2200},
        {"ogg needs 36 bytes", block(35, {{0, "OggS"}, {28, "\x01vorbis"}}), 35, 1, L"", 0},
        {"ftyp m4a", block(512, {{4, "ftypM4A "}}), 512, 0, L".m4a", 2300},
        {"ftyp qt", block(512, {{4, "ftypqt  "}}), 512, 0, L".mov", 2300},
        {"ftyp heic", block(512, {{4, "ftypheic"}}), 512, 0, L".heic", 2300},
        {"ftyp 3g2", block(512, {{4, "ftyp3g2a"}}), 512, 0, L".3g2", 2300},
        {"ftyp 3gp", block(512, {{4, "ftyp3gp4"}}), 512, 0, L".3gp", 2300},
        {"ftyp cr3", block(512, {{4, "ftypcrx "}}), 512, 0, L".cr3", 2300},
        {"ftyp unknown brand", block(512, {{4, "ftypisom"}}), 512, 0, L".mp4", 2300},
        {"ftyp brand byte without bit 5 or 6", block(512, {{4, "ftyp\x10som"}}), 512, 1, L"", 0},
        {"midi has no type id", block(512, {{0, "MThd"}}), 512, 0, L".mid", 0},
        {"woff otto", block(512, {{0, "wOFFOTTO"}}), 512, 0, L".woff", 2400},
        {"woff2", block(512, {{0, "wOF2\0\1\0\0"s}}), 512, 0, L".woff2", 2500},
        {"pdf", block(512, {{0, "%PDF-1.4"}}), 512, 0, L".pdf", 3300},
        {"illustrator at 1367 bytes", block(1367, {{0, "%PDF-1.4"}, {1350, "Adobe Illustrator"}}), 1367, 0, L".ai",
         3300},
        {"illustrator needs more than 1366", block(1367, {{0, "%PDF-1.4"}, {1350, "Adobe Illustrator"}}), 1366, 0,
         L".pdf", 3300},
        {"webm", block(512, {{0, "\x1a\x45\xdf\xa3\x84\x42\x86\x81\x01\x42\x82\x84webm"s}}), 512, 0, L".webm", 3800},
        {"matroska", block(512, {{0, "\x1a\x45\xdf\xa3\x82\x42\x86\x81\x01\x42\x82\x88matroska"s}}), 512, 0, L".mkv",
         3800},
        {"ebml other doctype", block(512, {{0, "\x1a\x45\xdf\xa3\x81\x42\x82\x84" "abcd"s}}), 512, 1, L"", 0},
        {"ebml child past block", block(20, {{0, "\x1a\x45\xdf\xa3\x81\x42\x82\x88matro"s}}), 13, 1, L"", 0},
        {"ebml huge child size", block(512, {{0, "\x1a\x45\xdf\xa3\x81\x42\x82\x01\x00\x00\x01\x00\x00\x00\x00"s}}),
         512, 1, L"", 0},
        {"mpeg pack 44", block(512, {{0, "\0\0\1\xba\x44"s}}), 512, 0, L".mpg", 5200},
        {"mpeg pack other", block(512, {{0, "\0\0\1\xba\0"s}}), 512, 0, L"", 5200},
        {"rar5", block(512, {{0, "Rar!\x1a\x07\x01\x00"s}}), 512, 0, L".rar", 5700},
        {"rar4", block(512, {{0, "Rar!\x1a\x07\x00"s}}), 512, 0, L".rar", 5710},
        {"deb", block(512, {{0, "!<arch>\ndebian-binary"}}), 512, 0, L".deb", 6000},
        {"ar", block(512, {{0, "!<arch>\n"}}), 512, 0, L".ar", 6000},
        {"png", block(512, {{0, png_sig + ihdr + be32(100) + "IDAT"}}), 512, 0, L".png", 6100},
        {"apng", block(512, {{0, png_sig + ihdr + be32(8) + "acTL"}}), 512, 0, L".apng", 6100},
        {"png after text", block(512, {{0, png_sig + ihdr + text_chunk + be32(8) + "acTL"}}), 512, 0, L".apng", 6100},
        {"png shorter than 16", block(15, {{0, png_sig}}), 15, 0, L".png", 6100},
        {"png negative length", block(512, {{0, png_sig + be32(0x80000000) + "IHDR"}}), 512, 1, L"", 0},
        {"mov by atom", block(512, {{4, "moov"}}), 512, 0, L".mov", 6400},
        {"jp2", block(512, {{0, "\0\0\0\x0cjP  \r\n\x87\n"s}, {20, "jp2 "}}), 512, 0, L".jp2", 7100},
        {"jp2 other brand", block(512, {{0, "\0\0\0\x0cjP  \r\n\x87\n"s}, {20, "abcd"}}), 512, 1, L"", 0},
        {"compound file", block(512, {{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"}}), 512, 0, L".doc", 7600},
        {"s3m in 255 bytes", block(256, {{44, "SCRM"}}), 255, 1, L"", 0},
        {"s3m in 256 bytes", block(256, {{44, "SCRM"}}), 256, 0, L".s3m", 8200},
        {"mxf", block(512, {{0, "\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01\x02"}}), 512, 0, L".mxf", 8100},
        {"pgp", block(512, {{0, "-----BEGIN PGP MESSAGE-----"}}), 512, 0, L".pgb", 9200},
        {"mp3 frame", block(512, {{0, "\xff\xfb\x90"}}), 512, 0, L".mp3", 9300},
        {"adts frame", block(512, {{0, "\xff\xf1\x50"}}), 512, 0, L".aac", 9300},
        {"mpeg sync at 1", block(512, {{0, "\x00\xff\xfd"s}}), 512, 0, L".mp2", 9300},
        {"mpeg sync needs 512 bytes", block(511, {{0, "\xff\xfb\x90"}}), 511, 1, L"", 0},
        {"zeros", block(512, {}), 512, 1, L"", 0},
        {"empty block", block(1, {}), 0, 1, L"", 0},
        // ZIP member walk.
        {"zip with word member", block(512, {{0, zip_member("word/document.xml", "<x/>")}}), 512, 0, L".docx", 2100},
        {"docx decided by third member",
         block(512, {{0, zip_member("[Content_Types].xml", "<a/>") + zip_member("_rels/.rels", "<b/>") +
                             zip_member("word/document.xml", "<x/>")}}),
         512, 0, L".docx", 2100},
        {"xlsx by prefix", block(512, {{0, zip_member("xl/media/a.png", "png")}}), 512, 0, L".xlsx", 2100},
        {"xpi", block(512, {{0, zip_member("META-INF/mozilla.rsa", "sig")}}), 512, 0, L".xpi", 2100},
        {"epub", block(512, {{0, zip_member("mimetype", "application/epub+zip")}}), 512, 0, L".epub", 2100},
        {"odt", block(512, {{0, zip_member("mimetype", "application/vnd.oasis.opendocument.text")}}), 512, 0, L".odt",
         2100},
        {"mimetype past the block", block(40, {{0, zip_member("mimetype", "application/epub+zip")}}), 40, 0, L".zip",
         2100},
        {"first member data past the block", block(100, {{0, zip_member("a.bin", std::string(200, 'x'))}}), 100, 0,
         L".zip", 2100},
        {"zip of 30 bytes", block(30, {{0, "PK\x03\x04"}}), 30, 0, L".zip", 2100},
        {"plain zip", block(512, {{0, zip_member("a.txt", "hello") + zip_member("b.txt", "world")}}), 512, 0, L".zip",
         2100},
        {"data descriptor member then office member",
         block(512, {{0, zip_member("a.txt", "hello", 0) + "DESCRIPTOR12" + zip_member("ppt/a.xml", "<x/>")}}), 512, 0,
         L".pptx", 2100},
        // Names in a legacy code page and an empty mimetype match nothing; the walk goes on.
        // Tar: a header whose sum is 256 + 'a' = 353 = octal 541.
        {"tar six digits", block(512, {{0, "a"}, {148, "000541"}}), 512, 0, L".tar", 9000},
        {"tar leading spaces", block(512, {{0, "a"}, {148, "  0541"}}), 512, 0, L".tar", 9000},
        {"tar nul to line feed cut out", block(512, {{0, "a"}, {148, "\0\n0541"s}}), 512, 0, L".tar", 9000},
        {"tar nul without line feed", block(512, {{0, "a"}, {148, "\0x0541"s}}), 512, 1, L"", 0},
        {"tar wrong sum", block(512, {{0, "a"}, {148, "000542"}}), 512, 1, L"", 0},
        {"tar of high bytes", block(512, {{0, std::string(148, '\xFE')}, {148, "372420"}, {156, std::string(356, '\xFE')}}),
         512, 0, L".tar", 9000},
        {"tar of high bytes, sum one off", block(512, {{0, std::string(148, '\xFE')}, {148, "372421"}, {156, std::string(356, '\xFE')}}),
         512, 1, L"", 0},
        {"tar needs 512 bytes", block(512, {{0, "a"}, {148, "000541"}}), 511, 1, L"", 0},
        {"gbk first name",
         block(512, {{0, zip_member("\xce\xc4\xb5\xb5.txt", "abc") + zip_member("word/document.xml", "<x/>")}}), 512,
         0, L".docx", 2100},
        {"empty mimetype", block(512, {{0, zip_member("mimetype", "") + zip_member("xl/a.xml", "<x/>")}}), 512, 0,
         L".xlsx", 2100},
    };
    return t;
}

// One test per row; PrintTo names each instance by its what string.
INSTANTIATE_TEST_SUITE_P(Signatures, DetectorTable, testing::ValuesIn(cases()));

// The outputs are reset first so that a value left by an earlier call in the same test cannot
// pass.
int32_t detect(const std::vector<uint8_t>& bytes, uint32_t length, std::wstring* extension, uint32_t* type_id)
{
    uint32_t category = 0;
    *type_id = 0;
    extension->clear();
    return detect_file_type(bytes.data(), length, &category, extension, type_id);
}

TEST(Detector, TarHeaderFromGnuTar)
{
    std::vector<uint8_t> tar = read_fixture("archive.tar");
    ASSERT_GE(tar.size(), 512u);
    std::wstring extension;
    uint32_t id = 0;
    EXPECT_EQ(detect(tar, 512, &extension, &id), DETECT_MATCH);
    EXPECT_EQ(extension, L".tar");
    EXPECT_EQ(id, 9000u);
    // One byte short of the 512-byte header, the same archive no longer matches.
    EXPECT_EQ(detect(tar, 511, &extension, &id), DETECT_NO_MATCH);
}

TEST(Detector, HeadsOfToolMadeFiles)
{
    // Lengths under 512 for the Office files give only a prefix of the archive, which must still
    // be enough to decide the Office extension.
    struct head_case {
        const char* file;
        uint32_t length;
        const wchar_t* extension;
        uint32_t type_id;
    } heads[] = {
        {"photo.jpg", 512, L".jpg", 700},    {"progressive.jpg", 512, L".jpg", 700},
        {"picture.png", 512, L".png", 6100}, {"clip.mp4", 512, L".mp4", 2300},
        {"clip.mov", 512, L".mov", 2300},    {"clip.3gp", 512, L".3gp", 2300},
        {"sound.m4a", 512, L".m4a", 2300},   {"plain.zip", 512, L".zip", 2100},
        {"document.docx", 503, L".docx", 2100}, {"sheet.xlsx", 340, L".xlsx", 2100},
        {"slides.pptx", 350, L".pptx", 2100}, {"gbk_name.docx", 338, L".docx", 2100},
        {"big.txt.gz", 512, L".gz", 900},
    };
    for (const auto& h : heads) {
        std::vector<uint8_t> bytes = read_fixture(h.file);
        ASSERT_GE(bytes.size(), h.length) << h.file;
        std::wstring extension;
        uint32_t id = 0;
        EXPECT_EQ(detect(bytes, h.length, &extension, &id), DETECT_MATCH) << h.file;
        EXPECT_EQ(extension, h.extension) << h.file;
        EXPECT_EQ(id, h.type_id) << h.file;
    }
    std::wstring extension;
    uint32_t id = 0;
    // A gzip member with a zero mtime must not be reported as .gz with id 900, either by no match
    // or by another id.
    EXPECT_NE(detect(read_fixture("nomtime.gz"), 512, &extension, &id) == DETECT_MATCH && id == 900, true);
}

}  // namespace
