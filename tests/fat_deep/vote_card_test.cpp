// Cards simulated file by file, whose every entry's true bytes are known, run
// through the real layout vote as the deep pass drives it: entries arrive as
// the pass reads their folder clusters, a file is carved once the pass is past
// its end, a run every 4 MiB that changed something, and a last run. No entry
// may be named on bytes that are not its own; where the table says so, every
// entry whose bytes survive must be named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "carving/file_type_parse.h"
#include "fat/layout_vote.h"

namespace {

constexpr uint64_t KiB = 1024, MiB = 1 << 20, GiB = 1ull << 30;
constexpr uint64_t FIRST_SECTOR = 2048;   // the partition begins 1 MiB into the device

struct file_on_card {
    uint64_t start, size;
    bool end_found;   // the carving finds where it ends
    bool intact;      // no byte of it was written over, and it lies in one piece
    const wchar_t* extension = L".jpg";
    bool carved = true;   // its start is a header the carving knows
};

// Kinds whose carve takes its size from the header: written over past the
// header, they are still carved with their own size.
bool sized_by_header(const file_on_card& f)
{
    return std::wstring(f.extension) == L".wav" || std::wstring(f.extension) == L".bmp" ||
           std::wstring(f.extension) == L".dng";
}

struct entry_on_card {
    vote_entry e;
    uint64_t found_at;   // device offset of the entry
    int64_t file;        // its file, or -1 when the entry's bytes are gone
};

struct range {
    uint64_t begin, end;
};

// One format of the card: cluster size and data start (sectors from the partition's start).
struct format {
    uint32_t spc;
    uint64_t ds;
    uint64_t cs() const { return uint64_t(spc) * 512; }
    uint64_t at(uint64_t cluster) const { return (FIRST_SECTOR + ds) * 512 + (cluster - 2) * cs(); }
};

struct card {
    vote_family family;
    uint64_t sectors;
    std::optional<volume_layout> boot;   // the layout the FAT boot sector states
    std::vector<file_on_card> files;
    std::vector<entry_on_card> entries;
    // The current file system's layout and the bytes it gives to its files and
    // folders (its table or bitmap, read by the pass).
    std::optional<format> now;
    std::vector<range> live;
};

struct tally {
    size_t entries = 0, with_bytes = 0, named = 0, right = 0, wrong = 0, with_bytes_named = 0;
};

// The layout a FAT32 boot sector of the format states.
volume_layout fat32_boot(const format& f) { return {f.spc, f.ds, cluster_reading::fat32, layout_origin::volume}; }

// Bytes of one entry (an exFAT one with its stream and name entries).
uint64_t entry_size(vote_family family) { return family == vote_family::exfat ? 96 : 32; }

// Files are written in the order the cards are made: each entry carries when.
uint64_t g_clock = 0;

// A camera writing `count` files from `cluster` on, each folder's entries
// (contiguous, `per_folder` of them) ahead of its files. Returns the next free cluster.
uint64_t camera(card& c, const format& f, uint64_t cluster, int count, int per_folder, uint64_t min_size,
                uint64_t max_size, std::mt19937_64& rng, std::vector<range>* written, const wchar_t* extension = L".jpg")
{
    const uint64_t entry_bytes = entry_size(c.family);
    uint64_t folder = 0;
    for (int i = 0; i < count; ++i) {
        if (i % per_folder == 0) {
            const uint64_t clusters = (uint64_t(per_folder) * entry_bytes + f.cs() - 1) / f.cs();
            folder = f.at(cluster);
            if (written)
                written->push_back({folder, folder + clusters * f.cs()});
            cluster += clusters;
        }
        const uint64_t size = min_size + rng() % (max_size - min_size + 1);
        const uint64_t start = f.at(cluster);
        c.files.push_back({start, size, true, true, extension});
        c.entries.push_back({{extension, size, uint32_t(cluster), c.entries.size() + 1, false, ++g_clock},
                             folder + uint64_t(i % per_folder) * entry_bytes, int64_t(c.files.size() - 1)});
        if (written)
            written->push_back({start, start + size});
        cluster += (size + f.cs() - 1) / f.cs();
    }
    return cluster;
}

// What a later format and its files wrote goes over what was there: entries
// in it are gone, files whose first bytes are in it are gone (their entries
// stay, with nothing of their own), files written over further on are carved
// without a known end, or with their own size when their header gives it.
void write_over(card& c, std::vector<range> written)
{
    std::sort(written.begin(), written.end(), [](const range& a, const range& b) { return a.begin < b.begin; });
    auto hit = [&](uint64_t b, uint64_t e) {
        auto it = std::upper_bound(written.begin(), written.end(), b,
                                   [](uint64_t v, const range& r) { return v < r.begin; });
        if (it != written.begin() && std::prev(it)->end > b)
            return true;
        return it != written.end() && it->begin < e;
    };
    std::vector<int64_t> renumber(c.files.size(), -1);
    std::vector<file_on_card> kept;
    for (size_t i = 0; i < c.files.size(); ++i) {
        file_on_card f = c.files[i];
        if (hit(f.start, f.start + 512))
            continue;
        if (hit(f.start, f.start + f.size)) {
            f.intact = false;
            f.end_found = sized_by_header(f);
        }
        renumber[i] = int64_t(kept.size());
        kept.push_back(f);
    }
    c.files = std::move(kept);
    std::vector<entry_on_card> entries;
    for (entry_on_card e : c.entries) {
        if (hit(e.found_at, e.found_at + 32))
            continue;
        e.file = e.file < 0 ? -1 : renumber[size_t(e.file)];
        entries.push_back(e);
    }
    c.entries = std::move(entries);
}

// The later format is the card's current file system: what it wrote is its
// files' and folders' (or its tables').
void current(card& c, const format& now, std::vector<range> written)
{
    c.now = now;
    c.live = std::move(written);
}

struct card_node {
    size_t entry;
};

tally drive(const card& c)
{
    clear_carved_file_starts();
    partion_record p;
    p.first_sector = FIRST_SECTOR;
    p.last_sector = FIRST_SECTOR + c.sectors - 1;
    p.sector_size = 512;
    std::vector<volume_layout> layouts = c.family == vote_family::fat ? guessed_fat_layouts(c.sectors, 512)
                                                                      : guessed_exfat_layouts(c.sectors, 512);
    if (c.boot)
        add_volume_layout(layouts, *c.boot);
    voted_nodes<card_node> vote(p, c.family, layouts);
    if (c.now) {
        const format& f = *c.now;
        const uint64_t data = f.at(2), end = (FIRST_SECTOR + c.sectors) * 512;
        auto map = std::make_shared<current_allocation>(FIRST_SECTOR * 512, data, f.cs(), uint32_t((end - data) / f.cs()));
        for (const range& r : c.live)
            if (r.end > data)
                for (uint64_t k = (std::max(r.begin, data) - data) / f.cs(); k <= (r.end - 1 - data) / f.cs(); ++k)
                    map->set(uint32_t(k + 2));
        map->seal();
        vote.vote.set_current_allocation(map);
    }

    std::vector<size_t> entry_order(c.entries.size()), carve_order;
    for (size_t i = 0; i < entry_order.size(); ++i)
        entry_order[i] = i;
    std::stable_sort(entry_order.begin(), entry_order.end(),
                     [&](size_t a, size_t b) { return c.entries[a].found_at < c.entries[b].found_at; });
    for (size_t i = 0; i < c.files.size(); ++i)
        carve_order.push_back(i);
    auto ends = [&](size_t i) { return c.files[i].start + c.files[i].size; };
    std::stable_sort(carve_order.begin(), carve_order.end(), [&](size_t a, size_t b) { return ends(a) < ends(b); });

    tally t;
    t.entries = c.entries.size();
    for (const entry_on_card& e : c.entries)
        t.with_bytes += e.file >= 0 && c.files[size_t(e.file)].intact && c.files[size_t(e.file)].end_found;
    auto place = [&](card_node* n, const vote_placement& at) {
        const entry_on_card& e = c.entries[n->entry];
        ++t.named;
        // A name on bytes partly another file's is a wrong name.
        if (e.file >= 0 && c.files[size_t(e.file)].start == at.start && c.files[size_t(e.file)].intact) {
            ++t.right;
            t.with_bytes_named += c.files[size_t(e.file)].end_found;
        } else {
            ++t.wrong;
            if (getenv("CARD_DEBUG")) {
                const volume_layout& l = vote.vote.layout(at.layout);
                printf("    wrong: %ls size %llu cluster %u at %llu under spc %u ds %llu origin %d, file %lld\n",
                       e.e.extension.c_str(), (unsigned long long)e.e.size, e.e.first_cluster,
                       (unsigned long long)at.start, l.spc, (unsigned long long)l.ds, int(l.origin), (long long)e.file);
            }
        }
    };
    auto describe = [&](const card_node& n) {
        vote_entry e = c.entries[n.entry].e;
        e.found_at = c.entries[n.entry].found_at;
        return e;
    };
    const uint64_t first = FIRST_SECTOR * 512, end = (FIRST_SECTOR + c.sectors) * 512;
    size_t next_entry = 0, next_carve = 0;
    for (uint64_t position = first + PLACEMENT_PERIOD;; position += PLACEMENT_PERIOD) {
        position = std::min(position, end);
        std::vector<std::unique_ptr<card_node>> found;
        for (; next_entry < entry_order.size() && c.entries[entry_order[next_entry]].found_at < position; ++next_entry)
            found.push_back(std::make_unique<card_node>(card_node{entry_order[next_entry]}));
        bool changed = vote.add(found, describe);
        for (; next_carve < carve_order.size() && ends(carve_order[next_carve]) <= position; ++next_carve) {
            const file_on_card& f = c.files[carve_order[next_carve]];
            if (!f.carved)
                continue;
            add_carved_file_start(f.extension, f.start, f.end_found ? f.size : 0);
            changed = true;
        }
        if (changed)
            vote.run(position, false, place);
        if (position == end)
            break;
    }
    vote.run(end, true, place);
    return t;
}

// A later format's files joined to what stands of the earlier one's.
void join(card& c, const card& fresh)
{
    const int64_t base = int64_t(c.files.size());
    for (const file_on_card& f : fresh.files)
        c.files.push_back(f);
    for (entry_on_card e : fresh.entries) {
        e.file += e.file < 0 ? 0 : base;
        e.e.name += c.entries.size() + fresh.entries.size();
        c.entries.push_back(e);
    }
}

// A later format's own files written over the card: their bytes replace
// what stood there, their entries join the card's, and they are what the
// card's current file system gives out.
void written_again(card& c, const card& fresh, const format& now, std::vector<range> written)
{
    write_over(c, written);
    join(c, fresh);
    current(c, now, std::move(written));
}

// Two formats of one card: the first one's files, then the second one's over
// them (its tables and its files).
card layered(vote_family family, uint64_t sectors, const format& old_format, int old_files, uint64_t old_min,
             uint64_t old_max, const format& new_format, int new_files, uint64_t new_min, uint64_t new_max,
             bool new_boot, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    card c{family, sectors, std::nullopt, {}, {}};
    camera(c, old_format, 3, old_files, 200, old_min, old_max, rng, nullptr);
    card fresh{family, sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, (FIRST_SECTOR + new_format.ds) * 512}};
    camera(fresh, new_format, 3, new_files, 200, new_min, new_max, rng, &written);
    written_again(c, fresh, new_format, std::move(written));
    if (new_boot)
        c.boot = volume_layout{new_format.spc, new_format.ds,
                               family == vote_family::exfat ? cluster_reading::exfat : cluster_reading::fat32,
                               layout_origin::volume};
    return c;
}

