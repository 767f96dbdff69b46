#include "fat/layout_vote.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include "carving/file_type_parse.h"
#include "fat/fat_table.h"
#include "util/engine_util.h"
#include "volume/boot_sector.h"

namespace {

constexpr uint32_t NO_LAYOUT = UINT32_MAX;
constexpr uint32_t MIN_AGREEING = 3;     // entries implying one data start before it is voted on
constexpr uint32_t SELF_EVIDENT = 3;     // entries on carves of their own size that let a layout name on its own
constexpr uint32_t MAX_VOTING_CARVES = 4;   // carves of an entry's type and size it implies data starts from
constexpr uint32_t MAX_SAME_SIZE = 16;   // carves of its type and size an entry waits for; more tell nothing
// Entries of one type and size from which on none of them implies a data
// start: files of one size written one after another agree on false ones,
// shifted by the files' stride.
constexpr uint32_t CROWDED_ENTRIES = 3;
constexpr size_t SIZE_BUCKETS = size_t(1) << 20;   // counters of entries by type and size
constexpr uint32_t FAT16_CLUSTER_LIMIT = 65525;      // fewer clusters than this make a FAT12 or FAT16 volume
// Carved starts looked at inside one entry's bytes for another file's; files
// begin on cluster boundaries, so one of the first few is on one if any is.
constexpr uint32_t MAX_INSIDE_LOOKED = 64;
// Groups of files of one type and size looked at for the data start they
// agree on, and entries and carves of each (the first ones met).
constexpr size_t MAX_GROUPS = 256;
constexpr size_t MAX_GROUP_SAMPLES = 128;
// Live entries kept for the starts of their files (8 bytes each), and those
// looked at inside one entry's bytes.
constexpr size_t MAX_LIVE_STARTS = size_t(1) << 21;
constexpr uint32_t MAX_LIVE_LOOKED = 256;

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }

uint64_t bit(uint32_t layout) { return uint64_t(1) << layout; }

uint64_t g_landing_limit = 0;
uint64_t g_landings_noted = 0;

uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

uint64_t extension_hash(const std::wstring& extension)
{
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (wchar_t c : extension)
        h = mix(h ^ uint64_t(c));
    return h;
}

// Entries alike in type, size, cluster and name describe one file.
uint64_t signature_of(const vote_entry& e)
{
    return mix(e.size) ^ mix(uint64_t(e.first_cluster) << 1 | 1) ^ extension_hash(e.extension) ^ mix(mix(e.name) + 1);
}

size_t size_bucket(const vote_entry& e) { return mix(e.size ^ extension_hash(e.extension)) % SIZE_BUCKETS; }

uint64_t vote_key(uint32_t spc, uint64_t ds) { return (uint64_t(std::countr_zero(spc)) << 48) | ds; }

uint64_t group_key(uint64_t extension, uint64_t size) { return mix(size + 1) ^ extension; }

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A date, a time and hundredths in one key that orders them; 0 without a date.
uint64_t time_key(uint16_t date, uint16_t time, uint8_t hundredths)
{
    return date == 0 ? 0 : uint64_t(date) << 24 | uint64_t(time) << 8 | (hundredths < 200 ? hundredths : 0);
}

}  // namespace

namespace {

write_time ordered(uint64_t created, uint64_t modified)
{
    return {std::max(created, modified), std::min(created, modified)};
}

}  // namespace

// The later times say when the files were written; only where they are one
// tick do the earlier ones order them (copies keep their sources' times, so a
// tick that moved says more than they do).
bool written_after(const write_time& a, const write_time& b)
{
    if (a.later == 0 || b.later == 0)
        return false;
    if (a.later != b.later)
        return a.later > b.later;
    return a.earlier != 0 && b.earlier != 0 && a.earlier > b.earlier;
}

write_time fat_entry_written(const uint8_t* e)
{
    return ordered(time_key(le16(e + 0x10), le16(e + 0x0E), e[0x0D]), time_key(le16(e + 0x18), le16(e + 0x16), 0));
}

uint64_t fat_kept_name(const uint8_t* e)
{
    uint64_t h = 0x84222325cbf29ce4ull;
    for (int i = 1; i < 11; ++i)
        h = mix(h ^ e[i]);
    return h;
}

write_time exfat_entry_written(const uint8_t* e)
{
    const uint32_t created = le32(e + 8), modified = le32(e + 12);
    return ordered(time_key(uint16_t(created >> 16), uint16_t(created), e[20]),
                   time_key(uint16_t(modified >> 16), uint16_t(modified), e[21]));
}

// FAT32: tables on a 2048-sector boundary as the formatters align them, then
// four data starts from there.
std::vector<volume_layout> guessed_fat_layouts(uint64_t n, uint32_t ss)
{
    std::vector<volume_layout> out;
    for (uint32_t spc = 1; spc <= 128; spc *= 2) {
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
            out.push_back({spc, ds + t * 2048, cluster_reading::fat32, layout_origin::guessed});
    }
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
        out.push_back({spc, ds, cluster_reading::fat16, layout_origin::guessed});
    }
    return out;
}

// A table at sector 2048 and the heap on the next 2048-sector boundary.
std::vector<volume_layout> guessed_exfat_layouts(uint64_t n, uint32_t ss)
{
    std::vector<volume_layout> out;
    for (uint64_t spc = 1; spc <= 65536; spc *= 2) {
        const uint64_t k = n / spc;
        const uint64_t f = ceil_div(4 * k + 8, ss);
        const uint64_t f_rounded = ceil_div(f, spc) * spc;
        const uint64_t ds = (f_rounded + 0xFFF) & ~uint64_t(0x7FF);
        if (ds < n)
            out.push_back({static_cast<uint32_t>(spc), ds, cluster_reading::exfat, layout_origin::guessed});
    }
    return out;
}

bool current_fat_layout(const partion_record& partition, const uint8_t* boot, volume_layout* out)
{
    fat_volume_context ctx;
    if (!boot || !is_fat_boot_sector(boot) || !build_fat_volume_context(partition, boot, &ctx))
        return false;
    const uint64_t sectors = partition.last_sector - partition.first_sector + 1;
    if (ctx.data_start_sector <= partition.first_sector || ctx.data_start_sector - partition.first_sector >= sectors)
        return false;
    *out = {ctx.sectors_per_cluster, ctx.data_start_sector - partition.first_sector,
            ctx.fat_bits == 32 ? cluster_reading::fat32 : cluster_reading::fat16, layout_origin::volume};
    return true;
}

void add_volume_layout(std::vector<volume_layout>& layouts, const volume_layout& volume)
{
    for (volume_layout& l : layouts)
        if (l.spc == volume.spc && l.ds == volume.ds) {
            l = volume;
            return;
        }
    layouts.push_back(volume);
}

bool placement_due(uint64_t bytes_fed, uint32_t seen_start_count, bool has_new_candidates)
{
    return (static_cast<uint32_t>(bytes_fed) % PLACEMENT_PERIOD) == 0 &&
           (carved_file_start_count() != seen_start_count || has_new_candidates);
}

uint32_t sectors_before_due(uint64_t bytes_fed, uint32_t length)
{
    if (length == 0 || PLACEMENT_PERIOD % length != 0 || bytes_fed % length != 0)
        return 0;
    return static_cast<uint32_t>((PLACEMENT_PERIOD - bytes_fed % PLACEMENT_PERIOD) / length - 1);
}

