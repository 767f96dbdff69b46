#include "fat/fat_deep_scan.h"

#include <cstring>
#include <functional>
#include <vector>

#include "carving/file_type_parse.h"
#include "fat/deep_placement.h"
#include "fat/layout_vote.h"
#include "fat/entry_lanes.h"
#include "fat/fat_records.h"

namespace {

constexpr uint32_t MAX_EXFAT_SET = 0x2000;   // 256 entries of 32 bytes

std::wstring recovered_folder(const partion_record& p)
{
    return std::wstring(p.info.name, wcsnlen(p.info.name, 256)) + L"\\" + OTHER_FILES_FOLDER;
}

uint64_t sector_count(const partion_record& p) { return p.last_sector - p.first_sector + 1; }

uint64_t data_start(const partion_record& p, const volume_layout& l) { return (p.first_sector + l.ds) * p.sector_size; }

std::vector<volume_layout> fat_layouts(const partion_record& p, const uint8_t* boot)
{
    std::vector<volume_layout> layouts = guessed_fat_layouts(sector_count(p), p.sector_size);
    volume_layout current;
    if (current_fat_layout(p, boot, &current))
        add_volume_layout(layouts, current);
    return layouts;
}

}  // namespace

struct fat_deep_scan::state {
    partion_record partition;
    found_file_callback report = nullptr;
    std::vector<std::wstring> pending_names;
    uint8_t last_checksum = 0;
    std::wstring folder;
    uint32_t seen_start_count = 0;
    uint32_t has_new_candidates = 0;
    uint64_t bytes_fed = 0;
    voted_nodes<fat_node> candidates;

    state(const partion_record& p, found_file_callback r, const uint8_t* boot)
        : partition(p), report(r), folder(recovered_folder(p)), candidates(p, vote_family::fat, fat_layouts(p, boot))
    {
    }

    uint64_t position() const { return partition.first_sector * partition.sector_size + bytes_fed; }

    void run_placement(bool final)
    {
        candidates.run(position(), final,
                       [this](fat_node* node, const vote_placement& p) { place(node, p); });
    }

    void place(fat_node* node, const vote_placement& p)
    {
        const volume_layout& l = candidates.vote.layout(p.layout);
        const uint32_t cs = partition.sector_size * l.spc;
        // FAT16 entries are reported through the low word alone, so the extent is
        // the start that matched; a lost FAT32 high word is the multiple found.
        const bool fat16 = l.reading == cluster_reading::fat16;
        if (p.lost_high) {
            node->entry[0x14] = uint8_t(p.q);
            node->entry[0x15] = uint8_t(p.q >> 8);
        }
        node->kind = NODE_DEEP;
        found_file_record record;
        build_fat_found_record(node, &record, data_start(partition, l), cs, folder, false, fat16 ? 16 : 32);
        record.partition_index = partition.info.index;
        report(&record, PRIORITY_FAT_DEEP);
        if (p.lost_high)
            node->entry[0x14] = node->entry[0x15] = 0;
    }
};

fat_deep_scan::fat_deep_scan(partion_record* record, found_file_callback report, const uint8_t* boot_sector)
    : s_(std::make_unique<state>(*record, report, boot_sector))
{
}

fat_deep_scan::~fat_deep_scan() = default;

int fat_deep_scan::do_scan(const uint8_t* bytes, uint32_t length) { return do_scan(bytes, length, true); }

bool fat_deep_scan::may_hold_entries(const uint8_t* bytes, uint32_t length) const
{
    const uint32_t limit = static_cast<uint32_t>(s_->partition.last_sector) -
                           static_cast<uint32_t>(s_->partition.first_sector) + 3;
    return fdt_bytes_may_hold_entries(bytes, length, limit, s_->partition.sector_size);
}

int fat_deep_scan::do_scan(const uint8_t* bytes, uint32_t length, bool may_hold_entries)
{
    state& s = *s_;
    s.bytes_fed += length;
    const uint32_t limit = static_cast<uint32_t>(s.partition.last_sector) -
                           static_cast<uint32_t>(s.partition.first_sector) + 3;
    fat_node_list found;
    if (may_hold_entries)
        try_parse_fdt(bytes, length, &found, limit, s.partition.sector_size, &s.pending_names, &s.last_checksum);
    else if (length >= 32)
        s.pending_names.clear();
    std::erase_if(found, [](const std::unique_ptr<fat_node>& n) {
        return n->name_had_invalid_chars || n->is_folder() || n->size() == 0 || placement_extension(n->name).empty();
    });
    const uint64_t sector_at = s.position() - length;
    auto describe = [sector_at](const fat_node& n) {
        return vote_entry{placement_extension(n.name), n.size(), uint32_t(n.high_word()) << 16 | n.low_word(),
                          std::hash<std::wstring>{}(n.name), n.entry[0] == 0xE5, fat_entry_written(n.entry), sector_at};
    };
    if (s.candidates.add(found, describe))
        s.has_new_candidates = 1;
    if (placement_due(s.bytes_fed, s.seen_start_count, s.has_new_candidates) || s.candidates.vote.needs_run()) {
        s.seen_start_count = carved_file_start_count();
        s.has_new_candidates = 0;
        s.run_placement(false);
    }
    return 0;
}

