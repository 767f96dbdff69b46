#include "fat/fat_deep_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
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

// Entries name clusters below this: a volume has fewer clusters than its
// partition has sectors, which may be 2^32 or more.
uint32_t entry_cluster_limit(const partion_record& p)
{
    return static_cast<uint32_t>(std::min<uint64_t>(sector_count(p) + 2, UINT32_MAX));
}

uint64_t data_start(const partion_record& p, const volume_layout& l) { return (p.first_sector + l.ds) * p.sector_size; }

std::vector<volume_layout> fat_layouts(const partion_record& p, const uint8_t* boot)
{
    std::vector<volume_layout> layouts = guessed_fat_layouts(sector_count(p), p.sector_size);
    volume_layout current;
    if (current_fat_layout(p, boot, &current))
        add_volume_layout(layouts, current);
    return layouts;
}

bool is_exfat_primary(const uint8_t* e) { return e[0] == 0x85 || e[0] == 0x05; }

// The largest set joined from two parts: a file entry, its stream and the 17
// name entries of a 255-unit name, with room for a few more secondaries.
constexpr uint32_t MAX_JOINED_SET = 24 * 32;
// Parts kept waiting for their other half. A folder's clusters are seldom far
// apart in the pass, and every kept part is tried against every new one.
constexpr size_t KEPT_PARTS = 32;

// Whether the `length` bytes from a file entry to a sector's end may be the
// first part of a set cut there: its secondaries so far, and the reserved
// fields of the file entry zero, as every writer leaves them (file data seldom
// passes that).
bool may_open_cut_set(const uint8_t* e, uint32_t length)
{
    const uint32_t set = (uint32_t(e[1]) + 1) * 32;
    if (!is_exfat_primary(e) || e[1] < 2 || set > MAX_JOINED_SET || length >= set)
        return false;
    if ((e[4] & 0xC0) != 0 || e[5] != 0 || e[6] != 0 || e[7] != 0)
        return false;
    for (uint32_t i = 25; i < 32; ++i)
        if (e[i] != 0)
            return false;
    if (length >= 64 && (e[32] | 0x80) != 0xC0)
        return false;
    for (uint32_t pos = 64; pos < length; pos += 32)
        if ((e[pos] & 0x40) == 0)
            return false;
    return true;
}

// Whether a sector may begin with the rest of a set cut before it: a stream
// or name entry with its reserved fields zero.
bool may_begin_cut_set_rest(const uint8_t* e, uint32_t length)
{
    if (length < 32)
        return false;
    if ((e[0] | 0x80) == 0xC0)
        return e[2] == 0 && e[3] != 0 && e[6] == 0 && e[7] == 0 && (e[16] | e[17] | e[18] | e[19]) == 0;
    return (e[0] | 0x80) == 0xC1 && e[1] == 0;
}

// Bytes at a sector's start that may be the rest of a set cut before it:
// such an entry and the secondaries that follow it.
uint32_t cut_set_rest(const uint8_t* bytes, uint32_t length)
{
    if (!may_begin_cut_set_rest(bytes, length))
        return 0;
    uint32_t n = 32;
    while (n + 32 <= length && n + 32 < MAX_JOINED_SET && (bytes[n] & 0x40) != 0)
        n += 32;
    return n;
}

// Sets cut where a folder cluster ends. A folder grows into the next free
// cluster, behind the files written since, or into a freed one before: a set
// that crosses from one of its clusters into the next is whole only once its
// two parts, found apart, are joined. The set's checksum tells which belong
// together.
class cut_sets {
public:
    void add_head(const uint8_t* bytes, uint32_t length, exfat_node_list* found)
    {
        if (may_open_cut_set(bytes, length))
            keep(heads_, bytes, length, tails_, found);
    }
    void add_rest(const uint8_t* bytes, uint32_t length, exfat_node_list* found)
    {
        if (const uint32_t n = cut_set_rest(bytes, length))
            keep(tails_, bytes, n, heads_, found);
    }

private:
    struct part {
        std::array<uint8_t, MAX_JOINED_SET> bytes;
        uint32_t length;
    };

