#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <functional>
#include <random>
#include <set>

#include "ntfs/ntfs_log.h"
#include "support/test_paths.h"

namespace {

// A volume large enough for every cluster the logs name.
constexpr uint64_t VOLUME_CLUSTERS = 1ull << 32;

std::vector<uint8_t> log_bytes(const std::string& name)
{
    std::ifstream in(fixture_dir() + "/ntfs/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { memcpy(&b[at], &v, 8); }

struct analysis {
    std::vector<ntfs_tree_node*> rebuilt, guessed;
    deleted_file_map deleted_before;
    ~analysis()
    {
        clear_ntfs_node_vector(rebuilt);
        clear_ntfs_node_vector(guessed);
    }
};

void analyse(std::vector<uint8_t> bytes, uint32_t cluster, uint32_t record_size, analysis& out,
             uint64_t volume_clusters = VOLUME_CLUSTERS)
{
    ntfs_log log(std::move(bytes), 512, cluster, record_size, volume_clusters);
    ASSERT_EQ(log.parse_restart_page(), 0);
    log.get_all_lsns();
    log.get_offset_map();
    log.get_delete_file_infos();
    out.deleted_before = log.deleted_files();
    log.recover_by_construct_mft(out.rebuilt);
    log.recover_by_guess(out.guessed);
}

std::set<std::wstring> names_of(const std::vector<ntfs_tree_node*>& nodes)
{
    std::set<std::wstring> names;
    for (const auto* n : nodes)
        names.insert(n->name.str());
    return names;
}

// A log in memory that counts the reads the analysis makes of it.
class counting_source : public log_source {
public:
    explicit counting_source(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, uint8_t* out, size_t length) const override
    {
        ++reads;
        return bytes_.read(offset, out, length);
    }
    mutable uint64_t reads = 0;

private:
    memory_log_source bytes_;
};

// The steps of the analysis as the NTFS pass runs them, each after the stop
// test that ends the pass between them.
void analyse_until_stopped(ntfs_log& log, const std::function<bool()>& stopped, analysis& out)
{
    ASSERT_EQ(log.parse_restart_page(), 0);
    log.get_all_lsns();
    if (stopped())
        return;
    log.get_offset_map();
    log.get_delete_file_infos();
    out.deleted_before = log.deleted_files();
    if (stopped())
        return;
    log.recover_by_construct_mft(out.rebuilt);
    if (stopped())
        return;
    log.recover_by_guess(out.guessed);
}

}  // namespace

TEST(NtfsLog, FourKilobyteRecordSpanningPagesIsRebuilt)
{
    auto bytes = log_bytes("logb.bin");
    ASSERT_EQ(bytes.size(), 2097152u);
    analysis a;
    analyse(bytes, 4096, 4096, a);
    // Deleted twice under one reference: one entry.
    ASSERT_EQ(a.deleted_before.size(), 1u);
    EXPECT_EQ(a.deleted_before.begin()->first, (7ull << 48) | 300);
    ASSERT_EQ(a.rebuilt.size(), 1u);
    EXPECT_EQ(a.rebuilt[0]->name, L"big record.txt");
    EXPECT_EQ(a.rebuilt[0]->kind, 2u);
    ASSERT_TRUE(a.rebuilt[0]->resident_data);
    EXPECT_EQ(a.rebuilt[0]->resident_data->size(), 3072u);
    EXPECT_EQ((*a.rebuilt[0]->resident_data)[257], 1);
    EXPECT_TRUE(a.guessed.empty()) << "a rebuilt file is not guessed as well";
}

TEST(NtfsLog, FileWrittenInTwoRunsIsRebuiltFromItsRedoRecords)
{
    // Neither Init image holds a run or a size: the data attribute is made
    // resident, written, made again non-resident with one run, given a second
    // run and its sizes; the folder gets and loses its index entry.
    analysis a;
    analyse(log_bytes("logn.bin"), 4096, 1024, a);
    EXPECT_EQ(a.deleted_before.size(), 2u);
    EXPECT_TRUE(a.guessed.empty()) << "both records are rebuilt, so neither is guessed";
    ASSERT_EQ(a.rebuilt.size(), 2u);
    const ntfs_tree_node* file = a.rebuilt[0]->reference == ((5ull << 48) | 180) ? a.rebuilt[0] : a.rebuilt[1];
    const ntfs_tree_node* folder = file == a.rebuilt[0] ? a.rebuilt[1] : a.rebuilt[0];
    EXPECT_EQ(file->name, L"two runs.bin");
    EXPECT_EQ(file->kind, 2u);
    EXPECT_FALSE(file->resident_data) << "the resident attribute was deleted";
    EXPECT_EQ(file->real_size(), 18000u);
    EXPECT_EQ(file->file_name.parent_reference, (1ull << 48) | 181);
    ASSERT_EQ(file->run_map.size(), 1u);
    ntfs_extent extent = file->run_map[0];
    EXPECT_EQ(extent.start_vcn, 0u);
    ASSERT_EQ(extent.runs.size(), 2u);
    EXPECT_EQ(extent.runs[0].lcn, 3000u);
    EXPECT_EQ(extent.runs[0].length, 2u);
    EXPECT_EQ(extent.runs[1].lcn, 3300u);
    EXPECT_EQ(extent.runs[1].length, 3u);
    EXPECT_EQ(folder->name, L"two runs");
    EXPECT_EQ(folder->kind, 2u);
    EXPECT_TRUE(folder->is_directory());
    EXPECT_EQ(folder->record_flags & NTFS_RECORD_IN_USE, 0);
}

TEST(NtfsLog, ResidentValueRewrittenInPlaceCutAndExtended)
{
    analysis a;
    analyse(log_bytes("logr.bin"), 4096, 1024, a);
    ASSERT_EQ(a.rebuilt.size(), 1u);
    const ntfs_tree_node* file = a.rebuilt[0];
    EXPECT_EQ(file->name, L"resident.txt");
    EXPECT_EQ(file->modification_time, 0x01D9555555555555ull) << "the times rewritten in place";
    ASSERT_TRUE(file->resident_data);
    EXPECT_EQ(std::string(file->resident_data->begin(), file->resident_data->end()),
              std::string(30, 'z') + std::string(20, 'y'));
}

TEST(NtfsLog, UnrebuiltFileIsGuessedWithTheVolumesClusterSize)
{
    // 1 KiB records cannot hold the 4 KiB image: the file keeps its place in
    // the deleted map and is guessed from its bitmap record (VCN 1, bit 100).
    // Target VCNs count the volume's clusters, so the record number moves with them too.
    struct Case { uint32_t cluster; uint64_t lcn; const wchar_t* name; } cases[] = {
        {4096, 100 + 4096 * 8, L"file_L         300"},
        {512, 100 + 512 * 8, L"file_L          37"},
    };
    for (const auto& c : cases) {
        analysis a;
        analyse(log_bytes("logb.bin"), c.cluster, 1024, a);
        EXPECT_TRUE(a.rebuilt.empty());
        ASSERT_EQ(a.guessed.size(), 1u);
        EXPECT_EQ(a.guessed[0]->name, c.name);
        EXPECT_EQ(a.guessed[0]->kind, 3u);
        ASSERT_EQ(a.guessed[0]->run_map.size(), 1u);
        EXPECT_EQ(a.guessed[0]->run_map[0].runs[0].lcn, c.lcn);
        EXPECT_EQ(a.guessed[0]->real_size(), c.cluster);
    }
}

TEST(NtfsLog, RecordAcrossTheWrapIsReadWhole)
{
    analysis a;
    analyse(log_bytes("logw.bin"), 4096, 1024, a);
    ASSERT_EQ(a.rebuilt.size(), 1u);
    EXPECT_EQ(a.rebuilt[0]->name, L"wrapped.txt");
    ASSERT_TRUE(a.rebuilt[0]->resident_data);
    EXPECT_EQ(std::string(a.rebuilt[0]->resident_data->begin(), a.rebuilt[0]->resident_data->end()),
              "written across the wrap\n");
}

TEST(NtfsLog, NewerCopyInATailPageIsUsed)
{
    analysis a;
    analyse(log_bytes("logt.bin"), 4096, 1024, a);
    ASSERT_EQ(a.rebuilt.size(), 1u);
    EXPECT_EQ(a.rebuilt[0]->name, L"rebuilt.txt");
    ASSERT_TRUE(a.rebuilt[0]->resident_data) << "the attribute created after the older copy's end";
    std::set<std::wstring> guessed;
    for (const auto* n : a.guessed)
        guessed.insert(n->name.str());
    EXPECT_EQ(guessed, (std::set<std::wstring>{L"guessed.bin", L"file_L         170"}));
}

TEST(NtfsLog, RestartValuesAreChecked)
{
    auto good = log_bytes("logb.bin");
    ASSERT_FALSE(good.empty());
    struct Case { const char* what; size_t at; uint64_t value; int width; } cases[] = {
        {"version 1.0", 0x1A, 0, 2},
        {"version 0", 0x1C, 0, 2},
        {"page size not a power of two", 0x14, 3000, 4},
        {"page size above 64 KiB", 0x14, 131072, 4},
        {"page size differs from the system page size", 0x10, 8192, 4},
        {"sequence bits 2", 0x30 + 0x10, 2, 4},
        {"sequence bits 64", 0x30 + 0x10, 64, 4},
        {"file no larger than the restart pages", 0x30 + 0x18, 4 * 4096, 8},
        {"clients past the page", 0x30 + 0x08, 200, 2},
        {"data offset past the page", 0x30 + 0x26, 4090, 2},
    };
    for (const auto& c : cases) {
        auto b = good;
        if (c.width == 2)
            put16(b, c.at, uint16_t(c.value));
        else if (c.width == 4)
            put32(b, c.at, uint32_t(c.value));
        else
            put64(b, c.at, c.value);
        ntfs_log log(b, 512, 4096, 1024, VOLUME_CLUSTERS);
        EXPECT_EQ(log.parse_restart_page(), -1) << c.what;
    }
    std::vector<uint8_t> cut(good.begin(), good.begin() + 6000);
    EXPECT_EQ(ntfs_log(cut, 512, 4096, 1024, VOLUME_CLUSTERS).parse_restart_page(), -1);
    std::vector<uint8_t> unformatted(1 << 20, 0xFF);
    EXPECT_EQ(ntfs_log(unformatted, 512, 4096, 1024, VOLUME_CLUSTERS).parse_restart_page(), -1);
}

TEST(NtfsLog, HugeRecordLengthIsSkipped)
{
    auto b = log_bytes("logb.bin");
    ntfs_log probe(b, 512, 4096, 4096, VOLUME_CLUSTERS);
    ASSERT_EQ(probe.parse_restart_page(), 0);
    probe.get_all_lsns();
    ASSERT_EQ(probe.lsns().size(), 4u);
    // The first record's data length becomes 4 GiB - 1.
    put32(b, 4 * 4096 + 0x40 + 0x18, 0xFFFFFFFFu);
    ntfs_log log(b, 512, 4096, 4096, VOLUME_CLUSTERS);
    ASSERT_EQ(log.parse_restart_page(), 0);
    log.get_all_lsns();
    log.get_offset_map();
    log_record record;
    EXPECT_EQ(log.get_log_record_v2(*probe.lsns().begin(), record), -1);
    log.get_delete_file_infos();
    std::vector<ntfs_tree_node*> rebuilt;
    log.recover_by_construct_mft(rebuilt);
    EXPECT_TRUE(rebuilt.empty());
}

TEST(NtfsLog, RefusedRedoLeavesTheRecordUnchanged)
{
    using handler = int (*)(const std::vector<uint8_t>&, std::vector<uint8_t>&);
    const handler handlers[] = {dipose_create_attribute,      dipose_delete_attribute,     dipose_update_resident,
                                dipose_update_mapping_pairs,  dipose_set_attribute_sizes,  dipose_add_index_entry_root,
                                dipose_delete_index_entry_root, dipose_set_root_vcn,       dipose_update_root_file_name,
                                dipose_zero_end_of_file_record};
    std::mt19937 random(1234);
    for (uint32_t size : {1024u, 4096u}) {
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> record(size);
            for (auto& byte : record)
                byte = uint8_t(random() % 4 ? 0 : random());
            put32(record, 0x18, random() % (size + 64));
            std::vector<uint8_t> data(32 + random() % 200);
            for (auto& byte : data)
                byte = uint8_t(random());
            // Offsets and lengths small enough to pass some checks.
            put16(data, 4, uint16_t(32 + random() % 64));
            put16(data, 6, uint16_t(random() % 80));
            put16(data, 8, uint16_t(32 + random() % 64));
            put16(data, 0x0A, uint16_t(random() % 80));
            put16(data, 0x10, uint16_t(random() % size));
            put16(data, 0x12, uint16_t(random() % 128));
            for (handler h : handlers) {
                auto before = record;
                auto after = record;
                if (h(data, after) < 0) {
                    EXPECT_EQ(after, before);
                }
                EXPECT_EQ(after.size(), size);
            }
        }
    }
}

TEST(NtfsLog, SetRootVcnGrowsTheEntry)
{
    // A record with an $INDEX_ROOT (unnamed, value at 24) holding one entry at 0x30 of the value.
    std::vector<uint8_t> record(1024);
    const size_t ro = 0x38, value = 24, entry = 0x20 + 0x10 + 0x10;   // attribute offset of the entry
    put32(record, 0x18, 0x38 + 0x70 + 8);
    put32(record, ro, 0x90);
    put32(record, ro + 4, 0x70);
    put32(record, ro + value + 0x14, 0x30);
    put32(record, ro + value + 0x18, 0x30);
    put16(record, ro + entry + 8, 0x20);
    put32(record, ro + 0x70, 0xFFFFFFFFu);
    std::vector<uint8_t> data(48);
    put16(data, 4, 40);
    put16(data, 6, 8);
    put16(data, 0x10, uint16_t(ro));
    put16(data, 0x12, uint16_t(entry));
    put64(data, 40, 0x1122334455667788ull);
    ASSERT_EQ(dipose_set_root_vcn(data, record), 0);
    uint16_t length;
    memcpy(&length, &record[ro + entry + 8], 2);
    EXPECT_EQ(length, 0x28);
    uint64_t vcn;
    memcpy(&vcn, &record[ro + entry + 0x20], 8);
    EXPECT_EQ(vcn, 0x1122334455667788ull);
    uint32_t used, attribute_length, total;
    memcpy(&used, &record[0x18], 4);
    memcpy(&attribute_length, &record[ro + 4], 4);
    memcpy(&total, &record[ro + value + 0x14], 4);
    EXPECT_EQ(used, 0x38u + 0x70 + 8 + 8);
    EXPECT_EQ(attribute_length, 0x78u);
    EXPECT_EQ(total, 0x38u);
    uint32_t end;
    memcpy(&end, &record[ro + 0x78], 4);
    EXPECT_EQ(end, 0xFFFFFFFFu) << "the rest of the record moved up by 8";
}

// logf.bin: six deleted files that only the log describes, then 2,000
// deallocations of one transaction, each pointing back at the one before and
// the first at the sixth file's, and an initialisation of every other one
// after all of them.
const std::set<std::wstring> FLOOD_REBUILT{L"log resident.txt", L"log one run.bin", L"log two runs.bin"};
const std::set<std::wstring> FLOOD_GUESSED{L"log guessed.bin", L"file_L        1004", L"log guessed two.bin"};

TEST(NtfsLog, ChainedDeallocationsAreWalkedInLinearTime)
{
    counting_source source(log_bytes("logf.bin"));
    ntfs_log log(source, 512, 4096, 1024, VOLUME_CLUSTERS);
    analysis a;
    analyse_until_stopped(log, [] { return false; }, a);
    ASSERT_EQ(log.lsns().size(), 3019u);
    EXPECT_EQ(a.deleted_before.size(), 2006u);
    EXPECT_EQ(names_of(a.rebuilt), FLOOD_REBUILT);
    // The flood's walks end where the sixth file's walk went: they guess no
    // copies of it.
    EXPECT_EQ(names_of(a.guessed), FLOOD_GUESSED);
    EXPECT_EQ(a.guessed.size(), 3u);
    // Each record is read a few times in all (once per walk over the list,
    // and a page more where it spans two), not once per deallocation after it.
    EXPECT_LT(source.reads, 8 * log.lsns().size());
}

TEST(NtfsLog, EveryDeallocationOfATransactionTakesWhatItsWalkFinds)
{
    // logx.bin: one transaction deletes the index entry of "extended.bin"
    // (size 10,000) and frees its three clusters at LCN 3000, then
    // deallocates its extension record 301 and then its base 300. Both are
    // guessed as the file: whichever of the two is still free in the table
    // keeps the name and the runs.
    // Then deallocations 410 and 411 of another transaction, chained back
    // into a third one that deleted "other.bin": 410's walk reads it and
    // takes the file, 411's joins 410's and takes nothing of a transaction
    // that is not its own.
    analysis a;
    analyse(log_bytes("logx.bin"), 4096, 1024, a);
    ASSERT_EQ(a.deleted_before.size(), 4u);
    ASSERT_EQ(a.guessed.size(), 3u);
    std::set<uint32_t> numbers;
    for (const ntfs_tree_node* n : a.guessed) {
        if (uint32_t(n->reference) == 410) {
            EXPECT_EQ(n->name, L"other.bin");
            continue;
        }
        SCOPED_TRACE(uint32_t(n->reference));
        numbers.insert(uint32_t(n->reference));
        EXPECT_EQ(n->kind, 3u);
        EXPECT_EQ(n->name, L"extended.bin");
        EXPECT_EQ(n->real_size(), 10000u);
        auto runs = place_ntfs_runs(n->run_map);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].lcn, 3000u);
        EXPECT_EQ(runs[0].length, 3u);
    }
    EXPECT_EQ(numbers, (std::set<uint32_t>{300, 301}));
}