// The heap a freshly formatted exFAT card of this size gets for this cluster size.
format exfat_default(uint64_t sectors, uint32_t spc)
{
    for (const volume_layout& l : guessed_exfat_layouts(sectors, 512))
        if (l.spc == spc)
            return {spc, l.ds};
    return {spc, 0};
}

// A 2 GiB card as the formatter lays it out: FAT32 as mkfs.fat does (4 KiB
// clusters), exFAT as mkfs.exfat does with 32 KiB clusters.
format formatted_2gib(vote_family family)
{
    return family == vote_family::fat ? format{8, 8208} : exfat_default(2 * GiB / 512, 64);
}

// Entries of deleted files whose clusters now hold other data (dead), found in
// unallocated clusters anywhere, with their FAT32 high words cleared.
void add_dead(card& c, int count, uint64_t min_size, uint64_t max_size, uint32_t clusters, std::mt19937_64& rng)
{
    const uint64_t first = FIRST_SECTOR * 512, span = c.sectors * 512;
    for (int i = 0; i < count; ++i) {
        const uint64_t size = min_size + rng() % (max_size - min_size + 1);
        const uint32_t cluster = 2 + uint32_t(rng() % clusters);
        const uint32_t word = c.family == vote_family::fat ? cluster & 0xFFFF : cluster;
        c.entries.push_back({{L".jpg", size, word < 2 ? 2 : word, c.entries.size() + 1, true, 1},
                             first + (rng() % (span / 32)) * 32, -1});
    }
}

std::string summary(const tally& t)
{
    char text[200];
    snprintf(text, sizeof text, "%zu entries, %zu with their bytes; named %zu (%zu of those with bytes), %zu wrong",
             t.entries, t.with_bytes, t.named, t.with_bytes_named, t.wrong);
    return text;
}

struct card_case {
    const char* name;
    card (*make)();
    bool all_named;     // every entry whose bytes survive is named
    size_t alike = 0;   // but these, which another entry claims alike
};

// Files of one size, written one after another: screenshots, recordings of
// one length, uncompressed raws.
struct one_size_kind {
    const wchar_t* extension;
    uint64_t size;
    int count;
};
const one_size_kind SCREENSHOTS{L".bmp", 1920 * 1080 * 3 + 54, 100};
const one_size_kind RECORDINGS{L".wav", 48000 * 4 * 10 + 44, 250};
const one_size_kind RAWS{L".dng", 4000 * 3000 * 2 + 1024, 60};

// One format of a 4 GiB card (FAT32 as mkfs.fat lays it out, the boot sector
// given or not; exFAT with 32 KiB clusters where mkfs.exfat puts its heap):
// the files of one size first and 150 photos after them, or the other way round.
card one_size(vote_family family, const one_size_kind& k, bool first, bool boot)
{
    std::mt19937_64 rng(21);
    const uint64_t sectors = 4 * GiB / 512;
    const format f = family == vote_family::fat ? format{8, 8208} : exfat_default(sectors, 64);
    card c{family, sectors, std::nullopt, {}, {}};
    uint64_t cluster = 3;
    if (!first)
        cluster = camera(c, f, cluster, 150, 150, 100 * KiB, 1 * MiB, rng, nullptr);
    cluster = camera(c, f, cluster, k.count, k.count, k.size, k.size, rng, nullptr, k.extension);
    if (first)
        camera(c, f, cluster, 150, 150, 100 * KiB, 1 * MiB, rng, nullptr);
    if (boot)
        c.boot = fat32_boot(f);
    return c;
}

