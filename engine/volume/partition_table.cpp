/*
 * Parses MBR and GPT partition tables from raw sectors fetched through a sector_reader callback,
 * so a disk or an in-memory image can be read the same way. get_partion_table_type classifies
 * sector 0. The parse functions then turn MBR slots, the EBR chain or the GPT entry array into
 * entry records. The *_to_extents functions turn those records into extents checked against a disk
 * limit. walk_ebr_chain serves both the parser and get_extend_partion_data, which copies raw table
 * sectors instead of parsing them, as get_gpt_data does for GPT. sector_range_set keeps merged,
 * sorted ranges for subtraction.
 */
#include "volume/partition_table.h"

#include "util/engine_util.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Little-endian decode; the top byte is widened to uint32_t before its shift so the shift never
// lands in a signed int's top bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

// The four 16-byte slots run from here to byte 509, just before the two signature bytes checked
// below.
constexpr size_t mbr_table_offset = 446;

bool has_boot_signature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// Only the header fields used here, decoded from fixed little-endian offsets in the header sector.
struct gpt_header {
    uint32_t header_size;
    uint64_t alternate;
    uint64_t first_usable;
    uint64_t last_usable;
    uint64_t entries_start;
    uint32_t entry_count;
    uint32_t entry_size;
};

gpt_header read_gpt_header(const uint8_t* sector)
{
    return {le32(sector + 12), le64(sector + 32), le64(sector + 40), le64(sector + 48),
            le64(sector + 72), le32(sector + 80), le32(sector + 84)};
}

// Accepts only a 92-byte header whose usable range is not reversed; no other header field is
// checked.
bool is_valid_gpt_header(const gpt_header& h) { return h.header_size == 92 && h.last_usable >= h.first_usable; }

// Where the entry array lies and how many whole sectors it takes; false for an
// entry size other than 128 or a table beyond the bound, checked before
// anything is read or allocated.
bool locate_gpt_table(const gpt_header& h, uint32_t sector_size, uint64_t& start, uint32_t& sectors)
{
    if (h.entry_size != gpt_entry_size)
        return false;
    // Computed in 64 bits so even entry_count 2^32 - 1 times 128 cannot wrap before the bound
    // check.
    const uint64_t length = uint64_t(h.entry_count) * h.entry_size;
    if (length > gpt_table_limit)
        return false;
    // Rounded up to whole sectors: 128 entries of 128 bytes with 512-byte sectors take 32 sectors,
    // and 3 entries (384 bytes) take 1.
    sectors = uint32_t((length + sector_size - 1) / sector_size);
    // An entry-array position at or past the alternate header's sector is not used; sector 2,
    // right after the primary header, is read instead.
    start = h.entries_start < h.alternate ? h.entries_start : 2;
    return true;
}

bool read_gpt_table(const sector_reader& read, uint32_t sector_size, const gpt_header& h, std::vector<uint8_t>& table)
{
    uint64_t start = 0;
    uint32_t sectors = 0;
    if (!locate_gpt_table(h, sector_size, start, sectors)) {
        engine_log(L"gpt partion table is invalid");
        return false;
    }
    // Zero-filled whole sectors; with zero sectors the table stays empty and no read is made.
    table.assign(size_t(sectors) * sector_size, 0);
    if (sectors && !read(start, sectors, table.data())) {
        engine_log(L"parse gpt table read file error, code:%u", 0u);
        return false;
    }
    return true;
}

const uint8_t ldm_metadata_guid[16] = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                       0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};
const uint8_t ldm_data_guid[16] = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F,
                                   0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};

// Walks an extended-partition chain from its first EBR, calling visit with
// each EBR sector read; a link back to an EBR already read, a chain longer
// than the bound or a failed read ends the walk with false.
template <typename Visit>
bool walk_ebr_chain(const sector_reader& read, uint32_t sector_size, uint64_t extended_start, uint64_t ebr_sector,
                    Visit visit)
{
    std::vector<uint8_t> sector(sector_size);
    std::set<uint64_t> visited;
    for (;;) {
        // insert returns false for a sector already seen, so an EBR linking back to itself or to
        // an earlier one ends the walk; the size check stops it after ebr_chain_limit distinct
        // EBRs.
        if (!visited.insert(ebr_sector).second || visited.size() > ebr_chain_limit)
            return false;
        if (!read(ebr_sector, 1, sector.data())) {
            engine_log(L"parse extend partion read file error, code:%u", 0u);
            return false;
        }
        std::vector<mbr_entry> slots;
        read_mbr_entries(sector.data(), slots);
        const mbr_entry* link = nullptr;
        for (const mbr_entry& e : slots)
            if (!e.empty() && e.is_extended()) {
                link = &e;
                break;
            }
        // visit returning false stops the walk without counting as a failure.
        if (!visit(ebr_sector, sector.data(), slots, link))
            return true;
        if (!link)
            return true;
        // A link's stored start counts from the first EBR (extended_start), not from the current
        // one: extended_start 2048 with stored start 4096 reads the next EBR at 6144.
        ebr_sector = extended_start + link->stored_start();
    }
}

} // namespace

