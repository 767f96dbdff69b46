#pragma once
// Which clusters the partition's current FAT or exFAT file system gives to
// files. The deep pass judges entries of earlier formats and deleted ones by
// it: bytes in such a cluster are a live file's, whatever an older entry says.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "volume/partion_record.h"

class current_allocation {
public:
    // Clusters past this many are not read: their bytes count as unknown, so
    // they rule out no entry (a bitmap of 16 MiB, 512 GiB of 4 KiB clusters).
    static constexpr uint32_t MAX_CLUSTERS = 1u << 27;

    // Device offsets of the partition's first byte and of cluster 2;
    // clusters: how many from 2 on are known.
    current_allocation(uint64_t first_byte, uint64_t data_start, uint64_t cluster_size, uint32_t clusters);
    void set(uint32_t cluster);
    // After the last set(): counts the bits so that the questions below take constant time.
    void seal();

    // Whether a known cluster given to a file holds a byte of [begin, end).
    bool any_allocated(uint64_t begin, uint64_t end) const;
    // Whether a known free cluster holds a byte of [begin, end).
    bool any_free(uint64_t begin, uint64_t end) const;
    // Whether the byte lies where the current file system keeps what it
    // holds now: its area before the clusters (tables, a FAT12/16 root
    // folder) or a cluster given to a file or folder.
    bool current_at(uint64_t offset) const;
    // The first cluster boundary at or past the offset (the offset itself
    // before the clusters).
    uint64_t boundary_from(uint64_t offset) const;

    uint64_t data_start() const { return data_start_; }
    uint64_t cluster_size() const { return cluster_size_; }
    uint32_t clusters() const { return clusters_; }

private:
    // Known clusters [lo, hi) (indexes from cluster 2) holding bytes of [begin, end).
    bool span(uint64_t begin, uint64_t end, uint64_t* lo, uint64_t* hi) const;
    uint64_t rank(uint64_t index) const;   // set bits below index

    uint64_t data_start_, cluster_size_, first_byte_;
    uint32_t clusters_;
    std::vector<uint64_t> words_;
    std::vector<uint32_t> before_block_;   // set bits before each block of 8 words
};

// Read once from the volume whose boot sector begins the partition: the first
// copy of a FAT (any non-zero entry, FAT32's top four bits aside) or the
// exFAT allocation bitmap that the root folder's first cluster points at.
// Null when the sector is neither, states a volume outside the partition,
// holds no readable bitmap, or the device is gone; every size comes from the
// disk and is checked against the partition before it sizes a read.
std::shared_ptr<const current_allocation> read_current_allocation(HANDLE volume, const partion_record& partition,
                                                                   const uint8_t* boot);