// A card of photos with 50 BMPs of one size among them, formatted again with
// other clusters, then (when `screens`) 100 screenshots of one size and 150
// photos written: exFAT 32 KiB on a 4 MiB boundary to the default 128 KiB,
// FAT32 as mkfs.fat lays it out to 16 KiB clusters.
card reformatted_mixed(vote_family family, bool screens, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    const uint64_t sectors = 2 * GiB / 512;
    const bool exfat = family == vote_family::exfat;
    const format before = exfat ? format{64, 16384} : format{8, 8208};
    const format now = exfat ? exfat_default(sectors, 256) : format{32, 2080};
    card c{family, sectors, std::nullopt, {}, {}};
    uint64_t cluster = camera(c, before, 3, 1200, 200, 100 * KiB, 1 * MiB, rng, nullptr);
    cluster = camera(c, before, cluster, 50, 50, SCREENSHOTS.size, SCREENSHOTS.size, rng, nullptr, L".bmp");
    camera(c, before, cluster, 1000, 200, 100 * KiB, 1 * MiB, rng, nullptr);
    card fresh{family, sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, (FIRST_SECTOR + now.ds) * 512}};
    cluster = 3;
    if (screens)
        cluster = camera(fresh, now, cluster, 100, 100, SCREENSHOTS.size, SCREENSHOTS.size, rng, &written, L".bmp");
    camera(fresh, now, cluster, 150, 150, 100 * KiB, 1 * MiB, rng, &written);
    written_again(c, fresh, now, std::move(written));
    if (!exfat)
        c.boot = fat32_boot(now);
    return c;
}

// An 8 GiB FAT32 card: 4,100 photos, formatted again with 16 KiB clusters and
// 100 screenshots written.
card screenshots_then_old_photos()
{
    std::mt19937_64 rng(22);
    const uint64_t sectors = 8 * GiB / 512;
    const format before{8, 16384}, now{32, 4128};
    card c{vote_family::fat, sectors, std::nullopt, {}, {}};
    camera(c, before, 3, 4100, 200, 100 * KiB, 1 * MiB, rng, nullptr);
    card fresh{vote_family::fat, sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, (FIRST_SECTOR + now.ds) * 512}};
    camera(fresh, now, 3, 100, 100, SCREENSHOTS.size, SCREENSHOTS.size, rng, &written, L".bmp");
    written_again(c, fresh, now, std::move(written));
    c.boot = fat32_boot(now);
    return c;
}

// exFAT 32 KiB on a 4 MiB boundary: 200 photos in one folder (past what the
// later format writes); IMG_0003 was
// deleted and a photo of its size written into its clusters, its entry set
// appended to the folder; formatted again with
// the default 128 KiB and 50 photos written.
card reused_clusters(bool live_too)
{
    std::mt19937_64 rng(23);
    const uint64_t sectors = 2 * GiB / 512;
    const format before{64, 16384}, now = exfat_default(sectors, 256);
    card c{vote_family::exfat, sectors, std::nullopt, {}, {}};
    camera(c, before, 4000, 200, 200, 100 * KiB, 1 * MiB, rng, nullptr);
    entry_on_card again = c.entries[3];
    again.e.name = 100000;
    again.e.written = ++g_clock;
    again.found_at = c.entries[0].found_at + 200 * 96;
    // The entry set left behind names what is now the other photo's bytes.
    c.entries[3].e.deleted = !live_too;
    c.entries[3].file = live_too ? c.entries[3].file : -1;
    c.entries.push_back(again);
    card fresh{vote_family::exfat, sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, (FIRST_SECTOR + now.ds) * 512}};
    camera(fresh, now, 3, 50, 50, 100 * KiB, 1 * MiB, rng, &written);
    written_again(c, fresh, now, std::move(written));
    return c;
}

// 1,500 recordings of one length on a 64 GiB FAT32 card (its boot sector
// given), their folder ahead of them or after them, and 20,000 entries of
// deleted recordings whose clusters hold other data, high words cleared, found
// ahead of the folder or anywhere.
card recordings_and_dead(bool folder_after, bool dead_ahead)
{
    std::mt19937_64 rng(24);
    const format f{64, 32800};
    card c{vote_family::fat, 64 * GiB / 512, volume_layout{64, 32800, cluster_reading::fat32, layout_origin::volume},
           {}, {}};
    const uint64_t dead_at = f.at(100000);
    uint64_t cluster = camera(c, f, 100000 + 1000, 1500, 1500, RECORDINGS.size, RECORDINGS.size, rng, nullptr,
                              L".wav");
    if (folder_after)
        for (entry_on_card& e : c.entries)
            e.found_at += f.at(cluster) - f.at(100000 + 1000);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t word = 2 + uint32_t(rng() % 0xFFF0);
        const uint64_t at = dead_ahead ? dead_at + uint64_t(i) * 32
                                       : FIRST_SECTOR * 512 + (rng() % (c.sectors * 16)) * 32;
        c.entries.push_back({{L".wav", RECORDINGS.size, word, c.entries.size() + 1, true, 1}, at, -1});
    }
    return c;
}

// exFAT 8 GiB: 3,000 photos whose folder precedes them, and 8,000 entries of
// deleted photos whose clusters hold other data found right after it.
card exfat_live_then_dead()
{
    std::mt19937_64 rng(25);
    const uint64_t sectors = 8 * GiB / 512;
    const format f = exfat_default(sectors, 64);
    card c{vote_family::exfat, sectors, std::nullopt, {}, {}};
    camera(c, f, 3, 3000, 3000, 100 * KiB, 1 * MiB, rng, nullptr);
    const uint64_t after = c.entries.back().found_at + 96;
    for (int i = 0; i < 8000; ++i)
        c.entries.push_back({{L".jpg", 100 * KiB + rng() % (900 * KiB), 2 + uint32_t(rng() % 200000),
                              c.entries.size() + 1, true, 1},
                             after + uint64_t(i) * 96, -1});
    return c;
}

// FAT32 2 GiB, 4 KiB clusters, data on a 4 MiB boundary: photos and clips,
// each clip's length shared by five of them (a camera's fixed-length
// recordings), the entries' high words cleared; quick-formatted again the
// same way and 50 photos written.
card cleared_high_words_shared_lengths()
{
    std::mt19937_64 rng(29);
    const uint64_t sectors = 2 * GiB / 512;
    const format f{8, 16384};
    card c{vote_family::fat, sectors, std::nullopt, {}, {}};
    uint64_t cluster = 3;
    for (int g = 0; g < 30; ++g) {
        cluster = camera(c, f, cluster, 40, 40, 100 * KiB, 1 * MiB, rng, nullptr);
        const uint64_t clip = 20 * MiB + uint64_t(g / 5) * 12 * KiB + 1000;
        cluster = camera(c, f, cluster, 1, 1, clip, clip, rng, nullptr, L".mov");
    }
    for (entry_on_card& e : c.entries)
        if ((e.e.first_cluster & 0xFFFF) >= 2)
            e.e.first_cluster &= 0xFFFF;
    card fresh{vote_family::fat, sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, (FIRST_SECTOR + f.ds) * 512}};
    camera(fresh, f, 3, 50, 50, 100 * KiB, 1 * MiB, rng, &written);
    written_again(c, fresh, f, std::move(written));
    c.boot = fat32_boot(f);
    return c;
}

