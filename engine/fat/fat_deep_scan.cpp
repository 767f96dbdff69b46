#include "fat/fat_deep_scan.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "carving/file_type_parse.h"
#include "fat/deep_placement.h"
#include "fat/entry_lanes.h"
#include "fat/fat_records.h"

namespace {

constexpr size_t MAX_CANDIDATES = 512;
constexpr uint32_t PLACEMENT_PERIOD = 0x400000;   // bytes fed between placement runs
constexpr uint32_t MAX_EXFAT_SET = 0x2000;         // 256 entries of 32 bytes
constexpr size_t MAX_LAYOUTS = 64;                 // one bit each in held_candidate::supported
constexpr uint32_t SETTLED_SUPPORT = 16;           // a layout this well supported is the volume's
constexpr uint64_t MAX_HEAP_OFFSET = 256ull << 20;  // furthest inferred heap start from the partition start
constexpr uint32_t STARTS_PER_GUESS = 32;          // carved starts looked at per candidate and cluster size
constexpr uint32_t MIN_AGREEING = 3;               // candidates implying one heap start before it is voted on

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

// A carved start of a candidate's extension where one guessed layout puts the
// candidate's first byte.
struct landing {
    placement_rule rule;
    uint64_t start;
    uint16_t q;
    bool exact;   // the carve there ends where the candidate does
};

constexpr uint32_t NO_LAYOUT = UINT32_MAX;

// A candidate, the order of its arrival, whether a placement run has already
// tried it against every start carved before that run, and where it lands.
template <class Node> struct held_candidate {
    std::unique_ptr<Node> node;
    uint64_t id = 0;
    bool judged = false;
    uint64_t supported = 0;   // one bit per layout it has been counted for (at most 40 are guessed)
    std::vector<landing> landings;
    uint32_t awaited_layout = NO_LAYOUT;   // the layout `awaited_until` was worked out for
    uint64_t awaited_until = 0;            // position past which its file cannot turn up there
};

// The candidates of one detector and the evidence for the volume's layout.
// A volume has one cluster size and data start, so a layout under which many
// candidates land on carved files of their own type is the volume's; one
// under which a single candidate lands on some file is most likely chance (a
// smaller cluster size often puts an entry exactly on another picture).
// Each candidate is placed once, by the best supported layout it lands under;
// its own guess counts only while no layout is shared.
template <class Node> struct candidate_list {
    std::vector<held_candidate<Node>> items;
    uint64_t next_id = 0;
    placement_book book;
    std::vector<uint32_t> support;          // per layout: candidates landing under it
    std::unordered_set<uint64_t> claimed;   // starts already given a name

    std::vector<uint64_t> periods_kept;
    size_t guessed;                         // layouts from here on were inferred from the candidates

    candidate_list(std::vector<uint64_t> periods, size_t layouts)
        : book(periods), support(layouts, 0), periods_kept(std::move(periods)), guessed(layouts)
    {
    }

    // New layouts were found: every held candidate is judged again against
    // every start, under all layouts (rare, and bounded by MAX_CANDIDATES).
    void relayout(size_t layouts)
    {
        book = placement_book(periods_kept);
        support.assign(layouts, 0);
        for (auto& h : items) {
            h.judged = false;
            h.supported = 0;
            h.landings.clear();
            h.awaited_layout = NO_LAYOUT;
            h.awaited_until = 0;
        }
    }

    uint32_t best_support() const
    {
        uint32_t most = 0;
        for (uint32_t s : support)
            most = std::max(most, s);
        return most;
    }

    // When memory runs out the newer half of the list goes.
    bool add(std::vector<std::unique_ptr<Node>>& found)
    {
        bool added = false;
        for (auto& n : found) {
            try {
                items.push_back({std::move(n), next_id++, false, 0, {}, NO_LAYOUT, 0});
                added = true;
            } catch (const std::bad_alloc&) {
                for (size_t i = items.size() / 2; i < items.size(); ++i)
                    book.forget(items[i].id);
                items.resize(items.size() / 2);
            }
        }
        found.clear();
        return added;
    }

    void keep_newest()
    {
        if (items.size() <= MAX_CANDIDATES)
            return;
        const size_t drop = items.size() - MAX_CANDIDATES;
        for (size_t i = 0; i < drop; ++i)
            book.forget(items[i].id);
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(drop));
        book.compact();
    }

