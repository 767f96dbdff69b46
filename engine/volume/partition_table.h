#pragma once
// Partition tables: MBR with its extended-partition chain, GPT, the extent
// checks and the set of sector ranges used to find unpartitioned space.
// Pure over a sector reader so that crafted tables can be tested without a disk.
#include <cstdint>
#include <functional>
#include <vector>

// Reads count sectors starting at sector into out (count × sector size bytes).
using sector_reader = std::function<bool(uint64_t sector, uint32_t count, uint8_t* out)>;

struct mbr_entry {
    uint8_t bytes[16];
    // The sector the stored start counts from: 0 in sector 0, the EBR's own
    // sector for a logical partition, which may lie past sector 2^32.
    uint64_t base = 0;
    uint8_t boot() const { return bytes[0]; }
    uint8_t type() const { return bytes[4]; }
    uint32_t stored_start() const;
    uint64_t start() const { return base + stored_start(); }
    uint32_t count() const;
    bool empty() const { return stored_start() == 0 && count() == 0; }
    bool is_extended() const { return type() == 0x05 || type() == 0x0F; }
};

struct gpt_entry {
    uint8_t bytes[128];
    uint64_t start() const;
    uint64_t end() const;  // inclusive
};

struct extent {
    uint64_t first;
    uint64_t count;
    bool operator==(const extent&) const = default;
};

class sector_range_set {
public:
    void insert(extent range);
    void subtract(extent range);
    void subtract(const sector_range_set& other);
    const std::vector<extent>& ranges() const { return ranges_; }
    bool empty() const { return ranges_.empty(); }

private:
    std::vector<extent> ranges_;  // sorted by first sector, disjoint, never touching
};

enum partion_table_kind : int {
    TABLE_MBR = 0,
    TABLE_EXTENDED = 1,
    TABLE_MBR_DYNAMIC = 2,
    TABLE_GPT = 3,
    TABLE_UNUSABLE = 4,
};

constexpr uint32_t gpt_entry_size = 128;
// A table far larger than any partitioning tool writes (16 KiB is normal)
// comes from a damaged or hostile header.
constexpr uint64_t gpt_table_limit = 4u << 20;
// Longest extended-partition chain followed; real disks hold a few dozen EBRs.
constexpr uint32_t ebr_chain_limit = 256;

constexpr uint64_t unknown_disk_size_limit = ~uint64_t(0);

int get_partion_table_type(const uint8_t* sector0);
void read_mbr_entries(const uint8_t* sector, std::vector<mbr_entry>& entries);

int parse_gpt_data(const sector_reader& read, uint32_t sector_size, std::vector<gpt_entry>& entries);
int parse_gpt_entries(const uint8_t* table, size_t length, uint32_t entry_size, std::vector<gpt_entry>& entries);
int parse_extend_partion_header(const sector_reader& read, uint32_t sector_size, std::vector<mbr_entry>& entries);
int parse_extend_partion(const sector_reader& read, uint32_t sector_size, uint64_t extended_start, uint64_t ebr_sector,
                         std::vector<mbr_entry>& entries);

int gpt_entries_to_extents(const std::vector<gpt_entry>& entries, std::vector<extent>& extents, uint64_t limit);
int mbr_entries_to_extents(const std::vector<mbr_entry>& entries, std::vector<extent>& extents, uint64_t limit);
bool check_partion_extents(const std::vector<extent>& extents, uint64_t limit);
bool is_gpt_dynamic_disk(const std::vector<gpt_entry>& entries);

// Raw table sectors for the unknown-layout sample; each returns the bytes copied.
uint32_t get_gpt_data(const sector_reader& read, uint32_t sector_size, uint8_t* dest, uint32_t room);
uint32_t get_extend_partion_data(const sector_reader& read, uint32_t sector_size, uint8_t* dest, uint32_t room = 4092);
uint32_t get_extend_partion_data_imp(const sector_reader& read, uint32_t sector_size, uint64_t extended_start,
                                     uint64_t ebr_sector, uint8_t* dest, uint32_t room);