    // Joins the new part to a waiting one of the other kind, or keeps it.
    void keep(std::deque<part>& mine, const uint8_t* bytes, uint32_t length, std::deque<part>& others,
              exfat_node_list* found)
    {
        const bool is_head = &mine == &heads_;
        for (auto it = others.begin(); it != others.end(); ++it) {
            const bool joined = is_head ? join(bytes, length, it->bytes.data(), it->length, found)
                                        : join(it->bytes.data(), it->length, bytes, length, found);
            if (joined) {
                others.erase(it);
                return;
            }
        }
        if (mine.size() == KEPT_PARTS)
            mine.pop_front();
        part& p = mine.emplace_back();
        memcpy(p.bytes.data(), bytes, length);
        p.length = length;
    }

    bool join(const uint8_t* head, uint32_t head_length, const uint8_t* rest, uint32_t rest_length,
              exfat_node_list* found)
    {
        const uint32_t set = (uint32_t(head[1]) + 1) * 32;
        if (head_length + rest_length < set)
            return false;
        memcpy(joined_.data(), head, head_length);
        memcpy(joined_.data() + head_length, rest, set - head_length);
        if (!check_exfat_entry_set(joined_.data(), set))
            return false;
        parse_exfat_entry_sets(joined_.data(), set, found);
        return true;
    }

    std::deque<part> heads_, tails_;
    std::array<uint8_t, MAX_JOINED_SET> joined_;
};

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
    const uint32_t entry_limit;
    voted_nodes<fat_node> candidates;

    state(const partion_record& p, found_file_callback r, const uint8_t* boot)
        : partition(p), report(r), folder(recovered_folder(p)), entry_limit(entry_cluster_limit(p)),
          candidates(p, vote_family::fat, fat_layouts(p, boot))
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
    return fdt_bytes_may_hold_entries(bytes, length, s_->entry_limit, s_->partition.sector_size);
}