uint32_t mbr_entry::stored_start() const { return le32(bytes + 8); }
uint32_t mbr_entry::count() const { return le32(bytes + 12); }
uint64_t gpt_entry::start() const { return le64(bytes + 32); }
uint64_t gpt_entry::end() const { return le64(bytes + 40); }

// Absorbs every stored range the new one overlaps or touches; the strict comparisons below merge
// {10,5} and {15,3} into {10,8}, keeping ranges from touching.
void sector_range_set::insert(extent range)
{
    if (range.count == 0)
        return;
    uint64_t first = range.first;
    uint64_t end = range.first + range.count;  // callers pass ranges checked against their limit
    std::vector<extent> kept;
    for (const extent& r : ranges_) {
        const uint64_t r_end = r.first + r.count;
        if (r_end < first || r.first > end) {
            kept.push_back(r);
            continue;
        }
        first = std::min(first, r.first);
        end = std::max(end, r_end);
    }
    // The merged range goes last, so the sort restores order by first sector.
    kept.push_back({first, end - first});
    std::sort(kept.begin(), kept.end(), [](const extent& a, const extent& b) { return a.first < b.first; });
    ranges_ = std::move(kept);
}

// Removes a half-open range, splitting any range it lies inside: {10,10} minus {12,3} leaves
// {10,2} and {15,5}. Pieces are pushed left before right over sorted input, so no sort is needed.
void sector_range_set::subtract(extent range)
{
    if (range.count == 0)
        return;
    const uint64_t cut_end = range.first + range.count;
    std::vector<extent> kept;
    for (const extent& r : ranges_) {
        const uint64_t r_end = r.first + r.count;
        if (r_end <= range.first || r.first >= cut_end) {
            kept.push_back(r);
            continue;
        }
        if (r.first < range.first)
            kept.push_back({r.first, range.first - r.first});
        if (r_end > cut_end)
            kept.push_back({cut_end, r_end - cut_end});
    }
    ranges_ = std::move(kept);
}

void sector_range_set::subtract(const sector_range_set& other)
{
    for (const extent& r : other.ranges_)
        subtract(r);
}

// Appends the four slots with base 0 without clearing entries; callers pass an empty vector and
// then index slots 0 to 3.
void read_mbr_entries(const uint8_t* sector, std::vector<mbr_entry>& entries)
{
    for (int i = 0; i < 4; ++i) {
        mbr_entry e;
        memcpy(e.bytes, sector + mbr_table_offset + 16 * i, 16);
        entries.push_back(e);
    }
}

// Checks in order: a missing signature means unusable. Slot 0 of type 0xEE with the other 48 slot
// bytes zero means GPT. Slot 0 of type 0x42 means dynamic. After that, a boot byte other than 0 or
// 0x80 means unusable and the first extended slot means extended; slots after it are not checked.
int get_partion_table_type(const uint8_t* sector0)
{
    if (!has_boot_signature(sector0))
        return TABLE_UNUSABLE;
    std::vector<mbr_entry> slots;
    read_mbr_entries(sector0, slots);
    const uint8_t* others = sector0 + mbr_table_offset + 16;
    if (slots[0].type() == 0xEE && std::all_of(others, others + 48, [](uint8_t b) { return b == 0; }))
        return TABLE_GPT;
    if (slots[0].type() == 0x42)
        return TABLE_MBR_DYNAMIC;
    for (const mbr_entry& e : slots) {
        if (e.boot() != 0 && e.boot() != 0x80)
            return TABLE_UNUSABLE;
        if (e.is_extended())
            return TABLE_EXTENDED;
    }
    return TABLE_MBR;
}

