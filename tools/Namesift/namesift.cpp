// Namesift "document": prints the document's title (docProps/core.xml
// dc:title of a .docx, .pptx or .xlsx) in the ANSI code page, or "####" when
// it has none. The document is untrusted: every offset and size in the ZIP
// structures is checked before use, and inflation is bounded.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Documents larger than this are refused before any byte is read, so the whole file fits one
// vector and one ReadFile call whose DWORD length cannot overflow.
constexpr uint64_t MAX_DOCUMENT = 64ull << 20;
// Upper bound on a member's claimed unpacked size; it also bounds the buffer that inflate writes
// into.
constexpr uint32_t MAX_CORE_XML = 4u << 20;

// Little-endian readers; the caller must make sure 2 or 4 bytes are available at p.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }

bool read_document(const wchar_t* path, std::vector<uint8_t>* out)
{
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    // An empty file fails here, as does one over MAX_DOCUMENT or one whose size cannot be queried.
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) <= MAX_DOCUMENT;
    if (ok) {
        out->resize(size_t(size.QuadPart));
        DWORD got = 0;
        // A short read counts as failure, so a file that shrinks while open is not parsed
        // half-filled.
        ok = ReadFile(f, out->data(), DWORD(out->size()), &got, nullptr) && got == out->size();
    }
    CloseHandle(f);
    return ok;
}

// The stored or deflated bytes of one member, found through the central directory.
bool extract_member(const std::vector<uint8_t>& zip, const char* wanted, std::string* out)
{
    const size_t n = zip.size();
    if (n < 22)
        return false;
    // The end record is 22 bytes followed by a comment of at most 65535 bytes, so the search walks
    // backwards from the last place it could start down to lowest; e.g. a 100-byte file is
    // searched from offset 78 down to 0.
    size_t eocd = n - 22;
    const size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
    while (le32(&zip[eocd]) != 0x06054b50) {
        if (eocd == lowest)
            return false;
        --eocd;
    }
    const uint32_t count = le16(&zip[eocd + 10]);
    const uint64_t dir_size = le32(&zip[eocd + 12]), dir_offset = le32(&zip[eocd + 16]);
    // The directory must lie wholly before the end record; both values are widened to 64 bits so
    // the sum cannot wrap.
    if (dir_offset + dir_size > eocd)
        return false;
    const size_t name_len = strlen(wanted);
    size_t p = size_t(dir_offset);
    // The loop ends at the recorded entry count or when a fixed 46-byte header would run past the
    // directory, whichever comes first.
    for (uint32_t i = 0; i < count && p + 46 <= dir_offset + dir_size; ++i) {
        const uint8_t* c = &zip[p];
        if (le32(c) != 0x02014b50)
            return false;
        const uint16_t method = le16(c + 10);
        const uint64_t packed = le32(c + 20), unpacked = le32(c + 24);
        const size_t fn = le16(c + 28), extra = le16(c + 30), comment = le16(c + 32);
        const uint64_t local = le32(c + 42);
        if (p + 46 + fn > dir_offset + dir_size)
            return false;
        if (fn == name_len && memcmp(c + 46, wanted, fn) == 0) {
            // The local header's 30 fixed bytes must lie inside the file before its name and extra
            // lengths at offsets 26 and 28 are read.
            if (local + 30 > n || le32(&zip[local]) != 0x04034b50)
                return false;
            // The data follows the local header's own name and extra fields, whose lengths may
            // differ from those in the central directory.
            const uint64_t data = local + 30 + le16(&zip[local + 26]) + le16(&zip[local + 28]);
            // packed is compared with n - data rather than data + packed, so the check cannot
            // overflow.
            if (data > n || packed > n - data || unpacked > MAX_CORE_XML)
                return false;
            if (method == 0) {
                out->assign(reinterpret_cast<const char*>(&zip[data]), size_t(packed));
                return true;
            }
            if (method != 8)
                return false;
            out->resize(size_t(unpacked));
            z_stream z{};
            // Negative window bits select raw deflate without a zlib header.
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
                return false;
            z.next_in = const_cast<Bytef*>(&zip[data]);
            z.avail_in = uInt(packed);
            z.next_out = reinterpret_cast<Bytef*>(out->data());
            z.avail_out = uInt(out->size());
            // A single Z_FINISH call with output sized to the claimed unpacked size, so a stream
            // that expands further is cut off at that size.
            const int r = inflate(&z, Z_FINISH);
            out->resize(z.total_out);
            inflateEnd(&z);
            // Z_OK and Z_BUF_ERROR are accepted too, so a truncated or longer stream still yields
            // the bytes already inflated.
            return r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR;
        }
        p += 46 + fn + extra + comment;
    }
    return false;
}