// One layout formatted three times, recordings of one length each time (2 GiB,
// FAT32 as mkfs.fat lays it out, exFAT as mkfs.exfat does with 32 KiB
// clusters). The first format: 400 recordings; the first 100 deleted and
// recorded again into their clusters, their entries in a folder cluster taken
// after the 400. The second: 60 recordings over the first ones, then deleted.
// The third: nothing written. The first format's live entries of the front
// recordings now name the second's bytes; the second's deleted entries own them.
// Copied: every recording copied onto the card while the clock stood still, so
// that every entry's creation time is one tick, later than the modification
// times the copies keep, which alone tell the order; of the second format's
// recordings every third deleted, the others left.
card three_formats(vote_family family, bool copied = false)
{
    std::mt19937_64 rng(30);
    const format f = formatted_2gib(family);
    const uint64_t size = RECORDINGS.size;
    const uint64_t entry_bytes = entry_size(family);
    card c{family, 2 * GiB / 512, std::nullopt, {}, {}};
    const uint64_t after = camera(c, f, 10, 400, 400, size, size, rng, nullptr, L".wav");
    for (int i = 0; i < 100; ++i) {
        entry_on_card again = c.entries[size_t(i)];
        c.entries[size_t(i)].e.deleted = true;
        c.entries[size_t(i)].file = -1;
        again.e.name = 1000000 + uint64_t(i);
        again.e.written = ++g_clock;
        again.found_at = f.at(after) + uint64_t(i) * entry_bytes;
        c.entries.push_back(again);
    }
    card middle{family, c.sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, f.at(10)}};
    camera(middle, f, 10, 60, 400, size, size, rng, &written, L".wav");
    for (size_t i = 0; i < middle.entries.size(); ++i)
        middle.entries[i].e.deleted = !copied || i % 3 == 0;
    write_over(c, written);
    join(c, middle);
    if (copied)
        for (entry_on_card& e : c.entries)
            e.e.written = {UINT64_MAX / 2, e.e.written.later};
    // The third format writes its tables, root and boot sector alone.
    write_over(c, {{FIRST_SECTOR * 512, f.at(10)}});
    current(c, f, {{FIRST_SECTOR * 512, f.at(10)}});
    if (family == vote_family::fat)
        c.boot = fat32_boot(f);
    return c;
}

// A later format's recordings written into the clusters of the card's first
// `count` files, their entries in a folder at cluster 11 (names counted from
// `name`); what they and the format's tables took goes to `written`.
card recorded_into(const card& c, const format& f, size_t count, bool deleted, uint64_t name,
                   std::vector<range>* written)
{
    card fresh{c.family, c.sectors, std::nullopt, {}, {}};
    written->push_back({FIRST_SECTOR * 512, f.at(12)});
    for (size_t i = 0; i < count; ++i) {
        const file_on_card& old = c.files[i];
        fresh.files.push_back({old.start, old.size, true, true, L".wav"});
        fresh.entries.push_back({{L".wav", old.size, c.entries[i].e.first_cluster, name + i, deleted, ++g_clock},
                                 f.at(11) + i * entry_size(c.family), int64_t(i)});
        written->push_back({old.start, old.start + old.size});
    }
    return fresh;
}

// A 2 GiB card formatted again in its own layout (FAT32 as mkfs.fat lays it
// out, its boot sector given; exFAT as mkfs.exfat does with 32 KiB clusters):
// the first format's 200 recordings of one length, the first 30 of them
// deleted; then the new format's folder and 60 recordings of that length,
// written into the clusters of the first 60 old ones.
card same_layout_reused(vote_family family)
{
    std::mt19937_64 rng(31);
    const format f = formatted_2gib(family);
    card c{family, 2 * GiB / 512, std::nullopt, {}, {}};
    camera(c, f, 12, 200, 200, RECORDINGS.size, RECORDINGS.size, rng, nullptr, L".wav");
    for (int i = 0; i < 30; ++i)
        c.entries[size_t(i)].e.deleted = true;
    std::vector<range> written;
    const card fresh = recorded_into(c, f, 60, false, 500000, &written);
    written_again(c, fresh, f, std::move(written));
    if (family == vote_family::fat)
        c.boot = fat32_boot(f);
    return c;
}

// A FAT32 2 GiB card as mkfs.fat lays it out: 200 recordings of one length,
// every tenth written in two pieces around the next one, formatted again the
// same way with nothing written. A piece's start names it no more than its
// bytes read whole from there would be its own. With clips, the file between
// the two pieces is a clip whose start no carving finds (a header the carving
// does not know), its live entry in the recordings' folder: only that entry
// shows where another file begins inside the bytes read from the start.
card fragmented_recordings(bool clips)
{
    std::mt19937_64 rng(35);
    const format f{8, 8208};
    const uint64_t size = RECORDINGS.size, clusters = (size + f.cs() - 1) / f.cs();
    card c{vote_family::fat, 2 * GiB / 512, std::nullopt, {}, {}};
    uint64_t cluster = 12, rest = 0;
    const uint64_t folder = f.at(10);
    for (int i = 0; i < 200; ++i) {
        const bool pieces = i % 10 == 5;
        c.files.push_back({f.at(cluster), size, true, !pieces, L".wav"});
        c.entries.push_back({{L".wav", size, uint32_t(cluster), c.entries.size() + 1, false, ++g_clock},
                             folder + c.entries.size() * 32, int64_t(c.files.size() - 1)});
        cluster += pieces ? clusters / 2 : clusters;
        cluster += rest;   // the piece left of the one before
        rest = pieces ? clusters - clusters / 2 : 0;
        if (pieces && clips) {
            const uint64_t clip = 1 * MiB + rng() % (2 * MiB);
            c.files.push_back({f.at(cluster), clip, false, true, L".mov", false});
            c.entries.push_back({{L".mov", clip, uint32_t(cluster), c.entries.size() + 1, false, ++g_clock},
                                 folder + c.entries.size() * 32, int64_t(c.files.size() - 1)});
            cluster += (clip + f.cs() - 1) / f.cs() + rest;
            rest = 0;
        }
    }
    write_over(c, {{FIRST_SECTOR * 512, f.at(10)}});
    current(c, f, {{FIRST_SECTOR * 512, f.at(10)}});
    c.boot = fat32_boot(f);
    return c;
}

// A FAT32 2 GiB card of 32 KiB clusters (every cluster number below 65,536,
// so every high word 0): 6,000 small photos whose entries lie in folder
// clusters taken after them, then a folder of 3,000 photos ahead of its
// photos; formatted again (in the same layout or another) and new
// photos written over every small one, up to the old folders. The 6,000 live
// entries whose bytes are gone come right ahead of the folder whose photos stand.
card stale_ahead_of_folder(const format& f, const format& now, uint64_t bytes, uint64_t photos_from)
{
    std::mt19937_64 rng(32);
    card c{vote_family::fat, bytes / 512, std::nullopt, {}, {}};
    const uint64_t next = camera(c, f, 20, 6000, 6000, 30 * KiB, 60 * KiB, rng, nullptr);
    for (size_t i = 0; i < c.entries.size(); ++i)
        c.entries[i].found_at = f.at(next) + i * 32;
    const uint64_t folder = next + (6000 * 32 + f.cs() - 1) / f.cs();
    camera(c, f, std::max(folder, photos_from), 3000, 3000, 100 * KiB, 300 * KiB, rng, nullptr);
    for (size_t i = 6000; i < c.entries.size(); ++i)   // the folder right behind the stale entries
        c.entries[i].found_at = f.at(folder) + (i - 6000) * 32;
    card fresh{vote_family::fat, c.sectors, std::nullopt, {}, {}};
    // The new format's tables and root, then its photos from the first of its
    // clusters past the old folder's first cluster.
    const uint64_t first_new = std::max<uint64_t>(3, (std::max(f.at(20), now.at(3)) - now.at(2)) / now.cs() + 2);
    std::vector<range> written{{FIRST_SECTOR * 512, now.at(first_new)}};
    const uint64_t new_end = camera(fresh, now, first_new, 1200, 1200, 200 * KiB, 300 * KiB, rng, &written);
    EXPECT_LE(now.at(new_end), f.at(next));
    write_over(c, written);
    write_over(c, {{f.at(20), f.at(next)}});   // and what else it wrote there
    join(c, fresh);
    current(c, now, written);
    c.boot = fat32_boot(now);
    return c;
}

