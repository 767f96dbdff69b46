/*
 * Carves a compound file in one forward pass over its sectors. The constructor checks the 512-byte
 * header, collects the FAT sector numbers listed there and sets a size floor from sector numbers
 * in the header. consume cuts the stream into per-sector pieces for walk_piece. While the FAT is
 * incomplete, each sector's 32-bit words go to take_value, which records each sector's last
 * non-free word and, in DIFAT sectors, gathers further FAT sector numbers and the chain link.
 * complete_fat then turns the last used FAT entry into the size, while directory entry names set
 * the extension and a property set starting a chunk supplies the name.
 */
#include "carving/decoders/cfb_decoder.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "carving/decoders/byte_order.h"
#include "util/engine_util.h"

namespace {
constexpr uint32_t HEADER_SIZE = 512;
constexpr uint32_t HEADER_DIFAT_ENTRIES = 109;
constexpr uint32_t HEADER_DIFAT_OFFSET = 76;
// Larger sector numbers would mean a file of terabytes: taken for damage.
constexpr uint32_t MAX_SECTOR = 4194304;
constexpr uint32_t FREE_SECTOR = 0xFFFFFFFF;
constexpr uint32_t DIRECTORY_ENTRY_SIZE = 128;

// SummaryInformation's format id as stored.
const uint8_t SUMMARY_INFORMATION_FMTID[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                               0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr uint32_t PROPERTY_TITLE = 2, PROPERTY_AUTHOR = 4;
constexpr uint32_t VT_LPSTR = 30, VT_LPWSTR = 31;

// The UTF-16LE name of a directory entry equals `name` including its terminating 0.
bool entry_name_is(const uint8_t* entry, const char* name)
{
    const size_t n = std::strlen(name);
    for (size_t i = 0; i <= n; ++i) {
        // Each UTF-16 unit is compared to a byte value, so only ASCII names match. The check at i
        // == n rejects longer names: "Workbook" tests 9 units, or 18 bytes.
        if (read_le16(entry + 2 * i) != static_cast<uint8_t>(name[i])) return false;
    }
    return true;
}

bool entry_name_has_substg(const uint8_t* entry)
{
    static const char needle[] = "substg";
    // Start positions run from 0 to 14, so "substg" must lie within the first 20 UTF-16 units (40
    // bytes) of the entry.
    for (size_t i = 0; i + 6 <= 20; ++i) {
        size_t k = 0;
        while (k < 6 && read_le16(entry + 2 * (i + k)) == static_cast<uint8_t>(needle[k])) ++k;
        if (k == 6) return true;
    }
    return false;
}

std::wstring ansi_to_wide(const uint8_t* text, uint32_t length)
{
    if (length == 0) return {};
    std::wstring out(length, L'\0');
    const int got = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(text), static_cast<int>(length),
                                        out.data(), static_cast<int>(length));
    // When the conversion fails, got is 0 and the result is empty.
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

// A string property's text, cut to the chunk and to its first NUL.
std::wstring property_text(const uint8_t* data, uint32_t length, uint64_t at)
{
    // at is 64 bits wide, so a property offset near the 32-bit limit fails this test instead of
    // wrapping.
    if (at + 8 > length) return {};
    const uint32_t type = read_le32(data + at);
    const uint64_t count = read_le32(data + at + 4);
    const uint64_t left = length - (at + 8);
    const uint8_t* text = data + at + 8;
    std::wstring out;
    if (type == VT_LPSTR) {
        // For VT_LPSTR the count is taken as bytes and capped by what is left of the chunk.
        const uint32_t bytes = static_cast<uint32_t>(std::min(count, left));
        out = ansi_to_wide(text, static_cast<uint32_t>(std::find(text, text + bytes, 0) - text));
    } else if (type == VT_LPWSTR) {
        // For VT_LPWSTR the count is taken as UTF-16 units. With at = 100, length = 120 and count
        // = 50, left is 12 and only 6 units are read.
        const uint64_t units = std::min(count, left / 2);
        for (uint64_t i = 0; i < units; ++i) {
            const wchar_t c = static_cast<wchar_t>(read_le16(text + 2 * i));
            if (c == 0) break;
            out.push_back(c);
        }
    }
    return out;
}
}  // namespace

cfb_decoder::cfb_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    finished = 1;
    // A chunk shorter than the header leaves the decoder finished, with size 0 and no extension.
    if (length < HEADER_SIZE) return;
    const uint32_t first_difat_sector = read_le32(data + 68);
    fat_sector_count_ = read_le32(data + 44);
    const uint16_t sector_shift = read_le16(data + 30);
    const uint16_t major_version = read_le16(data + 26);
    // Only version 3 with 512-byte sectors or version 4 with 4096-byte sectors is accepted.
    if (!(sector_shift == 9 && major_version == 3) && !(sector_shift == 12 && major_version == 4)) return;
    sector_size_ = 1u << sector_shift;
    // Every FAT sector has its own number, and none may pass the limit.
    if (fat_sector_count_ == 0 || fat_sector_count_ > MAX_SECTOR) return;

