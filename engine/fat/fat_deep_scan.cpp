#include "fat/fat_deep_scan.h"

#include <cstring>
#include <vector>

#include "api/carved_delivery.h"
#include "carving/file_type_parse.h"
#include "fat/deep_placement.h"
#include "fat/fat_records.h"

namespace {

constexpr size_t MAX_CANDIDATES = 512;
constexpr uint32_t PLACEMENT_PERIOD = 0x400000;   // bytes fed between placement runs
constexpr uint32_t MAX_EXFAT_SET = 0x2000;         // 256 entries of 32 bytes

std::wstring recovered_folder(const partion_record& p)
{
    return std::wstring(p.info.name, wcsnlen(p.info.name, 256)) + L"\\" + OTHER_FILES_FOLDER;
}

uint64_t sector_count(const partion_record& p) { return p.last_sector - p.first_sector + 1; }
uint64_t partition_end(const partion_record& p) { return (p.last_sector + 1) * p.sector_size; }

// A data area a formatter could have chosen: cluster size and first sector
// of cluster 2, counted from the partition's first sector.
struct layout {
    uint32_t spc;
    uint64_t ds;
};

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }

// FAT32: tables on a 2048-sector boundary as the formatters align them, then
// four data starts from there.
std::vector<layout> fat32_layouts(uint64_t n, uint32_t ss, std::vector<uint32_t>* spc_first)
{
    std::vector<layout> out;
    for (uint32_t spc = 1; spc <= 128; spc *= 2) {
        spc_first->push_back(static_cast<uint32_t>(out.size()));
        uint64_t ds = 2048;
        if (n > 2048) {
            for (; ds < n; ds += 2048) {
                const uint64_t f = ceil_div(4 * ((n - ds) / spc) + 8, ss);
                if (2 * (f + 16) <= ds)
                    break;
            }
            if (ds >= n)
                continue;
        }
        for (uint64_t t = 0; t < 4 && ds + t * 2048 < n; ++t)
            out.push_back({spc, ds + t * 2048});
    }
    spc_first->push_back(static_cast<uint32_t>(out.size()));
    return out;
}

std::vector<layout> fat16_layouts(uint64_t n, uint32_t ss)
{
    std::vector<layout> out;
    if (n >= 0x800000)
        return out;
    for (uint32_t spc = 1; spc <= 128; spc *= 2) {
        uint64_t ds = 40;
        if (n > 40) {
            for (; ds < n; ds += 8) {
                const uint64_t f = ceil_div(2 * ((n - ds) / spc) + 4, ss);
                if (2 * (f + 16) <= ds)
                    break;
            }
            if (ds >= n)
                continue;
        }
        out.push_back({spc, ds});
    }
    return out;
}

std::vector<layout> exfat_layouts(uint64_t n, uint32_t ss)
{
    std::vector<layout> out;
    for (uint64_t spc = 1; spc <= 65536; spc *= 2) {
        const uint64_t k = n / spc;
        const uint64_t f = ceil_div(4 * k + 8, ss);
        const uint64_t f_rounded = ceil_div(f, spc) * spc;
        const uint64_t ds = (f_rounded + 0xFFF) & ~uint64_t(0x7FF);
        if (ds < n)
            out.push_back({static_cast<uint32_t>(spc), ds});
    }
    return out;
}

std::vector<uint64_t> fat32_periods(uint32_t ss)
{
    std::vector<uint64_t> p;
    for (uint32_t spc = 1; spc <= 128; spc *= 2)
        p.push_back(uint64_t(ss) * spc * 0x10000);
    return p;
}

template <class Node> void keep_newest(std::vector<std::unique_ptr<Node>>& candidates)
{
    if (candidates.size() > MAX_CANDIDATES)
        candidates.erase(candidates.begin(), candidates.end() - MAX_CANDIDATES);
}

// Adds candidates; when memory runs out the newer half of the list goes.
template <class Node> bool add_candidates(std::vector<std::unique_ptr<Node>>& candidates,
                                          std::vector<std::unique_ptr<Node>>& found)
{
    bool added = false;
    for (auto& n : found) {
        try {
            candidates.push_back(std::move(n));
            added = true;
        } catch (const std::bad_alloc&) {
            candidates.resize(candidates.size() / 2);
        }
    }
    found.clear();
    return added;
}