namespace {

// FAT32 entries whose high word is lost may lie any multiple of 0x10000
// clusters further: one period per cluster size (1 to 128 sectors).
std::vector<uint64_t> lost_high_periods(vote_family family, uint32_t ss)
{
    std::vector<uint64_t> p;
    if (family == vote_family::fat)
        for (uint32_t spc = 1; spc <= 128; spc *= 2)
            p.push_back(uint64_t(ss) * spc * 0x10000);
    return p;
}

}  // namespace

layout_vote::layout_vote(const partion_record& partition, vote_family family, std::vector<volume_layout> layouts)
    : first_(partition.first_sector * partition.sector_size), end_((partition.last_sector + 1) * partition.sector_size),
      sector_size_(partition.sector_size), sectors_(partition.last_sector - partition.first_sector + 1),
      family_(family), layouts_(std::move(layouts)), periods_(lost_high_periods(family, partition.sector_size)),
      starts_(periods_), book_(periods_)
{
    if (layouts_.size() > MAX_LAYOUTS)
        layouts_.resize(MAX_LAYOUTS);
    support_.assign(layouts_.size(), 0);
    exact_support_.assign(layouts_.size(), 0);
    common_strides_.assign(layouts_.size(), {0, 0});
    retired_.assign(layouts_.size(), 0);
    co_support_.assign(MAX_LAYOUTS * MAX_LAYOUTS, 0);
    entries_of_size_.assign(SIZE_BUCKETS, 0);
}

void set_vote_landing_limit(uint64_t landings)
{
    g_landing_limit = landings;
    g_landings_noted = 0;
}

uint64_t layout_vote::add(const vote_entry& entry)
{
    held_entry h;
    h.id = next_id_;
    h.entry = entry;
    h.signature = signature_of(entry);
    if (entry.kept_name != 0 && entry.written.later != 0)
        h.file = mix(entry.kept_name + 1) ^ mix(entry.written.later) ^ mix(mix(entry.written.earlier) + 2);
    uint8_t& alike = entries_of_size_[size_bucket(entry)];
    if (alike + 1 == CROWDED_ENTRIES)
        newly_crowded_.push_back(entry.size);
    if (alike + 1 >= CROWDED_ENTRIES)
        group_entry(entry);
    note_live(entry);
    items_.push_back(std::move(h));
    if (alike < UINT8_MAX)
        ++alike;
    ++unjudged_;
    return next_id_++;
}

std::vector<uint64_t> layout_vote::trim()
{
    std::vector<uint64_t> gone;
    const size_t first = items_.size() - unjudged_;
    size_t excess = unjudged_ - MAX_UNJUDGED;
    gone.reserve(excess);
    for (const bool live_too : {false, true})
        for (size_t i = first; i < items_.size() && excess != 0; ++i) {
            held_entry& h = items_[i];
            if (h.leaving || (!live_too && !h.entry.deleted))
                continue;
            if (!h.entry.deleted) {
                try {
                    keep_place(h);
                } catch (const std::bad_alloc&) {
                }
            }
            h.leaving = true;
            gone.push_back(h.id);
            --excess;
        }
    std::erase_if(items_, [](const held_entry& h) { return h.leaving; });
    unjudged_ -= gone.size();
    engine_log(L"layout vote: %u entries dropped before they were judged, more than %u waited", unsigned(gone.size()),
               unsigned(MAX_UNJUDGED));
    return gone;
}

std::vector<uint64_t> layout_vote::drop_newer_half()
{
    std::vector<uint64_t> gone;
    for (size_t i = items_.size() / 2; i < items_.size(); ++i) {
        forget(items_[i]);
        gone.push_back(items_[i].id);
    }
    items_.resize(items_.size() / 2);
    unjudged_ = std::min(unjudged_, items_.size());
    return gone;
}

void layout_vote::drop_held()
{
    std::deque<held_entry>().swap(items_);
    std::vector<uint64_t>().swap(landed_);
    unjudged_ = 0;
    book_ = placement_book(periods_);
    std::unordered_map<uint64_t, std::vector<contest>>().swap(contests_);
    std::unordered_map<uint64_t, uint32_t>().swap(votes_);
    std::unordered_map<uint64_t, std::vector<uint64_t>>().swap(by_size_);
    by_size_count_ = 0;
    std::vector<uint64_t>().swap(newly_crowded_);
    std::vector<std::pair<std::wstring, uint64_t>>().swap(fresh_);
    fresh_next_ = 0;
    // A refresh cut short leaves the index unsure; it is built again from the registry.
    starts_ = carved_start_index(periods_);
}

// Where the layout puts the entry: at one offset, or (a FAT32 entry whose
// high word may be lost) at one offset plus a multiple of a period, the file
// ending inside the partition either way.
layout_vote::layout_rule layout_vote::rules_of(const vote_entry& e, uint32_t index) const
{
    layout_rule rules;
    if (retired_[index])
        return rules;
    const volume_layout& l = layouts_[index];
    const uint64_t cs = uint64_t(sector_size_) * l.spc;
    const uint64_t d = first_ + l.ds * sector_size_;
    if (l.reading == cluster_reading::exfat) {
        const uint64_t o = d + uint64_t(uint32_t(e.first_cluster - 2)) * cs;
        if (o <= end_ && e.size <= end_ - o)
            rules.push_back({o, o, index, EXACT_PLACEMENT});
        return rules;
    }
    const int64_t end = static_cast<int64_t>(end_), size = static_cast<int64_t>(e.size);
    const int64_t low = e.first_cluster & 0xFFFF;
    const bool whole = l.reading == cluster_reading::fat32 && (e.first_cluster >> 16) != 0;
    const int64_t cluster = whole ? int64_t(e.first_cluster) : low;
    const int64_t o = static_cast<int64_t>(d) + (cluster - 2) * static_cast<int64_t>(cs);
    if (o < 0 || o > end || size > end - o)
        return rules;
    if (l.reading == cluster_reading::fat32 && !whole)
        rules.push_back({uint64_t(o), uint64_t(end - size), index, static_cast<uint8_t>(std::countr_zero(l.spc))});
    else
        rules.push_back({uint64_t(o), uint64_t(o), index, EXACT_PLACEMENT});
    return rules;
}

// How a carve at `start` fits the entry: not at all when it found its file's
// end elsewhere (another file, or one written over the entry's); by its size;
// when it ran on into the next carved file of the type, which begins in the
// cluster after the entry's last byte (a file that fills its last cluster and
// the next file read as one); or not knowably when its end is not known: any
// entry would fit it, so it tells nothing.
layout_vote::carve_fit layout_vote::fit(const vote_entry& e, uint64_t start, uint64_t cluster_size) const
{
    uint64_t exact_size = 0;
    if (!starts_.find(e.extension, start, &exact_size))
        return none;
    if (exact_size == e.size)
        return crowded(e) ? common_size : own_size;
    if (exact_size == 0)
        return unknown_end;
    if (exact_size < e.size)
        return none;
    const carved_start_index::sorted_starts sorted = starts_.sorted(e.extension);
    const uint64_t end = start + e.size;
    const size_t next = sorted.lower_bound(end);
    return next != sorted.size() && sorted[next] - end < cluster_size && sorted[next] - start < exact_size ? ran_on
                                                                                                        : none;
}

