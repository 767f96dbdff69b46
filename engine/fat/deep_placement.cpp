/*
 * Indexes carved file starts per lower-cased extension and keeps placement rules that are matched
 * against start offsets. carved_start_index::refresh pulls new carves from the carving registry.
 * It files each carve's number into hash groups by exact size and by start residue modulo the
 * first period, and merges the new numbers into an order ascending by start, with a sparse summary
 * for searching. find, sorted, with_size and with_residue read these structures, and a memo of
 * find answers is invalidated whenever generation_ moves. placement_book stores rules per
 * extension, either under their period's residue or in hash chains by exact start; it forgets ids
 * lazily and prunes them in compact(). Both hash tables use linear probing over a power-of-two
 * size kept at most three quarters full.
 */
#include "fat/deep_placement.h"

#include <algorithm>
#include <new>

#include "carving/file_type_parse.h"

namespace {

// Carving records lower-case extensions while 8.3 names are upper case: both
// sides meet in ASCII lower case.
std::wstring fold(const std::wstring& s)
{
    // Only ASCII letters fold; every other character stays as it is.
    std::wstring out = s;
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c + 32);
    return out;
}

// The slot a key starts looking from, in a power-of-two table of linear probing.
size_t hashed_slot(uint64_t key, size_t slots)
{
    // The key is mixed by one multiply, and the bits above the low 32 are masked to the table
    // size. The mask is right only because slot counts are powers of two.
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
}

// Lays the taken slots out again in a table twice as large (at least `least`).
template <class Slot, class Free, class KeyOf>
void double_table(std::vector<Slot>& slots, size_t least, Free is_free, KeyOf key_of)
{
    // An empty table grows straight to `least`. The old slots are swapped out and every taken one
    // is placed again by probing.
    std::vector<Slot> old(std::max(least, slots.size() * 2));
    old.swap(slots);
    for (const Slot& s : old) {
        if (is_free(s))
            continue;
        size_t i = hashed_slot(key_of(s), slots.size());
        while (!is_free(slots[i]))
            i = (i + 1) & (slots.size() - 1);
        slots[i] = s;
    }
}

}  // namespace

std::wstring placement_extension(const std::wstring& name)
{
    // The extension keeps its dot and folds: "PHOTO.JPG" gives ".jpg", "A.TAR.GZ" gives ".gz", and
    // a name with no dot gives an empty string.
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : fold(name.substr(dot));
}

carved_start_index::carved_start_index(std::vector<uint64_t> periods) : periods_(std::move(periods)) {}

void carved_start_index::refresh(std::vector<std::pair<std::wstring, uint64_t>>* fresh)
{
    const carved_start_map& sizes = carved_file_exact_sizes();
    std::vector<uint32_t>& batch = batch_;   // the new carves' numbers
    bool changed = false;
    // Lists the registry let go of (or all, after a reset) are indexed again.
    if (registry_generation_ != carved_file_registry_generation()) {
        registry_generation_ = carved_file_registry_generation();
        by_extension_.clear();
        changed = true;
    }
    for (const auto& [extension, starts] : carved_file_starts()) {
        per_extension& e = by_extension_[fold(extension)];
        auto known = sizes.find(extension);
        // A list shorter than what was already indexed can only be a new list, so this extension
        // starts over from nothing.
        if (starts.size() < e.seen) {
            e = per_extension{};
            changed = true;
        }
        // The registry's lists are kept by raw extension and the index by folded one. The pointers
        // are renewed on every refresh, and lookup refuses them once the registry generation
        // changes.
        e.starts = &starts;
        e.sizes = known == sizes.end() ? nullptr : &known->second;
        // Carves past MAX_CARVES are never indexed for this extension.
        const size_t until = std::min(starts.size(), per_extension::MAX_CARVES);
        batch.clear();
        for (size_t i = e.seen; i < until; ++i) {
            const uint32_t n = static_cast<uint32_t>(i);
            const uint64_t s = starts[i], size = e.size_of(n);
            // Every carve gets a link slot, so number n addresses next_of_size[n] even when its
            // size is 0 and it joins no group.
            e.next_of_size.push_back(0);
            if (size > UINT32_MAX)
                e.by_large_size.add(size, n, e.next_of_size);
            else if (size != 0)
                e.by_size.add(static_cast<uint32_t>(size), n, e.next_of_size);
            if (!periods_.empty()) {
                e.next_of_residue.push_back(0);
                // Residues are taken only modulo the first period.
                e.by_residue.add(s % periods_[0], n, e.next_of_residue);
            }
            batch.push_back(n);
            // Each new carve is reported once, with its folded extension and start.
            if (fresh)
                fresh->emplace_back(fold(extension), s);
        }
        e.seen = until;
        if (!batch.empty()) {
            e.merge(batch);
            changed = true;
        }
    }
    if (!changed)
        return;
    // Moving the generation makes every memo entry stale. On wrap-around the memo is wiped, so no
    // old entry carries a generation that comes round again.
    if (++generation_ == 0) {
        std::fill(memo_.begin(), memo_.end(), found_memo{});
        generation_ = 1;
    }
}

