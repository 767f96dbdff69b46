/*
 * Measures a Photoshop file. It reads the header fields, then steps through the three
 * length-prefixed sections a chunk at a time, then sizes the image data by its compression. Raw
 * data is sized from width, depth, channels and height, and RLE data by summing its per-row byte
 * counts. Any other compression is measured by searching for a ZIP end record, which the frame may
 * find instead before moving ahead with skip_to. Partial fields and the last three bytes are kept
 * across chunks, and every counted byte goes through add.
 */
#include "carving/decoders/psd_decoder.h"

#include <algorithm>
#include <cstring>

#include "carving/decoders/byte_order.h"
#include "carving/kmp_search.h"

namespace {
constexpr uint32_t HEADER_SIZE = 26;
const uint8_t END_RECORD[4] = {'P', 'K', 0x05, 0x06};
const int32_t END_RECORD_FAILURE[4] = {0, 0, 0, 0};
}  // namespace

psd_decoder::psd_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    // A start too short for the header finishes at size 0.
    if (length < HEADER_SIZE) {
        finished = 1;
        return;
    }
    version_ = read_be16(data + 4);
    channels_ = read_be16(data + 12);
    height_ = read_be32(data + 14);
    width_ = read_be32(data + 18);
    depth_ = read_be16(data + 22);
    size_ = HEADER_SIZE;
    consume(data + HEADER_SIZE, length - HEADER_SIZE, nullptr);
}

uint32_t psd_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (!finished) consume(data, length, nullptr);
    return finished ? 1 : 0;
}

uint32_t psd_decoder::feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits)
{
    if (!finished) consume(data, length, &hits);
    return finished ? 1 : 0;
}

// Image data of an unknown compression ends at a ZIP end record; until one
// turns up a chunk only adds its length.
end_marker psd_decoder::waiting_for() const
{
    return !finished && state_ == field::end_record_search ? end_marker::zip_end_record : end_marker::none;
}

void psd_decoder::skip_to(uint64_t position, const uint8_t* before)
{
    size_ = position - start_;
    // The three bytes before position become the carry, so an end record split at position is
    // still found.
    std::memcpy(carry_, before + MAX_MARKER_CARRY - 3, 3);
    carry_count_ = 3;
}

// Sizes come from header fields of up to 32 bits, so products fit in 64 bits,
// but a sum with hostile section lengths may not; such a file has no end.
void psd_decoder::add(uint64_t bytes)
{
    if (!checked_add(size_, bytes, &size_)) finished = 1;
}

void psd_decoder::consume(const uint8_t* data, uint32_t length, const marker_hits* hits)
{
    uint32_t at = 0;
    while (at < length && !finished) {
        if (state_ == field::end_record_search) {
            int32_t first_hit = -1;
            if (hits) {
                const int32_t hit = hits->first_from(at);
                // Hits are offsets in the whole chunk and are made relative to at, where the bytes
                // handed on begin. With hits but none found, first_hit stays -1 and no search
                // runs.
                if (hit >= 0) first_hit = hit - static_cast<int32_t>(at);
            }
            search_end_record(data + at, length - at, hits ? &first_hit : nullptr);
            return;
        }
        if (state_ == field::section_body) {
            // Section bodies are skipped without copying, since remaining_ may exceed anything a
            // chunk holds.
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining_, length - at));
            at += take;
            add(take);
            remaining_ -= take;
            // section_ counts from 1; after the third section comes the 2-byte compression field.
            if (remaining_ == 0) state_ = ++section_ == 4 ? field::compression : field::section_length;
            continue;
        }
        // Section 3 of a version 2 file has an 8-byte length and other sections a 4-byte one. Row
        // counts are 4 bytes in version 2, else 2. A field split across chunks gathers in buffer_
        // until need bytes are held.
        const uint32_t need = state_ == field::section_length ? (section_ == 3 && version_ == 2 ? 8 : 4)
                              : state_ == field::compression  ? 2
                                                              : (version_ == 2 ? 4 : 2);
        const uint32_t take = std::min(need - buffered_, length - at);
        std::memcpy(buffer_ + buffered_, data + at, take);
        at += take;
        buffered_ += take;
        if (buffered_ < need) continue;
        buffered_ = 0;
        add(need);
        switch (state_) {
        case field::section_length:
            remaining_ = need == 8 ? read_be64(buffer_) : read_be32(buffer_);
            state_ = field::section_body;
            if (remaining_ == 0) state_ = ++section_ == 4 ? field::compression : field::section_length;
            break;
        case field::compression: {
            const uint16_t compression = read_be16(buffer_);
            if (compression == 0) {
                // Bytes per row round up to whole bytes: width 100 at depth 1 gives (100 + 7) / 8
                // = 13, and 3 channels of 10 rows then add 390.
                const uint64_t row_bytes = (static_cast<uint64_t>(width_) * depth_ + 7) / 8;
                // Up to 2^32 * 2^16 * 2^16 * 2^32 does not fit; checked in two steps.
                const uint64_t plane = row_bytes * channels_;
                if (height_ != 0 && plane > UINT64_MAX / height_) {
                    finished = 1;
                    return;
                }
                add(plane * height_);
                finished = 1;
                return;
            }
            if (compression == 1) {
                // RLE data opens with one byte count per row of every channel. Each count read
                // adds its own field and then the row's bytes, and the last one ends the file.
                rows_left_ = static_cast<uint64_t>(channels_) * height_;
                state_ = field::row_counts;
                if (rows_left_ == 0) finished = 1;
                break;
            }
            // Compression other than 0 or 1 cannot be sized from the header, so the data runs to a
            // ZIP end record.
            state_ = field::end_record_search;
            break;
        }
        case field::row_counts:
            add(need == 4 ? read_be32(buffer_) : read_be16(buffer_));
            if (--rows_left_ == 0) finished = 1;
            break;
        default:
            break;
        }
    }
}

void psd_decoder::search_end_record(const uint8_t* data, uint32_t length, const int32_t* first_hit)
{
    if (carry_count_ > 0) {
        uint8_t joined[6];
        // Up to three new bytes after up to three carried ones cover every record that starts
        // inside the carry.
        const uint32_t head = std::min<uint32_t>(length, 3);
        std::memcpy(joined, carry_, carry_count_);
        std::memcpy(joined + carry_count_, data, head);
        const int32_t at =
            kmp_search(joined, static_cast<int32_t>(carry_count_ + head), END_RECORD, 4, END_RECORD_FAILURE);
        if (at >= 0) {
            // The carried bytes are counted already: with 3 carried and the record at joined
            // offset 2, this adds 3, the record's last three bytes.
            add(static_cast<uint64_t>(at) + 4 - carry_count_);
            finished = 1;
            return;
        }
    }
    const int32_t at =
        first_hit ? *first_hit : kmp_search(data, static_cast<int32_t>(length), END_RECORD, 4, END_RECORD_FAILURE);
    if (at >= 0) {
        add(static_cast<uint64_t>(at) + 4);
        finished = 1;
        return;
    }
    add(length);
    // The last three bytes seen stay in the carry. When this chunk is shorter than three, the old
    // carry's tail fills in; length 1 with 3 carried keeps 2 old bytes and 1 new.
    const uint32_t keep_old = length >= 3 ? 0 : std::min(carry_count_, 3 - length);
    const uint32_t fresh = std::min<uint32_t>(length, 3);
    std::memmove(carry_, carry_ + carry_count_ - keep_old, keep_old);
    std::memcpy(carry_ + keep_old, data + length - fresh, fresh);
    carry_count_ = keep_old + fresh;
}

void psd_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    result->extension = extension_;
}
