// The index of carved starts the deep detectors look files up in, against a
// plain model, as carves arrive in the order their ends are found: mostly
// ascending, with files that began before earlier carves reported late.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "carving/file_type_parse.h"
#include "fat/deep_placement.h"

namespace {

constexpr uint64_t PERIOD = 512ull * 65536;

struct carved {
    uint64_t start, size;
};

struct model {
    std::vector<carved> all;   // in carving order

    std::vector<uint64_t> ascending() const
    {
        std::vector<uint64_t> out;
        for (const carved& c : all) out.push_back(c.start);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The later carve of a start stands.
    bool find(uint64_t start, uint64_t* size) const
    {
        bool found = false;
        for (const carved& c : all)
            if (c.start == start) {
                found = true;
                *size = c.size;
            }
        return found;
    }
    std::vector<uint64_t> of_size(uint64_t size) const
    {
        std::vector<uint64_t> out;
        for (const carved& c : all)
            if (c.size == size) out.push_back(c.start);
        return out;
    }
    std::vector<uint64_t> of_residue(uint64_t residue) const
    {
        std::vector<uint64_t> out;
        for (const carved& c : all)
            if (c.start % PERIOD == residue) out.push_back(c.start);
        return out;
    }
};

std::vector<uint64_t> listed(const carved_start_index::chain& chain)
{
    std::vector<uint64_t> out;
    for (uint64_t s : chain) out.push_back(s);
    EXPECT_EQ(out.size(), chain.size());
    return out;
}

void expect_same(const carved_start_index& index, const model& m, const char* what)
{
    const std::vector<uint64_t> want = m.ascending();
    const carved_start_index::sorted_starts sorted = index.sorted(L".jpg");
    std::vector<uint64_t> got;
    for (size_t k = 0; k < sorted.size(); ++k) got.push_back(sorted[k]);
    ASSERT_EQ(got, want) << what;
    for (uint64_t probe : {want.front() - 1, want.front(), want.back(), want.back() + 1, want[want.size() / 2]}) {
        EXPECT_EQ(sorted.upper_bound(probe), size_t(std::upper_bound(want.begin(), want.end(), probe) - want.begin()))
            << what << " probe " << probe;
        EXPECT_EQ(sorted.lower_bound(probe), size_t(std::lower_bound(want.begin(), want.end(), probe) - want.begin()))
            << what << " probe " << probe;
    }
    for (const carved& c : m.all) {
        uint64_t size = 1, want_size = 2;
        ASSERT_TRUE(index.find(L".jpg", c.start, &size)) << what << " start " << c.start;
        m.find(c.start, &want_size);
        EXPECT_EQ(size, want_size) << what << " start " << c.start;
        EXPECT_EQ(listed(index.with_residue(L".jpg", 0, c.start % PERIOD)), m.of_residue(c.start % PERIOD)) << what;
        if (c.size != 0) {
            EXPECT_EQ(listed(index.with_size(L".jpg", c.size)), m.of_size(c.size)) << what;
        }
    }
    uint64_t size = 0;
    for (uint64_t probe : {uint64_t{0}, want.empty() ? 1 : want.back() + 512, want.empty() ? 1 : want.front() + 1}) {
        if (std::binary_search(want.begin(), want.end(), probe)) continue;
        EXPECT_FALSE(index.find(L".jpg", probe, &size)) << what << " probe " << probe;
    }
    EXPECT_TRUE(index.with_size(L".jpg", 999).empty()) << what;
    EXPECT_TRUE(index.with_size(L".png", 1000).empty()) << what;
    EXPECT_TRUE(index.sorted(L".png").empty()) << what;
}

TEST(CarvedStartIndex, KeepsEveryStartInOrderWhateverOrderCarvesArriveIn)
{
    struct shape {
        const char* what;
        double late;       // share of carves that began before the last run's starts
        uint32_t per_run;  // carves between refreshes
    };
    for (const shape& s : {shape{"ascending", 0.0, 7}, shape{"some late", 0.1, 9}, shape{"mostly late", 0.8, 5},
                           shape{"one per run", 0.3, 1}}) {
        clear_carved_file_starts();
        carved_start_index index({PERIOD, 2 * PERIOD});
        model m;
        std::mt19937_64 random(42);
        uint64_t front = 1 << 20;
        for (int run = 0; run < 40; ++run) {
            for (uint32_t k = 0; k < s.per_run; ++k) {
                front += 512 * (1 + random() % 64);
                uint64_t start = front;
                if (std::uniform_real_distribution<double>(0, 1)(random) < s.late)
                    start = 512 * (random() % (front / 512));   // a file that began long ago
                if (random() % 10 == 0 && !m.all.empty())
                    start = m.all[random() % m.all.size()].start;   // the same start carved again
                // Unknown ends, a few sizes, and files of 4 GiB and more.
                const uint64_t size = random() % 3 == 0   ? 0
                                      : random() % 6 == 0 ? 0xFFFFFFFFull + random() % 3
                                                          : 1000 + random() % 5;
                add_carved_file_start(L".jpg", start, size);
                m.all.push_back({start, size});
            }
            index.refresh();
            expect_same(index, m, s.what);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// Hundreds of thousands of carves, most of a size no other has, some sizes
// shared by many, carves reported late: the lists of one size, of one
// residue and the ascending order reach past the index's chunks and its
// tables grow many times over.
TEST(CarvedStartIndex, ManyCarvesOfDistinctSizesKeepTheirOrder)
{
    clear_carved_file_starts();
    carved_start_index index({PERIOD, 2 * PERIOD});
    std::vector<carved> all;
    std::mt19937_64 random(7);
    uint64_t front = 1 << 20;
    for (int run = 0; run < 300; ++run) {
        for (int k = 0; k < 1000; ++k) {
            front += 512 * (1 + random() % 16);
            uint64_t start = front;
            if (random() % 20 == 0)
                start = 512 * (random() % (front / 512));
            const uint64_t size = random() % 4 == 0 ? 0 : random() % 3 == 0 ? 5000 + random() % 7 : 100000 + all.size();
            add_carved_file_start(L".jpg", start, size);
            all.push_back({start, size});
        }
        index.refresh();
    }
    std::map<uint64_t, std::vector<uint64_t>> of_size, of_residue;
    std::map<uint64_t, uint64_t> last_size;
    std::vector<uint64_t> ascending;
    for (const carved& c : all) {
        if (c.size != 0) of_size[c.size].push_back(c.start);
        of_residue[c.start % PERIOD].push_back(c.start);
        last_size[c.start] = c.size;
        ascending.push_back(c.start);
    }
    std::stable_sort(ascending.begin(), ascending.end());
    const carved_start_index::sorted_starts sorted = index.sorted(L".jpg");
    ASSERT_EQ(sorted.size(), ascending.size());
    for (size_t k = 0; k < ascending.size(); ++k) ASSERT_EQ(sorted[k], ascending[k]) << k;
    for (const auto& [size, starts] : of_size) ASSERT_EQ(listed(index.with_size(L".jpg", size)), starts) << size;
    for (const auto& [residue, starts] : of_residue) ASSERT_EQ(listed(index.with_residue(L".jpg", 1, residue)), starts);
    for (const auto& [start, size] : last_size) {
        uint64_t got = 1;
        ASSERT_TRUE(index.find(L".jpg", start, &got));
        ASSERT_EQ(got, size) << start;
    }
}

// The index reads starts from the registry: once the registry lets go of
// its lists it answers nothing until it takes the new ones in, and then it
// holds those alone, however many were carved since.
TEST(CarvedStartIndex, RegistryLetGoIsIndexedAgain)
{
    for (const int carved_after : {1, 7}) {
        clear_carved_file_starts();
        carved_start_index index({PERIOD});
        for (uint64_t k = 0; k < 5; ++k) add_carved_file_start(L".jpg", (10 + k) * 512, 700 + k);
        index.refresh();
        clear_carved_file_starts();
        uint64_t size = 0;
        EXPECT_FALSE(index.find(L".jpg", 10 * 512, &size));
        EXPECT_TRUE(index.sorted(L".jpg").empty());
        EXPECT_TRUE(index.with_size(L".jpg", 700).empty());
        EXPECT_TRUE(index.with_residue(L".jpg", 0, 10 * 512).empty());
        model m;
        for (int k = 0; k < carved_after; ++k) {
            add_carved_file_start(L".jpg", 4096 + 8192 * uint64_t(k), 900 + k);
            m.all.push_back({4096 + 8192 * uint64_t(k), 900 + uint64_t(k)});
        }
        index.refresh();
        expect_same(index, m, carved_after == 1 ? "after the registry shrank" : "after it grew past its old length");
        EXPECT_FALSE(index.find(L".jpg", 10 * 512, &size));
        EXPECT_TRUE(index.with_size(L".jpg", 700).empty());
    }
}

}  // namespace

namespace {

// The book against a plain list of every rule in the order it came: a start
// meets the rules it satisfies, those of each period in turn and then the
// exact ones, each kind in the order they came, whatever was forgotten,
// compacted away or dropped with its layout in between.
struct book_model {
    struct kept {
        uint64_t id;
        placement_rule rule;
    };
    std::vector<uint64_t> periods;
    std::vector<kept> all;
    std::set<uint64_t> forgotten;

    std::vector<std::pair<uint64_t, placement_rule>> match(uint64_t start) const
    {
        std::vector<std::pair<uint64_t, placement_rule>> out;
        for (const uint8_t kind : {uint8_t(0), uint8_t(1), EXACT_PLACEMENT})
            for (const kept& k : all) {
                uint16_t q;
                if (k.rule.period == kind && !forgotten.count(k.id) && rule_matches(k.rule, start, periods, &q))
                    out.emplace_back(k.id, k.rule);
            }
        return out;
    }
};

TEST(PlacementBook, MeetsEachStartWithTheRulesAPlainListGives)
{
    const std::vector<uint64_t> periods{PERIOD, 2 * PERIOD};
    placement_book book(periods);
    book_model m{periods, {}, {}};
    std::mt19937_64 random(7);
    // Few starts, so that many rules share one; most candidates are
    // forgotten, so that the book compacts several times.
    auto some_start = [&] { return (1 + random() % 40) * 4096; };
    uint64_t next_id = 0;
    for (int round = 0; round < 6000; ++round) {
        const uint64_t id = next_id++;
        std::vector<placement_rule> rules;
        const uint32_t layouts = 2 + uint32_t(random() % 5);
        for (uint32_t layout = 0; layout < layouts; ++layout) {
            const uint64_t base = some_start();
            if (random() % 4 == 0)
                rules.push_back({base, base + 3 * PERIOD, layout, uint8_t(random() % 2)});
            else
                rules.push_back({base, base, layout, EXACT_PLACEMENT});
        }
        book.add(id, L".jpg", rules);
        for (const placement_rule& r : rules)
            m.all.push_back({id, r});
        if (id >= 3 && random() % 8 != 0) {
            const uint64_t gone = id - 3;
            book.forget(gone);
            m.forgotten.insert(gone);
        }
        if (round % 1500 == 1499) {
            const uint32_t layout = uint32_t(random() % 6);
            book.drop_layout(layout);
            std::erase_if(m.all, [layout](const book_model::kept& k) { return k.rule.layout == layout; });
        }
        book.compact();
        for (int probe = 0; round % 40 == 0 && probe < 8; ++probe) {
            const uint64_t start = some_start() + (random() % 2) * PERIOD;
            const auto got = book.match(L".jpg", start);
            const auto want = m.match(start);
            ASSERT_EQ(got.size(), want.size()) << "round " << round << " start " << start;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].first, want[i].first) << "round " << round << " start " << start << " match " << i;
                EXPECT_EQ(got[i].second.layout, want[i].second.layout) << "round " << round << " match " << i;
                EXPECT_EQ(got[i].second.base, want[i].second.base) << "round " << round << " match " << i;
            }
        }
        EXPECT_TRUE(book.match(L".png", some_start()).empty());
    }
}

}  // namespace