// Every landing on a start is kept beside the start, for held entries and
// gone ones alike, so that a start two entries fit equally names neither
// whichever of them comes first.
void layout_vote::note_contest(uint64_t start, uint32_t layout, carve_fit how, const held_entry& h)
{
    const uint64_t signature = h.signature;
    const write_time& written = h.entry.written;
    const bool deleted = h.entry.deleted;
    std::vector<contest>& at = contests_[start];
    for (contest& c : at) {
        if (c.layout != layout)
            continue;
        // A moved file: its live entry names it, not the copy left behind.
        if (how == c.fit && c.deleted != deleted && one_file(c, how, h)) {
            if (!deleted) {
                c.written = written;
                c.signature = signature;
                c.deleted = false;
            }
            return;
        }
        // Of two claims alike, the one written last owns the clusters; two
        // that nothing orders share.
        if (how > c.fit || (how == c.fit && signature != c.signature && written_after(written, c.written)))
            c = {uint8_t(layout), how, false, deleted, written, signature, h.file};
        else if (how == c.fit && signature != c.signature && !written_after(c.written, written))
            c.shared = true;
        return;
    }
    at.push_back({uint8_t(layout), how, false, deleted, written, signature, h.file});
}

// Whether a claim alike to the contest's best, under its layout, is of the
// same file: a file moved to another folder leaves its entry behind marked
// deleted, with its first cluster, size, times and what of its name a
// deletion keeps (on FAT the short name but its first letter). Claims of one
// start under one layout with the entry's size share the cluster and the
// size; the kept name and the write times to the tick tell the file, and
// without them nothing does (files of one size from a camera whose clock
// was never set share their times).
bool layout_vote::one_file(const contest& c, carve_fit how, const held_entry& h)
{
    return how >= common_size && h.file != 0 && c.file == h.file;
}

// Many entries or carves of one type and size: a carve of the entry's size
// tells its file from no other.
bool layout_vote::crowded(const vote_entry& e) const
{
    if (entries_of_size_[size_bucket(e)] >= CROWDED_ENTRIES)
        return true;
    return starts_.with_size(e.extension, e.size).size() > MAX_VOTING_CARVES;
}

void layout_vote::note_landing(held_entry& h, const placement_rule& rule, uint64_t start)
{
    uint16_t q = 0;
    if (!rule_matches(rule, start, periods_, &q))
        return;
    if (retired_[rule.layout])
        return;
    const carve_fit how = fit(h.entry, start, uint64_t(sector_size_) * layouts_[rule.layout].spc);
    if (how == none || how == unknown_end)
        return;
    for (const landing& l : h.landings)
        if (l.rule.layout == rule.layout && l.start == start)
            return;
    if (h.landings.size() >= MAX_LANDINGS) {
        h.scattered = true;
        return;
    }
    if (g_landing_limit && ++g_landings_noted >= g_landing_limit)
        throw std::bad_alloc();
    const uint64_t b = bit(rule.layout);
    if (!(h.supported & b)) {
        for (uint64_t others = h.supported; others; others &= others - 1) {
            const uint32_t a = static_cast<uint32_t>(std::countr_zero(others));
            ++co_support_[a * MAX_LAYOUTS + rule.layout];
            ++co_support_[rule.layout * MAX_LAYOUTS + a];
        }
        h.supported |= b;
        ++support_[rule.layout];
    }
    if (how == own_size && !(h.exact & b)) {
        h.exact |= b;
        ++exact_support_[rule.layout];
    }
    if (how == common_size) {
        auto& strides = common_strides_[rule.layout];
        const uint64_t stride = ceil_div(h.entry.size, uint64_t(sector_size_) * layouts_[rule.layout].spc);
        if (strides[0] == 0)
            strides[0] = stride;
        else if (strides[0] != stride)
            strides[1] = stride;
    }
    h.landings.push_back({rule, start, q, how});
    if (h.landings.size() == 1)
        landed_.push_back(h.id);
    note_contest(start, rule.layout, how, h);
    ++epoch_;
}

// The entry against every start carved so far, under the layouts from
// from_layout on; later starts reach it through the book. Carves of its own
// size are looked up by size, the others through the residues of its rules,
// up to MAX_EXAMINED of them.
void layout_vote::judge(held_entry& h, uint64_t layouts, std::vector<placement_rule>* rules)
{
    const carved_start_index::chain same = starts_.with_size(h.entry.extension, h.entry.size);
    for (; layouts; layouts &= layouts - 1) {
        const uint32_t i = static_cast<uint32_t>(std::countr_zero(layouts));
        if (i >= layouts_.size())
            break;
        for (const placement_rule& rule : rules_of(h.entry, i)) {
            rules->push_back(rule);
            if (rule.period == EXACT_PLACEMENT) {
                note_landing(h, rule, rule.base);
                continue;
            }
            uint32_t k = 0;
            for (auto s = same.begin(); s != same.end() && k < MAX_SAME_SIZE; ++s, ++k)
                note_landing(h, rule, *s);
            const carved_start_index::chain hits =
                starts_.with_residue(h.entry.extension, rule.period, rule.base % periods_[rule.period]);
            const uint64_t period = periods_[rule.period], residue = rule.base % period;
            for (uint64_t start : hits) {
                if (start % period != residue)
                    continue;
                if (h.examined >= MAX_EXAMINED) {
                    h.saturated = true;
                    break;
                }
                ++h.examined;
                note_landing(h, rule, start);
            }
        }
    }
    h.judged = true;
}

// Items stay in arrival order, so ids are sorted.
layout_vote::held_entry* layout_vote::find(uint64_t id)
{
    auto it = std::lower_bound(items_.begin(), items_.end(), id,
                               [](const held_entry& h, uint64_t v) { return h.id < v; });
    return it == items_.end() || it->id != id ? nullptr : &*it;
}

// The same for ids that mostly ascend, each looked for from where the one
// before was found, by steps that double: a run that looks at most of the
// held entries pays little more than for a walk through them, one that looks
// at a few little more than for their number.
layout_vote::held_entry* layout_vote::find_after(uint64_t id, size_t* from)
{
    const auto before = [](const held_entry& h, uint64_t v) { return h.id < v; };
    if (*from >= items_.size() || items_[*from].id > id)
        *from = 0;
    size_t low = *from, step = 1;
    while (low + step < items_.size() && items_[low + step].id < id) {
        low += step;
        step *= 2;
    }
    const auto it = std::lower_bound(items_.begin() + std::ptrdiff_t(low),
                                     items_.begin() + std::ptrdiff_t(std::min(items_.size(), low + step + 1)), id, before);
    *from = size_t(it - items_.begin());
    return it == items_.end() || it->id != id ? nullptr : &*it;
}

// More entries land under a; with as many, more of them on carves of their
// own size; with as many again, a is the current volume's own layout; and a
// FAT32 layout goes before a FAT16 one, whose guesses are only for what the
// FAT32 ones leave.
bool layout_vote::leads(uint32_t a, uint32_t b) const
{
    auto evidence = [this](uint32_t l) {
        return std::make_tuple(support_[l], exact_support_[l], layouts_[l].origin == layout_origin::volume,
                               layouts_[l].reading != cluster_reading::fat16);
    };
    return evidence(a) > evidence(b);
}

bool layout_vote::same_evidence(uint32_t a, uint32_t b) const { return !leads(a, b) && !leads(b, a); }

// The volume's layout: the best supported one that at least two entries
// share, or at the end of the pass, when nothing more can land, one entry's
// alone. Two layouts leading with the same evidence leave it undecided.
uint32_t layout_vote::choose_volume(bool final) const
{
    uint32_t volume = NO_LAYOUT;
    bool contested = false;
    for (uint32_t l = 0; l < layouts_.size(); ++l) {
        if (retired_[l] || support_[l] < (final ? 1u : 2u) || (!final && spaced_alone(l)))
            continue;
        if (volume == NO_LAYOUT || leads(l, volume)) {
            volume = l;
            contested = false;
        } else if (same_evidence(l, volume)) {
            contested = true;
        }
    }
    return contested ? NO_LAYOUT : volume;
}

