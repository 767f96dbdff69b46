#pragma once
// $LogFile analysis: restart pages, the LSNs still in the log, records read
// by LSN (tail copies and wrap included), deleted files and their rebuild.
// Pages are read where the analysis needs them, through a source that reads
// the log in place: no work file is written anywhere, and a log of any size
// is analysed without being held in memory.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ntfs/ntfs_record.h"

struct log_restart_info {
    uint32_t system_page_size = 0;
    uint32_t log_page_size = 0;
    uint16_t restart_offset = 0;
    uint16_t minor_version = 0;
    uint16_t major_version = 0;
    uint16_t log_clients = 0;
    uint32_t sequence_bits = 0;
    uint16_t client_array_offset = 0;
    uint64_t file_size = 0;
    uint16_t page_data_offset = 0;
    std::vector<std::array<uint8_t, 0x60>> clients;
    uint64_t first_record_page = 0;
};

struct log_record_header {
    uint64_t lsn = 0;
    uint64_t previous_lsn = 0;
    uint64_t undo_next_lsn = 0;
    uint32_t data_length = 0;
    uint32_t client_id = 0;
    uint32_t record_type = 0;
    uint32_t transaction_id = 0;
    uint16_t flags = 0;
};

// One log record's client data as read; usable only when complete.
struct log_record {
    log_record_header header;
    std::vector<uint8_t> data;
    bool complete() const
    {
        return header.record_type == 1 && header.data_length >= 32 && data.size() == header.data_length;
    }
};

using deleted_file_map = std::map<uint64_t, uint64_t>;   // file reference -> LSN of its deallocation

// The bytes of a $LogFile.
class log_source {
public:
    virtual ~log_source() = default;
    virtual uint64_t size() const = 0;
    // Copies length bytes from offset; false when they cannot be read.
    virtual bool read(uint64_t offset, uint8_t* out, size_t length) const = 0;
};

class memory_log_source : public log_source {
public:
    explicit memory_log_source(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, uint8_t* out, size_t length) const override;

private:
    std::vector<uint8_t> bytes_;
};

class ntfs_log {
public:
    // The log read through source, which outlives the analysis; the volume's
    // sector, cluster and FILE record sizes and its number of clusters.
    ntfs_log(const log_source& source, uint32_t sector_size, uint32_t cluster_size, uint32_t record_size,
             uint64_t volume_clusters);
    // The bytes of the whole log, held by the analysis.
    ntfs_log(std::vector<uint8_t> bytes, uint32_t sector_size, uint32_t cluster_size, uint32_t record_size,
             uint64_t volume_clusters);

    // Asked once per page or record of every walk; true ends the walk with
    // what it has so far.
    void set_stop_test(std::function<bool()> stop) { stop_ = std::move(stop); }

    int parse_restart_page();
    const log_restart_info& restart() const { return restart_; }
    // False when memory ran out: the LSNs found so far are kept.
    bool get_all_lsns();
    void get_offset_map();
    // 0 with the record (possibly shorter than its header says), -1 when unreadable.
    int get_log_record_v2(uint64_t lsn, log_record& out) const;
    void get_delete_file_infos();
    // Rebuilt files into rebuilt, guessed ones into guessed.
    void recover_by_construct_mft(std::vector<ntfs_tree_node*>& rebuilt);
    // Each deallocation's walk back through the records before it ends where
    // an earlier deallocation's walk went, and goes on with what that walk
    // found from there on when both records belong to one transaction: all
    // walks together read each record of the log at most once. Every
    // deallocation keeps what its walk found, and one of a chain gets the
    // chain's file where that holds what its walk found.
    void recover_by_guess(std::vector<ntfs_tree_node*>& guessed);
    // The runs that the chains' files handed to their older walks may hold
    // in all: four for each record of the log, and never fewer than this.
    static constexpr uint64_t MIN_SHARED_GUESS_RUNS = uint64_t(1) << 23;
    uint64_t guess_shared_runs() const { return std::max<uint64_t>(4 * uint64_t(lsns_.size()), MIN_SHARED_GUESS_RUNS); }
    // The cells that older walks which went elsewhere than their chain's
    // newest may read in all to make files of their own: four for each
    // record of the log, and never fewer than this. Past both bounds each
    // chain has as much again of its own: four for each cell its walks made.
    static constexpr uint64_t MIN_OWN_FILE_CELLS = uint64_t(1) << 16;
    uint64_t own_file_cells() const { return std::max<uint64_t>(4 * uint64_t(lsns_.size()), MIN_OWN_FILE_CELLS); }

    // Ascending, each once.
    const std::vector<uint64_t>& lsns() const { return lsns_; }
    const std::vector<uint64_t>& offset_map() const { return offset_map_; }
    const deleted_file_map& deleted_files() const { return deleted_; }

