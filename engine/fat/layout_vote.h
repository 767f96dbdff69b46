#pragma once
// Where the old files of a reformatted FAT or exFAT volume lie: the deep
// detectors find directory entries in raw sectors, and the carving finds where
// files of each type begin. A volume has one cluster size and one data start
// (its layout); under the right one many entries land on carved files of their
// own type and size, under a wrong one few do, and those by chance. The vote
// counts, for every layout it knows, the entries that land under it, names
// each entry once by the layout the evidence picks, and leaves it unnamed
// while the evidence cannot tell.
//
// Layouts come from three places: those a formatter's defaults give the
// partition (guessed), the layout the partition's current boot sector states,
// and those several entries imply alike from carved starts of their own type
// (inferred). The detectors feed entries and let the pass run the vote.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fat/current_allocation.h"
#include "fat/deep_placement.h"
#include "volume/partion_record.h"

// How an entry's first cluster reads under a layout.
enum class cluster_reading : uint8_t {
    fat32,   // high and low word; a high word of 0 may have been lost
    fat16,   // the low word alone (FAT12 too)
    exfat,   // the whole 32-bit cluster number
};

enum class layout_origin : uint8_t { guessed, volume, inferred };

// spc sectors per cluster, cluster 2 at sector ds of the partition.
struct volume_layout {
    uint32_t spc;
    uint64_t ds;
    cluster_reading reading;
    layout_origin origin;
};

// The layouts a formatter's defaults give a partition of `sectors`: FAT32
// data areas on the 2048-sector grid, then FAT16 ones after tables from
// sector 40 (only below 0x800000 sectors); exFAT heaps on the 2048-sector grid.
std::vector<volume_layout> guessed_fat_layouts(uint64_t sectors, uint32_t sector_size);
std::vector<volume_layout> guessed_exfat_layouts(uint64_t sectors, uint32_t sector_size);
// The layout of the FAT volume whose boot sector begins the partition; false
// when it is not one or states a data area outside the partition.
bool current_fat_layout(const partion_record& partition, const uint8_t* boot, volume_layout* out);
// Adds a layout, or marks the one already there with its cluster size and
// data start as the volume's own.
void add_volume_layout(std::vector<volume_layout>& layouts, const volume_layout& volume);

// Bytes fed between placement runs, and whether one is due after a block.
constexpr uint32_t PLACEMENT_PERIOD = 0x400000;
bool placement_due(uint64_t bytes_fed, uint32_t seen_start_count, bool has_new_candidates);
// Sectors of `length` bytes that can be fed after bytes_fed before one after
// which placement_due can hold; 0 when that cannot be told.
uint32_t sectors_before_due(uint64_t bytes_fed, uint32_t length);

// When an entry's file was written: the later of its creation and
// modification times (a copy is created when it is written, a recording is
// modified when it ends), and the earlier one, as keys that order such times
// (0: not known). Where the later times are one tick (a clock that did not
// move while files were copied with their own modification times), the
// earlier ones still tell which file came after the other.
struct write_time {
    write_time(uint64_t later = 0, uint64_t earlier = 0) : later(later), earlier(earlier) {}
    uint64_t later;
    uint64_t earlier;
};

// Whether a was written after b; false when the times cannot tell.
bool written_after(const write_time& a, const write_time& b);

// What the vote needs of an entry.
struct vote_entry {
    std::wstring extension;   // placement_extension of its name
    uint64_t size;
    uint32_t first_cluster;   // FAT: high word << 16 | low word
    uint64_t name = 0;        // a key of its whole name: entries alike but for it are different files
    bool deleted = false;     // marked deleted (its clusters were free to be used again)
    // When its file was written on the card, a key that orders such times (0:
    // not known). Of entries that claim one start, the last written owns it:
    // the clusters were free for it, whichever format either entry is of.
    write_time written;
    uint64_t found_at = UINT64_MAX;   // device offset of the entry itself (UINT64_MAX: not known)
    // A key of what of its name a deletion keeps (0: not known): a file moved
    // to another folder leaves a deleted copy of its entry behind that keeps
    // it, its first cluster, size and times.
    uint64_t kept_name = 0;
};