// Whether all the layout shows is the spacing of files of one stride: entries
// of one size land under it on carves of that size, and none on a carve of its
// own. Such files land alike under any layout that shifts them by whole
// strides, so only the pass's end, with every other layout's evidence in,
// lets it be the volume's. The boot sector's own layout needs no more.
bool layout_vote::spaced_alone(uint32_t l) const
{
    return layouts_[l].origin != layout_origin::volume && exact_support_[l] == 0 && common_strides_[l][1] == 0;
}

// Entries that land under the layout and not under the volume's.
uint32_t layout_vote::support_apart(uint32_t layout, uint32_t volume) const
{
    return support_[layout] - (volume == NO_LAYOUT ? 0 : co_support_[layout * MAX_LAYOUTS + volume]);
}

// The latest place the layout can give the entry's file.
uint64_t layout_vote::latest_place(const held_entry& h, uint32_t layout) const
{
    uint64_t until = 0;
    for (const placement_rule& rule : rules_of(h.entry, layout)) {
        uint64_t latest = rule.base;
        if (rule.period != EXACT_PLACEMENT) {
            const uint64_t period = periods_[rule.period];
            latest += std::min<uint64_t>((rule.last - rule.base) / period, 0xFFFF) * period;
        }
        // A carve is recorded once its decoder has seen the file's end.
        until = std::max(until, latest + h.entry.size + PLACEMENT_PERIOD);
    }
    return until;
}

// True while the entry's file may still be carved where the layout puts it:
// the pass has not yet gone past that place.
bool layout_vote::may_land_later(held_entry& h, uint32_t layout, uint64_t position) const
{
    return latest_place(h, layout) > position;
}

// The same under every layout that some entry lands under: an earlier
// format's entries wait for their files as the current one's do.
bool layout_vote::may_land_anywhere(held_entry& h, uint64_t position)
{
    uint64_t mask = 0;
    for (uint32_t l = 0; l < layouts_.size(); ++l)
        if (support_[l] != 0 && !retired_[l])
            mask |= bit(l);
    if (h.awaited_mask != mask) {
        h.awaited_mask = mask;
        h.awaited_until = 0;
        for (uint64_t m = mask; m; m &= m - 1)
            h.awaited_until = std::max(h.awaited_until, latest_place(h, static_cast<uint32_t>(std::countr_zero(m))));
    }
    return h.awaited_until > position;
}

// Layouts whose landings name entries whatever the others say: the volume's,
// and one that enough entries show through carves of their own size (an
// earlier format of the card, guessed, stated or inferred).
bool layout_vote::names(uint32_t layout, uint32_t volume) const
{
    if (retired_[layout])
        return false;
    return layout == volume || exact_support_[layout] >= SELF_EVIDENT;
}

// Another entry fits the start as well or better under a layout that names:
// better, or alike and not known to be written before this one, but for the
// entry a moved file left behind, which its live one beats.
bool layout_vote::contested(uint64_t start, carve_fit how, const held_entry& h, uint32_t layout, uint32_t volume) const
{
    auto it = contests_.find(start);
    if (it == contests_.end())
        return false;
    for (const contest& c : it->second) {
        if (c.layout != layout && !names(c.layout, volume))
            continue;
        if (c.fit > how)
            return true;
        if (c.layout == layout && c.fit == how && c.deleted != h.entry.deleted && one_file(c, how, h)) {
            if (h.entry.deleted)
                return true;
            continue;
        }
        if (c.fit < how || (c.signature == h.signature && !c.shared) || written_after(h.entry.written, c.written))
            continue;
        return true;
    }
    return false;
}

// A live entry dropped by the cap that lands on the start under the layout or
// the volume's, with the carve's size or this entry's.
bool layout_vote::kept_for_another(const held_entry& h, const landing& at, uint32_t volume) const
{
    if (kept_.empty())
        return false;
    uint64_t carve_size = 0;
    starts_.find(h.entry.extension, at.start, &carve_size);
    const uint64_t ext = extension_hash(h.entry.extension);
    for (const uint64_t size : {carve_size, h.entry.size}) {
        auto it = kept_.find(size);
        if (it == kept_.end())
            continue;
        for (const kept_place& k : it->second) {
            if (k.extension != ext || k.signature == h.signature)
                continue;
            const vote_entry e{h.entry.extension, size, k.first_cluster};
            for (const uint32_t l : {at.rule.layout, volume}) {
                if (l == NO_LAYOUT)
                    continue;
                // Past a live entry's high word a carve of a common size is chance, as it is for the entry held.
                uint16_t q = 0;
                for (const placement_rule& rule : rules_of(e, l))
                    if (rule_matches(rule, at.start, periods_, &q) && (q == 0 || !crowded(e)))
                        return true;
            }
        }
        if (carve_size == h.entry.size)
            break;
    }
    return false;
}

// Whether a file of the entry's size that begins inside the entry's bytes
// may not be carved yet: the pass is not past where it would end.
bool layout_vote::before_inner_carves(const landing& at, uint64_t size, uint64_t position)
{
    const uint64_t reach = at.start + std::min<uint64_t>(size, UINT64_MAX / 4) * 2;
    return reach > at.start && position < reach;
}

// Whether another file begins inside the bytes the landing gives the entry:
// a carved start on a cluster boundary of the entry's layout or of the
// volume's (where a later format puts its files). The bytes are then not the
// entry's alone (written over, or the entry's file lay in fragments), and
// reading them whole from the start would give another file's bytes its name.
bool layout_vote::holds_another_start(const held_entry& h, const landing& at, uint32_t volume) const
{
    auto on_boundary = [this](uint32_t l, uint64_t s) {
        const uint64_t d = first_ + layouts_[l].ds * sector_size_, cs = uint64_t(sector_size_) * layouts_[l].spc;
        return s >= d && (s - d) % cs == 0;
    };
    const uint32_t own = at.rule.layout;
    const uint64_t end = at.start + h.entry.size < at.start ? UINT64_MAX : at.start + h.entry.size;
    for (const std::wstring& kind : carved_kind_list_) {
        const carved_start_index::sorted_starts sorted = starts_.sorted(kind);
        uint32_t looked = 0;
        for (size_t k = sorted.upper_bound(at.start); k < sorted.size() && looked < MAX_INSIDE_LOOKED; ++k, ++looked) {
            const uint64_t s = sorted[k];
            if (s >= end)
                break;
            if (on_boundary(own, s) || (volume != NO_LAYOUT && on_boundary(volume, s)))
                return true;
        }
    }
    return false;
}

// Whether the bytes the landing gives the entry lie partly in clusters the
// current file system gives to files: they are a live file's, listed under its
// own name. An entry of the current volume itself (live, found where that
// volume keeps what it holds now) is such a file when none of its clusters is
// free; a deleted one gave its clusters up, and an earlier format's have been
// given again. Files are written from the start of their clusters, so where
// the entry begins inside a cluster of the current volume the bytes before
// the next one may be the slack after a live file's end, and count for nothing.
bool layout_vote::on_live_files(const held_entry& h, const landing& at) const
{
    if (!allocation_)
        return false;
    const uint64_t from = allocation_->boundary_from(at.start);
    const uint64_t end = at.start + h.entry.size < at.start ? UINT64_MAX : at.start + h.entry.size;
    if (!allocation_->any_allocated(from, end))
        return false;
    return h.entry.deleted || !allocation_->current_at(h.entry.found_at) || allocation_->any_free(from, end);
}

