/*
 * Measures a RAR 4 archive by walking its block headers after the 7-byte marker. Each 7-byte
 * header is gathered, read in block_header_complete, and its body then skipped; when the flag is
 * set, a 4-byte added size is read first. The walk ends at the end-of-archive block or at a block
 * type outside the accepted range. If the main header says headers are encrypted, feed counts
 * whole chunks until rar_chunk_ends_archive says one is not part of the archive.
 */
#include "carving/decoders/rar4_decoder.h"

#include <algorithm>
#include <cstring>

#include "carving/decoders/byte_order.h"
#include "carving/decoders/rar_decoder.h"

namespace {
constexpr uint32_t MARKER_SIZE = 7;
constexpr uint32_t BLOCK_HEADER_SIZE = 7;
constexpr uint8_t TYPE_MAIN = 0x73, TYPE_LAST_INNER = 0x7A, TYPE_END = 0x7B;
constexpr uint16_t MAIN_ENCRYPTED_HEADERS = 0x0080;
constexpr uint16_t FLAG_ADD_SIZE = 0x8000;
constexpr uint64_t MIN_FAILED_REPORT = 513;
}  // namespace

rar4_decoder::rar4_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    // At least one byte past the marker is needed; a shorter start finishes at the marker's 7
    // bytes, where size_ begins.
    if (length < MARKER_SIZE + 1) {
        finished = 1;
        return;
    }
    consume(data + MARKER_SIZE, length - MARKER_SIZE);
}

uint32_t rar4_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (finished) return 1;
    if (state_ == counting_chunks) {
        if (length == 0) return 0;
        if (rar_chunk_ends_archive(data, length)) finished = 1;
        else size_ += length;
        return finished ? 1 : 0;
    }
    consume(data, length);
    return finished ? 1 : 0;
}

void rar4_decoder::fail()
{
    failed = 1;
    finished = 1;
}

void rar4_decoder::block_header_complete(uint32_t rest_of_chunk)
{
    const uint8_t type = header_[2];
    const uint16_t flags = read_le16(header_ + 3);
    const uint16_t header_size = read_le16(header_ + 5);
    // The end-of-archive block belongs to the archive; whatever follows it does not.
    if (type == TYPE_END && header_size >= BLOCK_HEADER_SIZE) {
        size_ += header_size;
        finished = 1;
        return;
    }
    // Any other type ends the archive after the last whole block without marking the walk failed.
    if (type < TYPE_MAIN || type > TYPE_LAST_INNER) {
        finished = 1;
        return;
    }
    if (header_size < BLOCK_HEADER_SIZE) {
        fail();
        return;
    }
    size_ += BLOCK_HEADER_SIZE;
    if (type == TYPE_MAIN && (flags & MAIN_ENCRYPTED_HEADERS)) {
        // Nothing past this header can be walked, so the rest of the chunk is counted whole.
        size_ += rest_of_chunk;
        state_ = counting_chunks;
        return;
    }
    // remaining_ is the header past its fixed 7 bytes; the 4 added-size bytes lie inside it.
    remaining_ = header_size - BLOCK_HEADER_SIZE;
    if (!(flags & FLAG_ADD_SIZE)) {
        state_ = skip;
    } else if (remaining_ < 4) {
        fail();
    } else {
        state_ = add_size;
    }
}

void rar4_decoder::consume(const uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    while (at < length && !finished && state_ != counting_chunks) {
        if (state_ == skip) {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining_, length - at));
            at += take;
            size_ += take;
            remaining_ -= take;
            if (remaining_ == 0) state_ = block_header;
            continue;
        }
        uint8_t* buffer = state_ == block_header ? header_ : add_size_;
        const uint32_t need = state_ == block_header ? BLOCK_HEADER_SIZE : 4;
        const uint32_t take = std::min(need - buffered_, length - at);
        std::memcpy(buffer + buffered_, data + at, take);
        at += take;
        buffered_ += take;
        if (buffered_ < need) continue;
        buffered_ = 0;
        if (state_ == block_header) {
            block_header_complete(length - at);
        } else {
            size_ += 4;
            // A header of size 32 with an added size of 1000 leaves 25 bytes; 4 are read here and
            // 21 + 1000 are skipped, so the block totals 1032.
            remaining_ = remaining_ - 4 + read_le32(add_size_);
            state_ = skip;
        }
        // A header of exactly 7 bytes with nothing added leaves nothing to skip, so the next
        // header starts at once.
        if (state_ == skip && remaining_ == 0) state_ = block_header;
    }
}

void rar4_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    // A failed walk shorter than 513 bytes reports an empty extension.
    result->extension = failed && size_ < MIN_FAILED_REPORT ? std::wstring() : extension_;
}
