/*
 * Follows a ZIP archive chunk by chunk through a small state machine. walk_local_headers steps
 * over each local header, name, extra field and data by the sizes the header gives, and the first
 * four bytes that are not a local-header signature end that walk. end_of_walk then takes them as
 * the end record, drops a plain archive found while another decoder owns zip_decoder_active, or
 * switches to search_end_record, which finds the end-record signature in each chunk while carrying
 * three bytes across chunk edges. take_comment_length reads the record's comment length, and
 * get_result sizes the file from it. The flag is released by finish, give_up and the destructor.
 */
#include "carving/decoders/zip_decoder.h"

#include <cstring>

#include "carving/kmp_search.h"
#include "carving/utf8_text.h"

uint8_t zip_decoder_active = 0;

namespace {

// The header-walk states must stay at or below MEMBER: walk and walk_local_headers test state <=
// MEMBER to route a chunk there.
enum : uint32_t {
    SIGNATURE = 0,
    FIXED_FIELDS = 1,
    COMPRESSED_SIZE = 2,
    UNCOMPRESSED_SIZE = 3,
    NAME_LENGTH = 4,
    EXTRA_LENGTH = 5,
    MEMBER = 6,
    END_RECORD_SEARCH = 7,
    COMMENT_LENGTH = 8,
};

const uint8_t local_header_signature[4] = {'P', 'K', 3, 4};
const uint8_t end_record_signature[4] = {'P', 'K', 5, 6};
// The ZIP64 placeholder: the real size is elsewhere (extra field or data descriptor).
const uint32_t zip64_placeholder = 0xFFFFFFFF;

// Built once on first use and then shared by every decoder.
const std::vector<int32_t>& end_record_failure_table()
{
    static const std::vector<int32_t> table = kmp_failure_table(end_record_signature, 4);
    return table;
}

// Little-endian read; the top byte is widened first so the shift does not reach an int's sign bit,
// e.g. bytes 10 00 00 80 give 0x80000010.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

zip_decoder::zip_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length,
                         bool owner)
    : start(start), extension(extension), owner(owner), holds_flag(owner)
{
    // The first chunk is walked at once, with bytes_fed at 0, so every offset kept here counts
    // from start.
    walk(data, length, nullptr);
}

zip_decoder::~zip_decoder() { release_flag(); }

void zip_decoder::release_flag()
{
    if (!holds_flag) return;
    zip_decoder_active = 0;
    holds_flag = false;
}

// Releasing here too lets the next archive own the flag even when the frame abandons this one.
void zip_decoder::give_up()
{
    file_format_decoder::give_up();
    release_flag();
}

uint32_t zip_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) walk(data, length, nullptr);
    return finished;
}

uint32_t zip_decoder::feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits)
{
    if (!finished) walk(data, length, &hits);
    return finished;
}

// Searching for the end record, a chunk without one only moves the walk on.
end_marker zip_decoder::waiting_for() const
{
    return !finished && state == END_RECORD_SEARCH ? end_marker::zip_end_record : end_marker::none;
}

// The frame skipped chunks without an end record; the last three bytes before the new position
// become the carry, so a signature split across the skip is still found.
void zip_decoder::skip_to(uint64_t position, const uint8_t* before)
{
    bytes_fed = position - start;
    std::memcpy(carry, before + MAX_MARKER_CARRY - 3, 3);
    carry_count = 3;
}

void zip_decoder::finish()
{
    finished = 1;
    release_flag();
}

void zip_decoder::walk(const uint8_t* data, uint32_t length, const marker_hits* hits)
{
    uint32_t i = 0;
    // search_end_record always consumes the rest of the chunk; COMMENT_LENGTH leaves the loop and
    // is handled below by offset.
    while (i < length && !finished) {
        if (state <= MEMBER) i = walk_local_headers(data, length, i);
        else if (state == END_RECORD_SEARCH) i = search_end_record(data, length, i, hits);
        else break;
    }
    // The end record may have been found in this very chunk, so its comment-length bytes may
    // already be here.
    if (state == COMMENT_LENGTH && !finished) take_comment_length(data, length);
    // Advanced last, so every helper above sees bytes_fed as the offset of data[0].
    bytes_fed += length;
}