// A live entry's first cluster is where its file begins, under the layout of
// the format it was written in; which one that is, the entries named from its
// folder tell. A live entry keeps its high word.
void layout_vote::note_live(const vote_entry& e)
{
    if (e.deleted || e.found_at < first_ || e.first_cluster < 2 || live_count_ >= MAX_LIVE_STARTS)
        return;
    const uint64_t sector = (e.found_at - first_) / sector_size_;
    if (sector > UINT32_MAX)
        return;
    live_pending_.push_back(uint64_t(e.first_cluster) << 32 | sector);
    ++live_count_;
}

void layout_vote::note_named_folder(const held_entry& h, uint32_t layout)
{
    const volume_layout& l = layouts_[layout];
    const uint64_t d = first_ + l.ds * sector_size_, cs = uint64_t(sector_size_) * l.spc;
    if (h.entry.found_at != UINT64_MAX && h.entry.found_at >= d)
        named_folders_.insert(uint64_t(layout) << 40 | (h.entry.found_at - d) / cs);
}

// Whether a live entry found in a folder whose layout is the landing's begins
// its file inside the bytes the landing gives the entry, past their start (a
// copy of the entry begins where it does): the bytes are then not the entry's
// alone, though no carve showed where that file begins.
bool layout_vote::holds_live_start(const held_entry& h, const landing& at) const
{
    if (named_folders_.empty())
        return false;
    const uint32_t layout = at.rule.layout;
    const volume_layout& l = layouts_[layout];
    const uint64_t d = first_ + l.ds * sector_size_, cs = uint64_t(sector_size_) * l.spc;
    const uint64_t end = at.start + h.entry.size < at.start ? UINT64_MAX : at.start + h.entry.size;
    if (at.start < d)
        return false;
    const uint64_t first = (at.start - d) / cs + 3, last = (end - d - 1) / cs + 2;
    if (first > last || first > UINT32_MAX)
        return false;
    const uint64_t to = last >= UINT32_MAX ? UINT64_MAX : (last + 1) << 32;
    bool found = false;
    uint32_t looked = 0;
    live_starts_.each_in(first << 32, to, [&](uint64_t key) {
        const uint64_t at_byte = first_ + (key & UINT32_MAX) * sector_size_;
        if (at_byte >= d && named_folders_.count(uint64_t(layout) << 40 | (at_byte - d) / cs))
            found = true;
        return !found && ++looked < MAX_LIVE_LOOKED;
    });
    return found;
}

void start_set::add(std::vector<uint64_t> starts)
{
    if (starts.empty())
        return;
    std::sort(starts.begin(), starts.end());
    const size_t before = recent_.size();
    recent_.insert(recent_.end(), starts.begin(), starts.end());
    std::inplace_merge(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(before), recent_.end());
    if (recent_.size() <= settled_.size() / 8 + 4096)
        return;
    // Merged into a list of its exact size: growing the settled one in place
    // held it up to three times over at once (its old room, its new room and
    // the merge's buffer), on cards of millions of named starts.
    std::vector<uint64_t> merged(settled_.size() + recent_.size());
    std::merge(settled_.begin(), settled_.end(), recent_.begin(), recent_.end(), merged.begin());
    settled_.swap(merged);
    std::vector<uint64_t>().swap(recent_);
}

void layout_vote::keep_place(const held_entry& h)
{
    if (kept_count_ >= MAX_KEPT) {
        if (!said_kept_full_)
            engine_log(L"layout vote: %u places of dropped entries kept, more are not", unsigned(MAX_KEPT));
        said_kept_full_ = true;
        return;
    }
    kept_[h.entry.size].push_back({extension_hash(h.entry.extension), h.entry.first_cluster, h.signature});
    ++kept_count_;
}

// The entry's place now, or none. Its landings under layouts that name count,
// and under another layout that several entries the volume's does not explain
// share (not an inferred one), once the volume's layout can no longer take the
// entry. The best fit wins, then the volume's layout, then the layout with more
// entries on carves of their own size; two places alike name nothing. Before
// the pass's end only a carve of the entry's own size names: one that ran on
// may be another entry's own, and that entry may come later.
const layout_vote::landing* layout_vote::place_of(held_entry& h, uint32_t volume, uint64_t position, bool final)
{
    if (h.scattered)
        return nullptr;
    int apart_ok = -1;   // whether the volume's layout can no longer take the entry, worked out once
    auto may_name = [&](uint32_t l) {
        if (retired_[l])
            return false;
        if (names(l, volume))
            return true;
        if (volume == NO_LAYOUT || layouts_[l].origin == layout_origin::inferred || support_apart(l, volume) < 2)
            return false;
        if (apart_ok < 0) {
            apart_ok = final || !may_land_later(h, volume, position) ? 1 : 0;
            h.waits_for_pass = apart_ok == 0;
        }
        return apart_ok == 1;
    };
    auto rank = [&](const landing& x) {
        const uint32_t l = x.rule.layout;
        return std::make_tuple(x.fit, l == volume, exact_support_[l], support_[l]);
    };
    const landing* best = nullptr;
    bool tied = false;
    for (const landing& x : h.landings) {
        if (!may_name(x.rule.layout))
            continue;
        if (!best || rank(x) > rank(*best)) {
            best = &x;
            tied = false;
        } else if (rank(x) == rank(*best) && x.start != best->start) {
            tied = true;
        }
    }
    if (!best || tied)
        return nullptr;
    // A carve of a common size names a live entry at its own cluster before
    // the pass's end; a deleted one's clusters may hold one of the many files
    // of that size, whose live entry may be yet to come. Such a carve's size
    // comes from its header, so a file of that size that begins inside the
    // entry's bytes (written over it, or the rest of the entry's file lying
    // elsewhere) is carved only once the pass is past its end: the name waits
    // for that.
    const bool sure = best->fit == own_size || (best->fit == common_size && !h.entry.deleted && best->q == 0 &&
                                                !before_inner_carves(*best, h.entry.size, position));
    if (!final && !sure) {
        h.waits_for_pass = h.waits_for_pass || (best->fit == common_size && !h.entry.deleted && best->q == 0);
        return nullptr;
    }
    if (contested(best->start, best->fit, h, best->rule.layout, volume) || kept_for_another(h, *best, volume) ||
        holds_another_start(h, *best, volume) || on_live_files(h, *best) || holds_live_start(h, *best))
        return nullptr;
    return best;
}

// Data starts a carve of the entry's type and size implies: for each cluster
// size, the start that puts the entry's first cluster on it. A FAT32 entry
// reads its whole cluster number when its high word survives.
uint32_t layout_vote::voting_cluster(const vote_entry& e) const
{
    return family_ == vote_family::exfat || (e.first_cluster >> 16) != 0 ? e.first_cluster : e.first_cluster & 0xFFFF;
}

// The data start that puts cluster c on the start with clusters of 2^k
// sectors (a vote key), or 0 when none can.
uint64_t layout_vote::implied_start(uint32_t c, uint64_t start, uint32_t k) const
{
    const uint64_t cs = uint64_t(sector_size_) << k;
    const uint64_t skip = uint64_t(c - 2) * cs;
    if (c < 2 || start >= end_ || start < first_ || start - first_ <= skip)
        return 0;
    const uint64_t heap = start - first_ - skip;
    return heap % sector_size_ ? 0 : vote_key(uint32_t(1) << k, heap / sector_size_);
}

uint32_t layout_vote::largest_shift() const { return family_ == vote_family::exfat ? 16 : 7; }

void layout_vote::vote_from(held_entry& h, uint64_t start, std::vector<uint64_t>* touched)
{
    const uint32_t c = voting_cluster(h.entry);
    for (uint32_t k = 0; k <= largest_shift(); ++k) {
        const uint64_t key = implied_start(c, start, k);
        if (key == 0)
            continue;
        auto at = std::lower_bound(h.votes.begin(), h.votes.end(), key);
        if (at != h.votes.end() && *at == key)
            continue;
        h.votes.insert(at, key);
        ++votes_[key];
        touched->push_back(key);
    }
}

