#include "fat/layout_vote.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include "carving/file_type_parse.h"
#include "fat/fat_table.h"
#include "volume/boot_sector.h"

namespace {

constexpr uint32_t NO_LAYOUT = UINT32_MAX;
constexpr uint64_t MAX_HEAP_OFFSET = 256ull << 20;   // furthest inferred data start from the partition start
constexpr uint32_t STARTS_PER_GUESS = 32;            // carved starts looked at per entry and cluster size
constexpr uint32_t MIN_AGREEING = 3;                 // entries implying one data start before it is voted on
constexpr uint32_t FAT16_CLUSTER_LIMIT = 65525;      // fewer clusters than this make a FAT12 or FAT16 volume

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }

uint64_t bit(uint32_t layout) { return uint64_t(1) << layout; }

}  // namespace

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
    co_support_.assign(MAX_LAYOUTS * MAX_LAYOUTS, 0);
}

uint64_t layout_vote::add(const vote_entry& entry)
{
    held_entry h;
    h.id = next_id_;
    h.entry = entry;
    items_.push_back(std::move(h));
    return next_id_++;
}

std::vector<uint64_t> layout_vote::drop_newer_half()
{
    std::vector<uint64_t> gone;
    for (size_t i = items_.size() / 2; i < items_.size(); ++i) {
        forget(items_[i]);
        gone.push_back(items_[i].id);
    }
    items_.resize(items_.size() / 2);
    return gone;
}