// The first start past the offset lies in the stretch of the last summary
// start at or before it; a run's starts mostly lie past every earlier one.
size_t carved_start_index::per_extension::after(uint64_t offset) const
{
    const size_t count = ascending.size();
    // With no starts, or the last sorted start at or before the offset, the answer is the count.
    if (count == 0 || start_at(count - 1) <= offset)
        return count;
    // stretch counts the summary starts at or before the offset. Zero means even the first sorted
    // start lies past it.
    const size_t stretch = size_t(std::upper_bound(summary.begin(), summary.end(), offset) - summary.begin());
    if (stretch == 0)
        return 0;
    // The stretch lies in one chunk: its carve numbers are read in a row.
    static_assert(chunked_array<uint32_t>::CHUNK % SUMMARY_STEP == 0);
    const size_t base = (stretch - 1) * SUMMARY_STEP;
    const uint32_t* numbers = ascending.row(base);
    const uint64_t* listed = starts->data();
    size_t low = 1;   // the stretch's first start is the summary's, at or before the offset
    // The binary search finds the first position in the stretch whose start is past the offset. If
    // there is none, base + high is the next stretch's first index, whose summary start is already
    // past the offset.
    size_t high = std::min(SUMMARY_STEP, count - base);
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (listed[numbers[mid]] <= offset)
            low = mid + 1;
        else
            high = mid;
    }
    return base + low;
}

// Files are carved in the order their ends are found, so a run's starts
// mostly lie past every earlier one; only those earlier starts past the run's
// first one move, which keeps a pass's merging in proportion to its carves
// rather than to carves times runs.
void carved_start_index::per_extension::merge(std::vector<uint32_t>& batch)
{
    // Of one start carved twice the later carve stands last, and find takes it.
    std::stable_sort(batch.begin(), batch.end(), [this](uint32_t x, uint32_t y) { return start_of(x) < start_of(y); });
    const size_t old = ascending.size(), k = batch.size();
    // Sorted positions before keep hold starts at or before the batch's smallest one and never
    // move. Only [keep, old) can shift right.
    const size_t keep = after(start_of(batch.front()));
    for (size_t n = 0; n < k; ++n)
        ascending.push_back(0);
    // The merge runs from the back into the grown array and stops once the batch is placed, since
    // the old prefix is then already where it belongs.
    size_t i = old, j = k, out = old + k;
    while (j > 0) {
        --out;
        // The strict comparison puts an old carve before a new one of equal start, so the later
        // carve stands last.
        if (i > keep && start_at(i - 1) > start_of(batch[j - 1]))
            ascending[out] = ascending[--i];
        else
            ascending[out] = batch[--j];
    }
    // Summary entries are rewritten only from the block holding keep onward.
    summary.resize((ascending.size() + SUMMARY_STEP - 1) / SUMMARY_STEP);
    for (size_t b = keep / SUMMARY_STEP; b < summary.size(); ++b)
        summary[b] = start_at(b * SUMMARY_STEP);
}

size_t carved_start_index::sorted_starts::size() const { return in_ ? in_->ascending.size() : 0; }

// Must only be asked on a non-empty view, with k below size().
uint64_t carved_start_index::sorted_starts::operator[](size_t k) const { return in_->start_at(k); }