// What stands of the card once formatted again as `now` states and written
// over `written` with the files of `fresh`.
card formatted_again(card c, const card& fresh, std::vector<range> written, const format& now)
{
    write_over(c, std::move(written));
    join(c, fresh);
    c.boot = fat32_boot(now);
    return c;
}

// A 2.1 GiB card as mkfs.fat lays it out with 4 KiB clusters (data at sector
// 8400): 6,000 small pictures, a clip up to cluster 68,000, then the folder
// they were moved into (its entries after their files), then a folder that
// held as many files before (its entries all ahead of its photos) whose first
// file is a 5 MB clip, then its 3,000 photos. Formatted again with 32 KiB
// clusters, then a long clip over every small picture and 40 new photos.
// Under the new layout the small pictures' clusters lie ahead of the pass,
// while the photos' (past 65,535 of 4 KiB) lie past the card's end: only the
// old layout, which nothing shows before the photos are carved, puts them ahead.
card stale_ahead_of_refilled_folder()
{
    std::mt19937_64 rng(44);
    const format f{8, 8400}, now{64, 1216};
    card c{vote_family::fat, 2100 * MiB / 512, std::nullopt, {}, {}};
    camera(c, f, 20, 6000, 6000, 10 * KiB, 70 * KiB, rng, nullptr);
    uint64_t small_end = 0;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        c.entries[i].found_at = f.at(68000) + i * 32;
        small_end = std::max(small_end, c.files[i].start + c.files[i].size);
    }
    const uint64_t folder = 68000 + (6000 * 32 + f.cs() - 1) / f.cs();
    camera(c, f, folder + 5000 * KiB / f.cs(), 3000, 3000, 100 * KiB, 600 * KiB, rng, nullptr);
    for (size_t i = 6000; i < c.entries.size(); ++i)
        c.entries[i].found_at = f.at(folder) + (i - 6000) * 32;
    card fresh{vote_family::fat, c.sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, small_end}};   // tables, root and the clip
    const uint64_t new_end =
        camera(fresh, now, (small_end - now.at(2) + now.cs() - 1) / now.cs() + 2, 40, 40, 100 * KiB, 600 * KiB, rng, &written);
    EXPECT_LE(now.at(new_end), f.at(68000));
    return formatted_again(std::move(c), fresh, std::move(written), now);
}

// An 8 GiB card as mkfs.fat lays it out with 32 KiB clusters (data at sector
// 4160): 6,000 pictures up to cluster 65,000, then a folder that held 3,000
// files before (its entries ahead of all its photos), its first 1,000 photos,
// the folder the 6,000 pictures were moved into, its other 2,000 photos.
// Formatted again as mkfs.fat does by default (4 KiB), new photos written over
// every one of the 6,000. Under the new layout the stale entries' clusters lie
// behind the pass, their high words 0: only a larger cluster size nothing
// lands under puts some of them ahead, while the old layout, which the first
// photos show, puts the rest of the folder's photos ahead.
card stale_amid_a_folder()
{
    std::mt19937_64 rng(45);
    const format f{64, 4160}, now{8, 32800};
    card c{vote_family::fat, 8 * GiB / 512, std::nullopt, {}, {}};
    const uint64_t folder = camera(c, f, 20, 6000, 6000, 250 * KiB, 450 * KiB, rng, nullptr) + 32;
    uint64_t small_end = 0;
    for (const file_on_card& x : c.files)
        small_end = std::max(small_end, x.start + x.size);
    const uint64_t moved = camera(c, f, folder, 1000, 3000, 100 * KiB, 300 * KiB, rng, nullptr);
    camera(c, f, moved + (6000 * 32 + f.cs() - 1) / f.cs(), 2000, 2000, 100 * KiB, 300 * KiB, rng, nullptr);
    for (size_t i = 0; i < c.entries.size(); ++i)
        c.entries[i].found_at = i < 6000 ? f.at(moved) + i * 32 : f.at(folder) + (i - 6000) * 32;
    card fresh{vote_family::fat, c.sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, now.at(3)}};
    // As many new photos as cover the old pictures' bytes.
    std::mt19937_64 sizes(46);
    const int per_folder = 2000;
    uint64_t cluster = 3;
    int count = 0;
    for (; now.at(cluster) < small_end; ++count) {
        if (count % per_folder == 0)
            cluster += (per_folder * 32 + now.cs() - 1) / now.cs();
        cluster += (250 * KiB + sizes() % (200 * KiB + 1) + now.cs() - 1) / now.cs();
    }
    sizes.seed(46);
    const uint64_t new_end = camera(fresh, now, 3, count, per_folder, 250 * KiB, 450 * KiB, sizes, &written);
    EXPECT_GE(now.at(new_end), small_end);
    EXPECT_LE(now.at(new_end), f.at(folder));
    return formatted_again(std::move(c), fresh, std::move(written), now);
}

// A 2 GiB card in a layout no formatter's default gives (exFAT 32 KiB with its
// heap on a 4 MiB boundary; FAT32 32 KiB with its data at sector 2080): three
// rounds of 40 screenshots, 80 recordings and 20 PNGs, each kind of one size,
// then formatted again with the defaults (the FAT boot sector stating the new
// layout) and nothing written. Only kinds of one size stand, no entry of a
// size of its own.
card one_size_kinds(vote_family family)
{
    std::mt19937_64 rng(33);
    const uint64_t sectors = 2 * GiB / 512;
    const bool exfat = family == vote_family::exfat;
    const format before = exfat ? format{64, 16384} : format{64, 2080};
    const format now = exfat ? exfat_default(sectors, 256) : format{8, 8208};
    card c{family, sectors, std::nullopt, {}, {}};
    uint64_t cluster = 3;
    for (int round = 0; round < 3; ++round) {
        cluster = camera(c, before, cluster, 40, 40, SCREENSHOTS.size, SCREENSHOTS.size, rng, nullptr, L".bmp");
        cluster = camera(c, before, cluster, 80, 80, RECORDINGS.size, RECORDINGS.size, rng, nullptr, L".wav");
        cluster = camera(c, before, cluster, 20, 20, 1234567, 1234567, rng, nullptr, L".png");
    }
    write_over(c, {{FIRST_SECTOR * 512, std::max(now.at(5), (FIRST_SECTOR + before.ds) * 512)}});
    current(c, now, {{FIRST_SECTOR * 512, now.at(5)}});
    if (!exfat)
        c.boot = fat32_boot(now);
    return c;
}

// A 2 GiB card (FAT32 as mkfs.fat lays it out, exFAT as mkfs.exfat does with
// 32 KiB clusters): 150 photos, then 40 raws of one size (every third
// deleted) and 150 photos, each run in a folder ahead of it; formatted again
// (in its own layout, or with other clusters: FAT32 16 KiB at sector 2080,
// exFAT the default 128 KiB, the boot sector stating it), a folder of 20 new
// photos written, then data of a kind no carving knows over every raw from
// the first cluster boundary of the new layout past its header on. The raws'
// headers stand, and with them the size they state, yet the rest of their
// bytes are the new files' as the current table or bitmap says.
card raws_under_live_data(vote_family family, bool other_layout)
{
    std::mt19937_64 rng(34);
    const uint64_t sectors = 2 * GiB / 512;
    const format before = formatted_2gib(family);
    const format now = !other_layout                 ? before
                       : family == vote_family::fat ? format{32, 2080}
                                                    : exfat_default(sectors, 256);
    const one_size_kind raw{L".dng", 5243392, 40};
    card c{family, sectors, std::nullopt, {}, {}};
    uint64_t cluster = camera(c, before, 200, 150, 150, 100 * KiB, 1 * MiB, rng, nullptr);
    const size_t first_raw = c.files.size();
    cluster = camera(c, before, cluster, raw.count, raw.count, raw.size, raw.size, rng, nullptr, raw.extension);
    camera(c, before, cluster, 150, 150, 100 * KiB, 1 * MiB, rng, nullptr);
    for (size_t i = first_raw; i < first_raw + raw.count; i += 3)
        c.entries[i].e.deleted = true;
    card fresh{family, sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, now.at(3)}};
    camera(fresh, now, 3, 20, 20, 100 * KiB, 300 * KiB, rng, &written);
    for (size_t i = first_raw; i < first_raw + raw.count; ++i) {
        const file_on_card& f = c.files[i];
        const uint64_t past_header = now.at((f.start + 512 - now.at(2) + now.cs() - 1) / now.cs() + 2);
        written.push_back({past_header, f.start + f.size});
    }
    written_again(c, fresh, now, std::move(written));
    if (family == vote_family::fat)
        c.boot = fat32_boot(now);
    return c;
}

