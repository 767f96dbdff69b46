// The layout vote of the deep detectors, fed entries and carved starts by
// hand: which entry each run names, and where.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "carving/file_type_parse.h"
#include "fat/layout_vote.h"

namespace {

constexpr uint64_t MiB = 1 << 20;

volume_layout exfat(uint32_t spc, uint64_t ds) { return {spc, ds, cluster_reading::exfat, layout_origin::guessed}; }
volume_layout fat32(uint32_t spc, uint64_t ds, layout_origin origin = layout_origin::guessed)
{
    return {spc, ds, cluster_reading::fat32, origin};
}
volume_layout fat16(uint32_t spc, uint64_t ds) { return {spc, ds, cluster_reading::fat16, layout_origin::guessed}; }

// Where the layout puts a cluster, on a partition that begins at sector 0.
uint64_t at(const volume_layout& l, uint32_t cluster) { return l.ds * 512 + uint64_t(cluster - 2) * l.spc * 512; }

vote_entry picture(uint32_t cluster, uint64_t size) { return {L".jpg", size, cluster}; }
vote_entry named(uint32_t cluster, uint64_t size, uint64_t name, bool deleted, uint64_t written = 0)
{
    return {L".jpg", size, cluster, name, deleted, written};
}

struct carve {
    uint64_t start;
    uint64_t exact;   // the carve's size when it found the file's end, else 0
};

// Entries and carves arrive, then a run at `position` names `named`: pairs
// of (entry number in order of arrival, start).
struct step {
    std::vector<vote_entry> entries;
    std::vector<carve> carves;
    uint64_t position;
    bool final;
    std::set<std::pair<uint64_t, uint64_t>> named;
};

struct scenario {
    const char* name;
    vote_family family;
    uint64_t sectors;
    std::vector<volume_layout> layouts;
    std::vector<step> steps;
};

// Two layouts of a 512 MiB exFAT volume whose heaps start at sector 4096: 4 KiB
// clusters (guessed first) and the volume's 32 KiB.
const volume_layout small = exfat(8, 4096), big = exfat(64, 4096);
// Data start of an earlier format, away from every guess.
const volume_layout earlier = exfat(64, 4096 + 12288);

const uint64_t SECTORS = 0x100000;

std::vector<scenario> scenarios()
{
    const volume_layout fat_a = fat32(8, 4096), fat_volume = fat32(8, 6144, layout_origin::volume);
    const volume_layout fat_spc1 = fat32(1, 2048), fat16_guess = fat16(8, 288);
    const volume_layout odd32 = fat32(8, 6000), odd16 = fat16(4, 196);
    return {
        {"a chance layout at the lower index loses the tie to carves of the entries' own size",
         vote_family::exfat, SECTORS, {small, big},
         {{{picture(100, 1000), picture(200, 2000), picture(10, 40000), picture(20, 50000)},
           {{at(small, 100), 0}, {at(small, 200), 0}, {at(big, 10), 40000}, {at(big, 20), 50000}},
           8 * MiB, false, {{2, at(big, 10)}, {3, at(big, 20)}}},
          {{}, {{at(big, 100), 1000}, {at(big, 200), 2000}}, 16 * MiB, false, {{0, at(big, 100)}, {1, at(big, 200)}}}}},
        {"a tie names nothing until more entries agree",
         vote_family::exfat, SECTORS, {small, big},
         {{{picture(100, 1000), picture(200, 2000), picture(10, 40000), picture(20, 50000)},
           {{at(small, 100), 1000}, {at(small, 200), 2000}, {at(big, 10), 40000}, {at(big, 20), 50000}},
           8 * MiB, false, {}},
          // The other layout's two entries lie where the volume's can no longer
          // take them: they are named by it.
          {{picture(30, 3000)}, {{at(big, 30), 3000}}, 16 * MiB, false,
           {{0, at(small, 100)}, {1, at(small, 200)}, {2, at(big, 10)}, {3, at(big, 20)}, {4, at(big, 30)}}},
          {{}, {}, 512 * MiB, true, {}}}},
        {"carves of unknown end name nothing and show no layout",
         vote_family::exfat, SECTORS, {small, big},
         {{{picture(100, 1000), picture(200, 2000), picture(10, 40000), picture(20, 50000)},
           {{at(small, 100), 0}, {at(small, 200), 0}, {at(big, 10), 0}, {at(big, 20), 0}},
           8 * MiB, false, {}},
          {{}, {}, 512 * MiB, true, {}}}},
        {"the current volume's layout breaks a tie",
         vote_family::fat, SECTORS, {fat_a, fat_volume},
         {{{picture(40, 1000), picture(50, 2000), picture(60, 3000), picture(70, 4000)},
           {{at(fat_a, 40), 1000}, {at(fat_a, 50), 2000}, {at(fat_volume, 60), 3000}, {at(fat_volume, 70), 4000}},
           4 * MiB, false, {{2, at(fat_volume, 60)}, {3, at(fat_volume, 70)}}}}},
        {"a lone entry's own guess names it once the pass is over",
         vote_family::exfat, SECTORS, {small, big},
         {{{picture(300, 3000)}, {{at(big, 300), 3000}}, 16 * MiB, false, {}},
          {{}, {}, 512 * MiB, true, {{0, at(big, 300)}}}}},
        {"two lone guesses with the same evidence name nothing",
         vote_family::exfat, SECTORS, {small, big},
         {{{picture(300, 3000), picture(400, 4000)}, {{at(small, 300), 3000}, {at(big, 400), 4000}}, 512 * MiB, true,
           {}}}},
        {"of two lone guesses, the one on a carve of its size",
         vote_family::exfat, SECTORS, {small, big},
         {{{picture(300, 3000), picture(400, 4000)}, {{at(small, 300), 0}, {at(big, 400), 4000}}, 512 * MiB, true,
           {{1, at(big, 400)}}}}},
        {"FAT32 guesses before FAT16 ones",
         vote_family::fat, SECTORS, {fat16_guess, fat_a},
         {{{picture(64, 3000)}, {{at(fat16_guess, 64), 3000}, {at(fat_a, 64), 3000}}, 512 * MiB, true,
           {{0, at(fat_a, 64)}}}}},
        {"a carve that ran on into the next file of the type still holds the entry's",
         vote_family::exfat, SECTORS, {big},
         {{{picture(10, 40000), picture(12, 50000), picture(20, 30000), picture(30, 20000)},
           // The first file fills its last cluster but 25536 bytes, the next
           // begins in the cluster after; the last carve's size has no such reason.
           {{at(big, 10), 65536 + 50000}, {at(big, 12), 50000}, {at(big, 20), 30000}, {at(big, 30), 90000}},
           16 * MiB, false, {{1, at(big, 12)}, {2, at(big, 20)}}},
          // Only the pass's end tells that no entry of that size owns the carve.
          {{}, {}, 512 * MiB, true, {{0, at(big, 10)}}}}},
        // The entry of the carve's own size is not named either: another
        // file (the one at cluster 12) begins inside its bytes.
        {"a carve of the entry's own size wins the start over one that ran on, whichever came first",
         vote_family::exfat, SECTORS, {big},
         {{{picture(10, 40000), picture(12, 50000), picture(20, 30000)},
           {{at(big, 10), 65536 + 50000}, {at(big, 12), 50000}, {at(big, 20), 30000}},
           16 * MiB, false, {{1, at(big, 12)}, {2, at(big, 20)}}},
          {{picture(10, 65536 + 50000)}, {}, 24 * MiB, false, {}},
          {{}, {}, 512 * MiB, true, {}}}},
        {"two entries of one size on one start name neither",
         vote_family::fat, SECTORS, {fat_volume},
         {{{picture(0x40, 4000), picture(0x48, 4100), picture(0x4C, 4200),
            // One with its high word lost, one whose high word reads 1: both
            // reach the start 0x10000 clusters on.
            picture(0x50, 7777), picture(0x10000 | 0x50, 7777)},
           {{at(fat_volume, 0x40), 4000}, {at(fat_volume, 0x48), 4100}, {at(fat_volume, 0x4C), 4200},
            {at(fat_volume, 0x10050), 7777}},
           64 * MiB, false, {{0, at(fat_volume, 0x40)}, {1, at(fat_volume, 0x48)}, {2, at(fat_volume, 0x4C)}}},
          {{}, {}, 512 * MiB, true, {}}}},
        {"an earlier format's inferred layout names on its own evidence, and that of named entries stays",
         vote_family::exfat, SECTORS, {big},
         {{{picture(100, 11000), picture(130, 12000), picture(170, 13000)},
           {{at(big, 100), 11000}, {at(big, 130), 12000}, {at(big, 170), 13000}},
           16 * MiB, false, {{0, at(big, 100)}, {1, at(big, 130)}, {2, at(big, 170)}}},
          {{picture(5, 21000), picture(9, 22000), picture(14, 23000)},
           {{at(earlier, 5), 21000}, {at(earlier, 9), 22000}, {at(earlier, 14), 23000}},
           24 * MiB, false, {{3, at(earlier, 5)}, {4, at(earlier, 9)}, {5, at(earlier, 14)}}},
          {{picture(220, 14000)}, {{at(big, 220), 14000}}, 32 * MiB, false, {{6, at(big, 220)}}}}},
        {"the pass's end names what waited for it",
         vote_family::exfat, SECTORS, {small, big},
         {{{picture(10, 40000), picture(20, 50000), picture(12, 30000), picture(16321, 10000), picture(16318, 8000)},
           {{at(big, 10), 40000}, {at(big, 20), 50000}, {at(big, 12), 30000}, {at(small, 16321), 10000},
            {at(small, 16318), 8000}},
           512 * MiB, false, {{0, at(big, 10)}, {1, at(big, 20)}, {2, at(big, 12)}}},
          {{}, {}, 512 * MiB, true, {{3, at(small, 16321)}, {4, at(small, 16318)}}}}},
        {"no name on bytes in which another file begins on a cluster boundary",
         vote_family::exfat, SECTORS, {big},
         {{{picture(100, 11000), picture(130, 12000), picture(170, 13000), picture(200, 200000),
            picture(300, 100000)},
           {{at(big, 100), 11000}, {at(big, 130), 12000}, {at(big, 170), 13000}, {at(big, 200), 200000},
            {at(big, 202), 30000}, {at(big, 300), 100000}, {at(big, 300) + 4096, 5000}},
           16 * MiB, false, {{0, at(big, 100)}, {1, at(big, 130)}, {2, at(big, 170)}, {4, at(big, 300)}}}}},
        {"two places under one layout name nothing; a carve of the entry's size decides",
         vote_family::fat, SECTORS, {fat_spc1},
         {{{picture(0x50, 5000), picture(0x60, 6000), picture(0x70, 7000), picture(0x80, 8000)},
           {{at(fat_spc1, 0x50), 5000}, {at(fat_spc1, 0x50) + 32 * MiB, 5000}, {at(fat_spc1, 0x60), 6000},
            {at(fat_spc1, 0x70), 7000}, {at(fat_spc1, 0x80), 0}, {at(fat_spc1, 0x80) + 32 * MiB, 8000}},
           64 * MiB, false, {{1, at(fat_spc1, 0x60)}, {2, at(fat_spc1, 0x70)}, {3, at(fat_spc1, 0x80) + 32 * MiB}}}}},
        // A photo deleted and another of its size written into its clusters,
        // in one format or across formats: the one written last names the
        // bytes, whichever comes first; two alike but for their names that
        // nothing orders name neither; one entry found twice is one file.
        {"the entry written last owns the bytes, live or deleted; two that nothing orders name neither",
         vote_family::exfat, SECTORS, {big},
         {{{named(100, 11000, 1, false, 1), named(130, 12000, 2, false, 2), named(170, 13000, 3, false, 3),
            named(200, 14000, 4, true, 9), named(200, 14000, 5, false, 5), named(230, 15000, 6, false, 6),
            named(230, 15000, 7, false, 6), named(260, 16000, 8, false, 8), named(260, 16000, 8, false, 8),
            named(290, 17000, 9, true, 12), named(290, 17000, 10, false, 0)},
           {{at(big, 100), 11000}, {at(big, 130), 12000}, {at(big, 170), 13000}, {at(big, 200), 14000},
            {at(big, 230), 15000}, {at(big, 260), 16000}, {at(big, 290), 17000}},
           16 * MiB, false,
           {{0, at(big, 100)}, {1, at(big, 130)}, {2, at(big, 170)}, {3, at(big, 200)}, {7, at(big, 260)}}},
          {{}, {}, 512 * MiB, true, {}}}},
        {"a FAT32 data start from whole cluster numbers",
         vote_family::fat, SECTORS, guessed_fat_layouts(SECTORS, 512),
         {{{picture(0x10000 + 50, 5000), picture(0x10000 + 90, 6000), picture(0x10000 + 130, 7000)},
           {{at(odd32, 0x10000 + 50), 5000}, {at(odd32, 0x10000 + 90), 6000}, {at(odd32, 0x10000 + 130), 7000}},
           512 * MiB, false,
           {{0, at(odd32, 0x10000 + 50)}, {1, at(odd32, 0x10000 + 90)}, {2, at(odd32, 0x10000 + 130)}}}}},
        {"a FAT16 data start from low words",
         vote_family::fat, 0x20000, guessed_fat_layouts(0x20000, 512),
         {{{picture(50, 5000), picture(90, 6000), picture(130, 7000)},
           {{at(odd16, 50), 5000}, {at(odd16, 90), 6000}, {at(odd16, 130), 7000}},
           64 * MiB, false, {{0, at(odd16, 50)}, {1, at(odd16, 90)}, {2, at(odd16, 130)}}}}},
    };
}

partion_record whole()
{
    partion_record p;
    p.first_sector = 0;
    p.last_sector = SECTORS - 1;
    p.sector_size = 512;
    return p;
}

// Three pictures on carves of their own size: the card's layout is `big`.
void add_three_pictures(layout_vote& vote)
{
    for (uint32_t c : {100, 130, 170}) {
        vote.add(picture(c, 1000 + c));
        add_carved_file_start(L".jpg", at(big, c), 1000 + c);
    }
}

}  // namespace