// Where the layout puts the entry: at one offset, or (a FAT32 entry whose
// high word may be lost) at one offset plus a multiple of a period, the file
// ending inside the partition either way.
std::vector<placement_rule> layout_vote::rules_of(const vote_entry& e, uint32_t index) const
{
    std::vector<placement_rule> rules;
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
// end elsewhere (another file, or one written over the entry's); loosely when
// its end is not known, or when it ran on into the next carved file of the
// type, which begins in the cluster after the entry's last byte (a file that
// fills its last cluster and the next file read as one); or by its size.
layout_vote::carve_fit layout_vote::fit(const vote_entry& e, uint64_t start, uint64_t cluster_size) const
{
    uint64_t exact_size = 0;
    if (!starts_.find(e.extension, start, &exact_size))
        return carve_fit::none;
    if (exact_size == e.size)
        return carve_fit::own_size;
    if (exact_size == 0)
        return carve_fit::loose;
    if (exact_size < e.size)
        return carve_fit::none;
    const std::vector<uint64_t>* sorted = starts_.sorted(e.extension);
    const uint64_t end = start + e.size;
    auto next = std::lower_bound(sorted->begin(), sorted->end(), end);
    return next != sorted->end() && *next - end < cluster_size && *next - start < exact_size ? carve_fit::loose
                                                                                             : carve_fit::none;
}

void layout_vote::note_landing(held_entry& h, const placement_rule& rule, uint64_t start)
{
    uint16_t q = 0;
    if (!rule_matches(rule, start, periods_, &q))
        return;
    const carve_fit how = fit(h.entry, start, uint64_t(sector_size_) * layouts_[rule.layout].spc);
    if (how == carve_fit::none)
        return;
    for (const landing& l : h.landings)
        if (l.rule.layout == rule.layout && l.start == start)
            return;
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
    if (how == carve_fit::own_size && !(h.exact & b)) {
        h.exact |= b;
        ++exact_support_[rule.layout];
    }
    h.landings.push_back({rule, start, q, how == carve_fit::own_size});
}

// The entry against every start carved so far, under the layouts from
// from_layout on; later starts reach it through the book.
void layout_vote::judge(held_entry& h, uint32_t from_layout, std::vector<placement_rule>* rules)
{
    for (uint32_t i = from_layout; i < layouts_.size(); ++i) {
        for (const placement_rule& rule : rules_of(h.entry, i)) {
            rules->push_back(rule);
            if (rule.period == EXACT_PLACEMENT) {
                note_landing(h, rule, rule.base);
                continue;
            }
            const std::vector<uint64_t>* hits =
                starts_.with_residue(h.entry.extension, rule.period, rule.base % periods_[rule.period]);
            if (hits)
                for (uint64_t start : *hits)
                    note_landing(h, rule, start);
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
        if (support_[l] < (final ? 1u : 2u))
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

// Entries that land under the layout and not under the volume's.
uint32_t layout_vote::support_apart(uint32_t layout, uint32_t volume) const
{
    return support_[layout] - co_support_[layout * MAX_LAYOUTS + volume];
}

// True while the entry's file may still be carved where the layout puts it:
// the pass has not yet gone past that place.
bool layout_vote::may_land_later(held_entry& h, uint32_t layout, uint64_t position) const
{
    if (h.awaited_layout != layout) {
        h.awaited_layout = layout;
        h.awaited_until = 0;
        for (const placement_rule& rule : rules_of(h.entry, layout)) {
            uint64_t latest = rule.base;
            if (rule.period != EXACT_PLACEMENT) {
                const uint64_t period = periods_[rule.period];
                latest += std::min<uint64_t>((rule.last - rule.base) / period, 0xFFFF) * period;
            }
            // A carve is recorded once its decoder has seen the file's end.
            h.awaited_until = std::max(h.awaited_until, latest + h.entry.size + PLACEMENT_PERIOD);
        }
    }
    return h.awaited_until > position;
}

// The layout that names the entry now, or none: the volume's layout; failing
// that, another layout that several entries the volume's layout does not
// explain share (a format of the card before the current one), once the
// volume's layout can no longer take the entry. Inferred layouts name only as
// the volume's; layouts with the same evidence name nothing.
uint32_t layout_vote::layout_for(held_entry& h, uint32_t volume, uint64_t position, bool final)
{
    if (std::any_of(h.landings.begin(), h.landings.end(), [volume](const landing& x) { return x.rule.layout == volume; }))
        return volume;
    uint32_t best = NO_LAYOUT;
    bool tied = false;
    auto evidence = [this, volume](uint32_t l) { return support_apart(l, volume); };
    for (const landing& x : h.landings) {
        const uint32_t l = x.rule.layout;
        if (l == best || layouts_[l].origin == layout_origin::inferred || evidence(l) < 2)
            continue;
        if (best == NO_LAYOUT || evidence(l) > evidence(best) || (evidence(l) == evidence(best) && leads(l, best))) {
            best = l;
            tied = false;
        } else if (evidence(l) == evidence(best) && same_evidence(l, best)) {
            tied = true;
        }
    }
    if (best == NO_LAYOUT || tied || (!final && may_land_later(h, volume, position)))
        return NO_LAYOUT;
    return best;
}

// The entry's place under the layout: a carve of its own size before one
// whose end is unknown; two places alike name nothing.
const layout_vote::landing* layout_vote::landing_under(const held_entry& h, uint32_t layout) const
{
    const landing* best = nullptr;
    bool tied = false;
    for (const landing& x : h.landings) {
        if (x.rule.layout != layout)
            continue;
        if (!best || (x.exact && !best->exact)) {
            best = &x;
            tied = false;
        } else if (x.exact == best->exact && x.start != best->start) {
            tied = true;
        }
    }
    return tied ? nullptr : best;
}

// Data starts the entry implies: for each cluster size, the start that puts
// its first cluster on one of the nearest carved starts of its type. A FAT32
// entry reads its whole cluster number when its high word survives.
std::vector<uint64_t> layout_vote::implied_layouts(const held_entry& h) const
{
    std::vector<uint64_t> keys;
    const std::vector<uint64_t>* sorted = starts_.sorted(h.entry.extension);
    const uint32_t c = family_ == vote_family::exfat || (h.entry.first_cluster >> 16) != 0
                           ? h.entry.first_cluster
                           : h.entry.first_cluster & 0xFFFF;
    if (!sorted || c < 2)
        return keys;
    const uint64_t span = std::min<uint64_t>(end_ - first_, MAX_HEAP_OFFSET);
    const uint32_t largest = family_ == vote_family::exfat ? 16 : 7;
    for (uint32_t k = 0; k <= largest; ++k) {
        const uint64_t cs = uint64_t(sector_size_) << k;
        const uint64_t skip = uint64_t(c - 2) * cs;
        if (skip >= end_ - first_)
            break;
        auto it = std::lower_bound(sorted->begin(), sorted->end(), first_ + skip);
        for (uint32_t n = 0; it != sorted->end() && n < STARTS_PER_GUESS; ++it, ++n) {
            const uint64_t heap = *it - skip - first_;
            if (heap >= span)
                break;
            if (heap == 0 || heap % sector_size_ || fit(h.entry, *it, cs) == carve_fit::none)
                continue;
            keys.push_back((uint64_t(k) << 48) | (heap / sector_size_));
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// The entry's implied layouts replace those it implied before.
void layout_vote::vote(held_entry& h, std::vector<uint64_t> keys, std::vector<uint64_t>* touched)
{
    std::vector<uint64_t> gone, added;
    std::set_difference(h.votes.begin(), h.votes.end(), keys.begin(), keys.end(), std::back_inserter(gone));
    std::set_difference(keys.begin(), keys.end(), h.votes.begin(), h.votes.end(), std::back_inserter(added));
    for (uint64_t k : gone)
        if (--votes_[k] == 0)
            votes_.erase(k);
    for (uint64_t k : added) {
        ++votes_[k];
        touched->push_back(k);
    }
    h.votes = std::move(keys);
}

void layout_vote::forget(held_entry& h)
{
    book_.forget(h.id);
    for (uint64_t k : h.votes)
        if (--votes_[k] == 0)
            votes_.erase(k);
    h.votes.clear();
}

// The data start may lie where no formatter default puts it (a chosen
// alignment, another formatter, an earlier format with another cluster
// size): the entries tell it. Under the layout of their volume every entry
// whose file survives implies the same data start from a carved start of its
// own type, so data starts implied by several held entries alike join the
// vote. Only entries that no shared layout explains vote, each once more
// whenever the pass has gone twice as far, and only those the cap keeps, so
// that the work stays linear in the entries.
void layout_vote::infer(uint64_t position, bool final)
{
    if (layouts_.size() >= MAX_LAYOUTS)
        return;
    const uint32_t volume = choose_volume(false);
    uint64_t shared = 0;
    for (uint32_t l = 0; l < layouts_.size(); ++l)
        if (support_[l] >= 2)
            shared |= bit(l);
    std::vector<uint64_t> touched;
    for (size_t i = items_.size() > MAX_HELD ? items_.size() - MAX_HELD : 0; i < items_.size(); ++i) {
        held_entry& h = items_[i];
        if (h.supported & shared)
            continue;
        if (!final && (position < h.next_vote ||
                       (volume != NO_LAYOUT && may_land_later(h, volume, position))))
            continue;
        h.next_vote = position + (position - first_);
        vote(h, implied_layouts(h), &touched);
    }
    std::vector<std::pair<uint32_t, uint64_t>> agreed;
    for (uint64_t key : touched) {
        auto it = votes_.find(key);
        if (it != votes_.end() && it->second >= MIN_AGREEING)
            agreed.emplace_back(it->second, key);
    }
    std::sort(agreed.begin(), agreed.end(), std::greater<>());
    agreed.erase(std::unique(agreed.begin(), agreed.end()), agreed.end());
    const uint32_t from = static_cast<uint32_t>(layouts_.size());
    for (const auto& [count, key] : agreed) {
        if (layouts_.size() >= MAX_LAYOUTS)
            break;
        const uint32_t spc = uint32_t(1) << (key >> 48);
        const uint64_t ds = key & ((uint64_t(1) << 48) - 1);
        if (ds >= sectors_ || std::any_of(layouts_.begin(), layouts_.end(), [&](const volume_layout& x) {
                return x.spc == spc && x.ds == ds;
            }))
            continue;
        cluster_reading reading = cluster_reading::exfat;
        if (family_ == vote_family::fat)
            reading = (sectors_ - ds) / spc < FAT16_CLUSTER_LIMIT ? cluster_reading::fat16 : cluster_reading::fat32;
        layouts_.push_back({spc, ds, reading, layout_origin::inferred});
        support_.push_back(0);
        exact_support_.push_back(0);
    }
    // The held entries are judged under the new layouts; the evidence for the
    // others, from every entry held or gone, stays.
    for (held_entry& h : items_) {
        if (!h.judged || layouts_.size() == from)
            continue;
        std::vector<placement_rule> rules;
        judge(h, from, &rules);
        book_.add(h.id, h.entry.extension, rules);
    }
}

layout_vote::outcome layout_vote::run(uint64_t position, bool final)
{
    outcome out;
    std::vector<std::pair<std::wstring, uint64_t>> fresh;
    starts_.refresh(&fresh);
    // Entries judged before meet only the starts carved since, through the book.
    for (const auto& [ext, start] : fresh)
        for (const auto& [id, rule] : book_.match(ext, start))
            if (held_entry* h = find(id))
                note_landing(*h, rule, start);
    // The entries not yet judged are the newest.
    auto unjudged = items_.end();
    while (unjudged != items_.begin() && !std::prev(unjudged)->judged)
        --unjudged;
    for (auto it = unjudged; it != items_.end(); ++it) {
        std::vector<placement_rule> rules;
        judge(*it, 0, &rules);
        book_.add(it->id, it->entry.extension, rules);
    }
    infer(position, final);
    const uint32_t volume = choose_volume(final);
    if (volume != NO_LAYOUT) {
        for (held_entry& h : items_) {
            if (h.landings.empty())
                continue;
            std::erase_if(h.landings, [this](const landing& l) { return claimed_.count(l.start) != 0; });
            const uint32_t l = layout_for(h, volume, position, final);
            const landing* at = l == NO_LAYOUT ? nullptr : landing_under(h, l);
            if (!at)
                continue;
            out.placed.push_back({h.id, l, at->start, at->rule.period != EXACT_PLACEMENT, at->q});
            claimed_.insert(at->start);
            h.leaving = true;
        }
    }
    if (!final)
        out.dropped = cap(volume, position, out.placed.size());
    for (held_entry& h : items_)
        if (h.leaving)
            forget(h);
    std::erase_if(items_, [](const held_entry& h) { return h.leaving; });
    book_.compact();
    return out;
}

// Past the cap the oldest entries go, first those whose files can no longer
// turn up under the volume's layout: a folder's entries wait for the files
// written after them, and a folder cluster of 64 KiB holds 2048 of them.
std::vector<uint64_t> layout_vote::cap(uint32_t volume, uint64_t position, size_t leaving)
{
    std::vector<uint64_t> dropped;
    if (items_.size() - leaving <= MAX_HELD)
        return dropped;
    size_t excess = items_.size() - leaving - MAX_HELD;
    for (const bool waiting_too : {false, true})
        for (held_entry& h : items_) {
            if (excess == 0)
                return dropped;
            if (h.leaving ||
                (!waiting_too && volume != NO_LAYOUT && may_land_later(h, volume, position)))
                continue;
            h.leaving = true;
            dropped.push_back(h.id);
            --excess;
        }
    return dropped;
}
