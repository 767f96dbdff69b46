/*
 * Guesses a file's type from the bytes at the start of a block and reports an extension, a
 * category and a type id. detect_file_type tries a short switch on the first byte, then skips any
 * ID3 tags in front and tries again, and finally runs detect_general's long ordered list of
 * signature tests. Some of those tests hand off to deeper parsers for ZIP, ISO media, EBML, PNG,
 * tar and MPEG audio. All reads go through a block_view, and every result is written through one
 * detection. The first test that matches wins, so the order of the tests settles overlapping
 * signatures.
 */
#include "carving/file_type_detector.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "carving/utf8_text.h"

namespace {

// A bounds-checked view of the block: a field that does not lie inside it
// never matches, so no test reads past what the caller gave.
struct block_view {
    // Start of the block; the view never reads before it.
    const uint8_t* data;
    // Bytes readable from data. It shrinks when an ID3 tag is skipped.
    uint32_t length;

    // Compares count against length - offset only after offset <= length holds, so the sum is
    // never formed and cannot wrap. A zero count at offset == length is accepted.
    bool has(uint64_t offset, uint64_t count) const { return offset <= length && count <= length - offset; }
    // Returns -1 past the end, so a chain of tests on missing bytes fails instead of reading out
    // of bounds; every real byte is 0..255.
    int at(uint64_t offset) const { return offset < length ? data[offset] : -1; }
    // Inlined: a chunk of no known kind runs about a hundred of these.
    [[gnu::always_inline]] bool is(uint64_t offset, const void* pattern, uint32_t count) const
    {
        // The first byte alone rejects nearly every block, without a call.
        return has(offset, count) && data[offset] == *static_cast<const uint8_t*>(pattern) &&
               std::memcmp(data + offset, pattern, count) == 0;
    }
    // Text signatures without their terminating NUL; the size is known at compile time.
    template <size_t N>
    [[gnu::always_inline]] bool is(uint64_t offset, const char (&text)[N]) const
    {
        // N - 1 drops the literal's terminating NUL. For example, "IDAT" compares 4 bytes.
        return is(offset, text, N - 1);
    }
    // Unlike is() and at(), the integer readers check nothing; each caller first makes sure the
    // bytes exist, through has(), a length test or a loop bound.
    uint16_t u16le(uint64_t offset) const { return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8); }
    uint32_t u32le(uint64_t offset) const
    {
        // The top byte is cast before the shift of 24, so a byte of 0x80 or more cannot overflow a
        // signed int.
        return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
    }
    uint32_t u32be(uint64_t offset) const
    {
        // Big-endian, as PNG chunk lengths and PSD header fields need: the bytes 00 00 01 0D give
        // 269.
        return static_cast<uint32_t>(data[offset]) << 24 | data[offset + 1] << 16 | data[offset + 2] << 8 | data[offset + 3];
    }
    // A two-byte big-endian value; like u16le, it does no bounds check.
    uint16_t u16be(uint64_t offset) const { return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]); }
};

// The caller's three result slots. A test writes through them only when it decides, or partly when
// it has only a type id to give.
struct detection {
    uint32_t* category;
    std::wstring* extension;
    uint32_t* type_id;

    // Fills all three slots and returns DETECT_MATCH, so each detector can end with `return
    // d.set(...)`.
    int32_t set(const wchar_t* ext, uint32_t cat, uint32_t id)
    {
        *extension = ext;
        *category = cat;
        *type_id = id;
        return DETECT_MATCH;
    }
};