size_t carved_start_index::sorted_starts::upper_bound(uint64_t offset) const { return in_ ? in_->after(offset) : 0; }

carved_start_index::sorted_starts carved_start_index::sorted(const std::wstring& extension) const
{
    return sorted_starts(lookup(extension));
}

carved_start_index::chain carved_start_index::with_size(const std::wstring& extension, uint64_t size) const
{
    const per_extension* e = lookup(extension);
    // Size 0 is never grouped, so it always yields an empty chain.
    if (!e || size == 0)
        return {};
    if (size > UINT32_MAX) {
        const auto g = e->by_large_size.find(size);
        return chain(e, &e->next_of_size, g.first, g.count);
    }
    const auto g = e->by_size.find(static_cast<uint32_t>(size));
    return chain(e, &e->next_of_size, g.first, g.count);
}

const carved_start_index::per_extension* carved_start_index::lookup(const std::wstring& extension) const
{
    // Lists the registry let go of since the last refresh are read no more.
    if (registry_generation_ != carved_file_registry_generation())
        return nullptr;
    auto it = by_extension_.find(extension);
    // An extension that is known but has nothing indexed yet reads as absent.
    return it == by_extension_.end() || it->second.seen == 0 ? nullptr : &it->second;
}

bool carved_start_index::find(const std::wstring& extension, uint64_t offset, uint64_t* exact_size) const
{
    const per_extension* e = lookup(extension);
    if (!e)
        return false;
    // The vote asks about one start under each layout and for every entry
    // that lands there: the answers since the last refresh are remembered.
    if (memo_.empty())
        memo_.resize(MEMO_SLOTS);
    // The offset is mixed with the list's address, and the slot is picked by the top MEMO_BITS
    // bits. A collision only means recomputing, because list, start and generation are all
    // compared.
    const uint64_t key = offset ^ reinterpret_cast<uintptr_t>(e);
    found_memo& m = memo_[(key * 0x9E3779B97F4A7C15ull) >> (64 - MEMO_BITS)];
    if (m.generation != generation_ || m.in != e || m.start != offset) {
        const size_t past = e->after(offset);
        // The last start at or before the offset must equal it. Among duplicates this is the later
        // carve, and its size is the one remembered.
        const bool found = past != 0 && e->start_at(past - 1) == offset;
        const uint64_t size = found ? e->size_of(e->ascending[past - 1]) : 0;
        m = {e, offset, size, found, generation_};
    }
    if (m.found)
        *exact_size = m.size;
    return m.found;
}

carved_start_index::chain carved_start_index::with_residue(const std::wstring& extension, size_t p,
                                                           uint64_t residue) const
{
    const per_extension* e = lookup(extension);
    if (!e || p >= periods_.size())
        return {};
    // Groups are keyed by residue modulo the first period, as refresh built them.
    const auto g = e->by_residue.find(residue % periods_[0]);
    return chain(e, &e->next_of_residue, g.first, g.count);
}

template <class Key> size_t carved_start_index::groups<Key>::slot_of(Key key) const
{
    return hashed_slot(key, slots_.size());
}

template <class Key> typename carved_start_index::groups<Key>::group carved_start_index::groups<Key>::find(Key key) const
{
    if (slots_.empty())
        return {};
    // Probing ends at the key or at a free slot; the load limit keeps a free slot present.
    for (size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
        const slot& x = slots_[i];
        if (x.held == FREE)
            return {};
        if (x.key == key) {
            // Without the SHARED flag, held is the lone carve's number. With it, held indexes
            // shared_, whose first and count start a chain followed through the next arrays.
            if (!(x.held & SHARED))
                return {x.held, 1};
            const shared& g = shared_[x.held & ~SHARED];
            return {g.first, g.count};
        }
    }
}

template <class Key> void carved_start_index::groups<Key>::grow()
{
    double_table(slots_, 16, [](const slot& x) { return x.held == FREE; }, [](const slot& x) { return x.key; });
}

