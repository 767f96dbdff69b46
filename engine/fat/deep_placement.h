#pragma once
// The carved file starts of the running deep pass, indexed for the FAT and
// exFAT deep detectors: exact offsets, and offsets by residue modulo a few
// fixed periods. A placement run then costs a few hash lookups per candidate
// and layout instead of a walk over every carved start.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A growing array kept in chunks of a fixed size: growing it never copies
// what it holds, so an index of millions of carves never holds two copies
// of its largest lists at once, nor room it does not use beyond one chunk.
template <class T> class chunked_array {
public:
    size_t size() const { return size_; }
    T& operator[](size_t i) { return chunks_[i >> BITS][i & MASK]; }
    const T& operator[](size_t i) const { return chunks_[i >> BITS][i & MASK]; }
    // Element i, and after it in a row those up to the end of its chunk.
    const T* row(size_t i) const { return chunks_[i >> BITS].data() + (i & MASK); }
    static constexpr unsigned BITS = 16;
    static constexpr size_t CHUNK = size_t{1} << BITS;
    void push_back(T value)
    {
        if (chunks_.empty() || chunks_.back().size() == CHUNK) {
            chunks_.emplace_back();
            if (chunks_.size() > 1)
                chunks_.back().reserve(CHUNK);
        }
        chunks_.back().push_back(value);
        ++size_;
    }

private:
    static constexpr size_t MASK = CHUNK - 1;
    std::vector<std::vector<T>> chunks_;
    size_t size_ = 0;
};

class carved_start_index {
    struct per_extension;

public:
    // periods: the moduli for residue lookups (may be empty).
    explicit carved_start_index(std::vector<uint64_t> periods);

    // Takes in the starts carved since the last call (the registry only grows
    // during a pass; a list it let go of is indexed again). The index reads
    // the starts and sizes from the registry itself: until the next refresh
    // after the registry let go of starts, it answers that none was carved.
    // fresh, when given, receives the new starts (extension key, offset) in carving order.
    void refresh(std::vector<std::pair<std::wstring, uint64_t>>* fresh = nullptr);
    // True when a file of the extension was carved at the offset; *exact_size
    // gets its size when the carve found the file's own end, else 0.
    bool find(const std::wstring& extension, uint64_t offset, uint64_t* exact_size) const;

    // Starts of one extension and one key (an exact size, a residue), in
    // carving order; empty when none.
    class chain {
    public:
        chain() = default;
        uint32_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        class iterator {
        public:
            uint64_t operator*() const { return in_->start_of(at_); }
            iterator& operator++()
            {
                if (--left_ != 0)
                    at_ = (*next_)[at_];
                return *this;
            }
            bool operator!=(const iterator& o) const { return left_ != o.left_; }

        private:
            friend class chain;
            iterator(const per_extension* in, const chunked_array<uint32_t>* next, uint32_t at, uint32_t left)
                : in_(in), next_(next), at_(at), left_(left) {}
            const per_extension* in_;
            const chunked_array<uint32_t>* next_;
            uint32_t at_, left_;
        };
        iterator begin() const { return {in_, next_, first_, count_}; }
        iterator end() const { return {in_, next_, 0, 0}; }

    private:
        friend class carved_start_index;
        chain(const per_extension* in, const chunked_array<uint32_t>* next, uint32_t first, uint32_t count)
            : in_(in), next_(next), first_(first), count_(count) {}
        const per_extension* in_ = nullptr;
        const chunked_array<uint32_t>* next_ = nullptr;
        uint32_t first_ = 0, count_ = 0;
    };
    // Every start of one extension, ascending.
    class sorted_starts {
    public:
        sorted_starts() = default;
        size_t size() const;
        bool empty() const { return size() == 0; }
        uint64_t operator[](size_t k) const;
        // The position of the first start past the offset, or at or past it.
        size_t upper_bound(uint64_t offset) const;
        size_t lower_bound(uint64_t offset) const { return offset == 0 ? 0 : upper_bound(offset - 1); }