    // The header holds at most 109 FAT sector numbers; any further numbers come from DIFAT
    // sectors.
    const uint32_t in_header = std::min(fat_sector_count_, HEADER_DIFAT_ENTRIES);
    for (uint32_t i = 0; i < in_header; ++i) add_fat_sector(read_le32(data + HEADER_DIFAT_OFFSET + 4 * i));
    if (highest_fat_sector_ > MAX_SECTOR) return;
    // Adds a slot for sector 0. consume adds one more slot each time a sector ends.
    last_used_.push_back(-1);

    // The number of sectors the FAT can address. With 512-byte sectors and 2 FAT sectors, this is
    // 128 * 2 = 256.
    const uint64_t described = static_cast<uint64_t>(sector_size_ / 4) * fat_sector_count_;
    const uint64_t directory = read_le32(data + 48);
    // Sector s begins at file offset (s + 1) * sector_size, so (s + 2) * sector_size is its end. A
    // directory at sector 10 in 512-byte sectors gives 6144.
    if (directory < described) header_candidate_ = (directory + 2) * sector_size_;
    // These are the start-and-count pairs at 60 and 68; the pair at 68 holds the first DIFAT
    // sector read above. A run from first through first + count - 1 ends at (first + count + 1) *
    // sector_size. For example, first 5 and count 3 in 512-byte sectors gives 4608.
    for (uint32_t at : {60u, 68u}) {
        const uint64_t first = read_le32(data + at), count = read_le32(data + at + 4);
        if (count != 0 && first + count - 1 < described)
            header_candidate_ = std::max(header_candidate_, (first + count + 1) * sector_size_);
    }

    // More FAT sectors than the header lists require a DIFAT chain. Its first sector must lie
    // between 1 and the limit.
    if (fat_sectors_.size() < fat_sector_count_) {
        if (first_difat_sector < 1 || first_difat_sector > MAX_SECTOR) return;
        next_difat_sector_ = first_difat_sector;
    }
    finished = 0;
    // Sector 0 follows the whole header, which for 4096-byte sectors is longer
    // than a 512-byte first chunk: those header bytes are skipped, not walked.
    const uint32_t header_in_chunk = std::min(length, sector_size_);
    // 3584 for 4096-byte sectors read from a 512-byte chunk; 0 for 512-byte sectors.
    header_left_ = sector_size_ - header_in_chunk;
    consume(data + header_in_chunk, length - header_in_chunk);
}

uint32_t cfb_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (finished) return 1;
    // A name is tried only on a chunk that begins with the bytes FE FF once the header is behind,
    // and only before consume walks that chunk.
    if (!name_read_ && header_left_ == 0 && length >= 2 && data[0] == 0xFE && data[1] == 0xFF)
        read_name(data, length);
    consume(data, length);
    return finished ? 1 : 0;
}