bool ends_with(const std::wstring& text, const wchar_t* tail)
{
    // An empty tail always matches. The size test keeps compare from starting before the text.
    size_t n = std::wcslen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool ascii_equal_nocase(const std::string& a, const char* b)
{
    // Only ASCII a–z are folded to upper case, and other bytes compare as they are, so "m4a"
    // equals "M4A" while non-ASCII letters must match exactly.
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Walks ZIP local file headers from offset 0 and picks a more specific extension from member names
// or the mimetype member's content. Whatever it cannot decide falls back to .zip, so a ZIP
// signature always yields a match.
int32_t detect_zip(const block_view& b, detection& d)
{
    const uint32_t L = b.length;
    // 30 bytes is the fixed part of a local header, so a block this short cannot show a single
    // name.
    if (L <= 30) return d.set(L".zip", 3, 2100);
    uint64_t p = 0;
    // Each pass needs the 30-byte fixed header inside the block, so the reads at p + 18 through p
    // + 29 stay in bounds.
    while (p + 30 < L) {
        uint32_t compressed = b.u32le(p + 18);
        uint32_t uncompressed = b.u32le(p + 22);
        uint32_t name_length = b.u16le(p + 26);
        uint32_t extra_length = b.u16le(p + 28);
        // A name that runs past the block ends the walk. The extra field is not checked here;
        // data_start may lie past the end and is tested only before a read.
        if (p + 30 + name_length > L) break;
        std::wstring name = utf8_to_wide_lenient(b.data + p + 30, name_length);
        uint64_t data_start = p + 30 + name_length + extra_length;

        // Matches the exact member name, so it is case-sensitive.
        if (name == L"META-INF/mozilla.rsa") return d.set(L".xpi", 0, 2100);
        size_t slash = name.find(L'/');
        // Only the first path component counts: "word/document.xml" gives .docx, while
        // "a/word/x.xml" has folder "a" and matches nothing here.
        if (name.size() > 4 && ends_with(name, L".xml") && slash != std::wstring::npos) {
            std::wstring folder = name.substr(0, slash);
            if (folder == L"word") return d.set(L".docx", 3, 2100);
            if (folder == L"ppt") return d.set(L".pptx", 3, 2100);
            if (folder == L"xl") return d.set(L".xlsx", 3, 2100);
        }
        // Any member under "xl/" marks a spreadsheet, even when it is not an .xml file.
        if (name.compare(0, 3, L"xl/") == 0) return d.set(L".xlsx", 3, 2100);
        // The content is read only when the sizes are equal, which is when it is the raw text. A
        // mimetype member that does not fit the block decides .zip at once.
        if (name == L"mimetype" && compressed == uncompressed) {
            if (data_start + compressed > L) return d.set(L".zip", 3, 2100);
            std::wstring mime = utf8_to_wide_lenient(b.data + data_start, compressed);
            if (mime == L"application/epub+zip") return d.set(L".epub", 0, 2100);
            if (mime == L"application/vnd.oasis.opendocument.text") return d.set(L".odt", 0, 2100);
            if (mime == L"application/vnd.oasis.opendocument.spreadsheet") return d.set(L".ods", 0, 2100);
            if (mime == L"application/vnd.oasis.opendocument.presentation") return d.set(L".odp", 0, 2100);
        }

        if (compressed == 0) {
            // A member written with a data descriptor: its size is unknown
            // here, so look for the next local header byte by byte.
            uint64_t next = data_start;
            while (next + 3 < L && !b.is(next, "PK\x03\x04", 4)) ++next;
            if (next + 3 >= L) break;
            p = next;
        } else {
            // Jumps past the member's data to where the next local header should start. If no
            // header is there, the next pass reads whatever bytes lie at that place.
            p = data_start + compressed;
        }
    }
    return d.set(L".zip", 3, 2100);
}

// Reached from detect_general on "ftyp" at offset 4. The major brand at bytes 8..11 chooses among
// image, video and audio kinds.
int32_t detect_iso_media(const block_view& b, detection& d)
{
    std::string brand;
    // Takes up to four brand bytes and stops early at the block's end, so a short block gives a
    // shorter brand.
    for (uint64_t i = 8; i < 12 && b.at(i) >= 0; ++i) brand.push_back(static_cast<char>(b.at(i)));
    auto trimmed = [](char c) { return c == '\0' || c == ' '; };
    while (!brand.empty() && trimmed(brand.front())) brand.erase(brand.begin());
    while (!brand.empty() && trimmed(brand.back())) brand.pop_back();

    // The brand is trimmed of NULs and spaces at both ends, so "qt  " compares as "qt". Every test
    // here matches exactly except the table rows below.
    if (brand == "avif") return d.set(L".avif", 4, 2300);
    for (const char* heif : {"mif1", "msf1", "heic", "heix", "hevc", "hevx"})
        if (brand == heif) return d.set(L".heic", 4, 2300);
    if (brand == "qt") return d.set(L".mov", 1, 2300);
    static const struct { const char* brand; const wchar_t* ext; uint32_t category; } apple[] = {
        {"M4V", L".m4v", 1}, {"M4VH", L".m4v", 1}, {"M4VP", L".m4v", 1}, {"M4P", L".m4p", 1},
        {"M4B", L".m4b", 2}, {"M4A", L".m4a", 2}, {"F4V", L".f4v", 1},  {"F4P", L".f4p", 1},
        {"F4A", L".f4a", 2}, {"F4B", L".f4b", 2},
    };
    // Rows are matched without regard to case, so "m4a " trims to "m4a" and still gives .m4a.
    for (const auto& row : apple)
        if (ascii_equal_nocase(brand, row.brand)) return d.set(row.ext, row.category, 2300);
    if (brand == "crx") return d.set(L".cr3", 4, 2300);
    // "3g2a" gives .3g2, and any other brand starting with "3g", such as "3gp5", gives .3gp.
    if (brand.compare(0, 2, "3g") == 0)
        return d.set(brand.compare(0, 3, "3g2") == 0 ? L".3g2" : L".3gp", 1, 2300);
    // Any brand not listed, including an empty one, is taken as MP4.
    return d.set(L".mp4", 1, 2300);
}

// Length of an EBML variable-size field from its first byte (a zero byte counts 8 zeros).
uint32_t ebml_field_length(int first)
{
    // Counts leading zero bits plus one: 0x1A (0001 1010) gives 4, 0x9F gives 1. A zero byte runs
    // the mask out and gives 9.
    uint32_t length = 1;
    for (int mask = 0x80; mask != 0 && !(first & mask); mask >>= 1) ++length;
    return length;
}

// The size field's value without its length marker (for 9 bytes the first,
// all-zero byte falls off the top).
uint64_t ebml_size_value(const block_view& b, uint64_t offset, uint32_t length)
{
    uint64_t value = 0;
    // The first `length` bytes must exist. Callers check this with has() before calling.
    for (uint32_t i = 0; i < length; ++i) value = value << 8 | b.data[offset + i];
    // Keeps the low 7 bits of each byte's worth and drops the length marker bit: for 0x9F with
    // length 1 the mask is 0x7F, which gives 31. For a 4-byte field 40 00 01 00 it gives 256.
    return value & ((uint64_t{1} << (7 * length)) - 1);
}

// Reads the EBML header that follows the 4-byte ID, walks its children and matches the doc-type
// child's text. The first byte is known to exist because the caller tested the signature.
int32_t detect_ebml(const block_view& b, detection& d)
{
    const uint32_t L = b.length;
    // p skips the header ID, whose length comes from its own first byte, just as it does for every
    // child.
    uint64_t p = ebml_field_length(b.data[0]);
    if (p >= L) return DETECT_NO_MATCH;
    uint32_t size_length = ebml_field_length(b.data[p]);
    if (!b.has(p, size_length)) return DETECT_NO_MATCH;
    uint64_t children = ebml_size_value(b, p, size_length);
    p += size_length;

    std::string doc_type;
    // Walks at most `children` elements. For a normal header this is the header's size in bytes,
    // so the loop ends sooner only if the doc type is found or a field falls outside the block.
    while (children > 0) {
        if (p >= L) return DETECT_NO_MATCH;
        uint32_t id_length = ebml_field_length(b.data[p]);
        if (!b.has(p, id_length)) return DETECT_NO_MATCH;
        // The doc-type element has the two-byte ID 42 82. Its value is taken as the text to match.
        bool is_doc_type = id_length == 2 && b.data[p] == 0x42 && b.data[p + 1] == 0x82;
        p += id_length;
        if (p >= L) return DETECT_NO_MATCH;
        size_length = ebml_field_length(b.data[p]);
        if (!b.has(p, size_length)) return DETECT_NO_MATCH;
        uint64_t size = ebml_size_value(b, p, size_length);
        p += size_length;
        // A size over 32 bits, or one that runs past the block, rejects the whole block instead of
        // guessing.
        if ((size >> 32) != 0 || size > L - p) return DETECT_NO_MATCH;
        if (is_doc_type) {
            doc_type.assign(reinterpret_cast<const char*>(b.data + p), size);
            break;
        }
        p += size;
        --children;
    }
    if (doc_type == "webm") return d.set(L".webm", 1, 3800);
    if (doc_type == "matroska") return d.set(L".mkv", 1, 3800);
    return DETECT_NO_MATCH;
}

// Walks PNG chunks after the 8-byte signature, looking for an acTL chunk before the first IDAT.
int32_t detect_png(const block_view& b, detection& d)
{
    const uint32_t L = b.length;
    // Too short to hold the first chunk's length and type, so the signature alone decides.
    if (L < 16) return d.set(L".png", 4, 6100);
    uint64_t offset = 8;
    while (offset + 8 <= L) {
        int32_t length = static_cast<int32_t>(b.u32be(offset));
        // A length with its top bit set turns negative and rejects the block, which also keeps the
        // offset from running far past the data.
        if (length < 0) return DETECT_NO_MATCH;
        if (b.is(offset + 4, "IDAT")) break;
        if (b.is(offset + 4, "acTL")) return d.set(L".apng", 4, 6100);
        // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: a 13-byte chunk
        // moves the offset by 25.
        offset += 12 + static_cast<uint64_t>(length);
    }
    return d.set(L".png", 4, 6100);
}

// Takes an int so that a char that is negative on a platform simply fails the test.
bool is_octal(int c) { return c >= '0' && c <= '7'; }

// Checks a tar header: the octal checksum stored at 148 must equal the sum of the header's 512
// bytes with that 8-byte field taken as spaces. The caller guarantees that 512 bytes exist.
bool tar_checksum_holds(const block_view& b)
{
    // The stored checksum: six bytes at 148, with the stretch from a NUL up to
    // and including the next line feed cut out.
    // Most blocks are ruled out by the field's first byte: unless it is a NUL
    // (a cut-out stretch), it is the first kept byte and must be a space or an
    // octal digit.
    const uint8_t first = b.data[148];
    // Any other first byte cannot begin a stored checksum, so the full sum is skipped.
    if (first != 0 && first != ' ' && !is_octal(static_cast<char>(first))) return false;
    // At most six bytes are kept, so six chars are enough.
    char field[6];
    uint32_t kept = 0;
    // For example, the bytes "01234" followed by a NUL keep "01234"; the NUL and anything up to a
    // line feed are left out.
    for (uint32_t i = 0; i < 6; ++i) {
        uint8_t c = b.data[148 + i];
        if (c == 0) {
            uint32_t j = i + 1;
            while (j < 6 && b.data[148 + j] != 0x0A) ++j;
            // The loop's ++i then steps past the line feed. If none is found, i reaches 6 and the
            // field ends.
            i = j;  // skips the line feed too, or runs off the end
            continue;
        }
        field[kept++] = static_cast<char>(c);
    }
    uint32_t i = 0;
    while (i < kept && field[i] == ' ') ++i;
    // Leading spaces are skipped, and an empty or non-octal remainder fails. Parsing stops at the
    // first non-octal character, so "01234 " reads as 01234 octal, which is 668.
    if (i == kept || !is_octal(field[i])) return false;
    uint32_t stored = 0;
    for (; i < kept && is_octal(field[i]); ++i) stored = stored * 8 + static_cast<uint32_t>(field[i] - '0');

    // The header's bytes with the checksum field counted as eight spaces:
    // all 512 summed sixteen at a time, less the field's own bytes.
    __m128i total = _mm_setzero_si128();
    // Each _mm_sad_epu8 against zero sums the 8 bytes of each half into its 64-bit lane. 32 loads
    // cover the 512 bytes.
    for (uint32_t k = 0; k < 512; k += 16)
        total = _mm_add_epi64(total, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data + k)),
                                                  _mm_setzero_si128()));
    // The two lanes are added, and 256 is eight spaces of 32 each, standing in for the checksum
    // field.
    uint32_t sum = 256 + static_cast<uint32_t>(_mm_cvtsi128_si64(total) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    // Removes the field's real bytes at 148..155, so the sum counts only the eight spaces in their
    // place.
    for (uint32_t k = 148; k < 156; ++k) sum -= b.data[k];
    return sum == stored;
}