int fat_deep_scan::do_scan(const uint8_t* bytes, uint32_t length, bool may_hold_entries)
{
    state& s = *s_;
    s.bytes_fed += length;
    fat_node_list found;
    if (may_hold_entries)
        try_parse_fdt(bytes, length, &found, s.entry_limit, s.partition.sector_size, &s.pending_names, &s.last_checksum);
    else if (length >= 32)
        s.pending_names.clear();
    std::erase_if(found, [](const std::unique_ptr<fat_node>& n) {
        return n->name_had_invalid_chars || n->is_folder() || n->size() == 0 || placement_extension(n->name).empty();
    });
    const uint64_t sector_at = s.position() - length;
    auto describe = [sector_at](const fat_node& n) {
        return vote_entry{placement_extension(n.name), n.size(), uint32_t(n.high_word()) << 16 | n.low_word(),
                          std::hash<std::wstring>{}(n.name), n.entry[0] == 0xE5, fat_entry_written(n.entry), sector_at,
                          fat_kept_name(n.entry)};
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
    return fdt_bytes_may_leave_entries(bytes, length, s_->entry_limit, s_->partition.sector_size);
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
        if (is_exfat_primary(e)) {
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
    // Leading carried bytes that ended a sector, while the carried set may
    // still prove to be cut there; 0 once that is told.
    uint32_t cut_fill = 0;
    cut_sets cuts;
    uint32_t seen_start_count = 0;
    uint64_t bytes_fed = 0;
    uint8_t has_new_candidates = 0;
    voted_nodes<exfat_node> candidates;

    state(const partion_record& p, found_file_callback r)
        : partition(p), report(r), folder(recovered_folder(p)), carry(MAX_EXFAT_SET),
          candidates(p, vote_family::exfat, guessed_exfat_layouts(sector_count(p), p.sector_size))
    {
    }

    // Sets split across blocks are completed from the carried tail. Blocks
    // end where sectors do: a set carried out of one that the next bytes do
    // not complete may have been cut where a folder cluster ends, and
    // secondaries that begin a block with no set to complete may be the rest
    // of one cut so.
    void collect_sets(const uint8_t* bytes, uint32_t length, exfat_node_list* found)
    {
        bool rest_may_begin = carry_fill == 0;
        uint32_t pos = 0;
        while (pos < length) {
            if (carry_fill == 0) {
                const uint32_t left = find_exfat_entry_sets(bytes + pos, length - pos, found);
                const uint32_t keep = left < carry.size() ? left : static_cast<uint32_t>(carry.size());
                memcpy(carry.data(), bytes + length - keep, keep);
                carry_fill = keep;
                cut_fill = keep;
                break;
            }
            const uint32_t room = static_cast<uint32_t>(carry.size()) - carry_fill;
            const uint32_t take = length - pos < room ? length - pos : room;
            memcpy(carry.data() + carry_fill, bytes + pos, take);
            carry_fill += take;
            pos += take;
            if (cut_fill != 0 && (uint32_t(carry[1]) + 1) * 32 <= carry_fill) {
                if (!check_exfat_entry_set(carry.data(), (uint32_t(carry[1]) + 1) * 32)) {
                    cuts.add_head(carry.data(), cut_fill, found);
                    rest_may_begin |= pos == take;
                }
                cut_fill = 0;
            }
            const uint32_t left = find_exfat_entry_sets(carry.data(), carry_fill, found);
            // A full carry always ends in fewer bytes than a whole set, so it drains.
            if (left != carry_fill) {
                memmove(carry.data(), carry.data() + carry_fill - left, left);
                cut_fill = pos == length ? left : 0;
            }
            carry_fill = left;
        }
        if (rest_may_begin)
            cuts.add_rest(bytes, length, found);
    }

    // fed_at: where the bytes just fed begin; a set found now ends in them.
    void offer(exfat_node_list& found, uint64_t fed_at)
    {
        std::erase_if(found, [](const std::unique_ptr<exfat_node>& n) {
            return n->name_had_invalid_chars || n->is_folder() || n->valid_length == 0 ||
                   placement_extension(n->name).empty();
        });
        auto describe = [fed_at](const exfat_node& n) {
            const uint64_t name = std::hash<std::wstring>{}(n.name);   // an exFAT deletion keeps the whole name
            return vote_entry{placement_extension(n.name), n.valid_length, n.first_cluster, name,
                              n.entry[0] == 0x05, exfat_entry_written(n.entry), fed_at, name};
        };
        if (candidates.add(found, describe))
            has_new_candidates = 1;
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

// Bytes the checks below cannot rule out from their entries alone: not
// whole entries, or what may be the rest of a set cut before them.
bool not_ruled_out(const uint8_t* bytes, uint32_t length)
{
    return length % 32 != 0 || may_begin_cut_set_rest(bytes, length);
}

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
    if (not_ruled_out(bytes, length))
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
    s.offer(found, s.position() - length);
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
    if (not_ruled_out(bytes, length))
        return true;
    const uint64_t readable = uint64_t(length) + readable_after;
    return any_entry(bytes, length, exfat_primaries, [bytes, readable](uint32_t pos) {
        return is_exfat_primary(bytes + pos) && may_begin_set_at(bytes, pos, readable);
    });
}

bool exfat_may_hold_entries_exact(const uint8_t* bytes, uint32_t length)
{
    if (not_ruled_out(bytes, length))
        return true;
    for (uint32_t pos = 0; pos < length; pos += 32)
        if (is_exfat_primary(bytes + pos))
            return true;
    return false;
}

bool exfat_may_begin_sets_exact(const uint8_t* bytes, uint32_t length, uint32_t readable_after)
{
    if (not_ruled_out(bytes, length))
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
    const uint32_t carried = s.carry_fill, cut = s.cut_fill;
    exfat_node_list found;
    // The carried set is not sound: if these bytes complete it, it was cut.
    // (Quiet sectors begin with no rest of a cut set.)
    if (carried != 0 && cut != 0 && (uint32_t(s.carry[1]) + 1) * 32 <= total)
        s.cuts.add_head(s.carry.data(), cut, &found);
    s.carry_fill = 0;
    s.cut_fill = 0;
    for (uint32_t q = total > MAX_EXFAT_SET - 32 ? total - (MAX_EXFAT_SET - 32) : 0; q + 32 <= total; q += 32) {
        const uint8_t* e = from + q;
        if (is_exfat_primary(e) && (uint32_t(e[1]) + 1) * 32 > total - q) {
            memmove(s.carry.data(), e, total - q);
            s.carry_fill = total - q;
            s.cut_fill = q == 0 && carried != 0 ? cut : s.carry_fill;
            break;
        }
    }
    if (!found.empty())
        s.offer(found, s.position() - length);
}