void cfb_decoder::add_fat_sector(uint32_t sector)
{
    fat_sectors_.push_back(sector);
    highest_fat_sector_ = std::max(highest_fat_sector_, sector);
}

void cfb_decoder::consume(const uint8_t* data, uint32_t length)
{
    // Remaining header bytes are dropped before any sector is walked.
    uint32_t at = std::min(header_left_, length);
    header_left_ -= at;
    while (at < length && !finished) {
        // A piece never crosses a sector edge, so consumed_ stays within the current sector.
        const uint32_t piece = std::min(length - at, sector_size_ - consumed_);
        walk_piece(data + at, piece);
        at += piece;
        consumed_ += piece;
        if (finished) return;
        // (current_sector_ + 1) * sector_size_ + consumed_ is the file offset reached. The walk
        // ends once the FAT is done and either both kind and name are known or that offset reaches
        // size_.
        if (fat_complete_ && ((kind_found_ && name_read_) ||
                              (static_cast<uint64_t>(current_sector_) + 1) * sector_size_ + consumed_ >= size_)) {
            finished = 1;
            return;
        }
        if (consumed_ == sector_size_) {
            ++current_sector_;
            consumed_ = 0;
            // last_used_ gets one slot per sector until the FAT is complete, with at most
            // MAX_SECTOR + 1 slots.
            if (!fat_complete_ && last_used_.size() <= MAX_SECTOR + 1) last_used_.push_back(-1);
        }
    }
}

void cfb_decoder::walk_piece(const uint8_t* piece, uint32_t length)
{
    const bool difat = current_sector_ == next_difat_sector_;
    // The FAT is complete once every FAT sector number is known and the walk has passed the
    // highest of them, so each of them has its slot in last_used_ filled.
    if (!difat && !fat_complete_ && fat_sectors_.size() == fat_sector_count_ && current_sector_ > highest_fat_sector_)
        complete_fat();
    if (difat || !fat_complete_) {
        uint32_t i = 0;
        // Values are whole 32-bit words at multiples of 4 in the sector.
        for (; i < length && (value_bytes_ > 0 || ((consumed_ + i) & 3) != 0); ++i) {
            value_[value_bytes_++] = piece[i];
            if (value_bytes_ == 4) {
                value_bytes_ = 0;
                // A word finished from value_ began 3 bytes before its last byte.
                take_value(read_le32(value_), consumed_ + i - 3);
                if (finished) return;
            }
        }
        for (; i + 4 <= length; i += 4) {
            take_value(read_le32(piece + i), consumed_ + i);
            if (finished) return;
        }
        // One to three trailing bytes wait in value_ for the next piece.
        for (; i < length; ++i) value_[value_bytes_++] = piece[i];
    }
    // Entries are tried at 128-byte steps from the piece start, so only entries wholly inside one
    // piece are seen.
    if (!kind_found_) find_kind(piece, length);
}

void cfb_decoder::take_value(uint32_t value, uint32_t offset_in_sector)
{
    if (current_sector_ != next_difat_sector_) {
        // Stores the word index of the last non-free word: a word at offset 200 gives index 50.
        if (value != FREE_SECTOR && current_sector_ < last_used_.size())
            last_used_[current_sector_] = static_cast<int32_t>(offset_in_sector / 4);
        return;
    }
    // In a DIFAT sector every word but the last is a FAT sector number. With 512-byte sectors, the
    // words at offsets 0 to 504 qualify, and 508 is the link. They are taken only until the count
    // is reached.
    if (offset_in_sector + 4 < sector_size_) {
        if (fat_sectors_.size() < fat_sector_count_) {
            add_fat_sector(value);
            if (highest_fat_sector_ > MAX_SECTOR) finished = 1;
        }
        return;
    }
    // The last word links the DIFAT chain; it must lead forward.
    next_difat_sector_ = value;
    // This check applies only while FAT sector numbers are still missing.
    if (fat_sectors_.size() < fat_sector_count_ && (value <= current_sector_ || value > MAX_SECTOR)) finished = 1;
}