void append_utf8(std::string& s, uint32_t cp)
{
    // NUL, values beyond Unicode and surrogate halves are dropped rather than encoded.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

std::string decode_entities(const std::string& in)
{
    static const struct { const char* name; char ch; } named[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            out += in[i];
            continue;
        }
        bool done = false;
        for (const auto& e : named) {
            if (in.compare(i + 1, strlen(e.name), e.name) == 0) {
                out += e.ch;
                i += strlen(e.name);
                done = true;
                break;
            }
        }
        if (!done && i + 2 < in.size() && in[i + 1] == '#') {
            const bool hex = in[i + 2] == 'x' || in[i + 2] == 'X';
            size_t j = i + (hex ? 3 : 2);
            uint32_t cp = 0;
            // Digits are read up to ';' but no further than i + 12, so a reference without ';'
            // does not scan the rest of the text; e.g. "&#x41;" gives cp 0x41 and appends 'A'.
            while (j < in.size() && j < i + 12 && in[j] != ';') {
                const char c = in[j];
                const int digit = (c >= '0' && c <= '9') ? c - '0'
                                  : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                                   : -1;
                if (digit < 0)
                    break;
                cp = cp * (hex ? 16 : 10) + uint32_t(digit);
                ++j;
            }
            if (j < in.size() && in[j] == ';') {
                append_utf8(out, cp);
                i = j;
                done = true;
            }
        }
        // Neither form matched, so the '&' is kept and the following text is copied by later
        // iterations.
        if (!done)
            out += '&';
    }
    return out;
}

// Text of the first dc:title element; empty when there is none.
std::string find_title(const std::string& xml)
{
    // A text search, not an XML parse: the first "<dc:title" wins, attributes are skipped up to
    // the next '>', and "<dc:title/>" gives no title.
    size_t open = xml.find("<dc:title");
    if (open == std::string::npos)
        return {};
    const size_t gt = xml.find('>', open);
    if (gt == std::string::npos || xml[gt - 1] == '/')
        return {};
    const size_t close = xml.find("</dc:title>", gt);
    if (close == std::string::npos)
        return {};
    return decode_entities(xml.substr(gt + 1, close - gt - 1));
}

std::string to_ansi(const std::string& utf8)
{
    // Each conversion runs twice, once to size the buffer and once to fill it; characters with no
    // ANSI form become the code page's default character.
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring wide(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), units);
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
    return out;
}

bool only_blanks(const std::string& s)
{
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // The placeholder remains when the argument count is wrong, the file or core.xml cannot be
    // read, or the title is empty or all blanks.
    std::string answer = "####";
    std::vector<uint8_t> document;
    std::string xml;
    if (argc == 2 && read_document(argv[1], &document) && extract_member(document, "docProps/core.xml", &xml)) {
        std::string title = to_ansi(find_title(xml));
        if (!title.empty() && !only_blanks(title))
            answer = title;
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), DWORD(answer.size()), &written, nullptr);
    // The exit code is 0 in every case; only the printed text tells a title from a failure.
    return 0;
}