void layout_vote::withdraw_votes(held_entry& h)
{
    for (uint64_t k : h.votes) {
        auto it = votes_.find(k);
        if (it != votes_.end() && --it->second == 0)
            votes_.erase(it);
    }
    std::vector<uint64_t>().swap(h.votes);
}

// Files of one size written one after another imply, besides the true data
// start, false ones shifted by their stride; a group of them alone shows no
// layout. Groups of other strides agree on the true one only, so a data start
// where two groups of different strides peak alike is evidence of a layout.
void layout_vote::group_entry(const vote_entry& e)
{
    auto it = groups_.find(group_key(extension_hash(e.extension), e.size));
    if (it == groups_.end()) {
        if (groups_.size() >= MAX_GROUPS)
            return;
        it = groups_.emplace(group_key(extension_hash(e.extension), e.size), size_group{e.size}).first;
    }
    if (it->second.clusters.size() < MAX_GROUP_SAMPLES) {
        it->second.clusters.push_back(voting_cluster(e));
        note_grown(it->first, it->second);
    }
}

void layout_vote::group_carve(const std::wstring& extension, uint64_t start, uint64_t size)
{
    auto it = groups_.find(group_key(extension_hash(extension), size));
    if (it != groups_.end() && it->second.carves.size() < MAX_GROUP_SAMPLES) {
        it->second.carves.push_back(start);
        note_grown(it->first, it->second);
    }
}

// A pass runs the vote far more often than a group grows: only grown groups
// are looked at again.
void layout_vote::note_grown(uint64_t key, size_group& g)
{
    if (!g.grown)
        grown_groups_.push_back(key);
    g.grown = true;
}

// Each group grown to twice what it had when last looked at finds the data
// starts most of its pairs of entry and carve imply, for each cluster size;
// those where groups of two strides or more peak join the vote.
void layout_vote::group_evidence(std::vector<uint64_t>& touched)
{
    for (const uint64_t gkey : grown_groups_) {
        size_group& g = groups_.at(gkey);
        g.grown = false;
        const size_t pairs = g.clusters.size() * g.carves.size();
        if (g.clusters.size() < MIN_AGREEING || g.carves.size() < MIN_AGREEING || pairs < 2 * g.pairs_seen)
            continue;
        g.pairs_seen = pairs;
        for (uint64_t key : g.peaks) {
            auto at = group_peaks_.find(key);
            std::erase_if(at->second, [gk = gkey](const std::pair<uint64_t, uint64_t>& x) { return x.first == gk; });
            if (at->second.empty())
                group_peaks_.erase(at);
        }
        g.peaks.clear();
        for (uint32_t k = 0; k <= largest_shift(); ++k) {
            std::unordered_map<uint64_t, uint32_t> counts;
            uint32_t best = 0;
            for (uint32_t c : g.clusters)
                for (uint64_t start : g.carves)
                    if (const uint64_t key = implied_start(c, start, k))
                        best = std::max(best, ++counts[key]);
            // A peak that others share is a shift of the stride: it tells nothing yet.
            uint64_t peak = 0;
            uint32_t at_best = 0;
            for (const auto& [key, n] : counts)
                if (n == best) {
                    peak = key;
                    ++at_best;
                }
            if (best < MIN_AGREEING || at_best != 1)
                continue;
            g.peaks.push_back(peak);
            group_peaks_[peak].emplace_back(gkey, ceil_div(g.size, uint64_t(sector_size_) << k));
            touched.push_back(peak);
        }
    }
    grown_groups_.clear();
}

// Whether groups of two strides or more peak at the data start.
bool layout_vote::groups_agree(uint64_t key) const
{
    auto it = group_peaks_.find(key);
    if (it == group_peaks_.end() || it->second.size() < 2)
        return false;
    for (const auto& [g, stride] : it->second)
        if (stride != it->second.front().second)
            return true;
    return false;
}

void layout_vote::forget(held_entry& h)
{
    book_.forget(h.id);
    withdraw_votes(h);
}

// A start carved with its file's size meets the held entries of that size:
// it lands those whose other starts are no longer looked at, and it implies
// data starts for those that no layout puts on a carve of their size yet. An entry with more carves of its size than
// MAX_VOTING_CARVES implies nothing (its size tells its file from no other),
// and one with more than MAX_SAME_SIZE waits for no more of them.
void layout_vote::meet_own_size(const std::wstring& extension, uint64_t start, uint64_t size,
                                std::vector<uint64_t>* touched)
{
    auto it = by_size_.find(size);
    if (it == by_size_.end())
        return;
    std::vector<uint64_t>& ids = it->second;
    size_t kept = 0, from = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        held_entry* h = find_after(ids[i], &from);
        if (!h || h->leaving)
            continue;
        if (h->entry.extension != extension) {
            ids[kept++] = ids[i];
            continue;
        }
        ++h->same_size_seen;
        if (h->saturated)
            for (uint32_t l = 0; l < layouts_.size(); ++l)
                for (const placement_rule& rule : rules_of(h->entry, l))
                    note_landing(*h, rule, start);
        if (h->same_size_seen <= MAX_VOTING_CARVES && !h->exact && !crowded(h->entry))
            vote_from(*h, start, touched);
        else if (!h->votes.empty())
            withdraw_votes(*h);
        if (h->same_size_seen < MAX_SAME_SIZE)
            ids[kept++] = ids[i];
    }
    by_size_count_ -= ids.size() - kept;
    ids.resize(kept);
    if (ids.empty())
        by_size_.erase(it);
}

// The starts carved since the last run meet the held entries: through the
// book (each start a few lookups) and, when the carve found its size, the
// entries of that size. Each entry looks at MAX_EXAMINED starts at most; a
// run looks at RUN_BUDGET, and the rest wait for the next run (not the last).
void layout_vote::take_fresh(bool final, uint64_t* work)
{
    std::vector<uint64_t> touched;
    while (fresh_next_ < fresh_.size() && (final || *work < RUN_BUDGET)) {
        const auto& [ext, start] = fresh_[fresh_next_++];
        const std::vector<std::pair<uint64_t, placement_rule>> matches = book_.match(ext, start);
        *work += matches.size() + 1;
        size_t from = 0;
        for (const auto& [id, rule] : matches) {
            held_entry* h = find_after(id, &from);
            if (!h || h->saturated)
                continue;
            if (++h->examined > MAX_EXAMINED) {
                h->saturated = true;
                book_.forget(h->id);
                continue;
            }
            note_landing(*h, rule, start);
        }
        uint64_t size = 0;
        if (starts_.find(ext, start, &size) && size != 0) {
            meet_own_size(ext, start, size, &touched);
            group_carve(ext, start, size);
        }
    }
    if (fresh_next_ == fresh_.size()) {
        fresh_.clear();
        fresh_next_ = 0;
    }
    infer(touched);
}