// The write times of a FAT short entry and of an exFAT File entry.
write_time fat_entry_written(const uint8_t* entry);
write_time exfat_entry_written(const uint8_t* entry);
// The short name of a FAT short entry but its first byte, which a deletion overwrites.
uint64_t fat_kept_name(const uint8_t* entry);

struct vote_placement {
    uint64_t id;
    uint32_t layout;
    uint64_t start;      // device offset of the file's first byte
    bool lost_high;      // FAT32 entry placed past its lost high word, which is q
    uint16_t q;
};

enum class vote_family : uint8_t { fat, exfat };

// Offsets kept ascending: a long sorted part and a short recent one merged
// into it once it grows past an eighth, so that taking in a run's offsets
// costs in proportion to them.
class start_set {
public:
    void add(std::vector<uint64_t> starts);
    bool contains(uint64_t start) const
    {
        return std::binary_search(settled_.begin(), settled_.end(), start) ||
               std::binary_search(recent_.begin(), recent_.end(), start);
    }
    // Calls f on each offset in [from, to) until it returns false.
    template <class F> void each_in(uint64_t from, uint64_t to, F f) const
    {
        for (const std::vector<uint64_t>* part : {&settled_, &recent_})
            for (auto it = std::lower_bound(part->begin(), part->end(), from); it != part->end() && *it < to; ++it)
                if (!f(*it))
                    return;
    }

private:
    std::vector<uint64_t> settled_, recent_;
};

class layout_vote {
public:
    // layouts: at most MAX_LAYOUTS; more are inferred up to that number.
    layout_vote(const partion_record& partition, vote_family family, std::vector<volume_layout> layouts);

    // Ids count up in arrival order. May throw std::bad_alloc.
    uint64_t add(const vote_entry& entry);
    // After a failed add: the newer half of the held entries goes; their ids.
    std::vector<uint64_t> drop_newer_half();
    // The vote's memory grows with the entries it judges at once: past
    // MAX_UNJUDGED entries waiting for their first run the detector runs the
    // vote at once; past twice as many (no run came) trim() drops the oldest
    // of them, deleted ones first, down to MAX_UNJUDGED, as the log says.
    bool needs_run() const { return unjudged_ > MAX_UNJUDGED; }
    bool needs_trim() const { return unjudged_ > 2 * MAX_UNJUDGED; }
    std::vector<uint64_t> trim();
    // After memory ran out inside a run: every held entry goes, with what was
    // kept for them; the layouts, their support and the starts named stay.
    void drop_held();

    struct outcome {
        std::vector<vote_placement> placed;   // in arrival order
        std::vector<uint64_t> dropped;        // past the cap of held entries
    };
    // Takes in the starts carved since the last run, infers layouts, counts
    // and places. position: the device offset up to which the pass has fed
    // the detector. final: the pass is over, so no file can still be carved.
    // May throw std::bad_alloc; drop_held() then leaves the vote sound.
    outcome run(uint64_t position, bool final);

    // The clusters the partition's current file system gives to files: no
    // entry but the current volume's own is named on bytes in them.
    void set_current_allocation(std::shared_ptr<const current_allocation> allocation)
    {
        allocation_ = std::move(allocation);
    }

    const volume_layout& layout(uint32_t index) const { return layouts_[index]; }
    size_t layout_count() const { return layouts_.size(); }
    size_t held() const { return items_.size(); }