template <class Key> void carved_start_index::groups<Key>::add(Key key, uint32_t n, chunked_array<uint32_t>& next)
{
    // A first pass that finds the table too full grows it and retries once; afterwards there is
    // room.
    for (int pass = 0; pass < 2; ++pass) {
        size_t i = slots_.empty() ? 0 : slot_of(key);
        while (!slots_.empty() && slots_[i].held != FREE && slots_[i].key != key)
            i = (i + 1) & (slots_.size() - 1);
        if (!slots_.empty() && slots_[i].held != FREE) {
            slot& x = slots_[i];
            if (!(x.held & SHARED)) {
                // The first repeat of a key turns its lone slot into a shared group whose first
                // and last are the earlier carve.
                shared_.push_back({x.held, x.held, 1});
                x.held = SHARED | static_cast<uint32_t>(shared_.size() - 1);
            }
            shared& g = shared_[x.held & ~SHARED];
            // Appends n to the chain through next, so next must already hold an entry for n;
            // refresh pushes one before calling add.
            next[g.last] = n;
            g.last = n;
            ++g.count;
            return;
        }
        // An empty table fails this test (4 > 0) and grows to 16 slots before its first insert.
        if (4 * (taken_ + 1) <= 3 * slots_.size()) {
            slots_[i] = {key, n};
            ++taken_;
            return;
        }
        grow();
    }
}

bool rule_matches(const placement_rule& rule, uint64_t start, const std::vector<uint64_t>& periods, uint16_t* q)
{
    if (rule.period == EXACT_PLACEMENT) {
        *q = 0;
        return start == rule.base;
    }
    const uint64_t period = periods[rule.period];
    // A periodic rule matches starts in [base, last] on the grid base + q * period with q below
    // 65536. Example: base 100, period 512, start 1636 gives q = 3.
    if (start < rule.base || start > rule.last || (start - rule.base) % period != 0 ||
        (start - rule.base) / period >= 0x10000)
        return false;
    *q = static_cast<uint16_t>((start - rule.base) / period);
    return true;
}

placement_book::placement_book(std::vector<uint64_t> periods) : periods_(std::move(periods)) {}

void placement_book::add(uint64_t id, const std::wstring& extension, const std::vector<placement_rule>& rules)
{
    // Each period has its own map from the base's residue to rules; exact rules go to their own
    // chains.
    per_extension& e = by_extension_[extension];
    e.by_residue.resize(periods_.size());
    for (const auto& r : rules) {
        if (r.period == EXACT_PLACEMENT)
            e.exact.add({id, r});
        else
            e.by_residue[r.period][r.base % periods_[r.period]].push_back({id, r});
        ++stored_;
    }
    // alive_ counts rules per id, and repeated adds for an id accumulate.
    alive_[id] += rules.size();
}

void placement_book::forget(uint64_t id)
{
    auto it = alive_.find(id);
    if (it == alive_.end())
        return;
    // Forgetting only marks the id. Its rules stay stored and counted as forgotten until compact,
    // and match skips them.
    forgotten_ += it->second;
    alive_.erase(it);
}

void placement_book::compact()
{
    // Compaction waits until forgotten rules outnumber live ones by more than 4096. Example: 10000
    // stored, 7100 forgotten; 2900 + 4096 = 6996 < 7100, so it runs.
    if (forgotten_ <= stored_ - forgotten_ + 4096)
        return;
    // Both counts are rebuilt from the survivors, and none of those is forgotten.
    stored_ = 0;
    forgotten_ = 0;
    auto gone = [this](const entry& x) { return !alive_.count(x.id); };
    auto prune = [&](std::unordered_map<uint64_t, std::vector<entry>>& map) {
        for (auto it = map.begin(); it != map.end();) {
            std::erase_if(it->second, gone);
            stored_ += it->second.size();
            it = it->second.empty() ? map.erase(it) : std::next(it);
        }
    };
    for (auto& [ext, e] : by_extension_) {
        for (auto& m : e.by_residue)
            prune(m);
        const size_t exact = e.exact.size();
        // keep_if returns how many it dropped, so the difference is how many exact rules survive.
        stored_ += exact - e.exact.keep_if([&](const entry& x) { return !gone(x); });
    }
}