// Looks for a frame sync at offset 0 or 1: a 0xFF byte whose next byte has its top three bits set.
// The bits of that next byte then choose among AAC and MPEG layers.
int32_t detect_mpeg_audio(const block_view& b, detection& d)
{
    for (uint64_t i = 0; i < 2; ++i) {
        // at() gives -1 past the end, so a sync byte in the last position is passed over.
        if (b.at(i) != 0xFF || b.at(i + 1) < 0 || (b.at(i + 1) & 0xE0) != 0xE0) continue;
        int flags = b.at(i + 1);
        *d.type_id = 9300;
        // For example, 0xF1 gives 0x10 here and is taken as AAC. 0xFB gives 0x12, fails this test,
        // and its layer bits 0x02 pick .mp3 below.
        if ((flags & 0x16) == 0x10) return d.set(L".aac", 2, 9300);
        switch (flags & 0x06) {
        case 0x02: return d.set(L".mp3", 2, 9300);
        case 0x04: return d.set(L".mp2", 2, 9300);
        case 0x06: return d.set(L".mp1", 2, 9300);
        default: break;
        }
    }
    return DETECT_NO_MATCH;
}

// Tests 1 to 8, chosen by the first byte. -1 means "go on with the general tests".
int32_t detect_by_first_byte(const block_view& b, detection& d)
{
    // b.at(0) is at least 0 here because the caller never passes an empty block. Each case tests
    // only the signatures that start with its byte.
    const uint32_t L = b.length;
    switch (b.at(0)) {
    case 'B':
        // The two 16-bit fields at 6 and 8 must be zero, which rules out text that merely begins
        // with "BM".
        if (b.is(0, "BM") && L >= 15 && b.u16le(6) == 0 && b.u16le(8) == 0) return d.set(L".bmp", 4, 100);
        if (b.is(0, "BZh")) return d.set(L".bz2", 3, 1000);
        break;
    case 'M':
        // "MM" also begins a big-endian TIFF, which matches nothing here and goes on to the TIFF
        // test in detect_general.
        if (b.is(0, "MM") && L >= 9 && (b.is(6, "\x3D\x3D", 2) || b.is(6, "\x02\x00", 2)))
            return d.set(L".3ds", 3, 110);
        if (b.is(0, "MZ")) return d.set(L".exe", 0, 400);
        break;
    case 0x0B:
        if (b.at(1) == 0x77) return d.set(L".ac3", 2, 200);
        break;
    case 0x78:
        if (b.at(1) == 0x01) return d.set(L".dmg", 0, 300);
        break;
    case '%':
        if (b.is(0, "%!") && L >= 20 && b.is(2, "PS-Adobe"))
            return d.set(b.is(14, " EPSF-") ? L".eps" : L".ps", 0, 500);
        break;
    case 0x1F:
        if (b.at(1) == 0xA0 || b.at(1) == 0x9D) return d.set(L".Z", 0, 600);
        // Needs the bytes 1F 8B 08 and a non-zero little-endian value at 4..7. A zero value leaves
        // the block to the general tests.
        if (b.at(1) == 0x8B && b.at(2) == 0x08 && b.has(4, 4) && b.u32le(4) != 0) return d.set(L".gz", 3, 900);
        break;
    case 0xFF:
        if (b.at(1) == 0xD8 && b.at(2) == 0xFF) {
            // Encoders may pad with FF fill bytes before the first marker's code.
            uint64_t code = 3;
            while (b.at(code) == 0xFF) ++code;
            // Needs a byte from E0 to EF after FF D8 FF and any FF run. For example, FF D8 FF FF
            // E1 passes; FF D8 FF DB does not.
            if (b.at(code) >= 0 && (b.at(code) & 0xF0) == 0xE0) return d.set(L".jpg", 4, 700);
        }
        break;
    case 'I':
        if (b.is(0, "II\xBC", 3)) return d.set(L".jxr", 4, 800);
        break;
    default: break;
    }
    // No case matched. Because detection results are never negative, -1 cannot be mistaken for
    // one.
    return -1;
}