    private:
        friend class carved_start_index;
        explicit sorted_starts(const per_extension* in) : in_(in) {}
        const per_extension* in_ = nullptr;
    };

    // Starts S of the extension with S mod periods[0] == residue mod
    // periods[0], in carving order: each period is a multiple of the first, so
    // those with S mod periods[p] == residue are among them (the caller picks them).
    chain with_residue(const std::wstring& extension, size_t p, uint64_t residue) const;
    // Every start of the extension, ascending (empty when none).
    sorted_starts sorted(const std::wstring& extension) const;
    // Starts of the extension whose carve found a file of exactly `size`
    // bytes, in carving order (empty when none).
    chain with_size(const std::wstring& extension, uint64_t size) const;

private:
    static constexpr size_t SUMMARY_STEP = 64;
    // The carves of each key (exact size, residue) chained in carving order,
    // in one flat table of keys: a key of one carve holds its number, one of
    // more its first and last carve and their count aside; beside each carve
    // stands the next one of its key. A list of its own for each size cost a
    // hash node and a list, about 100 bytes, on cards of millions of carves
    // of distinct sizes.
    template <class Key> class groups {
    public:
        struct group {
            uint32_t first = 0, count = 0;   // count 0: none
        };
        group find(Key key) const;
        // Puts carve n last in its key's chain.
        void add(Key key, uint32_t n, chunked_array<uint32_t>& next);

    private:
        static constexpr uint32_t FREE = UINT32_MAX, SHARED = 0x80000000u;
        struct slot {
            Key key;
            uint32_t held = FREE;   // the carve, or SHARED | its place in shared_
        };
        struct shared {
            uint32_t first, last, count;
        };
        size_t slot_of(Key key) const;
        void grow();
        std::vector<slot> slots_;   // a power of two, at most three quarters taken
        size_t taken_ = 0;
        chunked_array<shared> shared_;   // grows without a second copy, as the chains do
    };
    // Carves are numbered in the order the registry lists them, and the
    // registry keeps their starts and sizes: the ascending order and the
    // chains by size and by residue hold only those numbers.
    struct per_extension {
        // Carves past MAX_CARVES (a tag bit of the tables) are not taken in.
        static constexpr size_t MAX_CARVES = 0x7FFFFFFF;
        size_t seen = 0;
        const std::vector<uint64_t>* starts = nullptr;   // the registry's lists
        const std::vector<uint64_t>* sizes = nullptr;
        chunked_array<uint32_t> ascending;   // carve numbers by ascending start
        // Every SUMMARY_STEP-th start: a lookup finds its stretch of the
        // starts here, in a list small enough to stay in the cache, and
        // then reads only that stretch, on a card of millions of carves.
        std::vector<uint64_t> summary;
        groups<uint32_t> by_size;          // sizes below 4 GiB
        groups<uint64_t> by_large_size;
        groups<uint64_t> by_residue;       // modulo the first period only
        chunked_array<uint32_t> next_of_size, next_of_residue;
        uint64_t start_of(uint32_t n) const { return (*starts)[n]; }
        // The carve's exact size, 0 when its end is not known.
        uint64_t size_of(uint32_t n) const { return sizes && n < sizes->size() ? (*sizes)[n] : 0; }
        uint64_t start_at(size_t k) const { return start_of(ascending[k]); }
        // Takes the new carves (numbers, their starts kept already) into the ascending order.
        void merge(std::vector<uint32_t>& batch);
        // The index of the first start past the offset.
        size_t after(uint64_t offset) const;
    };
    const per_extension* lookup(const std::wstring& extension) const;

    std::vector<uint64_t> periods_;
    std::unordered_map<std::wstring, per_extension> by_extension_;
    uint32_t registry_generation_ = 0;   // of the registry's lists indexed
    std::vector<uint32_t> batch_;   // a refresh's new carves, its room kept for the next
    struct found_memo {
        const per_extension* in = nullptr;
        uint64_t start = 0;
        uint64_t size = 0;
        bool found = false;
        uint32_t generation = 0;
    };
    static constexpr unsigned MEMO_BITS = 12;
    static constexpr size_t MEMO_SLOTS = size_t{1} << MEMO_BITS;
    mutable std::vector<found_memo> memo_;   // answers of find since the last refresh
    // A refresh that took starts in makes every answer before it stale; a
    // pass refreshes far more often than it asks, so it moves this on rather
    // than clear the memo.
    uint32_t generation_ = 1;
};