void cfb_decoder::complete_fat()
{
    int64_t last_used_sector = -1;
    const int64_t per_sector = sector_size_ / 4;
    // The i-th FAT sector holds the entries for sectors per_sector * i onward, so the highest
    // non-free entry across all of them names the last used sector.
    for (size_t i = 0; i < fat_sectors_.size(); ++i) {
        const uint32_t sector = fat_sectors_[i];
        if (sector < last_used_.size() && last_used_[sector] >= 0)
            last_used_sector = per_sector * static_cast<int64_t>(i) + last_used_[sector];
    }
    // For example, FAT sector index 1 with last used word 5 in 512-byte sectors gives sector 133,
    // which ends at 135 * 512 = 69120. The size is the largest of this value, the end of the
    // highest FAT sector and the header floor.
    size_ = std::max({static_cast<uint64_t>(last_used_sector + 2) * sector_size_,
                      (static_cast<uint64_t>(highest_fat_sector_) + 2) * sector_size_, header_candidate_});
    fat_complete_ = true;
    // The per-sector records are no longer read once the size is set.
    last_used_.clear();
    last_used_.shrink_to_fit();
}

void cfb_decoder::find_kind(const uint8_t* piece, uint32_t length)
{
    for (uint32_t at = 0; at + DIRECTORY_ENTRY_SIZE <= length; at += DIRECTORY_ENTRY_SIZE) {
        const uint8_t* entry = piece + at;
        const wchar_t* kind = entry_name_is(entry, "WordDocument")          ? L".doc"
                              : entry_name_is(entry, "Workbook")            ? L".xls"
                              : entry_name_is(entry, "PowerPoint Document") ? L".ppt"
                              : entry_name_has_substg(entry)                ? L".msg"
                                                                            : nullptr;
        if (kind) {
            extension_ = kind;
            kind_found_ = true;
            return;
        }
    }
}

void cfb_decoder::read_name(const uint8_t* data, uint32_t length)
{
    if (length < 28) return;
    const uint64_t set_count = read_le32(data + 24);
    // set_count is at most 2^32, so 20 * set_count cannot overflow 64 bits.
    if (28 + 20 * set_count > length) return;
    for (uint64_t s = 0; s < set_count; ++s) {
        const uint8_t* set = data + 28 + 20 * s;
        if (std::memcmp(set, SUMMARY_INFORMATION_FMTID, 16) != 0) continue;
        const uint64_t section = read_le32(set + 16);
        // The section offset counts from the start of the chunk.
        if (section + 8 > length) return;
        const uint64_t property_count = read_le32(data + section + 4);
        if (section + 8 + 8 * property_count > length) return;
        std::wstring title, author;
        for (uint64_t p = 0; p < property_count; ++p) {
            const uint8_t* pair = data + section + 8 + 8 * p;
            const uint32_t id = read_le32(pair);
            // Property offsets count from the start of the section.
            const uint64_t value_at = section + read_le32(pair + 4);
            if (id == PROPERTY_TITLE) title = property_text(data, length, value_at);
            else if (id == PROPERTY_AUTHOR) author = property_text(data, length, value_at);
        }
        // Gives "title_author", or the author alone when there is no title.
        std::wstring name = title.empty() ? author : title + L"_" + author;
        sanitize_parsed_name(name);
        // An empty name leaves name_read_ false, so a later chunk can try again.
        if (!name.empty()) {
            name_ = name;
            name_read_ = true;
        }
        // Only the first SummaryInformation set is read.
        return;
    }
}

void cfb_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    // Without a recognized directory entry, the extension is empty.
    result->extension = kind_found_ ? extension_ : std::wstring();
}

void cfb_decoder::get_name(std::wstring* name) { *name = name_; }