void fat_deep_scan::finish() { s_->run_placement(true); }

void fat_deep_scan::set_current_allocation(std::shared_ptr<const current_allocation> allocation)
{
    s_->candidates.vote.set_current_allocation(std::move(allocation));
}

bool fat_deep_scan::may_find_entries(const uint8_t* bytes, uint32_t length) const
{
    const uint32_t limit = static_cast<uint32_t>(s_->partition.last_sector) -
                           static_cast<uint32_t>(s_->partition.first_sector) + 3;
    return fdt_bytes_may_leave_entries(bytes, length, limit, s_->partition.sector_size);
}

uint32_t fat_deep_scan::sectors_before_placement(uint32_t length) const
{
    return sectors_before_due(s_->bytes_fed, length);
}

// A sector without entries forgets the long-name parts carried into it, as try_parse_fdt does.
void fat_deep_scan::skip_quiet(uint32_t length, uint32_t count)
{
    s_->bytes_fed += uint64_t(length) * count;
    if (count != 0 && length >= 32)
        s_->pending_names.clear();
}

uint32_t find_exfat_entry_sets(const uint8_t* bytes, uint32_t length, exfat_node_list* out)
{
    uint32_t pos = 0;
    while (length - pos >= 32) {
        const uint8_t* e = bytes + pos;
        if (e[0] == 0x85 || e[0] == 0x05) {
            const uint32_t set = (uint32_t(e[1]) + 1) * 32;
            if (set > length - pos)
                return length - pos;
            if (check_exfat_entry_set(e, set)) {
                parse_exfat_entry_sets(e, set, out);
                pos += set;
                continue;
            }
        }
        pos += 32;
    }
    return length - pos;
}

struct exfat_deep_scan::state {
    partion_record partition;
    found_file_callback report = nullptr;
    std::wstring folder;
    std::vector<uint8_t> carry;
    uint32_t carry_fill = 0;
    uint32_t seen_start_count = 0;
    uint64_t bytes_fed = 0;
    uint8_t has_new_candidates = 0;
    voted_nodes<exfat_node> candidates;

    state(const partion_record& p, found_file_callback r)
        : partition(p), report(r), folder(recovered_folder(p)), carry(MAX_EXFAT_SET),
          candidates(p, vote_family::exfat, guessed_exfat_layouts(sector_count(p), p.sector_size))
    {
    }

    // Sets split across blocks are completed from the carried tail.
    void collect_sets(const uint8_t* bytes, uint32_t length, exfat_node_list* found)
    {
        uint32_t pos = 0;
        while (pos < length) {
            if (carry_fill == 0) {
                const uint32_t left = find_exfat_entry_sets(bytes + pos, length - pos, found);
                const uint32_t keep = left < carry.size() ? left : static_cast<uint32_t>(carry.size());
                memcpy(carry.data(), bytes + length - keep, keep);
                carry_fill = keep;
                return;
            }
            const uint32_t room = static_cast<uint32_t>(carry.size()) - carry_fill;
            const uint32_t take = length - pos < room ? length - pos : room;
            memcpy(carry.data() + carry_fill, bytes + pos, take);
            carry_fill += take;
            pos += take;
            const uint32_t left = find_exfat_entry_sets(carry.data(), carry_fill, found);
            // A full carry always ends in fewer bytes than a whole set, so it drains.
            if (left != carry_fill)
                memmove(carry.data(), carry.data() + carry_fill - left, left);
            carry_fill = left;
        }
    }

    uint64_t position() const { return partition.first_sector * partition.sector_size + bytes_fed; }

    void run_placement(bool final)
    {
        candidates.run(position(), final,
                       [this](exfat_node* node, const vote_placement& p) { place(node, p); });
    }

    void place(exfat_node* node, const vote_placement& p)
    {
        const volume_layout& l = candidates.vote.layout(p.layout);
        node->kind = 2;
        found_file_record record;
        build_exfat_found_record(node, &record, data_start(partition, l), partition.sector_size * l.spc, folder, false);
        record.partition_index = partition.info.index;
        report(&record, PRIORITY_EXFAT_DEEP);
    }
};

exfat_deep_scan::exfat_deep_scan(partion_record* record, found_file_callback report)
    : s_(std::make_unique<state>(*record, report))
{
}

exfat_deep_scan::~exfat_deep_scan() = default;

int exfat_deep_scan::do_scan(const uint8_t* bytes, uint32_t length) { return do_scan(bytes, length, true); }