// ".jpg" of "a.b.JPG" as the lookup key (ASCII lower case); empty without a dot.
std::wstring placement_extension(const std::wstring& name);

// One way a candidate can be placed under one guessed layout: at exactly
// `base`, or (FAT32 entries whose high cluster word is lost) at base plus a
// multiple q < 0x10000 of periods[period], no later than `last` (the file
// must end inside the partition).
struct placement_rule {
    uint64_t base;
    uint64_t last;
    uint32_t layout;
    uint8_t period;   // EXACT_PLACEMENT or an index into the periods
};
constexpr uint8_t EXACT_PLACEMENT = 0xFF;

// True when a start S satisfies the rule; *q gets the multiple.
bool rule_matches(const placement_rule& rule, uint64_t start, const std::vector<uint64_t>& periods, uint16_t* q);

// The rules of candidates already judged against every earlier start, keyed so
// that each newly carved start finds the candidates it places in a few lookups:
// later placement runs then cost in proportion to the new starts only.
class placement_book {
public:
    explicit placement_book(std::vector<uint64_t> periods);
    void add(uint64_t id, const std::wstring& extension, const std::vector<placement_rule>& rules);
    void forget(uint64_t id);
    // Drops the rules of forgotten candidates once they outweigh the live ones.
    void compact();
    // Drops every rule under the layout (its slot is given to another).
    void drop_layout(uint32_t layout);
    // Every remembered (candidate id, rule) that the start satisfies.
    std::vector<std::pair<uint64_t, placement_rule>> match(const std::wstring& extension, uint64_t start) const;

private:
    struct entry {
        uint64_t id;
        placement_rule rule;
    };
    // Exact rules by their start, each start's in the order they came: a
    // candidate brings one for nearly every layout, so they lie in one flat
    // table (open addressing, chains through one list) rather than a list
    // of their own each.
    class exact_rules {
    public:
        void add(const entry& x);
        size_t size() const { return nodes_.size(); }
        template <class Visit> void each_at(uint64_t start, Visit visit) const
        {
            if (slots_.empty())
                return;
            for (size_t i = slot_of(start);; i = (i + 1) & (slots_.size() - 1)) {
                const slot& s = slots_[i];
                if (s.first == NONE)
                    return;
                if (s.start == start) {
                    for (uint32_t n = s.first; n != NONE; n = nodes_[n].next)
                        visit(nodes_[n].x());
                    return;
                }
            }
        }
        // Keeps the rules keep(x) holds, in their order; the count dropped.
        template <class Keep> size_t keep_if(Keep keep);

    private:
        static constexpr uint32_t NONE = UINT32_MAX;
        struct slot {
            uint64_t start;
            uint32_t first = NONE, last = NONE;
        };
        // An exact rule is its start and layout alone.
        struct node {
            uint64_t id;
            uint64_t start;
            uint32_t layout;
            uint32_t next;
            entry x() const { return {id, {start, start, layout, EXACT_PLACEMENT}}; }
        };
        size_t slot_of(uint64_t start) const;
        void grow();
        void link(uint32_t node);
        std::vector<slot> slots_;   // a power of two, at most three quarters taken
        size_t taken_ = 0;
        std::vector<node> nodes_;
    };
    struct per_extension {
        std::vector<std::unordered_map<uint64_t, std::vector<entry>>> by_residue;
        exact_rules exact;
    };
    std::vector<uint64_t> periods_;
    std::unordered_map<std::wstring, per_extension> by_extension_;
    std::unordered_map<uint64_t, size_t> alive_;   // candidate -> rules stored for it
    size_t stored_ = 0;
    size_t forgotten_ = 0;   // rules of forgotten candidates still stored
};