    // Finds where the candidates land, counts the support of each layout and
    // places what the evidence allows. Candidates tried before meet only the
    // starts carved since, through the book; new ones meet every start.
    // `position`: the device offset up to which the pass has fed the detector.
    template <class Hooks>
    void placement_run(carved_start_index& starts, const std::vector<uint64_t>& periods, uint64_t position,
                       Hooks& hooks)
    {
        std::vector<std::pair<std::wstring, uint64_t>> fresh;
        starts.refresh(&fresh);
        for (const auto& [ext, start] : fresh) {
            for (const auto& [id, rule] : book.match(ext, start)) {
                held_candidate<Node>* h = find(id);
                if (h && h->judged)
                    note_landing(*h, rule, ext, start, starts, periods, hooks);
            }
        }
        // Layouts found from the candidates themselves judge everything again.
        hooks.infer_layouts();
        struct judged_now {
            uint64_t id;
            std::wstring extension;
            std::vector<placement_rule> rules;
        };
        std::vector<judged_now> fresh_candidates;
        for (auto& h : items) {
            if (h.judged)
                continue;
            h.judged = true;
            std::wstring ext;
            std::vector<placement_rule> rules = hooks.rules_of(h.node.get(), &ext);
            for (const auto& rule : rules) {
                if (rule.period == EXACT_PLACEMENT) {
                    note_landing(h, rule, ext, rule.base, starts, periods, hooks);
                    continue;
                }
                const std::vector<uint64_t>* hits = starts.with_residue(ext, rule.period, rule.base % periods[rule.period]);
                if (hits)
                    for (uint64_t start : *hits)
                        note_landing(h, rule, ext, start, starts, periods, hooks);
            }
            if (!rules.empty())
                fresh_candidates.push_back({h.id, std::move(ext), std::move(rules)});
        }
        std::unordered_set<uint64_t> placed;
        place_supported(position, periods, hooks, &placed);
        for (uint64_t id : placed)
            book.forget(id);
        std::erase_if(items, [&](const held_candidate<Node>& h) { return placed.count(h.id) != 0; });
        keep_newest();
        // Only the candidates that stay are remembered for later runs.
        const uint64_t oldest_kept = items.empty() ? next_id : items.front().id;
        for (auto& c : fresh_candidates)
            if (c.id >= oldest_kept && !placed.count(c.id))
                book.add(c.id, c.extension, c.rules);
    }

    // Items stay in arrival order, so ids are sorted.
    held_candidate<Node>* find(uint64_t id)
    {
        auto it = std::lower_bound(items.begin(), items.end(), id,
                                   [](const held_candidate<Node>& h, uint64_t v) { return h.id < v; });
        return it == items.end() || it->id != id ? nullptr : &*it;
    }

private:
    // A carve that found its file's end and differs in size holds another
    // file (or one written over the candidate's): no landing.
    template <class Hooks>
    void note_landing(held_candidate<Node>& h, const placement_rule& rule, const std::wstring& ext, uint64_t start,
                      const carved_start_index& starts, const std::vector<uint64_t>& periods, Hooks& hooks)
    {
        uint16_t q = 0;
        uint64_t exact_size = 0;
        if (!rule_matches(rule, start, periods, &q) || !starts.find(ext, start, &exact_size))
            return;
        if (exact_size != 0 && exact_size != hooks.size_of(h.node.get()))
            return;
        const uint64_t bit = uint64_t(1) << rule.layout;
        if (!(h.supported & bit)) {
            h.supported |= bit;
            ++support[rule.layout];
        }
        h.landings.push_back({rule, start, q, exact_size != 0});
    }

    // The most supported layout first, then the guessed order; within a layout
    // a carve of the same size, then the smallest lost high word.
    const landing* best_landing(const std::vector<landing>& landings) const
    {
        const landing* best = nullptr;
        for (const auto& l : landings) {
            if (!best) {
                best = &l;
                continue;
            }
            const uint32_t a = support[l.rule.layout], b = support[best->rule.layout];
            if (a != b) {
                if (a > b)
                    best = &l;
            } else if (l.rule.layout != best->rule.layout) {
                if (l.rule.layout < best->rule.layout)
                    best = &l;
            } else if (l.exact != best->exact) {
                if (l.exact)
                    best = &l;
            } else if (l.q < best->q) {
                best = &l;
            }
        }
        return best;
    }