// Returns the number of 128-byte entries appended, or -1 for any other entry size; a trailing
// piece shorter than one entry is never read.
int parse_gpt_entries(const uint8_t* table, size_t length, uint32_t entry_size, std::vector<gpt_entry>& entries)
{
    if (entry_size != gpt_entry_size)
        return -1;
    // The first unused slot ends the table even when later slots hold data: a
    // partition behind a hole is then free space, and still found through its
    // drive letter.
    static const uint8_t zero_guid[16] = {};
    int added = 0;
    for (size_t at = 0; at + gpt_entry_size <= length; at += gpt_entry_size) {
        if (memcmp(table + at, zero_guid, 16) == 0)
            break;
        gpt_entry e;
        memcpy(e.bytes, table + at, gpt_entry_size);
        entries.push_back(e);
        ++added;
    }
    return added;
}

// Header from sector 1, then the entry array; returns the entry count, or -1 on a failed read or a
// rejected header or table.
int parse_gpt_data(const sector_reader& read, uint32_t sector_size, std::vector<gpt_entry>& entries)
{
    std::vector<uint8_t> sector(sector_size);
    if (!read(1, 1, sector.data())) {
        engine_log(L"parse gpt header read file error, code:%u", 0u);
        return -1;
    }
    const gpt_header h = read_gpt_header(sector.data());
    if (!is_valid_gpt_header(h)) {
        engine_log(L"gpt header is invalid");
        return -1;
    }
    std::vector<uint8_t> table;
    if (!read_gpt_table(read, sector_size, h, table))
        return -1;
    return parse_gpt_entries(table.data(), table.size(), h.entry_size, entries);
}

// entries gains the logical partitions only when the whole walk succeeds; a loop or failed read
// adds nothing and gives -1.
int parse_extend_partion(const sector_reader& read, uint32_t sector_size, uint64_t extended_start, uint64_t ebr_sector,
                         std::vector<mbr_entry>& entries)
{
    std::vector<mbr_entry> found;
    const bool ok = walk_ebr_chain(read, sector_size, extended_start, ebr_sector,
                                   [&](uint64_t at, const uint8_t*, const std::vector<mbr_entry>& slots, const mbr_entry* link) {
                                       for (const mbr_entry& e : slots) {
                                           if (e.empty())
                                               continue;
                                           // Slots after the link are skipped along with the link
                                           // itself.
                                           if (&e == link)
                                               break;
                                           mbr_entry logical = e;
                                           // A logical partition counts from its own EBR: stored
                                           // start 63 in the EBR at 6144 gives start() 6207.
                                           logical.base = at;
                                           found.push_back(logical);
                                       }
                                       return true;
                                   });
    if (!ok)
        return -1;
    entries.insert(entries.end(), found.begin(), found.end());
    return int(found.size());
}

// Primary slots up to the first extended slot, then that partition's logical partitions; later
// slots are not read, and entries is unchanged on failure.
int parse_extend_partion_header(const sector_reader& read, uint32_t sector_size, std::vector<mbr_entry>& entries)
{
    std::vector<uint8_t> sector(sector_size);
    if (!read(0, 1, sector.data())) {
        engine_log(L"parse extend partion header read file error, code:%u", 0u);
        return -1;
    }
    std::vector<mbr_entry> slots, found;
    read_mbr_entries(sector.data(), slots);
    for (const mbr_entry& e : slots) {
        if (e.empty())
            continue;
        if (e.is_extended()) {
            // base is 0 for sector 0 slots, so both the chain base and the first EBR are the
            // extended slot's stored start.
            if (parse_extend_partion(read, sector_size, e.start(), e.start(), found) < 0)
                return -1;
            break;
        }
        found.push_back(e);
    }
    entries.insert(entries.end(), found.begin(), found.end());
    return int(found.size());
}

// Each extent must be non-empty, lie within limit and overlap no earlier one. With limit 1000,
// {990,10} passes and {990,20} fails because 20 > 10. Every pair is compared.
bool check_partion_extents(const std::vector<extent>& extents, uint64_t limit)
{
    std::vector<extent> seen;
    for (const extent& e : extents) {
        // Compared by subtraction: first + count can wrap when the limit is unknown.
        if (e.count == 0 || e.first > limit || e.count > limit - e.first)
            return false;
        for (const extent& a : seen)
            if (e.first < a.first + a.count && a.first < e.first + e.count)
                return false;
        seen.push_back(e);
    }
    return true;
}