uint32_t zip_decoder::walk_local_headers(const uint8_t* data, uint32_t length, uint32_t i)
{
    // Gathers a fixed-size field into field across chunk edges; field_count keeps a partial field
    // between calls and is reset once the field is whole.
    auto collect = [&](uint32_t count) {
        while (field_count < count && i < length) field[field_count++] = data[i++];
        if (field_count < count) return false;
        field_count = 0;
        return true;
    };
    while (i < length && state <= MEMBER && !finished) {
        switch (state) {
        case SIGNATURE:
            if (!collect(4)) break;
            if (std::memcmp(field, local_header_signature, 4) == 0) {
                state = FIXED_FIELDS;
                // Two bytes each for version, flags, method, time and date, and four for the CRC,
                // lie between the signature and the compressed size.
                remaining = 14;  // version, flags, method, time, date, CRC
            } else {
                // i is already past the four bytes, hence the minus 4; the last three are kept as
                // carry in case the end-record signature starts inside them.
                std::memcpy(carry, field + 1, 3);
                carry_count = 3;
                end_of_walk(bytes_fed + i - 4);
            }
            break;
        case FIXED_FIELDS:
        case UNCOMPRESSED_SIZE: {
            // The skip is cut at the chunk's end; what is left stays in remaining for the next
            // chunk.
            uint64_t skip = remaining < length - i ? remaining : length - i;
            i += static_cast<uint32_t>(skip);
            remaining -= skip;
            if (remaining == 0) state = state == FIXED_FIELDS ? COMPRESSED_SIZE : NAME_LENGTH;
            break;
        }
        case COMPRESSED_SIZE:
            if (!collect(4)) break;
            compressed_size = le32(field);
            state = UNCOMPRESSED_SIZE;
            remaining = 4;
            break;
        case NAME_LENGTH:
            if (!collect(2)) break;
            name_length = field[0] | field[1] << 8;
            state = EXTRA_LENGTH;
            break;
        case EXTRA_LENGTH: {
            if (!collect(2)) break;
            uint32_t extra_length = field[0] | field[1] << 8;
            // A member whose size sits in a data descriptor (0) or in a ZIP64
            // field (the placeholder) has no usable size here: the walk meets
            // its data where it expects the next header and goes on to search
            // the end record, as for any member written with a descriptor.
            uint64_t data_size = compressed_size == zip64_placeholder ? 0 : compressed_size;
            // E.g. a 16-byte name, 4 bytes of extra field and 100 bytes of data give 120 bytes to
            // skip before the next header.
            remaining = uint64_t{name_length} + extra_length + data_size;
            name.clear();
            if (extension == L".zip" && name_length != 0) name.reserve(name_length);
            state = remaining == 0 ? SIGNATURE : MEMBER;
            break;
        }
        case MEMBER: {
            uint64_t skip = remaining < length - i ? remaining : length - i;
            // Names are gathered only while the extension is still .zip, so after one member
            // refines it no later names are collected.
            if (extension == L".zip" && name.size() < name_length) {
                uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(skip, name_length - name.size()));
                name.insert(name.end(), data + i, data + i + take);
                if (name.size() == name_length) refine_extension_from_name();
            }
            i += static_cast<uint32_t>(skip);
            remaining -= skip;
            if (remaining == 0) state = SIGNATURE;
            break;
        }
        }
    }
    return i;
}

void zip_decoder::refine_extension_from_name()
{
    // Only the folder before the first slash counts: "word/document.xml" gives .docx, while
    // "[Content_Types].xml" has no slash and changes nothing.
    std::wstring text = utf8_to_wide_lenient(name.data(), name.size());
    name.clear();
    name.shrink_to_fit();
    size_t slash = text.find(L'/');
    if (text.size() >= 5 && text.compare(text.size() - 4, 4, L".xml") == 0 && slash != std::wstring::npos) {
        std::wstring folder = text.substr(0, slash);
        if (folder == L"word") extension = L".docx";
        else if (folder == L"ppt") extension = L".pptx";
        else if (folder == L"xl") extension = L".xlsx";
        else if (folder == L"visio") extension = L".vsdx";
    }
    // These two names must be the whole member name, at the archive's root.
    if (text == L"project.json") extension = L".sb3";
    else if (text == L"sprite.json") extension = L".sprite3";
}