bool placement_due(uint64_t bytes_fed, uint32_t seen_start_count, bool has_new)
{
    return (static_cast<uint32_t>(bytes_fed) % PLACEMENT_PERIOD) == 0 &&
           (carved_file_start_count() != seen_start_count || has_new);
}

}  // namespace

struct fat_deep_scan::state {
    partion_record partition;
    found_file_callback report = nullptr;
    std::vector<std::unique_ptr<fat_node>> candidates;
    std::vector<std::wstring> pending_names;
    uint8_t last_checksum = 0;
    std::wstring folder;
    uint32_t seen_start_count = 0;
    uint32_t has_new_candidates = 0;
    uint64_t bytes_fed = 0;

    std::vector<layout> fat32;
    std::vector<uint32_t> fat32_spc_first;   // first layout of each cluster size, and the end
    std::vector<layout> fat16;
    carved_start_index starts;

    state(const partion_record& p, found_file_callback r)
        : partition(p), report(r), folder(recovered_folder(p)), starts(fat32_periods(p.sector_size))
    {
        fat32 = fat32_layouts(sector_count(p), p.sector_size, &fat32_spc_first);
        fat16 = fat16_layouts(sector_count(p), p.sector_size);
    }

    void report_placed(fat_node* node, uint64_t data_start, uint32_t cs, uint32_t fat_bits)
    {
        node->kind = NODE_DEEP;
        found_file_record record;
        build_fat_found_record(node, &record, data_start, cs, folder, false, fat_bits);
        record.partition_index = partition.info.index;
        report(&record, PRIORITY_FAT_DEEP);
    }

    uint64_t data_start(const layout& l) const { return (partition.first_sector + l.ds) * partition.sector_size; }

    bool place_fat32(fat_node* node, const std::wstring& ext)
    {
        const uint64_t end = partition_end(partition);
        const uint64_t size = node->size();
        bool placed = false;
        for (size_t s = 0; s + 1 < fat32_spc_first.size(); ++s) {
            for (uint32_t i = fat32_spc_first[s]; i < fat32_spc_first[s + 1]; ++i) {
                const layout& l = fat32[i];
                const uint32_t cs = partition.sector_size * l.spc;
                const int64_t d = static_cast<int64_t>(data_start(l));
                const uint16_t lo = node->low_word();
                if (node->high_word() == 0) {
                    const int64_t o = d + int64_t(lo) * cs - 2 * int64_t(cs);
                    if (o < 0 || uint64_t(o) > end || uint64_t(o) + size > end)
                        continue;
                    const uint64_t period = uint64_t(cs) * 0x10000;
                    const std::vector<uint64_t>* hits = starts.with_residue(ext, s, uint64_t(o) % period);
                    if (!hits)
                        continue;
                    for (uint64_t start : *hits) {
                        if (start < uint64_t(o) || (start - uint64_t(o)) / period >= 0x10000)
                            continue;
                        const uint16_t q = static_cast<uint16_t>((start - uint64_t(o)) / period);
                        node->entry[0x14] = uint8_t(q);
                        node->entry[0x15] = uint8_t(q >> 8);
                        report_placed(node, uint64_t(d), cs, 32);
                        node->entry[0x14] = node->entry[0x15] = 0;
                        placed = true;
                    }
                } else {
                    const uint32_t f = fat_first_cluster(node->entry, 32);
                    const int64_t o = d + (int64_t(f) - 2) * cs;
                    if (o < 0 || uint64_t(o) > end || uint64_t(o) + size > end)
                        break;   // later data starts of this cluster size only lie further out
                    if (starts.contains(ext, uint64_t(o))) {
                        report_placed(node, uint64_t(d), cs, 32);
                        placed = true;
                    }
                }
            }
        }
        return placed;
    }

    bool place_fat16(fat_node* node, const std::wstring& ext)
    {
        const uint64_t end = partition_end(partition);
        bool placed = false;
        for (const layout& l : fat16) {
            const uint32_t cs = partition.sector_size * l.spc;
            const int64_t d = static_cast<int64_t>(data_start(l));
            const int64_t o = d + (int64_t(node->low_word()) - 2) * cs;
            if (o < 0 || uint64_t(o) > end || uint64_t(o) + node->size() > end)
                continue;
            if (starts.contains(ext, uint64_t(o))) {
                // Reported through the low word alone: the extent is the start that matched.
                report_placed(node, uint64_t(d), cs, 16);
                placed = true;
            }
        }
        return placed;
    }

