#pragma once
// Deep detectors that find FAT and exFAT directory entries in raw sectors.
#include <cstdint>
#include <memory>

#include "fat/current_allocation.h"
#include "found/found_file.h"
#include "volume/partion_record.h"

class fat_deep_scan {
public:
    // boot_sector: the partition's first sector as the pass found it (null
    // when unread); a FAT boot sector there gives the current volume's layout.
    fat_deep_scan(partion_record* record, found_file_callback report, const uint8_t* boot_sector = nullptr);
    ~fat_deep_scan();
    fat_deep_scan(const fat_deep_scan&) = delete;
    fat_deep_scan& operator=(const fat_deep_scan&) = delete;
    // One sector of the partition, in partition order.
    int do_scan(const uint8_t* bytes, uint32_t length);
    // Whether a sector holds anything do_scan could take; other threads may
    // ask while the scan thread feeds earlier sectors. do_scan with its answer
    // skips the parse of a sector that holds nothing and keeps the rest.
    bool may_hold_entries(const uint8_t* bytes, uint32_t length) const;
    int do_scan(const uint8_t* bytes, uint32_t length, bool may_hold_entries);
    // Whether do_scan could take an entry from the sector or carry long-name
    // parts out of it, whatever it carries in; thread-safe as may_hold_entries.
    bool may_find_entries(const uint8_t* bytes, uint32_t length) const;
    // How many sectors of `length` bytes can follow before one after which a
    // placement may fall due; 0 when that cannot be told.
    uint32_t sectors_before_placement(uint32_t length) const;
    // As do_scan of `count` sectors of `length` bytes for which
    // may_find_entries said false, none of them one after which a placement
    // falls due.
    void skip_quiet(uint32_t length, uint32_t count);
    // The last placement run, once the pass has fed every sector: no file
    // can still be carved, so entries waiting for one are judged as they stand.
    void finish();
    // What the partition's current file system gives to files (null: not known).
    void set_current_allocation(std::shared_ptr<const current_allocation> allocation);

    struct state;
private:
    std::unique_ptr<state> s_;
};

class exfat_deep_scan {
public:
    exfat_deep_scan(partion_record* record, found_file_callback report);
    ~exfat_deep_scan();
    exfat_deep_scan(const exfat_deep_scan&) = delete;
    exfat_deep_scan& operator=(const exfat_deep_scan&) = delete;
    int do_scan(const uint8_t* bytes, uint32_t length);
    // As for fat_deep_scan: entry sets, or the rest of one cut where a
    // folder cluster ended, can begin in the sector.
    bool may_hold_entries(const uint8_t* bytes, uint32_t length) const;
    int do_scan(const uint8_t* bytes, uint32_t length, bool may_hold_entries);
    // Whether a sound entry set may begin in the sector: false when every
    // set that begins there fails its checks, looked at over the sector and
    // the `readable_after` bytes that follow it, and the sector does not
    // begin with what may be the rest of a set cut before it. Thread-safe.
    bool may_begin_sets(const uint8_t* bytes, uint32_t length, uint32_t readable_after) const;
    uint32_t sectors_before_placement(uint32_t length) const;
    // Bytes of a set begun before and not yet whole: the last ones fed.
    uint32_t carried() const;
    // As do_scan of the `length` bytes at data, whole sectors none of which
    // is one after which a placement falls due, when no sound set begins in
    // them nor in the carried() bytes, which must lie just ahead of data.
    void skip_quiet(const uint8_t* data, uint32_t length);
    // As for fat_deep_scan.
    void finish();
    void set_current_allocation(std::shared_ptr<const current_allocation> allocation);

    struct state;
private:
    std::unique_ptr<state> s_;
};

// exfat_deep_scan's may_hold_entries and may_begin_sets found entry by entry,
// without first ruling out whole blocks on the first byte of each entry
// (tests hold the two to agree).
bool exfat_may_hold_entries_exact(const uint8_t* bytes, uint32_t length);
bool exfat_may_begin_sets_exact(const uint8_t* bytes, uint32_t length, uint32_t readable_after);