TEST(LayoutVote, Scenarios)
{
    for (const scenario& c : scenarios()) {
        SCOPED_TRACE(c.name);
        clear_carved_file_starts();
        partion_record p;
        p.first_sector = 0;
        p.last_sector = c.sectors - 1;
        p.sector_size = 512;
        layout_vote vote(p, c.family, c.layouts);
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const step& s = c.steps[k];
            for (const vote_entry& e : s.entries)
                vote.add(e);
            for (const carve& x : s.carves)
                add_carved_file_start(L".jpg", x.start, x.exact);
            std::set<std::pair<uint64_t, uint64_t>> named;
            for (const vote_placement& n : vote.run(s.position, s.final).placed)
                EXPECT_TRUE(named.insert({n.id, n.start}).second);
            EXPECT_EQ(named, s.named) << "run " << k;
        }
    }
}

// A start is named once; later runs name what lands on the starts left.
TEST(LayoutVote, AStartIsNamedOnce)
{
    clear_carved_file_starts();
    layout_vote vote(whole(), vote_family::exfat, {big});
    // Two entries of one size point at the same cluster (a file copied and
    // its entry written twice); a third agrees on the layout.
    vote.add(picture(40, 7000));
    vote.add(picture(40, 7000));
    vote.add(picture(50, 8000));
    add_carved_file_start(L".jpg", at(big, 40), 7000);
    add_carved_file_start(L".jpg", at(big, 50), 8000);
    const auto out = vote.run(16 * MiB, false);
    ASSERT_EQ(out.placed.size(), 2u);
    EXPECT_EQ(out.placed[0].id, 0u);
    EXPECT_EQ(out.placed[1].id, 2u);
    EXPECT_TRUE(vote.run(16 * MiB, true).placed.empty());
}