    // True while the candidate's file may still be carved where the layout
    // puts it: the pass has not yet gone past that place.
    template <class Hooks>
    bool may_land_later(held_candidate<Node>& h, uint32_t layout, uint64_t position,
                        const std::vector<uint64_t>& periods, Hooks& hooks) const
    {
        if (h.awaited_layout != layout) {
            h.awaited_layout = layout;
            h.awaited_until = 0;
            std::wstring ext;
            const uint64_t size = hooks.size_of(h.node.get());
            for (const auto& rule : hooks.rules_of(h.node.get(), &ext)) {
                if (rule.layout != layout)
                    continue;
                uint64_t latest = rule.base;
                if (rule.period != EXACT_PLACEMENT) {
                    const uint64_t period = periods[rule.period];
                    latest += std::min<uint64_t>((rule.last - rule.base) / period, 0xFFFF) * period;
                }
                // A carve is recorded once its decoder has seen the file's end.
                h.awaited_until = std::max(h.awaited_until, latest + size + PLACEMENT_PERIOD);
            }
        }
        return h.awaited_until > position;
    }

    template <class Hooks>
    void place_supported(uint64_t position, const std::vector<uint64_t>& periods, Hooks& hooks,
                         std::unordered_set<uint64_t>* placed)
    {
        // The volume's layout: the most supported one, shared by two candidates at least.
        uint32_t volume = NO_LAYOUT;
        for (uint32_t l = 0, most = 1; l < support.size(); ++l)
            if (support[l] > most) {
                most = support[l];
                volume = l;
            }
        for (auto& h : items) {
            std::erase_if(h.landings, [this](const landing& l) { return claimed.count(l.start) != 0; });
            const landing* best = best_landing(h.landings);
            if (!best)
                continue;
            if (best->rule.layout >= guessed && best->rule.layout != volume)
                continue;       // an inferred layout names files only as the volume's own
            if (support[best->rule.layout] < 2) {
                if (volume != NO_LAYOUT)
                    continue;   // only its own guess, on a volume whose layout is known
            } else if (best->rule.layout != volume && volume != NO_LAYOUT &&
                       may_land_later(h, volume, position, periods, hooks)) {
                continue;       // its file may yet turn up where the volume's layout puts it
            }
            hooks.place(h.node.get(), best->rule, best->q);
            claimed.insert(best->start);
            placed->insert(h.id);
        }
    }
};

bool placement_due(uint64_t bytes_fed, uint32_t seen_start_count, bool has_new)
{
    return (static_cast<uint32_t>(bytes_fed) % PLACEMENT_PERIOD) == 0 &&
           (carved_file_start_count() != seen_start_count || has_new);
}