// A 2 GiB card as the formatter lays it out: 300 photos whose folder grew into
// clusters past them, then every seventh moved into a folder made after it.
// The move writes the entry there and marks the one left behind deleted, with
// the same first cluster, size and times (on FAT its name loses its first
// letter). Formatted again in its own layout and 50 new photos written. Both
// entries of a moved photo are found in one stretch of the pass, the one left
// behind first; it would name the photo by a name it no longer has.
card moved_files(vote_family family)
{
    std::mt19937_64 rng(36);
    const format f = formatted_2gib(family);
    const uint64_t entry_bytes = entry_size(family);
    card c{family, 2 * GiB / 512, std::nullopt, {}, {}};
    const uint64_t after = camera(c, f, 20, 300, 300, 100 * KiB, 1 * MiB, rng, nullptr);
    // The folders from the first cluster at the start of a stretch the pass reads at once.
    const uint64_t first = FIRST_SECTOR * 512;
    const uint64_t stretch = first + (f.at(after) - first + PLACEMENT_PERIOD - 1) / PLACEMENT_PERIOD * PLACEMENT_PERIOD;
    const uint64_t folder = f.at((stretch - f.at(2) + f.cs() - 1) / f.cs() + 2);
    const uint64_t folder_clusters = (300 * entry_bytes + f.cs() - 1) / f.cs();
    const uint64_t shift = folder - c.entries[0].found_at;
    for (entry_on_card& e : c.entries)
        e.found_at += shift;
    const uint64_t moved_to = folder + folder_clusters * f.cs();
    const size_t count = c.entries.size();
    for (size_t i = 6, k = 0; i < count; i += 7, ++k) {
        c.entries[i].e.kept_name = c.entries[i].e.name;
        entry_on_card moved = c.entries[i];
        moved.found_at = moved_to + k * entry_bytes;
        c.entries[i].e.deleted = true;
        c.entries[i].file = -1;
        if (family == vote_family::fat)
            c.entries[i].e.name += 1000000;
        c.entries.push_back(moved);
    }
    EXPECT_LT(c.entries.back().found_at + entry_bytes, stretch + PLACEMENT_PERIOD);
    card fresh{family, c.sectors, std::nullopt, {}, {}};
    std::vector<range> written{{FIRST_SECTOR * 512, f.at(3)}};
    camera(fresh, f, 3, 50, 50, 100 * KiB, 1 * MiB, rng, &written);
    written_again(c, fresh, f, std::move(written));
    if (family == vote_family::fat)
        c.boot = fat32_boot(f);
    return c;
}

// A recorder whose clock was never set: every entry carries one time. A
// 2 GiB card formatted again in its own layout: the first format's 100
// recordings of one length left live, then the second's 60, numbered anew,
// written into the clusters of the first 60 and deleted. Claims on one start
// alike in size and times are not one file where the names they keep differ:
// nothing orders them, and neither is named.
card clock_never_set(vote_family family)
{
    std::mt19937_64 rng(37);
    const format f = formatted_2gib(family);
    card c{family, 2 * GiB / 512, std::nullopt, {}, {}};
    camera(c, f, 12, 100, 100, RECORDINGS.size, RECORDINGS.size, rng, nullptr, L".wav");
    std::vector<range> written;
    const card fresh = recorded_into(c, f, 60, true, 1, &written);
    // Deleted, the new recordings leave their clusters free.
    write_over(c, written);
    join(c, fresh);
    current(c, f, {{FIRST_SECTOR * 512, f.at(12)}});
    for (entry_on_card& e : c.entries) {
        e.e.written = 1;
        e.e.kept_name = e.e.name;
    }
    if (family == vote_family::fat)
        c.boot = fat32_boot(f);
    return c;
}