namespace {

bool is_exfat_primary(const uint8_t* e) { return e[0] == 0x85 || e[0] == 0x05; }

// The primaries (file entries, in use or deleted) among the 16 entries of a
// 512-byte block: bit 2k for entry k.
uint32_t exfat_primaries(const uint8_t* block) { return entry_bytes_equal(block, 0, 0x007F, 0x0005) & ENTRY_BITS; }

// Whether a sound set may begin with the primary at pos, looked at over the
// `readable` bytes from the sector's start.
bool may_begin_set_at(const uint8_t* bytes, uint32_t pos, uint64_t readable)
{
    const uint8_t* e = bytes + pos;
    const uint32_t set = (uint32_t(e[1]) + 1) * 32;
    if (set <= readable - pos)
        return check_exfat_entry_set(e, set);
    // Not all of it at hand: the checks of its first entries may still fail it.
    return readable - pos < 96 || (e[1] >= 2 && (e[32] | 0x80) == 0xC0 && (e[64] | 0x80) == 0xC1);
}

}  // namespace

bool exfat_deep_scan::may_hold_entries(const uint8_t* bytes, uint32_t length) const
{
    if (length % 32 != 0)
        return true;
    return any_entry(bytes, length, exfat_primaries, [bytes](uint32_t pos) { return is_exfat_primary(bytes + pos); });
}

int exfat_deep_scan::do_scan(const uint8_t* bytes, uint32_t length, bool may_hold_entries)
{
    state& s = *s_;
    s.bytes_fed += length;
    exfat_node_list found;
    // Without a set begun before, a sector that begins none leaves nothing to carry.
    if (may_hold_entries || s.carry_fill != 0)
        s.collect_sets(bytes, length, &found);
    std::erase_if(found, [](const std::unique_ptr<exfat_node>& n) {
        return n->name_had_invalid_chars || n->is_folder() || n->valid_length == 0 ||
               placement_extension(n->name).empty();
    });
    const uint64_t sector_at = s.position() - length;   // a set found now ends in this sector
    auto describe = [sector_at](const exfat_node& n) {
        return vote_entry{placement_extension(n.name), n.valid_length, n.first_cluster, std::hash<std::wstring>{}(n.name),
                          n.entry[0] == 0x05, exfat_entry_written(n.entry), sector_at};
    };
    if (s.candidates.add(found, describe))
        s.has_new_candidates = 1;
    if (placement_due(s.bytes_fed, s.seen_start_count, s.has_new_candidates) || s.candidates.vote.needs_run()) {
        s.seen_start_count = carved_file_start_count();
        s.has_new_candidates = 0;
        s.run_placement(false);
    }
    return 0;
}

void exfat_deep_scan::finish() { s_->run_placement(true); }

void exfat_deep_scan::set_current_allocation(std::shared_ptr<const current_allocation> allocation)
{
    s_->candidates.vote.set_current_allocation(std::move(allocation));
}

uint32_t exfat_deep_scan::sectors_before_placement(uint32_t length) const
{
    return sectors_before_due(s_->bytes_fed, length);
}

uint32_t exfat_deep_scan::carried() const { return s_->carry_fill; }

bool exfat_deep_scan::may_begin_sets(const uint8_t* bytes, uint32_t length, uint32_t readable_after) const
{
    if (length % 32 != 0)
        return true;
    const uint64_t readable = uint64_t(length) + readable_after;
    return any_entry(bytes, length, exfat_primaries, [bytes, readable](uint32_t pos) {
        return is_exfat_primary(bytes + pos) && may_begin_set_at(bytes, pos, readable);
    });
}

bool exfat_may_hold_entries_exact(const uint8_t* bytes, uint32_t length)
{
    if (length % 32 != 0)
        return true;
    for (uint32_t pos = 0; pos < length; pos += 32)
        if (is_exfat_primary(bytes + pos))
            return true;
    return false;
}

bool exfat_may_begin_sets_exact(const uint8_t* bytes, uint32_t length, uint32_t readable_after)
{
    if (length % 32 != 0)
        return true;
    for (uint32_t pos = 0; pos < length; pos += 32)
        if (is_exfat_primary(bytes + pos) && may_begin_set_at(bytes, pos, uint64_t(length) + readable_after))
            return true;
    return false;
}

// With no sound set, the scan passes every entry whose set ends in the bytes
// fed and stops at the first one whose set does not: that one and what
// follows it are carried. Only the last MAX_EXFAT_SET bytes can hold it.
void exfat_deep_scan::skip_quiet(const uint8_t* data, uint32_t length)
{
    state& s = *s_;
    s.bytes_fed += length;
    const uint8_t* from = data - s.carry_fill;
    const uint32_t total = s.carry_fill + length;
    s.carry_fill = 0;
    for (uint32_t q = total > MAX_EXFAT_SET - 32 ? total - (MAX_EXFAT_SET - 32) : 0; q + 32 <= total; q += 32) {
        const uint8_t* e = from + q;
        if ((e[0] == 0x85 || e[0] == 0x05) && (uint32_t(e[1]) + 1) * 32 > total - q) {
            memmove(s.carry.data(), e, total - q);
            s.carry_fill = total - q;
            return;
        }
    }
}