// logxj.bin: deallocations whose newest walk joins an older one partway.
// The base 300 points back at its transaction's index entry deletion, past
// the three clusters at LCN 3000 that the walk of its extension 301 found;
// the base 500 at the first of the two unnamed runs that 501's walk found.
// Each walk keeps its file; one that found none takes its chain's.
TEST(NtfsLog, AWalkJoinedPartwayKeepsWhatItFound)
{
    analysis a;
    analyse(log_bytes("logxj.bin"), 4096, 1024, a);
    ASSERT_EQ(a.deleted_before.size(), 4u);
    using runs = std::vector<std::pair<uint64_t, uint64_t>>;
    using file = std::pair<std::wstring, runs>;
    std::map<uint32_t, file> files;
    for (const ntfs_tree_node* n : a.guessed) {
        file& f = files[uint32_t(n->reference)];
        f.first = n->name.str();
        for (const ntfs_run& r : place_ntfs_runs(n->run_map))
            f.second.emplace_back(r.lcn, r.length);
    }
    const runs extended{{3000, 3}};
    EXPECT_EQ(files[301], (file{L"extended.bin", extended}));
    EXPECT_EQ(files[300], (file{L"extended.bin", extended}));
    EXPECT_EQ(files[501], (file{L"file_L         501", {{3200, 1}, {3300, 2}}}));
    EXPECT_EQ(files[500], (file{L"file_L         500", {{3200, 1}}}));
    EXPECT_EQ(a.guessed.size(), 4u);
}