// Past the cap of held entries, those whose files may still turn up under the
// card's layout stay (a folder cluster's entries come before their files);
// the oldest of the others go.
TEST(LayoutVote, TheCapKeepsWhatMayStillLand)
{
    clear_carved_file_starts();
    layout_vote vote(whole(), vote_family::exfat, {big});
    add_three_pictures(vote);
    ASSERT_EQ(vote.run(16 * MiB, false).placed.size(), 3u);
    for (uint32_t i = 0; i < layout_vote::MAX_HELD; ++i)
        vote.add(picture(10000 + i, 1000));
    const uint64_t orphan = vote.add(picture(3, 1000));   // its place lies behind the pass, and holds nothing
    EXPECT_EQ(vote.run(64 * MiB, false).dropped, std::vector<uint64_t>{orphan});
    add_carved_file_start(L".jpg", at(big, 10000), 1000);
    const auto later = vote.run(320 * MiB, false);
    ASSERT_EQ(later.placed.size(), 1u);
    EXPECT_EQ(later.placed[0].id, 3u);
}

// Memory running out while the run names (here at its second name) leaves no
// start named whose name was never handed over: once the held entries are
// dropped, the same entries found again are all named.
TEST(LayoutVote, OutOfMemoryWhileNamingLeavesNoStartNamed)
{
    clear_carved_file_starts();
    layout_vote vote(whole(), vote_family::exfat, {big});
    add_three_pictures(vote);
    set_vote_landing_limit(3 + 2);   // three landings, then the second name
    EXPECT_THROW(vote.run(16 * MiB, false), std::bad_alloc);
    set_vote_landing_limit(0);
    vote.drop_held();
    for (uint32_t c : {100, 130, 170})
        vote.add(picture(c, 1000 + c));
    EXPECT_EQ(vote.run(24 * MiB, false).placed.size(), 3u);
}