// Inclusive GPT ranges become extents, e.g. 2048 to 4095 becomes {2048,2048}; any failure leaves
// extents unchanged.
int gpt_entries_to_extents(const std::vector<gpt_entry>& entries, std::vector<extent>& extents, uint64_t limit)
{
    std::vector<extent> built;
    for (const gpt_entry& e : entries) {
        if (e.end() < e.start())
            return -1;
        built.push_back({e.start(), e.end() - e.start() + 1});  // a whole-range entry wraps to 0 and fails the check
    }
    if (!check_partion_extents(built, limit))
        return -1;
    extents.insert(extents.end(), built.begin(), built.end());
    return 0;
}

// Uses start(), so logical partitions are placed from their EBR base; extents is unchanged on
// failure.
int mbr_entries_to_extents(const std::vector<mbr_entry>& entries, std::vector<extent>& extents, uint64_t limit)
{
    std::vector<extent> built;
    for (const mbr_entry& e : entries)
        built.push_back({e.start(), e.count()});
    if (!check_partion_extents(built, limit)) {
        engine_log(L"master partion table is invalid");
        return -1;
    }
    extents.insert(extents.end(), built.begin(), built.end());
    return 0;
}

// Compares each entry's first 16 bytes, its type field, with the two fixed type ids above.
bool is_gpt_dynamic_disk(const std::vector<gpt_entry>& entries)
{
    for (const gpt_entry& e : entries)
        if (memcmp(e.bytes, ldm_metadata_guid, 16) == 0 || memcmp(e.bytes, ldm_data_guid, 16) == 0)
            return true;
    return false;
}

// Returns bytes copied: 0 for an unreadable header or room below one sector, one sector for an
// invalid header or unreadable table. With 512-byte sectors, room 4096 and a 16384-byte table,
// 3584 table bytes follow the header and 4096 is returned.
uint32_t get_gpt_data(const sector_reader& read, uint32_t sector_size, uint8_t* dest, uint32_t room)
{
    std::vector<uint8_t> sector(sector_size);
    if (!read(1, 1, sector.data())) {
        engine_log(L"get_gpt_data,parse gpt header read file error, code:%u", 0u);
        return 0;
    }
    if (room < sector_size)
        return 0;
    memcpy(dest, sector.data(), sector_size);
    const gpt_header h = read_gpt_header(sector.data());
    if (!is_valid_gpt_header(h)) {
        engine_log(L"get_gpt_data, gpt header is invalid");
        return sector_size;
    }
    std::vector<uint8_t> table;
    if (!read_gpt_table(read, sector_size, h, table)) {
        engine_log(L"get_gpt_data parse gpt table read file error, code:%u", 0u);
        return sector_size;
    }
    const uint32_t rest = uint32_t(std::min<size_t>(room - sector_size, table.size()));
    // A header announcing no entries leaves the table empty, without storage to copy from.
    if (rest)
        memcpy(dest + sector_size, table.data(), rest);
    return sector_size + rest;
}

// Copies EBR sectors in chain order until the next would not fit in room; a loop or failed read
// keeps what was already copied.
uint32_t get_extend_partion_data_imp(const sector_reader& read, uint32_t sector_size, uint64_t extended_start,
                                     uint64_t ebr_sector, uint8_t* dest, uint32_t room)
{
    uint32_t copied = 0;
    walk_ebr_chain(read, sector_size, extended_start, ebr_sector,
                   [&](uint64_t, const uint8_t* sector, const std::vector<mbr_entry>&, const mbr_entry*) {
                       if (room - copied < sector_size)
                           return false;
                       memcpy(dest + copied, sector, sector_size);
                       copied += sector_size;
                       return true;
                   });
    return copied;
}

// With 512-byte sectors and the default room 4092, sector 0 plus six EBRs fit (3584 bytes); a
// seventh would need 512 of the 508 left.
uint32_t get_extend_partion_data(const sector_reader& read, uint32_t sector_size, uint8_t* dest, uint32_t room)
{
    std::vector<uint8_t> sector(sector_size);
    if (!read(0, 1, sector.data())) {
        engine_log(L"get_extend_partion_data header read file error, code:%u", 0u);
        return 0;
    }
    if (sector_size > 4092 || room < sector_size)
        return 0;
    memcpy(dest, sector.data(), sector_size);
    std::vector<mbr_entry> slots;
    read_mbr_entries(sector.data(), slots);
    for (const mbr_entry& e : slots)
        if (!e.empty() && e.is_extended())
            return sector_size +
                   get_extend_partion_data_imp(read, sector_size, e.start(), e.start(), dest + sector_size, room - sector_size);
    return sector_size;
}