    static constexpr size_t MAX_HELD = 4096;
    static constexpr size_t MAX_UNJUDGED = 16384;
    static constexpr size_t MAX_LAYOUTS = 64;   // one bit each in a held entry's masks
    // Places of one entry; one with more is scattered over the volume (its
    // size and cluster tell its file from no other) and names nothing.
    static constexpr uint32_t MAX_LANDINGS = 16;
    // Carved starts of its type looked at for one entry through its residues.
    static constexpr uint32_t MAX_EXAMINED = 512;
    // Starts matched against the held entries in one run; more wait for the next.
    static constexpr uint32_t RUN_BUDGET = 1 << 18;
    // Places kept for live entries the cap dropped; past this they go, as the log says.
    static constexpr size_t MAX_KEPT = 1 << 17;

private:
    // How a carve fits an entry, weakest first. A carve whose end is unknown
    // fits every entry alike, so it lands none. A carve of the entry's size
    // that many carves or entries share (files of one size written one after
    // another) fits every one of them alike: a common size.
    enum carve_fit : uint8_t { none, unknown_end, ran_on, common_size, own_size };
    struct landing {
        placement_rule rule;
        uint64_t start;
        uint16_t q;
        carve_fit fit;
    };
    struct held_entry {
        uint64_t id;
        vote_entry entry;
        uint64_t signature = 0;   // entries alike in type, size and cluster describe one file
        uint64_t file = 0;        // of its kept name and write times (0: either not known)
        bool judged = false;
        uint64_t supported = 0;   // layouts it lands under, one bit each
        uint64_t exact = 0;       // of them, those on a carve of its own size
        bool scattered = false;   // more places than MAX_LANDINGS
        uint32_t examined = 0;
        bool saturated = false;   // examined MAX_EXAMINED starts; only carves of its size reach it
        std::vector<landing> landings;
        uint64_t awaited_mask = UINT64_MAX;   // the layouts awaited_until was worked out for
        uint64_t awaited_until = 0;
        uint64_t own_mask = UINT64_MAX;   // the layouts own_until was worked out for
        uint64_t own_until = 0;           // past this its own clusters under them are behind the pass
        uint64_t far_mask = UINT64_MAX;   // the layouts far_until was worked out for (none landed under)
        uint64_t far_until = 0;
        uint32_t same_size_seen = 0;      // carves of its type and size met
        std::vector<uint64_t> votes;      // layouts it implies, sorted keys
        bool leaving = false;             // named or dropped by this run
        uint64_t looked_at = UINT64_MAX;  // the vote's epoch when its place was last looked for
        bool waits_for_pass = false;      // its place waits for the pass to go past another's
    };
    // The best fit of the landings under one layout on one start, and
    // whether two different entries share it.
    struct contest {
        uint8_t layout;
        carve_fit fit;
        bool shared;       // by entries whose writing nothing orders
        bool deleted;      // the best is a deleted entry's
        write_time written;  // of the best: the last written claim beats the others
        uint64_t signature;
        uint64_t file;       // of the best: a moved file's two entries share it
    };
    // An entry dropped by the cap while its file could still be carved: no
    // other entry is given a start it lands on.
    struct kept_place {
        uint64_t extension;   // hash of the extension
        uint32_t first_cluster;
        uint64_t signature;
    };