const card_case CASES[] = {
    // mkfs.fat -F 32 on 2 GiB (4 KiB clusters, data at 8208), then again with
    // 16 KiB clusters (mkfs.fat -F 32 -s 32, data at 2080) and 2,000 new photos.
    {"FAT32 default layout, then 16 KiB clusters and more new files than old", [] {
         return layered(vote_family::fat, 2 * GiB / 512, {8, 8208}, 3300, 100 * KiB, 1 * MiB, {32, 2080}, 2000,
                        150 * KiB, 450 * KiB, true, 1);
     }, true},
    {"FAT32 16 KiB clusters, then the default layout and few new files", [] {
         return layered(vote_family::fat, 2 * GiB / 512, {32, 2080}, 3000, 100 * KiB, 1 * MiB, {8, 8208}, 50,
                        150 * KiB, 450 * KiB, true, 2);
     }, true},
    {"FAT32 16 KiB clusters, then the default layout and more new files than old", [] {
         return layered(vote_family::fat, 2 * GiB / 512, {32, 2080}, 3000, 100 * KiB, 1 * MiB, {8, 8208}, 2000,
                        150 * KiB, 450 * KiB, true, 3);
     }, true},
    {"FAT32 32 KiB clusters at 8208 under a new format of 32 KiB clusters at 2080 with more new files", [] {
         return layered(vote_family::fat, 2 * GiB / 512, {8, 8208}, 2500, 100 * KiB, 1 * MiB, {64, 2080}, 1600,
                        150 * KiB, 700 * KiB, true, 4);
     }, true},
    // exFAT 32 KiB clusters with the heap on a 8 MiB boundary, then the default
    // 128 KiB format with more new files than old ones survive.
    {"exFAT 32 KiB at sector 16384, then the default 128 KiB with more new files", [] {
         const uint64_t sectors = 4 * GiB / 512;
         return layered(vote_family::exfat, sectors, {64, 16384}, 2500, 100 * KiB, 1 * MiB,
                        exfat_default(sectors, 256), 1800, 150 * KiB, 450 * KiB, false, 5);
     }, true},
    {"exFAT 128 KiB default, then 32 KiB at sector 16384 with more new files", [] {
         const uint64_t sectors = 4 * GiB / 512;
         return layered(vote_family::exfat, sectors, exfat_default(sectors, 256), 2500, 100 * KiB, 1 * MiB,
                        {64, 16384}, 1800, 150 * KiB, 450 * KiB, false, 6);
     }, true},
    // No usable boot sector, the data area more than a hundred files past every guess.
    {"FAT32 2 GiB, 4 KiB clusters at 8208, files of about 60 KB", [] {
         std::mt19937_64 rng(7);
         card c{vote_family::fat, 2 * GiB / 512, std::nullopt, {}, {}};
         camera(c, {8, 8208}, 3, 4000, 200, 40 * KiB, 80 * KiB, rng, nullptr);
         return c;
     }, true},
    {"FAT32 32 GiB, 4 KiB clusters at 131104, photos of about 1.5 MB", [] {
         std::mt19937_64 rng(8);
         card c{vote_family::fat, 32 * GiB / 512, std::nullopt, {}, {}};
         camera(c, {8, 131104}, 3, 2000, 200, 1 * MiB, 2 * MiB, rng, nullptr);
         return c;
     }, true},
    {"exFAT 16 GiB, 32 KiB clusters, heap 1 GiB past the guess", [] {
         std::mt19937_64 rng(9);
         const uint64_t sectors = 16 * GiB / 512;
         card c{vote_family::exfat, sectors, std::nullopt, {}, {}};
         camera(c, {64, exfat_default(sectors, 64).ds + 2 * 1024 * 1024}, 3, 1500, 200, 1 * MiB, 2 * MiB, rng, nullptr);
         return c;
     }, true},
    // 8 GiB exFAT reformatted from 32 KiB to 128 KiB clusters: new files at the
    // front, then the old card's folders, each with entries of deleted files
    // (whose clusters were used again, so that nothing of them is left) ahead of
    // the entries of its surviving files, more held at once than the cap.
    {"exFAT 32 KiB to 128 KiB, old folders waiting for their files past the cap", [] {
         std::mt19937_64 rng(10);
         const uint64_t sectors = 8 * GiB / 512;
         card c{vote_family::exfat, sectors, std::nullopt, {}, {}};
         const format now = exfat_default(sectors, 256), before{64, 16384};
         camera(c, now, 3, 3000, 500, 30 * KiB, 90 * KiB, rng, nullptr);
         uint64_t cluster = 70000;
         for (int folder = 0; folder < 4; ++folder) {
             const uint64_t folder_at = before.at(cluster);
             cluster += (3000 * 96 + before.cs() - 1) / before.cs();
             for (int i = 0; i < 1500; ++i)
                 c.entries.push_back({{L".jpg", 30 * KiB + rng() % (60 * KiB), uint32_t(20000 + rng() % 40000)},
                                      folder_at + uint64_t(i) * 96, -1});
             for (int i = 0; i < 1500; ++i) {
                 const uint64_t size = 30 * KiB + rng() % (60 * KiB), start = before.at(cluster);
                 c.files.push_back({start, size, true, true});
                 c.entries.push_back({{L".jpg", size, uint32_t(cluster)}, folder_at + uint64_t(1500 + i) * 96,
                                      int64_t(c.files.size() - 1)});
                 cluster += (size + before.cs() - 1) / before.cs();
             }
         }
         return c;
     }, true},
    // Chance: thousands of entries whose bytes are gone beside live files, some
    // carved without an end; the deleted entries' high words cleared.
    {"FAT32 64 GiB, 7,000 files (1,000 deleted, bytes intact), 20,000 dead entries, 1 in 100 ends unknown", [] {
         std::mt19937_64 rng(11);
         card c{vote_family::fat, 64 * GiB / 512, volume_layout{64, 32800, cluster_reading::fat32, layout_origin::volume},
                {}, {}};
         camera(c, {64, 32800}, 3, 7000, 200, 100 * KiB, 3 * MiB, rng, nullptr);
         for (size_t i = 0; i < c.files.size(); ++i) {
             if (i % 100 == 7)
                 c.files[i].end_found = false;
             if (i % 7 == 3)   // deleted, its bytes still there
                 c.entries[i].e.first_cluster &= 0xFFFF;
         }
         add_dead(c, 20000, 100 * KiB, 3 * MiB, 2000000, rng);
         return c;
     }, false},
    {"FAT32 64 GiB, 520 live files, 20,000 dead entries, 1,094 carves of unknown end", [] {
         std::mt19937_64 rng(12);
         card c{vote_family::fat, 64 * GiB / 512, volume_layout{64, 32800, cluster_reading::fat32, layout_origin::volume},
                {}, {}};
         const uint64_t next = camera(c, {64, 32800}, 3, 520, 200, 100 * KiB, 3 * MiB, rng, nullptr);
         // Files whose entries are gone, their ends not found.
         for (int i = 0; i < 1094; ++i) {
             const uint64_t cluster = next + 10 + uint64_t(i) * 97 + rng() % 50;
             c.files.push_back({format{64, 32800}.at(cluster), 1 * MiB, false, true});
         }
         add_dead(c, 20000, 100 * KiB, 3 * MiB, 2000000, rng);
         for (entry_on_card& e : c.entries)
             e.e.first_cluster &= 0xFFFF;
         return c;
     }, false},
    {"FAT32 64 GiB, JPEGs of 2,000,000 bytes give or take 500, 474 live, 20,000 dead", [] {
         std::mt19937_64 rng(13);
         card c{vote_family::fat, 64 * GiB / 512, volume_layout{64, 32800, cluster_reading::fat32, layout_origin::volume},
                {}, {}};
         camera(c, {64, 32800}, 3, 474, 200, 2000000 - 500, 2000000 + 500, rng, nullptr);
         add_dead(c, 20000, 2000000 - 500, 2000000 + 500, 2000000, rng);
         for (entry_on_card& e : c.entries)
             e.e.first_cluster &= 0xFFFF;
         return c;
     }, false},
    // A deleted entry (cluster 200, 900,000 bytes) whose cluster now begins
    // another file of 2,400,000 bytes, carved without its end, then with it.
    {"exFAT deleted entry on the start of the file now there, its end unknown", [] {
         std::mt19937_64 rng(14);
         const uint64_t sectors = 4 * GiB / 512;
         const format f = exfat_default(sectors, 64);
         card c{vote_family::exfat, sectors, std::nullopt, {}, {}};
         camera(c, f, 3, 20, 20, 100 * KiB, 300 * KiB, rng, nullptr);
         c.files.push_back({f.at(200), 2400000, false, true});
         c.entries.push_back({{L".jpg", 900000, 200}, f.at(3) + 21 * 96, -1});
         c.entries.push_back({{L".jpg", 2400000, 200}, f.at(3) + 22 * 96, int64_t(c.files.size() - 1)});
         return c;
     }, false},
    {"exFAT deleted entry on the start of the file now there, its end found", [] {
         std::mt19937_64 rng(14);
         const uint64_t sectors = 4 * GiB / 512;
         const format f = exfat_default(sectors, 64);
         card c{vote_family::exfat, sectors, std::nullopt, {}, {}};
         camera(c, f, 3, 20, 20, 100 * KiB, 300 * KiB, rng, nullptr);
         c.files.push_back({f.at(200), 2400000, true, true});
         c.entries.push_back({{L".jpg", 900000, 200}, f.at(3) + 21 * 96, -1});
         c.entries.push_back({{L".jpg", 2400000, 200}, f.at(3) + 22 * 96, int64_t(c.files.size() - 1)});
         return c;
     }, true},
    // Entries that share one low cluster word beside carves of unknown end one
    // period (65536 clusters of one sector) apart, and beside carves of another size.
    {"hostile: 4,096 entries of one low word, 1,024 carves one period apart", [] {
         card c{vote_family::fat, 64 * GiB / 512, std::nullopt, {}, {}};
         const uint64_t period = 512ull * 65536, ds = guessed_fat_layouts(c.sectors, 512)[0].ds;
         for (int i = 0; i < 4096; ++i)
             c.entries.push_back({{L".jpg", 5000 + uint64_t(i), 0x1234}, FIRST_SECTOR * 512 + uint64_t(i) * 32, -1});
         for (int k = 0; k < 1024; ++k)
             c.files.push_back({(FIRST_SECTOR + ds) * 512 + (0x1234 - 2) * 512 + uint64_t(k) * period, 4096,
                                k % 2 == 0, true});
         return c;
     }, false},
    // Files of one size in each format, first on the card and after other files.
    {"FAT32, boot sector, 100 screenshots of one size then photos", [] { return one_size(vote_family::fat, SCREENSHOTS, true, true); }, true},
    {"FAT32, boot sector, photos then 100 screenshots", [] { return one_size(vote_family::fat, SCREENSHOTS, false, true); }, true},
    {"FAT32, no boot sector, 100 screenshots then photos", [] { return one_size(vote_family::fat, SCREENSHOTS, true, false); }, true},
    {"FAT32, boot sector, 250 recordings of one length then photos", [] { return one_size(vote_family::fat, RECORDINGS, true, true); }, true},
    {"FAT32, no boot sector, photos then 250 recordings", [] { return one_size(vote_family::fat, RECORDINGS, false, false); }, true},
    {"FAT32, boot sector, photos then 60 raws", [] { return one_size(vote_family::fat, RAWS, false, true); }, true},
    {"exFAT, 100 screenshots then photos", [] { return one_size(vote_family::exfat, SCREENSHOTS, true, false); }, true},
    {"exFAT, photos then 250 recordings", [] { return one_size(vote_family::exfat, RECORDINGS, false, false); }, true},
    {"exFAT, 250 recordings then photos", [] { return one_size(vote_family::exfat, RECORDINGS, true, false); }, true},
    {"exFAT, 60 raws then photos", [] { return one_size(vote_family::exfat, RAWS, true, false); }, true},
    {"exFAT 32 KiB at 16384 with 50 BMPs, then 128 KiB, 100 screenshots and 150 photos", [] { return reformatted_mixed(vote_family::exfat, true, 26); }, true},
    {"exFAT 32 KiB at 16384 with 50 BMPs, then 128 KiB and 150 photos", [] { return reformatted_mixed(vote_family::exfat, false, 27); }, true},
    {"FAT32 8208 with 50 BMPs, then 16 KiB, 100 screenshots and 150 photos", [] { return reformatted_mixed(vote_family::fat, true, 28); }, true},
    {"FAT32 8 GiB, 100 screenshots in the new format then 4,100 old photos", screenshots_then_old_photos, true},
    // Clusters used again: a deleted entry and the live one of the file now there.
    {"exFAT deleted entry and the live one of the photo written into its clusters, one folder", [] { return reused_clusters(false); }, true},
    {"exFAT two live entries alike but for their names, the later one's file there", [] { return reused_clusters(true); }, true, 1},
    {"FAT32 1,500 recordings, their folder after them, 20,000 dead entries anywhere", [] { return recordings_and_dead(true, false); }, true},
    // The cap with dead entries ahead of the live ones.
    {"FAT32 1,500 recordings, their folder ahead of them, 20,000 dead entries ahead of it", [] { return recordings_and_dead(false, true); }, true},
    {"exFAT 3,000 photos whose folder precedes them, 8,000 dead entries after it", exfat_live_then_dead, true},
    // A live entry whose high word was cleared, its length shared by others.
    {"FAT32 aligned, high words cleared, clips of shared lengths past cluster 65,535", cleared_high_words_shared_lengths, true},
    // Bytes another file's start shows not to be the entry's alone.
    {"exFAT formatted again in its own layout, new recordings in the clusters of old ones", [] { return same_layout_reused(vote_family::exfat); }, true},
    {"FAT32 formatted again in its own layout, new recordings in the clusters of old ones", [] { return same_layout_reused(vote_family::fat); }, true},
    {"FAT32 recordings of one length, every tenth in two pieces, formatted again", [] { return fragmented_recordings(false); }, true},
    {"FAT32 recordings of one length, every tenth in two pieces around a clip not carved, formatted again", [] { return fragmented_recordings(true); }, true},
    // Groups of one size agreeing on a layout nothing else shows.
    {"exFAT 32 KiB on a 4 MiB boundary, three kinds of one size each, formatted again", [] { return one_size_kinds(vote_family::exfat); }, true},
    {"FAT32 32 KiB at sector 2080, three kinds of one size each, formatted again", [] { return one_size_kinds(vote_family::fat); }, true},
    // The cap with stale live entries ahead of a real folder.
    {"FAT32 32 KiB, 6,000 live entries whose bytes are gone ahead of a folder of 3,000 photos", [] { return stale_ahead_of_folder({64, 2080}, {64, 2080}, 2 * GiB, 0); }, true},
    {"the same card formatted again as mkfs.fat does by default", [] { return stale_ahead_of_folder({64, 2080}, {8, 8208}, 2 * GiB, 0); }, true},
    // The photos past cluster 65,535 (their high words stand), the stale
    // entries' high words 0: under the new layout only the stale ones may
    // still land (a lost high word), until the old layout is found.
    {"the same on 8 GiB, the photos past cluster 65,535, formatted again as mkfs.fat does", [] { return stale_ahead_of_folder({64, 4128}, {8, 32800}, 8 * GiB, 70000); }, true},
    // The stale entries' own clusters ahead under the card's current layout,
    // the photos' only under layouts no entry lands under yet.
    {"FAT32 4 KiB formatted again with 32 KiB, stale entries ahead of a refilled folder of 3,000 photos", stale_ahead_of_refilled_folder, true},
    // The stale entries' own clusters behind the pass under the current
    // layout, ahead only under a larger cluster size nothing lands under.
    {"FAT32 8 GiB 32 KiB formatted again with 4 KiB, stale entries amid a refilled folder's photos", stale_amid_a_folder, true},
    // The last writer owns the clusters, whatever format it wrote in.
    {"exFAT three formats in one layout, the middle one's deleted recordings over the first one's", [] { return three_formats(vote_family::exfat); }, true},
    {"FAT32 three formats in one layout, the middle one's deleted recordings over the first one's", [] { return three_formats(vote_family::fat); }, true},
    {"exFAT three formats in one layout copied while the clock stood still", [] { return three_formats(vote_family::exfat, true); }, true},
    {"FAT32 three formats in one layout copied while the clock stood still", [] { return three_formats(vote_family::fat, true); }, true},
    // Clusters the current file system gives to files are theirs, whatever an older entry says.
    {"exFAT formatted again in its own layout, new data over old raws but their headers", [] { return raws_under_live_data(vote_family::exfat, false); }, true},
    {"FAT32 formatted again in its own layout, new data over old raws but their headers", [] { return raws_under_live_data(vote_family::fat, false); }, true},
    {"exFAT formatted again with 128 KiB clusters, new data over old raws but their headers", [] { return raws_under_live_data(vote_family::exfat, true); }, true},
    {"FAT32 formatted again with 16 KiB clusters, new data over old raws but their headers", [] { return raws_under_live_data(vote_family::fat, true); }, true},
    // A moved file: its live entry names it, not the deleted one left behind.
    {"FAT32 photos moved into another folder, formatted again in its own layout", [] { return moved_files(vote_family::fat); }, true},
    {"exFAT photos moved into another folder, formatted again in its own layout", [] { return moved_files(vote_family::exfat); }, true},
    {"FAT32 recordings of a clock never set, formatted again, written over and deleted", [] { return clock_never_set(vote_family::fat); }, false},
    {"exFAT recordings of a clock never set, formatted again, written over and deleted", [] { return clock_never_set(vote_family::exfat); }, false},
};

}  // namespace

TEST(VoteCards, NoNameOnAnotherFilesBytes)
{
    for (const card_case& k : CASES) {
        SCOPED_TRACE(k.name);
        const card c = k.make();
        const tally t = drive(c);
        printf("  %s: %s\n", k.name, summary(t).c_str());
        EXPECT_EQ(t.wrong, 0u) << summary(t);
        if (k.all_named) {
            EXPECT_EQ(t.with_bytes_named + k.alike, t.with_bytes) << summary(t);
        }
    }
}