void placement_book::drop_layout(uint32_t layout)
{
    // Rules of the layout go whatever their id's state; the id's live count or the forgotten count
    // drops to match.
    auto gone = [&](const entry& x) {
        if (x.rule.layout != layout)
            return false;
        auto alive = alive_.find(x.id);
        if (alive != alive_.end())
            --alive->second;
        else
            --forgotten_;
        return true;
    };
    auto prune = [&](std::unordered_map<uint64_t, std::vector<entry>>& map) {
        for (auto it = map.begin(); it != map.end();) {
            const size_t before = it->second.size();
            std::erase_if(it->second, gone);
            stored_ -= before - it->second.size();
            it = it->second.empty() ? map.erase(it) : std::next(it);
        }
    };
    for (auto& [ext, e] : by_extension_) {
        for (auto& m : e.by_residue)
            prune(m);
        stored_ -= e.exact.keep_if([&](const entry& x) { return !gone(x); });
    }
}

std::vector<std::pair<uint64_t, placement_rule>> placement_book::match(const std::wstring& extension,
                                                                       uint64_t start) const
{
    std::vector<std::pair<uint64_t, placement_rule>> out;
    auto it = by_extension_.find(extension);
    if (it == by_extension_.end())
        return out;
    auto take_one = [&](const entry& x) {
        uint16_t q;
        // The alive_ check hides rules of forgotten ids that compact has not yet removed.
        if (alive_.count(x.id) && rule_matches(x.rule, start, periods_, &q))
            out.emplace_back(x.id, x.rule);
    };
    auto take = [&](const std::vector<entry>& list) {
        for (const auto& x : list)
            take_one(x);
    };
    // Each period's residue picks the candidates; rule_matches then checks bounds and step.
    for (size_t p = 0; p < it->second.by_residue.size(); ++p) {
        auto hit = it->second.by_residue[p].find(start % periods_[p]);
        if (hit != it->second.by_residue[p].end())
            take(hit->second);
    }
    it->second.exact.each_at(start, take_one);
    return out;
}

size_t placement_book::exact_rules::slot_of(uint64_t start) const
{
    return hashed_slot(start, slots_.size());
}

void placement_book::exact_rules::grow()
{
    double_table(slots_, 64, [](const slot& s) { return s.first == NONE; }, [](const slot& s) { return s.start; });
}

void placement_book::exact_rules::add(const entry& x)
{
    // NONE marks the end of a chain, so the node count must stay below it.
    if (nodes_.size() >= NONE)
        throw std::bad_alloc();
    nodes_.push_back({x.id, x.rule.base, x.rule.layout, NONE});
    link(static_cast<uint32_t>(nodes_.size() - 1));
}

// Puts the node last in its start's chain.
void placement_book::exact_rules::link(uint32_t n)
{
    // Growing before the insert keeps the load at or below three quarters.
    if (4 * (taken_ + 1) > 3 * slots_.size())
        grow();
    const uint64_t start = nodes_[n].start;
    size_t i = slot_of(start);
    while (slots_[i].first != NONE && slots_[i].start != start)
        i = (i + 1) & (slots_.size() - 1);
    nodes_[n].next = NONE;
    slot& s = slots_[i];
    if (s.first == NONE) {
        // A new start's chain begins and ends at this node.
        s = {start, n, n};
        ++taken_;
    } else {
        nodes_[s.last].next = n;
        s.last = n;
    }
}

// The rules kept close up in the order they came, which is each start's
// order, and the starts are laid out again; the room stays for the rules to come.
template <class Keep> size_t placement_book::exact_rules::keep_if(Keep keep)
{
    size_t kept = 0;
    // Survivors close up in place in their old order, so linking them again restores each start's
    // order.
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (keep(nodes_[i].x()))
            nodes_[kept++] = nodes_[i];
    const size_t dropped = nodes_.size() - kept;
    nodes_.resize(kept);
    // room is the smallest power of two from 64 with 3 * room >= 4 * kept + 4. Example: kept 100
    // gives room 256. The table shrinks only when it is over four times that; otherwise it is
    // cleared in place.
    size_t room = 64;
    while (3 * room < 4 * kept + 4)
        room *= 2;
    if (slots_.size() > 4 * room)
        std::vector<slot>(room).swap(slots_);
    else
        std::fill(slots_.begin(), slots_.end(), slot{});
    taken_ = 0;
    for (uint32_t n = 0; n < kept; ++n)
        link(n);
    return dropped;
}