    carve_fit fit(const vote_entry& e, uint64_t start, uint64_t cluster_size) const;
    // A layout puts an entry at one place or on one series of places: one
    // rule at most, which the vote asks for far too often to take it from the heap.
    struct layout_rule {
        placement_rule rule{};
        bool any = false;
        void push_back(const placement_rule& r)
        {
            rule = r;
            any = true;
        }
        bool empty() const { return !any; }
        const placement_rule* begin() const { return &rule; }
        const placement_rule* end() const { return &rule + (any ? 1 : 0); }
    };
    layout_rule rules_of(const vote_entry& e, uint32_t layout) const;
    void judge(held_entry& h, uint64_t layouts, std::vector<placement_rule>* rules);
    void note_landing(held_entry& h, const placement_rule& rule, uint64_t start);
    void note_contest(uint64_t start, uint32_t layout, carve_fit how, const held_entry& h);
    static bool one_file(const contest& c, carve_fit how, const held_entry& h);
    bool contested(uint64_t start, carve_fit how, const held_entry& h, uint32_t layout, uint32_t volume) const;
    bool crowded(const vote_entry& e) const;
    bool kept_for_another(const held_entry& h, const landing& at, uint32_t volume) const;
    bool holds_another_start(const held_entry& h, const landing& at, uint32_t volume) const;
    bool on_live_files(const held_entry& h, const landing& at) const;
    void note_live(const vote_entry& e);
    void note_named_folder(const held_entry& h, uint32_t layout);
    bool holds_live_start(const held_entry& h, const landing& at) const;
    static bool before_inner_carves(const landing& at, uint64_t size, uint64_t position);
    void keep_place(const held_entry& h);
    void retire_unsupported();
    uint32_t free_layout_slot();
    bool names(uint32_t layout, uint32_t volume) const;
    held_entry* find(uint64_t id);
    held_entry* find_after(uint64_t id, size_t* from);
    uint32_t choose_volume(bool final) const;
    bool leads(uint32_t a, uint32_t b) const;
    bool same_evidence(uint32_t a, uint32_t b) const;
    bool spaced_alone(uint32_t layout) const;
    uint32_t support_apart(uint32_t layout, uint32_t volume) const;
    uint64_t latest_place(const held_entry& h, uint32_t layout) const;
    bool may_land_later(held_entry& h, uint32_t layout, uint64_t position) const;
    bool may_land_anywhere(held_entry& h, uint64_t position);
    uint8_t wait_level(held_entry& h, uint64_t position, uint64_t supported, uint64_t unsupported, uint32_t volume);
    const landing* place_of(held_entry& h, uint32_t volume, uint64_t position, bool final);
    void take_fresh(bool final, uint64_t* work);
    void meet_own_size(const std::wstring& extension, uint64_t start, uint64_t size, std::vector<uint64_t>* touched);
    void vote_from(held_entry& h, uint64_t start, std::vector<uint64_t>* touched);
    void infer(std::vector<uint64_t>& touched);
    void withdraw_votes(held_entry& h);
    uint32_t voting_cluster(const vote_entry& e) const;
    uint64_t implied_start(uint32_t cluster, uint64_t start, uint32_t shift) const;
    uint32_t largest_shift() const;
    void group_entry(const vote_entry& e);
    void group_carve(const std::wstring& extension, uint64_t start, uint64_t size);
    void group_evidence(std::vector<uint64_t>& touched);
    bool groups_agree(uint64_t key) const;
    void forget(held_entry& h);
    // volume: the layout the run chose for the volume (NO_LAYOUT: none yet).
    std::vector<uint64_t> cap(uint64_t position, size_t leaving, uint32_t volume);
    outcome run_inner(uint64_t position, bool final, std::vector<uint64_t>& named_now);