    // The record number that a client record targets.
    uint32_t target_record_number(const std::vector<uint8_t>& data) const;

private:
    bool read_page(uint64_t offset, std::vector<uint8_t>& page, bool fixup) const;
    uint64_t lsn_offset(uint64_t lsn) const;
    uint64_t lsn_page(uint64_t lsn) const;
    uint64_t lsn_offset_in_page(uint64_t lsn) const;
    uint64_t lsn_sequence(uint64_t lsn) const;
    uint64_t page_lsn(const std::vector<uint8_t>& page) const;
    // Reads the tail copy of the page at file offset F from map index i on.
    bool read_tail_copy(uint64_t page_offset, size_t& index, std::vector<uint8_t>& page) const;
    bool stop_requested() const { return stop_ && stop_(); }
    // What a guessing walk takes from a record and the records before it: a
    // name or a run, in the order of the walk. The walk of one record makes
    // the cells of the records it reads, linked to those of the record where
    // it joined an earlier walk, so that every walk that reaches a record
    // takes what it yields in that record's transaction without reading it
    // again.
    struct walk_cell {
        uint32_t next = 0;       // the cell after it; 0 ends the list
        uint32_t name = 0;       // 1 + index into walk_marks::names, or 0 for a run
        uint32_t transaction = 0;   // of the record it comes from
        uint32_t walk = 0;       // index of the walk that made it
        uint16_t attribute = 0;
        ntfs_run run;
        uint64_t lsn = 0;        // of the record it comes from
    };
    // A deallocation's walk: its own cells, and where it went on with an
    // earlier walk's cells of its transaction. Walks that go on with one
    // another's form a chain (one transaction's deallocations: a file's
    // extension records, then its base), whose newest walk has found what
    // all of them have.
    struct walk_outcome {
        uint64_t reference = 0;
        uint32_t first = 0;        // its first own cell, or where it went on
        uint32_t own_cells = 0;
        uint32_t last_own = 0;     // its last own cell, or 0
        uint32_t taken_from = 0;   // the first cell taken from an earlier walk, or 0
        uint32_t transaction = 0;  // of the cells taken
        uint32_t chain = 0;        // towards the chain's first walk (a walk index)
    };
    struct walk_mark {
        uint32_t first_cell = UNWALKED;   // of the record and those before it
        uint32_t transaction = 0;
    };
    static constexpr uint32_t UNWALKED = ~0u, WALKING = ~0u - 1;
    // The records the guessing walks have read: those of the LSN list, and
    // as many others (read by their LSN alone) at most.
    struct walk_marks {
        std::vector<walk_mark> listed;
        std::unordered_map<uint64_t, walk_mark> unlisted;
        std::vector<walk_cell> cells{walk_cell{}};
        std::vector<std::pair<ntfs_file_name_header, std::wstring>> names;
        std::vector<walk_outcome> walks;
    };
    // The record's mark when no walk read it before (now marked as being
    // walked); null when one did, or the budget of records outside the list is spent.
    walk_mark* mark_visited(uint64_t lsn, walk_marks& marks) const;
    walk_mark* find_mark(uint64_t lsn, walk_marks& marks) const;
    void recover_by_guess_runlist(uint64_t lsn, uint64_t reference, walk_marks& marks) const;
    // One node per walk that found a file or whose chain did. A walk whose
    // view the chain's newest walk's holds gets the chain's file, the nodes
    // holding its runs once; one whose view went elsewhere (a damaged
    // previous LSN) gets a file of what both views hold, and one that found
    // nothing the chain's. Whatever reads the nodes later copies each one's
    // runs: what the older walks get is bounded by the log's size
    // (guess_shared_runs, own_file_cells) and past that by each chain's own,
    // so no chain loses its files to others; each chain's newest walk (the
    // base, deallocated last) always has its file.
    void guess_chain_files(walk_marks& marks, std::vector<ntfs_tree_node*>& guessed) const;

    std::unique_ptr<log_source> owned_source_;
    const log_source& source_;
    uint32_t sector_size_;
    uint32_t cluster_size_;
    uint32_t record_size_;
    uint64_t volume_clusters_;
    std::function<bool()> stop_;
    log_restart_info restart_;
    std::vector<uint64_t> lsns_;
    std::vector<uint64_t> offset_map_;
    deleted_file_map deleted_;
};

int parse_restart_area(log_restart_info& info, const uint8_t* page, size_t length);
int get_page_lsns(const uint8_t* page, size_t length, uint32_t data_offset, std::vector<uint64_t>& lsns,
                  uint64_t file_offset, uint32_t sequence_bits);

// Redo handlers on one FILE record buffer (of the volume's record size):
// 0 applied, -1 refused with the buffer unchanged.
int dipose_create_attribute(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_delete_attribute(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_update_resident(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_update_mapping_pairs(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_set_attribute_sizes(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_add_index_entry_root(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_delete_index_entry_root(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_set_root_vcn(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_update_root_file_name(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);
int dipose_zero_end_of_file_record(const std::vector<uint8_t>& data, std::vector<uint8_t>& record);

// Largest log record data taken from the log.
constexpr uint32_t MAX_LOG_RECORD_DATA = 64 * 1024;
// Most memory the record buffers of rebuilds still waiting for their
// deallocation may take; an initialisation beyond it is not rebuilt.
constexpr uint64_t MAX_PENDING_REBUILD_BYTES = 64ull << 20;

// Tests: after this many rebuild buffers and guessed nodes the next one
// fails as an exhausted heap does (std::bad_alloc); ~0 (the default) never.
void set_log_allocation_limit(uint64_t allocations);
