/*
 * Measures a RAR 5 archive by walking its block headers byte by byte after the 8-byte signature.
 * Each header has a 4-byte CRC and a variable-length header size, then its type and flags. File
 * and service headers add their extra-area and data sizes. size_ marks the end of everything known
 * and position_ the next file offset; skip runs position_ up to size_, over the rest of the header
 * and any data, before the next header begins. Encrypted headers switch to counting whole chunks.
 */
#include "carving/decoders/rar_decoder.h"

#include <algorithm>

#include "carving/decoders/byte_order.h"
#include "carving/file_type_detector.h"
#include "util/engine_util.h"

namespace {
constexpr uint32_t SIGNATURE_SIZE = 8;
constexpr uint64_t MAX_HEADER_SIZE = 16777216;
constexpr uint64_t MIN_FAILED_REPORT = 513;
constexpr uint64_t TYPE_FILE = 2, TYPE_SERVICE = 3, TYPE_ENCRYPTION = 4, TYPE_END = 5;
constexpr uint64_t FLAG_EXTRA_AREA = 0x0001, FLAG_DATA_AREA = 0x0002;
}  // namespace

bool rar_chunk_ends_archive(const uint8_t* data, uint32_t length)
{
    const uint32_t head = std::min<uint32_t>(length, 8);
    // A chunk shorter than 8 bytes is checked only over the bytes it has.
    if (std::all_of(data, data + head, [](uint8_t b) { return b == 0; })) return true;
    uint32_t category = 0, type_id = 0;
    std::wstring extension;
    if (detect_file_type(data, length, &category, &extension, &type_id) != DETECT_MATCH) return false;
    // Kinds whose signatures turn up by chance inside compressed data.
    return type_id > 400 && type_id != 600 && type_id != 8300 && type_id != 9300;
}

rar_decoder::rar_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    if (length <= SIGNATURE_SIZE) {
        finished = 1;
        return;
    }
    consume(data + SIGNATURE_SIZE, length - SIGNATURE_SIZE);
}

uint32_t rar_decoder::feed(const uint8_t* data, uint32_t length)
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

void rar_decoder::fail()
{
    failed = 1;
    finished = 1;
}

bool rar_decoder::read_vint(uint8_t byte, uint32_t max_bytes)
{
    // Ten 7-bit groups reach past 64 bits; bits that do not fit make the number invalid.
    const uint32_t shift = 7 * vint_bytes_;
    const uint64_t group = byte & 0x7F;
    // The tenth byte has shift 63, so only its lowest bit fits; any higher bit fails the walk.
    if (shift >= 64 || (shift > 0 && group >> (64 - shift) != 0)) {
        fail();
        return false;
    }
    vint_ |= group << shift;
    ++vint_bytes_;
    // Reaching max_bytes ends the number even when its continuation bit is still set.
    return (byte & 0x80) == 0 || vint_bytes_ == max_bytes;
}

void rar_decoder::header_fields_done()
{
    // The fields read must lie inside the header they belong to.
    if (position_ > header_end_) {
        fail();
        return;
    }
    state_ = skip;
}

void rar_decoder::consume(const uint8_t* data, uint32_t length)
{
    uint32_t at = 0;
    while (at < length && !finished) {
        if (state_ == skip) {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(size_ - position_, length - at));
            at += take;
            position_ += take;
            if (position_ == size_) state_ = header_crc;
            continue;
        }
        const uint8_t byte = data[at++];
        ++position_;
        if (state_ == header_crc) {
            // While the CRC and size are read, size_ keeps pace with position_, so a walk cut off
            // here ends after the bytes read.
            ++size_;
            if (++crc_bytes_ == 4) {
                crc_bytes_ = 0;
                state_ = header_size;
            }
            continue;
        }
        if (state_ == header_size) ++size_;
        const uint32_t max_bytes = state_ == header_size ? 3 : 10;
        // A false return also follows fail(), and the loop then stops on finished.
        if (!read_vint(byte, max_bytes)) continue;
        const uint64_t value = vint_;
        vint_ = 0;
        vint_bytes_ = 0;
        switch (state_) {
        case header_size:
            if (value >= MAX_HEADER_SIZE) {
                engine_log(L"rar header size is tobig,value:%I64u", value);
                fail();
                return;
            }
            // The header size counts from the byte after its own field: a field ending at position
            // 13 with value 20 puts header_end_ at 33.
            header_end_ = position_ + value;
            size_ = header_end_;
            state_ = header_type;
            break;
        case header_type:
            header_type_ = value;
            if (header_type_ == TYPE_ENCRYPTION) {
                // Nothing after this header can be read: the chunk is counted
                // whole, later chunks by rar_chunk_ends_archive.
                size_ = position_ + (length - at);
                state_ = counting_chunks;
                return;
            }
            state_ = header_flags;
            break;
        case header_flags:
            header_flags_ = value;
            if (position_ > header_end_) {
                fail();
                return;
            }
            // size_ already equals header_end_, so the end header is counted whole and nothing
            // after it is.
            if (header_type_ == TYPE_END) {
                finished = 1;
                return;
            }
            // Headers of other types are skipped to header_end_, while file and service headers
            // first read the optional sizes their flags announce.
            if (header_type_ != TYPE_FILE && header_type_ != TYPE_SERVICE) state_ = skip;
            else if (header_flags_ & FLAG_EXTRA_AREA) state_ = extra_area_size;
            else if (header_flags_ & FLAG_DATA_AREA) state_ = data_size;
            else header_fields_done();
            break;
        case extra_area_size:
            // The extra area lies inside the header, so its size is read and not used.
            if (header_flags_ & FLAG_DATA_AREA) state_ = data_size;
            else header_fields_done();
            break;
        case data_size:
            // The data area follows the header, so its size carries size_ past header_end_.
            if (!checked_add(size_, value, &size_)) {
                fail();
                return;
            }
            header_fields_done();
            break;
        default:
            break;
        }
        // When the fields fill the header exactly, nothing is left to skip and the next CRC
        // begins.
        if (state_ == skip && position_ == size_) state_ = header_crc;
    }
}

void rar_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    // A failed walk shorter than 513 bytes reports an empty extension.
    result->extension = failed && size_ < MIN_FAILED_REPORT ? std::wstring() : extension_;
}