    uint64_t first_, end_;
    uint32_t sector_size_;
    uint64_t sectors_;
    vote_family family_;
    std::vector<volume_layout> layouts_;
    std::vector<uint64_t> periods_;
    carved_start_index starts_;
    // The types carved so far, to tell where another file begins.
    std::unordered_set<std::wstring> carved_kinds_;
    std::vector<std::wstring> carved_kind_list_;
    placement_book book_;
    std::deque<held_entry> items_;   // ids ascending; those that leave are mostly the oldest
    uint64_t next_id_ = 0;
    std::vector<uint32_t> support_;          // per layout: entries landing under it, placed or not
    std::vector<uint32_t> exact_support_;    // of them, those landing on a carve of their own size
    std::vector<std::array<uint64_t, 2>> common_strides_;   // per layout: two strides (in clusters) of files landing on common sizes
    std::vector<uint32_t> co_support_;       // [a * MAX_LAYOUTS + b]: entries supporting both
    start_set claimed_;   // starts already given a name (8 bytes each)
    std::unordered_set<uint64_t> claimed_in_run_;   // by the run going on, until it hands them over
    void forget_claimed_in_run();
    void let_go(const outcome& out);
    std::vector<uint64_t> landed_;   // ids of the held entries with landings, and maybe of some gone or without
    std::unordered_map<uint64_t, std::vector<contest>> contests_;   // start -> landings there, per layout
    std::unordered_map<uint64_t, uint32_t> votes_;   // implied layout -> held entries implying it
    std::unordered_map<uint64_t, std::vector<uint64_t>> by_size_;   // size -> held entries awaiting carves of it
    size_t by_size_count_ = 0;
    uint64_t epoch_ = 0;   // counts the landings and names that may change an entry's place
    std::vector<std::pair<std::wstring, uint64_t>> fresh_;   // carved starts not yet matched
    size_t fresh_next_ = 0;
    std::vector<uint8_t> retired_;             // per layout: an inferred layout whose evidence went
    std::vector<uint8_t> entries_of_size_;     // entries by hash of type and size, saturating
    std::vector<uint64_t> newly_crowded_;      // sizes whose entries became too many to vote since the last run
    std::unordered_map<uint64_t, std::vector<kept_place>> kept_;   // size -> places kept for dropped entries
    size_t kept_count_ = 0;
    // Entries and carves of one type and size that many entries share.
    struct size_group {
        uint64_t size;
        std::vector<uint32_t> clusters;
        std::vector<uint64_t> carves;
        size_t pairs_seen = 0;
        std::vector<uint64_t> peaks;   // the data starts most of its pairs imply
        bool grown = false;            // since group_evidence last looked
    };
    std::unordered_map<uint64_t, size_group> groups_;
    std::vector<uint64_t> grown_groups_;   // keys of the groups grown, each once
    void note_grown(uint64_t key, size_group& g);
    std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> group_peaks_;   // data start -> (group, stride)
    size_t unjudged_ = 0;   // the newest held entries, not judged yet
    bool said_kept_full_ = false;
    std::shared_ptr<const current_allocation> allocation_;
    // Live entries, each a first cluster beside the sector it was found in
    // (cluster << 32 | sector), ascending: under the layout of their folder
    // another file begins there. A folder's layout is known once an entry
    // found in it is named (layout << 40 | its folder's cluster).
    start_set live_starts_;
    std::vector<uint64_t> live_pending_;
    size_t live_count_ = 0;
    std::unordered_set<uint64_t> named_folders_;
};

// Tests: the vote throws std::bad_alloc once it has noted this many landings
// and names in all (0: never).
void set_vote_landing_limit(uint64_t landings);

// The entries of one detector, owned beside the vote that places them.
template <class Node> class voted_nodes {
public:
    voted_nodes(const partion_record& partition, vote_family family, std::vector<volume_layout> layouts)
        : vote(partition, family, std::move(layouts))
    {
    }

    // When memory runs out the newer half of the held entries goes.
    template <class Describe> bool add(std::vector<std::unique_ptr<Node>>& found, Describe describe)
    {
        bool added = false;
        for (auto& n : found) {
            try {
                const uint64_t id = vote.add(describe(*n));
                nodes.emplace(id, std::move(n));
                added = true;
                if (vote.needs_trim())
                    for (uint64_t gone : vote.trim())
                        nodes.erase(gone);
            } catch (const std::bad_alloc&) {
                for (uint64_t id : vote.drop_newer_half())
                    nodes.erase(id);
            }
        }
        found.clear();
        return added;
    }

    // place(node, placement) reports one; placed and dropped nodes go. When
    // memory runs out inside the vote every held node goes and the scan goes on.
    template <class Place> void run(uint64_t position, bool final, Place place)
    {
        if (nodes.empty())
            return;
        layout_vote::outcome out;
        try {
            out = vote.run(position, final);
        } catch (const std::bad_alloc&) {
            vote.drop_held();
            nodes.clear();
            return;
        }
        for (const vote_placement& p : out.placed) {
            auto it = nodes.find(p.id);
            place(it->second.get(), p);
            nodes.erase(it);
        }
        for (uint64_t id : out.dropped)
            nodes.erase(id);
    }

    layout_vote vote;
    std::unordered_map<uint64_t, std::unique_ptr<Node>> nodes;
};