// Sectors of `length` bytes that can be fed after bytes_fed before one after
// which placement_due can hold.
uint32_t sectors_before_due(uint64_t bytes_fed, uint32_t length)
{
    if (length == 0 || PLACEMENT_PERIOD % length != 0 || bytes_fed % length != 0)
        return 0;
    return static_cast<uint32_t>((PLACEMENT_PERIOD - bytes_fed % PLACEMENT_PERIOD) / length - 1);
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

    std::vector<uint32_t> fat32_spc_first;    // first FAT32 layout of each cluster size, and the end
    size_t fat32_count;
    std::vector<layout> layouts;              // FAT32 ones, then FAT16 ones
    std::vector<uint64_t> periods;
    carved_start_index starts;
    candidate_list<fat_node> candidates;

    state(const partion_record& p, found_file_callback r)
        : partition(p), report(r), folder(recovered_folder(p)), layouts(all_layouts(p)),
          periods(fat32_periods(p.sector_size)), starts(periods), candidates(periods, layouts.size())
    {
    }

    std::vector<layout> all_layouts(const partion_record& p)
    {
        std::vector<layout> out = fat32_layouts(sector_count(p), p.sector_size, &fat32_spc_first);
        fat32_count = out.size();
        for (const layout& l : fat16_layouts(sector_count(p), p.sector_size))
            out.push_back(l);
        return out;
    }

    uint64_t size_of(const fat_node* node) const { return node->size(); }
    bool infer_layouts() { return false; }

    uint64_t data_start(const layout& l) const { return (partition.first_sector + l.ds) * partition.sector_size; }
    uint64_t position() const { return partition.first_sector * partition.sector_size + bytes_fed; }

    std::vector<placement_rule> rules_of(const fat_node* node, std::wstring* ext) const
    {
        std::vector<placement_rule> rules;
        *ext = placement_extension(node->name);
        if (node->is_folder() || node->size() == 0 || ext->empty())
            return rules;
        const int64_t end = static_cast<int64_t>(partition_end(partition));
        const int64_t size = node->size();
        const int64_t lo = node->low_word();
        for (size_t s = 0; s + 1 < fat32_spc_first.size(); ++s) {
            for (uint32_t i = fat32_spc_first[s]; i < fat32_spc_first[s + 1]; ++i) {
                const int64_t cs = int64_t(partition.sector_size) * layouts[i].spc;
                const int64_t d = static_cast<int64_t>(data_start(layouts[i]));
                if (node->high_word() == 0) {
                    // The high word was lost: any multiple of 0x10000 clusters further may be it.
                    const int64_t o = d + lo * cs - 2 * cs;
                    if (o >= 0 && o <= end && o + size <= end)
                        rules.push_back({uint64_t(o), uint64_t(end - size), i, static_cast<uint8_t>(s)});
                } else {
                    const int64_t o = d + (int64_t(fat_first_cluster(node->entry, 32)) - 2) * cs;
                    if (o < 0 || o > end || o + size > end)
                        break;   // later data starts of this cluster size only lie further out
                    rules.push_back({uint64_t(o), uint64_t(o), i, EXACT_PLACEMENT});
                }
            }
        }
        for (size_t i = fat32_count; i < layouts.size(); ++i) {
            const int64_t cs = int64_t(partition.sector_size) * layouts[i].spc;
            const int64_t o = static_cast<int64_t>(data_start(layouts[i])) + (lo - 2) * cs;
            if (o >= 0 && o <= end && o + size <= end)
                rules.push_back({uint64_t(o), uint64_t(o), static_cast<uint32_t>(i), EXACT_PLACEMENT});
        }
        return rules;
    }

    void place(fat_node* node, const placement_rule& rule, uint16_t q)
    {
        const layout& l = layouts[rule.layout];
        const uint32_t cs = partition.sector_size * l.spc;
        // FAT16 entries are reported through the low word alone, so the extent is
        // the start that matched; a lost FAT32 high word is the multiple found.
        const bool fat16 = rule.layout >= fat32_count;
        const bool lost_high = rule.period != EXACT_PLACEMENT;
        if (lost_high) {
            node->entry[0x14] = uint8_t(q);
            node->entry[0x15] = uint8_t(q >> 8);
        }
        node->kind = NODE_DEEP;
        found_file_record record;
        build_fat_found_record(node, &record, data_start(l), cs, folder, false, fat16 ? 16 : 32);
        record.partition_index = partition.info.index;
        report(&record, PRIORITY_FAT_DEEP);
        if (lost_high)
            node->entry[0x14] = node->entry[0x15] = 0;
    }
};