// logc<k>_<m>.bin / logi<k>_<m>.bin: one transaction deletes "chained.bin":
// its index entry, m one-cluster runs from LCN 5000 two clusters apart, and
// the deallocations of its extension records 601 to 600 + k and then of its
// base 600; the runs freed all first (c) or between the deallocations (i).
// Every record of the chain is guessed as the whole file, the base too,
// however many runs go before how many deallocations.
TEST(NtfsLog, EveryRecordOfATransactionChainIsGuessedAsItsFile)
{
    const struct {
        const char* log;
        uint32_t k, m;
    } cases[] = {{"logc5_100.bin", 5, 100},   {"logc20_10.bin", 20, 10}, {"logc1000_5000.bin", 1000, 5000},
                 {"logi5_100.bin", 5, 100},   {"logi20_10.bin", 20, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        counting_source source(log_bytes(c.log));
        ntfs_log log(source, 512, 4096, 1024, VOLUME_CLUSTERS);
        analysis a;
        analyse_until_stopped(log, [] { return false; }, a);
        ASSERT_EQ(a.deleted_before.size(), c.k + 1);
        EXPECT_TRUE(a.rebuilt.empty());
        std::set<uint32_t> numbers;
        const ntfs_run* shared = nullptr;
        for (const ntfs_tree_node* n : a.guessed) {
            numbers.insert(uint32_t(n->reference));
            EXPECT_EQ(n->kind, 3u);
            EXPECT_EQ(n->name, L"chained.bin");
            EXPECT_EQ(n->real_size(), uint64_t(c.m) * 4096 - 100);
            auto runs = place_ntfs_runs(n->run_map);
            ASSERT_EQ(runs.size(), c.m);
            for (uint32_t i = 0; i < c.m; ++i)
                ASSERT_TRUE(runs[i].lcn == 5000u + 2 * i && runs[i].length == 1u) << i;
            // One block of runs for the chain, not a copy per record.
            ASSERT_EQ(n->run_map.size(), 1u);
            const ntfs_run* held = n->run_map[0].runs.data();
            EXPECT_EQ(held, shared ? shared : held);
            shared = held;
        }
        EXPECT_EQ(a.guessed.size(), c.k + 1);
        EXPECT_EQ(numbers.size(), c.k + 1);
        EXPECT_TRUE(numbers.count(600)) << "the base";
        EXPECT_EQ(*numbers.rbegin(), 600 + c.k);
        // Each record is read a few times in all (and each page once more
        // while the LSNs are listed), however long the chain.
        EXPECT_LT(source.reads, source.size() / 4096 + 8 * log.lsns().size());
    }
}

// Whatever reads the guessed files copies each one's runs: a chain of many
// deallocations after many freed runs hands its older walks runs up to a
// bound, and its base (deallocated last) its file all the same.
TEST(NtfsLog, AChainOfManyDeallocationsHandsOutBoundedRunsAndKeepsItsBase)
{
    constexpr uint32_t k = 2000, m = 5000;
    counting_source source(log_bytes("logc2000_5000.bin"));
    ntfs_log log(source, 512, 4096, 1024, VOLUME_CLUSTERS);
    analysis a;
    analyse_until_stopped(log, [] { return false; }, a);
    ASSERT_EQ(a.deleted_before.size(), k + 1);
    ASSERT_GT(uint64_t(k) * m, ntfs_log::MIN_SHARED_GUESS_RUNS) << "the case must pass the bound";
    ASSERT_LT(4 * log.lsns().size(), ntfs_log::MIN_SHARED_GUESS_RUNS);
    uint64_t older_runs = 0;
    bool base = false;
    for (const ntfs_tree_node* n : a.guessed) {
        EXPECT_EQ(n->name, L"chained.bin");
        ASSERT_EQ(place_ntfs_runs(n->run_map).size(), m);
        if (uint32_t(n->reference) == 600)
            base = true;
        else
            older_runs += m;
    }
    EXPECT_TRUE(base);
    // The log's pool, then four files of the chain's own.
    EXPECT_EQ(a.guessed.size(), 1 + ntfs_log::MIN_SHARED_GUESS_RUNS / m + 4);
    EXPECT_LE(older_runs, ntfs_log::MIN_SHARED_GUESS_RUNS + 4 * (m + 1));
}

// logab.bin: that chain, then a transaction that frees the 4,000 runs of
// "second.bin" and deallocates its base 50000 before its extension 50001.
// The first chain's older deallocations spend the log's pool: the second
// chain's get its file all the same.
TEST(NtfsLog, NoChainLosesItsFilesToTheBoundOfAnother)
{
    analysis a;
    analyse(log_bytes("logab.bin"), 4096, 1024, a);
    ASSERT_EQ(a.deleted_before.size(), 2003u);
    std::map<uint32_t, size_t> runs;
    uint64_t handed_out = 0;
    for (const ntfs_tree_node* n : a.guessed) {
        const uint32_t number = uint32_t(n->reference);
        EXPECT_EQ(n->name, number >= 50000 ? L"second.bin" : L"chained.bin") << number;
        runs[number] = place_ntfs_runs(n->run_map).size();
        handed_out += runs[number];
    }
    EXPECT_EQ(runs[600], 5000u);
    EXPECT_EQ(runs[50000], 4000u);
    EXPECT_EQ(runs[50001], 4000u);
    // The pool, the chains' allowances, and each chain's newest file.
    EXPECT_LE(handed_out, ntfs_log::MIN_SHARED_GUESS_RUNS + 4 * (5001 + 4001) + 5000 + 4000);
}

TEST(NtfsLog, StopEndsTheAnalysisWhereverItIsAsked)
{
    counting_source source(log_bytes("logf.bin"));
    // Every walk asks often: never more than a few pages are read between two questions.
    uint64_t questions = 0, last = 0, longest_gap = 0;
    {
        ntfs_log log(source, 512, 4096, 1024, VOLUME_CLUSTERS);
        log.set_stop_test([&] {
            ++questions;
            longest_gap = std::max(longest_gap, source.reads - last);
            last = source.reads;
            return false;
        });
        analysis a;
        analyse_until_stopped(log, [] { return false; }, a);
    }
    EXPECT_LE(longest_gap, 8u);
    ASSERT_GT(questions, 8000u) << "pages, deallocations, replay and walks each ask";
    // A stop asked at the k-th question, for k all along the analysis: no
    // walk goes on reading after it.
    for (uint64_t k = 1; k <= questions; k += questions / 40) {
        SCOPED_TRACE(k);
        source.reads = 0;
        uint64_t asked = 0, reads_at_stop = 0;
        ntfs_log log(source, 512, 4096, 1024, VOLUME_CLUSTERS);
        auto stop = [&] {
            if (++asked == k)
                reads_at_stop = source.reads;
            return asked >= k;
        };
        log.set_stop_test(stop);
        analysis a;
        analyse_until_stopped(log, [&] { return asked >= k; }, a);
        EXPECT_LE(source.reads - reads_at_stop, 8u);
    }
}

TEST(NtfsLog, InitialisationAfterItsDeallocationStartsNoRebuild)
{
    // Only the six files take memory that grows with the log: three rebuild
    // buffers and three guessed nodes. The thousand initialisations that come
    // after their deallocations get no buffer, which nothing would free.
    set_log_allocation_limit(6);
    analysis a;
    EXPECT_NO_THROW(analyse(log_bytes("logf.bin"), 4096, 1024, a));
    set_log_allocation_limit(~0ull);
    EXPECT_EQ(names_of(a.rebuilt), FLOOD_REBUILT);
    EXPECT_EQ(names_of(a.guessed), FLOOD_GUESSED);
}

TEST(NtfsLog, PendingRebuildsAreCapped)
{
    // 1,100 initialisations of 64 KiB records before their deallocations:
    // rebuilds wait side by side only up to the cap.
    analysis a;
    analyse(log_bytes("logp.bin"), 4096, 65536, a);
    EXPECT_EQ(a.deleted_before.size(), 1100u);
    EXPECT_EQ(a.rebuilt.size(), MAX_PENDING_REBUILD_BYTES / 65536);
    EXPECT_EQ(a.rebuilt.size(), 1024u);
}

TEST(NtfsLog, GuessedFilesStayInsideTheVolume)
{
    analysis a;
    analyse(log_bytes("logh.bin"), 4096, 1024, a, 4095);
    ASSERT_EQ(names_of(a.guessed), (std::set<std::wstring>{L"claims more.bin", L"file_L         503"}))
        << "bits past the last cluster, or whose number wraps, name no cluster of the volume";
    for (const auto* n : a.guessed) {
        SCOPED_TRACE(testing::PrintToString(n->name.str()));
        ASSERT_EQ(n->run_map.size(), 1u);
        uint64_t clusters = 0;
        for (const auto& run : n->run_map[0].runs)
            clusters += run.length;
        // The name's real size is capped at what the runs hold.
        EXPECT_EQ(n->real_size(), clusters * 4096);
        EXPECT_LE(n->real_size(), n->file_name.allocated_size);
    }
}