// A run matches at most RUN_BUDGET carved starts and entries; what is left
// waits for the next run, so one run's work stays bounded however much was
// carved since the last.
TEST(LayoutVote, ARunLeavesWorkPastItsBudgetToTheNext)
{
    clear_carved_file_starts();
    layout_vote vote(whole(), vote_family::exfat, {big});
    for (uint32_t c : {100, 130, 170})
        vote.add(picture(c, 1000 + c));
    for (uint64_t i = 0; i < layout_vote::RUN_BUDGET + 1000; ++i)
        add_carved_file_start(L".jpg", 400 * MiB + i * 512);
    for (uint32_t c : {100, 130, 170})
        add_carved_file_start(L".jpg", at(big, c), 1000 + c);
    EXPECT_TRUE(vote.run(16 * MiB, false).placed.empty());
    EXPECT_EQ(vote.run(24 * MiB, false).placed.size(), 3u);
}

// Write times order entries: the later of creation (a copy is created when it
// is written, keeping the source's modification time) and modification; where
// those are one tick (a clock that did not move while files were copied), the
// earlier ones.
TEST(LayoutVote, WriteTimesOrderEntries)
{
    auto fat = [](uint16_t cdate, uint16_t ctime, uint8_t tenths, uint16_t mdate, uint16_t mtime) {
        uint8_t e[32] = {};
        e[0x0D] = tenths;
        e[0x0E] = uint8_t(ctime), e[0x0F] = uint8_t(ctime >> 8), e[0x10] = uint8_t(cdate), e[0x11] = uint8_t(cdate >> 8);
        e[0x16] = uint8_t(mtime), e[0x17] = uint8_t(mtime >> 8), e[0x18] = uint8_t(mdate), e[0x19] = uint8_t(mdate >> 8);
        return fat_entry_written(e);
    };
    const uint16_t day1 = (44 << 9) | (3 << 5) | 1, day2 = (44 << 9) | (3 << 5) | 2, noon = 12 << 11;
    const struct {
        write_time later, earlier;
        bool ordered;   // later is known to be written after earlier
    } fat_cases[] = {
        {fat(day2, 0, 0, day1, noon), fat(day1, noon, 0, day1, noon), true},         // copied on day 2
        {fat(day1, noon, 50, day1, noon), fat(day1, noon, 0, day1, noon), true},     // hundredths
        {fat(0, 0, 0, day2, 0), fat(day1, noon, 0, 0, 0), true},                     // either time alone
        {fat(day2, 0, 0, day1, noon), fat(day2, 0, 0, day1, 0), true},               // copied in one tick
        {fat(day2, 0, 0, day1, noon), fat(day2, 0, 0, 0, 0), false},                 // the other's earlier time lost
        {fat(day2, 0, 0, day1, 0), fat(day1, noon, 0, day1, noon), true},            // later times that differ decide alone
        {fat(day1, noon, 0, day1, noon), fat(day1, noon, 0, day1, noon), false},     // one tick alike
        {fat(0, 0, 0, 0, 0), fat(day1, noon, 0, 0, 0), false},                       // not known
    };
    for (const auto& k : fat_cases) {
        EXPECT_EQ(written_after(k.later, k.earlier), k.ordered);
        EXPECT_FALSE(written_after(k.earlier, k.later));
    }
    auto exfat = [](uint32_t created, uint8_t c10, uint32_t modified, uint8_t m10) {
        uint8_t e[32] = {0x85};
        for (int i = 0; i < 4; ++i)
            e[8 + i] = uint8_t(created >> (8 * i)), e[12 + i] = uint8_t(modified >> (8 * i));
        e[20] = c10, e[21] = m10;
        return exfat_entry_written(e);
    };
    const uint32_t copied = uint32_t(day2) << 16;
    EXPECT_EQ(exfat(0, 0, 0, 0).later, 0u);
    EXPECT_TRUE(written_after(exfat(copied, 0, uint32_t(day1) << 16 | noon, 0), exfat(uint32_t(day1) << 16 | noon, 0, 0, 0)));
    EXPECT_TRUE(written_after(exfat(0, 0, uint32_t(day1) << 16 | noon, 20), exfat(0, 0, uint32_t(day1) << 16 | noon, 10)));
    EXPECT_TRUE(written_after(exfat(copied, 0, uint32_t(day1) << 16 | noon, 0), exfat(copied, 0, uint32_t(day1) << 16, 0)));
    EXPECT_FALSE(written_after(exfat(copied, 0, uint32_t(day1) << 16, 0), exfat(copied, 0, uint32_t(day1) << 16, 0)));
}