// The first byte of every signature that detect_general looks for at offset 0
// (ordered by value). Most sectors of a disk start with none of them: only the
// tests that look further into the block can match those, so the others are
// skipped. A signature added at offset 0 needs its first byte here.
constexpr char SIGNATURE_FIRST_BYTES[] = "\x00\x06\x1A\x21\x23\x25\x2D\x30\x37\x38\x3C\x41\x42\x43\x44\x45\x46\x47\x49\x4C\x4D\x4E\x4F\x50\x52\x53\x62\x66\x67\x69\x73\x77\x7B\x7E\x89\xA1\xAB\xC5\xD0\xD4\xED\xFD\xFF";

// Built at compile time. Counting by sizeof keeps zero bytes inside the list and leaves out only
// the literal's own terminator.
constexpr std::array<bool, 256> signature_first_byte_table()
{
    std::array<bool, 256> table{};
    for (size_t i = 0; i + 1 < sizeof SIGNATURE_FIRST_BYTES; ++i)
        table[static_cast<uint8_t>(SIGNATURE_FIRST_BYTES[i])] = true;
    return table;
}

bool may_start_signature(uint8_t first)
{
    // A 256-entry table, so any byte indexes it directly with no bounds test.
    static constexpr std::array<bool, 256> table = signature_first_byte_table();
    return table[first];
}