    void placement_run()
    {
        starts.refresh();
        auto& c = candidates;
        for (size_t i = 0; i < c.size();) {
            fat_node* node = c[i].get();
            const std::wstring ext = placement_extension(node->name);
            bool placed = false;
            if (!node->is_folder() && node->size() != 0 && !ext.empty() && starts.has_extension(ext)) {
                placed = place_fat32(node, ext);
                placed = place_fat16(node, ext) || placed;
            }
            if (placed)
                c.erase(c.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
    }
};

fat_deep_scan::fat_deep_scan(partion_record* record, found_file_callback report)
    : s_(std::make_unique<state>(*record, report))
{
}

fat_deep_scan::~fat_deep_scan() = default;

int fat_deep_scan::do_scan(const uint8_t* bytes, uint32_t length)
{
    state& s = *s_;
    s.bytes_fed += length;
    const uint32_t limit = static_cast<uint32_t>(s.partition.last_sector) -
                           static_cast<uint32_t>(s.partition.first_sector) + 3;
    fat_node_list found;
    try_parse_fdt(bytes, length, &found, limit, s.partition.sector_size, &s.pending_names, &s.last_checksum);
    std::erase_if(found, [](const std::unique_ptr<fat_node>& n) {
        return n->name_had_invalid_chars || n->is_folder() || n->size() == 0;
    });
    if (add_candidates(s.candidates, found))
        s.has_new_candidates = 1;
    if (placement_due(s.bytes_fed, s.seen_start_count, s.has_new_candidates)) {
        s.seen_start_count = carved_file_start_count();
        s.has_new_candidates = 0;
        if (!s.candidates.empty())
            s.placement_run();
        keep_newest(s.candidates);
    }
    return 0;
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
    std::vector<std::unique_ptr<exfat_node>> candidates;
    std::wstring folder;
    std::vector<uint8_t> carry;
    uint32_t carry_fill = 0;
    uint32_t seen_start_count = 0;
    uint64_t bytes_fed = 0;
    uint8_t has_new_candidates = 0;

    std::vector<layout> layouts;
    carved_start_index starts{{}};

    state(const partion_record& p, found_file_callback r)
        : partition(p), report(r), folder(recovered_folder(p)), carry(MAX_EXFAT_SET)
    {
        layouts = exfat_layouts(sector_count(p), p.sector_size);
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

    void placement_run()
    {
        starts.refresh();
        const uint64_t end = partition_end(partition);
        auto& c = candidates;
        for (size_t i = 0; i < c.size();) {
            exfat_node* node = c[i].get();
            const std::wstring ext = placement_extension(node->name);
            bool placed = false;
            if (!node->is_folder() && node->valid_length != 0 && !ext.empty() && starts.has_extension(ext)) {
                for (const layout& l : layouts) {
                    const uint64_t d = (partition.first_sector + l.ds) * partition.sector_size;
                    const uint64_t cs = uint64_t(partition.sector_size) * l.spc;
                    const uint64_t o = d + uint64_t(uint32_t(node->first_cluster - 2)) * cs;
                    if (o > end || node->valid_length > end - o || !starts.contains(ext, o))
                        continue;
                    node->kind = 2;
                    found_file_record record;
                    build_exfat_found_record(node, &record, d, static_cast<uint32_t>(cs), folder, false);
                    record.partition_index = partition.info.index;
                    report(&record, PRIORITY_EXFAT_DEEP);
                    placed = true;
                }
            }
            if (placed)
                c.erase(c.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
    }
};

exfat_deep_scan::exfat_deep_scan(partion_record* record, found_file_callback report)
    : s_(std::make_unique<state>(*record, report))
{
}

exfat_deep_scan::~exfat_deep_scan() = default;

int exfat_deep_scan::do_scan(const uint8_t* bytes, uint32_t length)
{
    state& s = *s_;
    s.bytes_fed += length;
    exfat_node_list found;
    s.collect_sets(bytes, length, &found);
    std::erase_if(found, [](const std::unique_ptr<exfat_node>& n) {
        return n->name_had_invalid_chars || n->is_folder() || n->valid_length == 0;
    });
    if (add_candidates(s.candidates, found))
        s.has_new_candidates = 1;
    if (placement_due(s.bytes_fed, s.seen_start_count, s.has_new_candidates)) {
        s.seen_start_count = carved_file_start_count();
        s.has_new_candidates = 0;
        if (!s.candidates.empty())
            s.placement_run();
        keep_newest(s.candidates);
    }
    return 0;
}