// The data start may lie where no formatter default puts it (a chosen
// alignment, another formatter, an earlier format with another cluster size),
// however far into the partition: the entries tell it. Under the layout of
// their volume every entry whose file survives implies the same data start
// from the carve of its own type and size, so data starts implied by several
// held entries alike join the vote, and the held entries are judged under them.
void layout_vote::infer(std::vector<uint64_t>& touched)
{
    std::vector<std::pair<uint32_t, uint64_t>> agreed;
    for (uint64_t key : touched) {
        auto it = votes_.find(key);
        if (it != votes_.end() && it->second >= MIN_AGREEING)
            agreed.emplace_back(it->second, key);
        else if (groups_agree(key))
            agreed.emplace_back(MIN_AGREEING, key);
    }
    std::sort(agreed.begin(), agreed.end(), std::greater<>());
    agreed.erase(std::unique(agreed.begin(), agreed.end()), agreed.end());
    uint64_t added = 0;
    for (const auto& [count, key] : agreed) {
        const uint32_t spc = uint32_t(1) << (key >> 48);
        const uint64_t ds = key & ((uint64_t(1) << 48) - 1);
        if (ds >= sectors_)
            continue;
        bool known = false;
        for (uint32_t l = 0; l < layouts_.size(); ++l)
            if (layouts_[l].spc == spc && layouts_[l].ds == ds) {
                // A layout retired while its entries' votes were withdrawn comes back with new ones.
                if (retired_[l] && layouts_[l].origin == layout_origin::inferred)
                    retired_[l] = 0;
                known = true;
            }
        if (known)
            continue;
        const uint32_t slot = free_layout_slot();
        if (slot == NO_LAYOUT)
            break;
        cluster_reading reading = cluster_reading::exfat;
        if (family_ == vote_family::fat)
            reading = (sectors_ - ds) / spc < FAT16_CLUSTER_LIMIT ? cluster_reading::fat16 : cluster_reading::fat32;
        layouts_[slot] = {spc, ds, reading, layout_origin::inferred};
        added |= bit(slot);
    }
    // The held entries are judged under the new layouts; the evidence for the
    // others, from every entry held or gone, stays.
    if (!added)
        return;
    std::vector<placement_rule> rules;
    for (held_entry& h : items_) {
        if (!h.judged)
            continue;
        rules.clear();
        judge(h, added, &rules);
        if (!h.saturated)
            book_.add(h.id, h.entry.extension, rules);
    }
}

// A slot for a new layout: a new one, or (all taken) one whose inferred layout
// was retired, cleared of every landing, contest and rule it had, so that
// false layouts never keep a real earlier format from being inferred.
uint32_t layout_vote::free_layout_slot()
{
    if (layouts_.size() < MAX_LAYOUTS) {
        support_.push_back(0);
        exact_support_.push_back(0);
        common_strides_.push_back({0, 0});
        retired_.push_back(0);
        layouts_.push_back({});
        return static_cast<uint32_t>(layouts_.size() - 1);
    }
    uint32_t r = 0;
    while (r < layouts_.size() && !retired_[r])
        ++r;
    if (r == layouts_.size())
        return NO_LAYOUT;
    const uint64_t b = bit(r);
    for (held_entry& h : items_) {
        if (h.supported & b)
            std::erase_if(h.landings, [r](const landing& x) { return x.rule.layout == r; });
        h.supported &= ~b;
        h.exact &= ~b;
        h.awaited_mask = h.own_mask = h.far_mask = UINT64_MAX;
        h.looked_at = UINT64_MAX;
    }
    for (uint32_t a = 0; a < MAX_LAYOUTS; ++a)
        co_support_[a * MAX_LAYOUTS + r] = co_support_[r * MAX_LAYOUTS + a] = 0;
    for (auto it = contests_.begin(); it != contests_.end();) {
        std::erase_if(it->second, [r](const contest& c) { return c.layout == r; });
        it = it->second.empty() ? contests_.erase(it) : std::next(it);
    }
    book_.drop_layout(r);
    support_[r] = exact_support_[r] = 0;
    common_strides_[r] = {0, 0};
    retired_[r] = 0;
    return r;
}

// An inferred layout lives on its evidence: the held entries that imply it,
// or entries on carves of their own size. One whose votes were withdrawn
// (its entries turned out to share their size with many) and that no such
// landings show is retired: it names nothing and lands nothing more.
void layout_vote::retire_unsupported()
{
    for (uint32_t l = 0; l < layouts_.size(); ++l) {
        if (retired_[l] || layouts_[l].origin != layout_origin::inferred || exact_support_[l] >= SELF_EVIDENT)
            continue;
        const uint64_t key = vote_key(layouts_[l].spc, layouts_[l].ds);
        auto it = votes_.find(key);
        if ((it != votes_.end() && it->second >= MIN_AGREEING) || groups_agree(key))
            continue;
        retired_[l] = 1;
        ++epoch_;
    }
}

// Entries mostly leave in the order they came (a folder's as the pass
// carves its files): the held ones on the side of the leaving ones with
// fewer of them move over the gaps, so that a run costs what it named
// rather than what it holds.
void layout_vote::let_go(const outcome& out)
{
    size_t low = items_.size(), high = 0, count = 0, at = 0;
    auto leave = [&](uint64_t id) {
        forget(*find_after(id, &at));
        low = std::min(low, at);
        high = std::max(high, at);
        ++count;
    };
    for (const vote_placement& p : out.placed)
        leave(p.id);
    for (const uint64_t id : out.dropped)
        leave(id);
    if (count == 0)
        return;
    if (items_.size() - low - count <= high + 1 - count) {
        items_.erase(std::remove_if(items_.begin() + std::ptrdiff_t(low), items_.end(),
                                    [](const held_entry& h) { return h.leaving; }),
                     items_.end());
        return;
    }
    size_t write = high + 1;
    for (size_t read = high + 1; read-- > 0;) {
        if (items_[read].leaving)
            continue;
        if (--write != read)
            items_[write] = std::move(items_[read]);
    }
    items_.erase(items_.begin(), items_.begin() + std::ptrdiff_t(write));
}

// Most runs name a few starts; the table keeps the room a run that named
// many took only until the next one.
void layout_vote::forget_claimed_in_run()
{
    if (claimed_in_run_.bucket_count() > 1024)
        std::unordered_set<uint64_t>().swap(claimed_in_run_);
    else if (!claimed_in_run_.empty())
        claimed_in_run_.clear();
}

// If memory runs out before the run hands its names over, none of the starts
// it named stays named: their entries are dropped, and others may have them.
layout_vote::outcome layout_vote::run(uint64_t position, bool final)
{
    std::vector<uint64_t> named_now;
    try {
        outcome out = run_inner(position, final, named_now);
        return out;
    } catch (const std::bad_alloc&) {
        forget_claimed_in_run();
        throw;
    }
}