// Ordered tests: the first match returns. Tests at offset 0 run only when the first byte may start
// one, while tests at other offsets always run. The length thresholds further down stop the tests
// that need more bytes.
int32_t detect_general(const block_view& b, detection& d)
{
    const uint32_t L = b.length;
    const bool at_start = may_start_signature(b.data[0]);
    if (at_start && b.is(0, "MP+")) return d.set(L".mpc", 2, 1200);
    if (at_start && (b.is(0, "CWS") || b.is(0, "FWS"))) return d.set(L".swf", 0, 1300);
    if (at_start && b.is(0, "GIF")) return d.set(L".gif", 4, 1400);
    if (at_start && b.is(0, "FLIF")) return d.set(L".flif", 4, 1500);
    if (at_start && b.is(0, "8BPS") && L >= 26) {
        uint16_t version = b.u16be(4);
        uint32_t height = b.u32be(14), width = b.u32be(18);
        uint16_t depth = b.u16be(22);
        // Only these bit depths are taken. Version 1 allows sides up to 30000 and version 2 up to
        // 300000.
        if (depth == 1 || depth == 8 || depth == 16 || depth == 32) {
            if (version == 1 && height < 30001 && width < 30001) return d.set(L".psd", 4, 1600);
            if (version == 2 && height < 300001 && width < 300001) return d.set(L".psb", 4, 1600);
        }
    }
    // Checked at offset 8, whatever the first byte is.
    if (b.is(8, "WEBP")) return d.set(L".webp", 4, 1700);
    if (at_start && b.is(0, "MPCK")) return d.set(L".mpc", 2, 1800);
    if (at_start && b.is(0, "FORM")) return d.set(L".aif", 2, 1900);
    if (at_start && b.is(0, "icns")) return d.set(L".icns", 4, 2000);
    if (at_start && b.is(0, "PK\x03\x04", 4)) return detect_zip(b, d);
    // The codec is read from the first packet's header at 28; an unknown codec still matches as
    // .ogx.
    if (at_start && b.is(0, "OggS") && L >= 36) {
        if (b.is(28, "OpusHead")) return d.set(L".opus", 2, 2200);
        if (b.is(28, "\x80theora", 7)) return d.set(L".ogv", 1, 2200);
        if (b.is(28, "\x01video\x00", 7)) return d.set(L".ogm", 1, 2200);
        if (b.is(28, "\x7F" "FLAC", 5)) return d.set(L".oga", 2, 2200);
        if (b.is(28, "Speex  ")) return d.set(L".spx", 2, 2200);
        if (b.is(28, "\x01vorbis", 7)) return d.set(L".ogg", 2, 2200);
        return d.set(L".ogx", 0, 2200);
    }
    // The brand's first byte must have bit 0x20 or 0x40 set, so a brand starting with a byte such
    // as 0x00 is not sent to detect_iso_media.
    if (b.is(4, "ftyp") && b.at(8) >= 0 && (b.at(8) & 0x60) != 0) return detect_iso_media(b, d);
    // Only the extension and category are written; the type id keeps whatever value it had.
    if (at_start && b.is(0, "MThd")) {
        // A MIDI file has no decoder: recognised, with the caller's type id left alone.
        *d.extension = L".mid";
        *d.category = 2;
        return DETECT_MATCH;
    }
    if (at_start && (b.is(0, "wOFF") || b.is(0, "wOF2")) && (b.is(4, "\x00\x01\x00\x00", 4) || b.is(4, "OTTO")))
        return b.is(0, "wOFF") ? d.set(L".woff", 0, 2400) : d.set(L".woff2", 0, 2500);
    if (at_start && b.is(0, "\xD4\xC3\xB2\xA1", 4)) return d.set(L".pcap", 0, 2600);
    if (at_start && b.is(0, "\xA1\xB2\xC3\xD4", 4)) return d.set(L".pcap", 0, 2700);
    if (at_start && b.is(0, "DSD")) return d.set(L".dsf", 2, 2800);
    if (at_start && b.is(0, "LZIP")) return d.set(L".lz", 0, 2900);
    if (at_start && b.is(0, "fLaC")) return d.set(L".flac", 2, 3000);
    if (at_start && b.is(0, "BPG\xFB", 4)) return d.set(L".bpg", 4, 3100);
    if (at_start && b.is(0, "wvpk")) return d.set(L".wv", 2, 3200);
    if (at_start && b.is(0, "%PDF")) {
        if (L > 1366 && b.is(1350, "Adobe Illustrator")) return d.set(L".ai", 4, 3300);
        return d.set(L".pdf", 3, 3300);
    }
    if (at_start && b.is(0, "\x00" "asm", 4)) return d.set(L".wasm", 0, 3400);
    if (at_start && b.is(0, "II*\x00", 4)) return d.set(L".tif", 4, 3500);
    if (at_start && b.is(0, "MM\x00*", 4)) return d.set(L".tif", 4, 3600);
    if (at_start && b.is(0, "MAC")) return d.set(L".ape", 2, 3700);
    if (at_start && b.is(0, "AC10")) return d.set(L".dwg", 3, 3710);
    if (at_start && b.is(0, "\x1A\x45\xDF\xA3", 4)) return detect_ebml(b, d);
    // The type id is written first. If the form type is neither "AVI" nor "WAVE", the tests go on
    // with that id already written.
    if (at_start && b.is(0, "RIFF")) {
        *d.type_id = 3900;
        if (b.is(8, "AVI")) return d.set(L".avi", 1, 3900);
        if (b.is(8, "WAVE")) return d.set(L".wav", 2, 3900);
    }
    if (at_start && b.is(0, "SQLi")) return d.set(L".sqlite", 0, 4000);
    if (at_start && b.is(0, "NES\x1A", 4)) return d.set(L".nes", 0, 4100);
    if (at_start && b.is(0, "Cr24")) return d.set(L".crx", 0, 4200);
    if (at_start && (b.is(0, "MSCF") || b.is(0, "ISc("))) return d.set(L".cab", 0, 4300);
    if (at_start && b.is(0, "\xED\xAB\xEE\xDB", 4)) return d.set(L".rpm", 0, 4400);
    if (at_start && b.is(0, "\xC5\xD0\xD3\xC6", 4)) return d.set(L".eps", 0, 4500);
    if (at_start && b.is(0, "OTTO\x00", 5)) return d.set(L".otf", 0, 4600);
    if (at_start && b.is(0, "#!AMR")) return d.set(L".amr", 1, 4700);
    if (at_start && b.is(0, "{\\rtf")) return d.set(L".rtf", 0, 4800);
    if (at_start && b.is(0, "FLV\x01", 4)) return d.set(L".flv", 1, 4900);
    if (at_start && b.is(0, "IMPM")) return d.set(L".it", 1, 5000);
    // Matches an archive method tag such as "-lh5-" at offset 2. Only the listed methods count,
    // and the first check cuts short most blocks.
    if (b.is(2, "-l") && b.at(6) == '-') {
        for (const char* method : {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh6-", "-lh7-", "-lzs-", "-lz4-",
                                   "-lz5-", "-lhd-"})
            if (b.is(2, method, 5)) return d.set(L".lzh", 0, 5100);
    }
    // A pack header. The type id is set either way. If the byte at 4 fits neither pattern, the
    // block still counts as a match but without an extension.
    if (at_start && b.is(0, "\x00\x00\x01\xBA", 4)) {
        *d.type_id = 5200;
        int kind = b.at(4);
        if (kind >= 0 && ((kind & 0xF1) == 0x21 || (kind & 0xC4) == 0x44)) return d.set(L".mpg", 1, 5200);
        return DETECT_MATCH;
    }
    if (at_start && b.is(0, "\xFD" "7zXZ\x00", 6)) return d.set(L".xz", 0, 5300);
    if (at_start && b.is(0, "<?xml ")) return d.set(L".xml", 3, 5400);
    if (at_start && b.is(0, "BEGIN:")) return d.set(L".ics", 3, 5500);
    if (at_start && b.is(0, "7z\xBC\xAF\x27\x1C", 6)) return d.set(L".7z", 0, 5600);
    if (at_start && b.is(0, "Rar!\x1A\x07", 6) && (b.at(6) == 0 || b.at(6) == 1))
        return d.set(L".rar", 0, b.at(6) == 0 ? 5710 : 5700);
    if (at_start && b.is(0, "solid ")) return d.set(L".stl", 0, 5800);
    if (at_start && b.is(0, "BLENDER")) return d.set(L".blend", 0, 5900);
    if (at_start && b.is(0, "!<arch>"))
        return d.set(L > 20 && b.is(8, "debian-binary") ? L".deb" : L".ar", 0, 6000);
    if (at_start && b.is(0, "\x89PNG\x0D\x0A\x1A\x0A", 8)) return detect_png(b, d);
    if (at_start && b.is(0, "ARROW1\x00\x00", 8)) return d.set(L".arrow", 0, 6200);
    if (at_start && b.is(0, "glTF\x02\x00\x00\x00", 8)) return d.set(L".glb", 0, 6300);
    if (b.is(4, "free") || b.is(4, "mdat") || b.is(4, "moov") || b.is(4, "wide")) return d.set(L".mov", 1, 6400);
    if (at_start && b.is(0, "IIRO\x08\x00\x00\x00\x18", 9)) return d.set(L".orf", 4, 6500);
    if (at_start && b.is(0, "IIU\x00\x18\x00\x00\x00\x88\xE7\x74\xD8", 12)) return d.set(L".rw2", 4, 6600);
    if (at_start && b.is(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9", 10)) return d.set(L".asf", 0, 6700);
    if (at_start && b.is(0, "\xAB" "KTX 11\xBB\x0D\x0A\x1A\x0A", 12)) return d.set(L".ktx", 4, 6800);
    if (at_start && (b.is(0, "\x7E\x10\x04", 3) || (b.is(0, "\x7E\x18\x04", 3) && b.is(4, "0MIE"))))
        return d.set(L".mie", 0, 6900);
    if (L >= 14 && b.is(2, "\x27\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12)) return d.set(L".shp", 0, 7000);
    // An unknown brand returns DETECT_NO_MATCH here, so no later test sees the block.
    if (L >= 24 && at_start && b.is(0, "\x00\x00\x00\x0C" "jP\x20\x20\x0D\x0A\x87\x0A", 12)) {
        if (b.is(20, "jp2 ")) return d.set(L".jp2", 4, 7100);
        if (b.is(20, "jpx ")) return d.set(L".jpx", 4, 7100);
        if (b.is(20, "jpm ")) return d.set(L".jpm", 4, 7100);
        if (b.is(20, "mjp2")) return d.set(L".mj2", 4, 7100);
        return DETECT_NO_MATCH;
    }
    if (at_start && b.is(0, "\x00\x00\x01\xB3", 4)) return d.set(L".mpg", 1, 7200);
    if (at_start && b.is(0, "\x00\x01\x00\x00\x00", 5)) return d.set(L".ttf", 0, 7300);
    if (at_start && b.is(0, "\x00\x00\x01\x00", 4)) return d.set(L".ico", 4, 7400);
    if (at_start && b.is(0, "\x00\x00\x02\x00", 4)) return d.set(L".cur", 4, 7500);
    if (at_start && b.is(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return d.set(L".doc", 0, 7600);
    // The tests below read from offset 128 up to nearly 256, so shorter blocks stop here.
    if (L < 256) return DETECT_NO_MATCH;
    if (at_start && b.is(0, "FUJIFILMCCD-RAW")) return d.set(L".raf", 4, 7700);
    if (at_start && b.is(0, "Extended Module:")) return d.set(L".xm", 2, 7800);
    if (at_start && b.is(0, "Creative Voice File")) return d.set(L".voc", 2, 7900);
    if (at_start && b.is(0, "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02", 14)) return d.set(L".mxf", 1, 8100);
    if (b.is(44, "SCRM")) return d.set(L".s3m", 2, 8200);
    // Tests a 'G' at 4 and at 192 or 196, which are sync bytes at a 188- or 192-byte stride.
    if (b.at(4) == 'G' && (b.at(192) == 'G' || b.at(196) == 'G')) return d.set(L".mts", 2, 8300);
    if (b.is(60, "BOOKMOBI")) return d.set(L".mobi", 0, 8400);
    if (b.is(128, "DICM")) return d.set(L".dcm", 0, 8500);
    if (at_start && b.is(0, "\x4C\x00\x00\x00\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 20))
        return d.set(L".lnk", 0, 8600);
    if (at_start && b.is(0, "book\x00\x00\x00\x00mark\x00\x00\x00\x00", 16)) return d.set(L".alias", 0, 8700);
    if (b.is(34, "LP") && b.is(8, "\x00\x00\x01", 3)) return d.set(L".eot", 0, 8800);
    if (at_start && b.is(0, "\x06\x06\xED\xF5\xD8\x1D\x46\xE5\xBD\x31\xEF\xE7\xFE\x74\xB7\x1D", 16))
        return d.set(L".indd", 0, 8900);
    // tar_checksum_holds reads all 512 header bytes unchecked, so the block must hold them.
    if (L < 512) return DETECT_NO_MATCH;
    if (tar_checksum_holds(b)) return d.set(L".tar", 0, 9000);
    if (at_start && b.is(0, "\xFF\xFE\xFF\x0E", 4) &&
        b.is(4, "S\0k\0e\0t\0c\0h\0U\0p\0 \0M\0o\0d\0e\0l\0", 28))
        return d.set(L".skp", 0, 9100);
    if (at_start && b.is(0, "-----BEGIN PGP MESSAGE-----")) return d.set(L".pgb", 0, 9200);
    // The last test. Its result, match or not, is the answer for the block.
    return detect_mpeg_audio(b, d);
}

}  // namespace

// Returns DETECT_MATCH or DETECT_NO_MATCH. The output slots are written only by tests that match,
// or partly as noted in the RIFF, pack-header, MIDI and MPEG audio tests.
int32_t detect_file_type(const uint8_t* data, uint32_t length, uint32_t* category, std::wstring* extension,
                         uint32_t* type_id)
{
    detection d{category, extension, type_id};
    block_view b{data, length};
    // Every detector reads data[0] without a check, so an empty block must stop here.
    if (length == 0) return DETECT_NO_MATCH;
    int32_t first = detect_by_first_byte(b, d);
    if (first >= 0) return first;

    // An ID3 tag in front: decide on what follows it when the tag fits the block.
    while (b.is(0, "ID3")) {
        if (!b.has(6, 4)) return d.set(L".mp3", 2, 1100);
        // A tag size is four 7-bit bytes: 00 00 02 01 gives 2 << 7 | 1 = 257, and with the 10-byte
        // header the view moves 267 bytes.
        uint64_t size = static_cast<uint64_t>(b.data[6]) << 21 | (b.data[7] & 0x7F) << 14 | (b.data[8] & 0x7F) << 7 |
                        (b.data[9] & 0x7F);
        // A tag that runs past the block leaves nothing to look at, so the tag itself decides
        // .mp3.
        if (size + 10 > b.length) return d.set(L".mp3", 2, 1100);
        b = block_view{b.data + size + 10, static_cast<uint32_t>(b.length - size - 10)};
        // A tag that fills the block exactly leaves no byte to test, and the detectors may not
        // read an empty view.
        if (b.length == 0) return DETECT_NO_MATCH;
        first = detect_by_first_byte(b, d);
        if (first >= 0) return first;
    }
    // Runs on the bytes after the last ID3 tag when there were any, so the general tests see the
    // data the tags wrap.
    return detect_general(b, d);
}