void zip_decoder::end_of_walk(uint64_t signature_offset)
{
    if (!owner && extension == L".zip") {
        // A plain archive inside the ZIP that owns the flag: not a file of its own.
        extension.clear();
        finish();
        return;
    }
    // field still holds the four bytes read in SIGNATURE; if they already are the end record, no
    // search is needed.
    if (std::memcmp(field, end_record_signature, 4) == 0) {
        end_record_offset = signature_offset;
        state = COMMENT_LENGTH;
    } else {
        state = END_RECORD_SEARCH;
    }
}

uint32_t zip_decoder::search_end_record(const uint8_t* data, uint32_t length, uint32_t i, const marker_hits* hits)
{
    const uint64_t position = bytes_fed + i;  // file offset of data[i]
    // A signature that began in the bytes kept from before.
    uint8_t joined[6];
    // joined holds the carry and up to three new bytes; only starts inside the carry are tried,
    // since starts inside data are found below. E.g. a carry of "xPK" and data opening with 5, 6
    // match at k = 1.
    std::memcpy(joined, carry, carry_count);
    uint32_t head = std::min<uint32_t>(3, length - i);
    std::memcpy(joined + carry_count, data + i, head);
    for (uint32_t k = 0; k < carry_count && k + 4 <= carry_count + head; ++k) {
        if (std::memcmp(joined + k, end_record_signature, 4) == 0) {
            end_record_offset = position - carry_count + k;
            state = COMMENT_LENGTH;
            return length;
        }
    }
    int32_t hit = -1;
    if (hits) {
        // first_from gives a chunk index, turned here into an index from i.
        const int32_t at = hits->first_from(i);
        if (at >= 0) hit = at - static_cast<int32_t>(i);
    } else {
        hit = kmp_search(data + i, static_cast<int32_t>(length - i), end_record_signature, 4,
                         end_record_failure_table().data());
    }
    if (hit >= 0) {
        end_record_offset = position + static_cast<uint32_t>(hit);
        state = COMMENT_LENGTH;
        return length;
    }
    // Keep the last three bytes seen for a signature split across chunks.
    if (length - i >= 3) {
        std::memcpy(carry, data + length - 3, 3);
        carry_count = 3;
    } else {
        // A short rest: old carry and new bytes are joined and the last three of them kept.
        uint8_t all[6];
        uint32_t total = carry_count + (length - i);
        std::memcpy(all, carry, carry_count);
        std::memcpy(all + carry_count, data + i, length - i);
        uint32_t keep = std::min<uint32_t>(3, total);
        std::memcpy(carry, all + total - keep, keep);
        carry_count = keep;
    }
    return length;
}

void zip_decoder::take_comment_length(const uint8_t* data, uint32_t length)
{
    const uint64_t chunk_end = bytes_fed + length;
    for (int k = 0; k < 2; ++k) {
        // The comment length sits at bytes 20 and 21 of the record, little-endian; each byte is
        // taken in whichever chunk holds it, e.g. a record at 1000 needs bytes 1020 and 1021.
        uint64_t at = end_record_offset + 20 + static_cast<uint64_t>(k);
        if (!comment_length_known[k] && at >= bytes_fed && at < chunk_end) {
            comment_length[k] = data[at - bytes_fed];
            comment_length_known[k] = true;
        }
    }
    if (comment_length_known[0] && comment_length_known[1]) finish();
}

void zip_decoder::get_result(carve_result* result)
{
    result->start = start;
    // 22 is the record's fixed length, e.g. a record at 1000 with a 5-byte comment gives a size of
    // 1027.
    result->size = end_record_offset + 22 + (comment_length[0] | comment_length[1] << 8);
    result->extension = extension;
}