layout_vote::outcome layout_vote::run_inner(uint64_t position, bool final, std::vector<uint64_t>& named_now)
{
    outcome out;
    uint64_t work = 0;
    const size_t fresh_before = fresh_.size();
    starts_.refresh(&fresh_);
    live_starts_.add(std::move(live_pending_));
    live_pending_.clear();
    for (size_t i = fresh_before; i < fresh_.size(); ++i)
        if (carved_kinds_.insert(fresh_[i].first).second)
            carved_kind_list_.push_back(fresh_[i].first);
    // Entries of a size many share imply no data start: what they implied goes.
    for (uint64_t size : newly_crowded_) {
        auto it = by_size_.find(size);
        if (it == by_size_.end())
            continue;
        for (uint64_t id : it->second)
            if (held_entry* h = find(id); h && !h->votes.empty() && crowded(h->entry))
                withdraw_votes(*h);
    }
    newly_crowded_.clear();
    // Entries judged before meet only the starts carved since, through the book.
    take_fresh(final, &work);
    // The entries not yet judged are the newest.
    auto unjudged = items_.end();
    while (unjudged != items_.begin() && !std::prev(unjudged)->judged)
        --unjudged;
    std::vector<uint64_t> touched;
    std::vector<placement_rule> rules;
    for (auto it = unjudged; it != items_.end() && (final || work < RUN_BUDGET); ++it) {
        rules.clear();
        const uint32_t before = it->examined;
        judge(*it, UINT64_MAX, &rules);
        work += it->examined - before + 1;
        if (!it->saturated)
            book_.add(it->id, it->entry.extension, rules);
        uint32_t seen = 0;
        if (const carved_start_index::chain same = starts_.with_size(it->entry.extension, it->entry.size);
            !same.empty()) {
            seen = std::min<uint32_t>(same.size(), MAX_SAME_SIZE);
            if (same.size() <= MAX_VOTING_CARVES && !it->exact && !crowded(it->entry))
                for (uint64_t s : same)
                    vote_from(*it, s, &touched);
        }
        it->same_size_seen = seen;
        if (seen < MAX_SAME_SIZE) {
            by_size_[it->entry.size].push_back(it->id);
            ++by_size_count_;
        }
    }
    unjudged_ = 0;
    for (auto it = items_.rbegin(); it != items_.rend() && !it->judged; ++it)
        ++unjudged_;
    group_evidence(touched);
    infer(touched);
    retire_unsupported();
    const uint32_t volume = choose_volume(final);
    // Only entries that landed somewhere can be named: the others are not
    // looked at, however many wait for their files.
    std::sort(landed_.begin(), landed_.end());
    landed_.erase(std::unique(landed_.begin(), landed_.end()), landed_.end());
    size_t from = 0;
    for (const uint64_t id : landed_) {
        held_entry* landed = find_after(id, &from);
        if (!landed)
            continue;
        held_entry& h = *landed;
        // Only a landing, a named start or the pass's progress can change an
        // entry's place; an entry that none of them touched since it was last
        // looked at is not looked at again.
        if (h.landings.empty() || (!final && h.looked_at == epoch_ && !h.waits_for_pass))
            continue;
        std::erase_if(h.landings, [this](const landing& l) {
            return claimed_in_run_.count(l.start) != 0 || claimed_.contains(l.start);
        });
        h.waits_for_pass = false;
        h.looked_at = epoch_;
        const landing* at = place_of(h, volume, position, final);
        if (!at)
            continue;
        out.placed.push_back({h.id, at->rule.layout, at->start, at->rule.period != EXACT_PLACEMENT, at->q});
        note_named_folder(h, at->rule.layout);
        named_now.push_back(at->start);
        if (g_landing_limit && ++g_landings_noted >= g_landing_limit)
            throw std::bad_alloc();
        claimed_in_run_.insert(at->start);
        ++epoch_;
        h.leaving = true;
    }
    // A named start names nobody else: what landed there is no longer needed.
    for (uint64_t start : named_now)
        contests_.erase(start);
    if (!final)
        out.dropped = cap(position, out.placed.size(), volume);
    let_go(out);
    from = 0;
    std::erase_if(landed_, [this, &from](uint64_t id) {
        const held_entry* h = find_after(id, &from);
        return !h || h->landings.empty();
    });
    unjudged_ = 0;
    for (auto it = items_.rbegin(); it != items_.rend() && !it->judged; ++it)
        ++unjudged_;
    book_.compact();
    // Entries gone leave their ids behind in the sizes no carve has come for.
    if (by_size_count_ > 2 * items_.size() + 4096) {
        std::unordered_map<uint64_t, std::vector<uint64_t>> kept;
        by_size_count_ = 0;
        for (const held_entry& h : items_)
            if (h.judged && h.same_size_seen < MAX_SAME_SIZE) {
                kept[h.entry.size].push_back(h.id);
                ++by_size_count_;
            }
        by_size_.swap(kept);
    }
    claimed_.add(std::move(named_now));
    forget_claimed_in_run();
    return out;
}

// How much the entry may still be named for: 2 while it is not judged yet,
// has a place only a later run can confirm, or its own cluster under a layout
// that entries land under lies ahead of the pass; 1 while its file may still
// be carved only past a lost high word, or under a layout no entry lands
// under yet (an earlier format not found yet); else 0. An entry the volume's
// layout cannot place at all (its cluster lies past the partition's end
// there) is of another format, which the layouts other entries land under
// tell nothing of: its own cluster ahead under any layout the vote holds
// counts as much. A stale entry's cluster, under the current format's larger
// clusters, may lie ahead by chance; a folder of an earlier format whose files
// are ahead may have no layout found yet.
uint8_t layout_vote::wait_level(held_entry& h, uint64_t position, uint64_t supported, uint64_t unsupported,
                                uint32_t volume)
{
    if (!h.judged || std::any_of(h.landings.begin(), h.landings.end(), [&h, position](const landing& x) {
            return x.fit < common_size ||
                   (x.fit == common_size && (h.entry.deleted || x.q != 0 || before_inner_carves(x, h.entry.size, position)));
        }))
        return 2;
    // The places do not move; they are worked out again only when the layouts do.
    const uint64_t own =
        volume == NO_LAYOUT || rules_of(h.entry, volume).empty() ? supported | unsupported : supported;
    if (h.own_mask != own) {
        h.own_mask = own;
        h.own_until = 0;
        for (uint64_t m = own; m; m &= m - 1)
            for (const placement_rule& rule : rules_of(h.entry, static_cast<uint32_t>(std::countr_zero(m))))
                h.own_until = std::max(h.own_until, rule.base + h.entry.size + PLACEMENT_PERIOD);
    }
    if (h.own_until > position)
        return 2;
    if (h.far_mask != unsupported) {
        h.far_mask = unsupported;
        h.far_until = 0;
        for (uint64_t m = unsupported; m; m &= m - 1)
            h.far_until = std::max(h.far_until, latest_place(h, static_cast<uint32_t>(std::countr_zero(m))));
    }
    return may_land_anywhere(h, position) || h.far_until > position ? 1 : 0;
}

// Past the cap the entries that may be named for least go first, the oldest
// of them first, deleted ones before live ones: those that wait for nothing,
// then those whose files may come only past a lost high word or under a
// layout not found yet, then those that wait for their own clusters (a
// folder's entries wait for the files written after them; a folder cluster of
// 64 KiB holds 2048 of them, and an earlier format's wait as much as the
// current one's). Stale entries whose own clusters the pass has gone past so
// go before a folder whose files are still ahead. A live entry that goes
// while it waits keeps its place from the others.
std::vector<uint64_t> layout_vote::cap(uint64_t position, size_t leaving, uint32_t volume)
{
    std::vector<uint64_t> dropped;
    if (items_.size() - leaving <= MAX_HELD)
        return dropped;
    size_t excess = items_.size() - leaving - MAX_HELD;
    uint64_t supported = 0, unsupported = 0;
    for (uint32_t l = 0; l < layouts_.size(); ++l)
        if (!retired_[l])
            (support_[l] != 0 ? supported : unsupported) |= bit(l);
    std::vector<uint8_t> level(items_.size());
    for (size_t i = 0; i < items_.size(); ++i)
        level[i] = items_[i].leaving ? 0 : wait_level(items_[i], position, supported, unsupported, volume);
    for (int pass = 0; pass < 6 && excess != 0; ++pass) {
        const uint8_t waiting = uint8_t(pass / 2);
        const bool deleted_only = pass % 2 == 0;
        for (size_t i = 0; i < items_.size() && excess != 0; ++i) {
            held_entry& h = items_[i];
            if (h.leaving || level[i] != waiting || (deleted_only && !h.entry.deleted))
                continue;
            if (waiting != 0 && !h.entry.deleted)
                keep_place(h);
            h.leaving = true;
            dropped.push_back(h.id);
            --excess;
        }
    }
    engine_log(L"layout vote: %u entries dropped past the cap of %u held", unsigned(dropped.size()), unsigned(MAX_HELD));
    return dropped;
}