fat_deep_scan::fat_deep_scan(partion_record* record, found_file_callback report)
    : s_(std::make_unique<state>(*record, report))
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
        return n->name_had_invalid_chars || n->is_folder() || n->size() == 0;
    });
    if (s.candidates.add(found))
        s.has_new_candidates = 1;
    if (placement_due(s.bytes_fed, s.seen_start_count, s.has_new_candidates)) {
        s.seen_start_count = carved_file_start_count();
        s.has_new_candidates = 0;
        if (!s.candidates.items.empty())
            s.candidates.placement_run(s.starts, s.periods, s.position(), s);
        s.candidates.keep_newest();
    }
    return 0;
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

    std::vector<layout> layouts;
    std::vector<uint64_t> periods;   // none: exFAT entries keep their whole first cluster
    carved_start_index starts{{}};
    candidate_list<exfat_node> candidates;

    state(const partion_record& p, found_file_callback r)
        : partition(p), report(r), folder(recovered_folder(p)), carry(MAX_EXFAT_SET),
          layouts(exfat_layouts(sector_count(p), p.sector_size)), candidates({}, layouts.size())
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

    uint64_t data_start(const layout& l) const { return (partition.first_sector + l.ds) * partition.sector_size; }
    uint64_t position() const { return partition.first_sector * partition.sector_size + bytes_fed; }
    uint64_t size_of(const exfat_node* node) const { return node->valid_length; }

    std::vector<placement_rule> rules_of(const exfat_node* node, std::wstring* ext) const
    {
        std::vector<placement_rule> rules;
        *ext = placement_extension(node->name);
        if (node->is_folder() || node->valid_length == 0 || ext->empty())
            return rules;
        const uint64_t end = partition_end(partition);
        for (uint32_t i = 0; i < layouts.size(); ++i) {
            const uint64_t cs = uint64_t(partition.sector_size) * layouts[i].spc;
            const uint64_t o = data_start(layouts[i]) + uint64_t(uint32_t(node->first_cluster - 2)) * cs;
            if (o <= end && node->valid_length <= end - o)
                rules.push_back({o, o, i, EXACT_PLACEMENT});
        }
        return rules;
    }

    // The heap start may lie where no formatter default puts it (a chosen
    // boundary alignment, another formatter): the candidates tell it. Under
    // the volume's real layout every candidate whose file survives implies the
    // same heap start from a carved start of its own type, so heap starts
    // implied by several candidates alike join the vote. Runs only while no
    // layout is well supported, and looks at a bounded number of starts per
    // candidate and cluster size.
    bool infer_layouts()
    {
        if (layouts.size() >= MAX_LAYOUTS || candidates.best_support() >= SETTLED_SUPPORT)
            return false;
        const uint64_t first = partition.first_sector * partition.sector_size;
        const uint64_t ss = partition.sector_size;
        const uint64_t span = std::min<uint64_t>(partition_end(partition) - first, MAX_HEAP_OFFSET);
        std::unordered_map<uint64_t, uint32_t> votes;   // (spc index << 48) | heap sector -> candidates
        for (const auto& h : candidates.items) {
            const exfat_node* node = h.node.get();
            const std::wstring ext = placement_extension(node->name);
            if (ext.empty() || node->first_cluster < 2)
                continue;
            const std::vector<uint64_t>* sorted = starts.sorted(ext);
            if (!sorted || sorted->empty())
                continue;
            for (uint32_t k = 0; k <= 16; ++k) {
                const uint64_t cs = ss << k;
                const uint64_t skip = uint64_t(node->first_cluster - 2) * cs;
                auto it = std::lower_bound(sorted->begin(), sorted->end(), first + skip);
                for (uint32_t n = 0; it != sorted->end() && n < STARTS_PER_GUESS; ++it, ++n) {
                    const uint64_t heap = *it - skip - first;
                    if (heap >= span)
                        break;
                    if (heap == 0 || heap % ss)
                        continue;
                    uint64_t exact = 0;
                    if (starts.find(ext, *it, &exact) && exact != 0 && exact != node->valid_length)
                        continue;
                    ++votes[(uint64_t(k) << 48) | (heap / ss)];
                }
            }
        }
        std::vector<std::pair<uint32_t, uint64_t>> agreed;
        for (const auto& [key, count] : votes)
            if (count >= MIN_AGREEING)
                agreed.emplace_back(count, key);
        std::sort(agreed.begin(), agreed.end(), std::greater<>());
        bool added = false;
        for (const auto& [count, key] : agreed) {
            if (layouts.size() >= MAX_LAYOUTS)
                break;
            const layout l{uint32_t(1) << (key >> 48), key & ((uint64_t(1) << 48) - 1)};
            if (std::any_of(layouts.begin(), layouts.end(),
                            [&](const layout& x) { return x.spc == l.spc && x.ds == l.ds; }))
                continue;
            layouts.push_back(l);
            added = true;
        }
        if (added)
            candidates.relayout(layouts.size());
        return added;
    }

    void place(exfat_node* node, const placement_rule& rule, uint16_t)
    {
        const layout& l = layouts[rule.layout];
        node->kind = 2;
        found_file_record record;
        build_exfat_found_record(node, &record, data_start(l), partition.sector_size * l.spc, folder, false);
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
        return n->name_had_invalid_chars || n->is_folder() || n->valid_length == 0;
    });
    if (s.candidates.add(found))
        s.has_new_candidates = 1;
    if (placement_due(s.bytes_fed, s.seen_start_count, s.has_new_candidates)) {
        s.seen_start_count = carved_file_start_count();
        s.has_new_candidates = 0;
        if (!s.candidates.items.empty())
            s.candidates.placement_run(s.starts, s.periods, s.position(), s);
        s.candidates.keep_newest();
    }
    return 0;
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
