// libFuzzer target for the byte-level parsers: the input is raw sectors as the
// deep pass offers them (NTFS record finder, FAT and exFAT entry detectors),
// and the same bytes as one FILE record, a mapping-pairs list, a FAT folder
// and an exFAT folder. Its last 64 bytes are eight carved file starts, and
// zero sectors follow it up to 4 MiB, so that the detectors' placement runs.
#include <cstring>
#include <vector>

#include "found/found_file.h"
#include "carving/file_type_parse.h"
#include "fat/exfat_dir.h"
#include "fat/fat_deep_scan.h"
#include "fat/fat_dir.h"
#include "ntfs/ntfs_deep_finder.h"
#include "ntfs/ntfs_record.h"

// Defined by the found-file table, which this target does not build.
const wchar_t OTHER_FILES_FOLDER[] = L"other";

namespace {
constexpr uint32_t sector_size = 512;

constexpr uint64_t placement_cadence = 4u << 20;

void ignore_found(found_file_record*, int) {}

void register_carved_starts(const uint8_t* data, size_t size)
{
    clear_carved_file_starts();
    static const wchar_t* const extensions[] = {L".jpg", L".txt", L".bin", L".doc"};
    for (size_t i = 0; i < 8 && size >= 8 * (i + 1); ++i) {
        uint64_t start = 0;
        memcpy(&start, data + size - 8 * (i + 1), 8);
        add_carved_file_start(extensions[i % 4], start & ((uint64_t(1) << 40) - sector_size));
    }
}

void parse_as_records(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> record(data, data + size);
    if (apply_fixup(record.data(), record.size()) == 0) {
        std::vector<ntfs_tree_node*> nodes{parse_mft_record(record.data(), record.size())};
        clear_ntfs_node_vector(nodes);
    }
    std::vector<ntfs_run> runs;
    parse_run_list(data, size, runs);

    const uint32_t length = static_cast<uint32_t>(size);
    fat_node_list fat_nodes;
    parse_fat_dir_entries(data, length, &fat_nodes);
    std::vector<std::wstring> pending;
    uint8_t checksum = 0;
    try_parse_fdt(data, length, &fat_nodes, 0x0FFFFFF7u, 4096, &pending, &checksum);
    exfat_node_list exfat_nodes;
    parse_exfat_entry_sets(data, length, &exfat_nodes);
    find_exfat_entry_sets(data, length, &exfat_nodes);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    parse_as_records(data, size);
    register_carved_starts(data, size);

    partion_record partition;
    partition.last_sector = (size + sector_size - 1) / sector_size + 2047;
    partition.sector_size = sector_size;
    ntfs_deep_finder finder(partition);
    fat_deep_scan fat(&partition, ignore_found);
    exfat_deep_scan exfat(&partition, ignore_found);
    std::vector<uint8_t> sector(sector_size);
    for (size_t at = 0; at < placement_cadence; at += sector_size) {
        const size_t n = at >= size ? 0 : size - at < sector_size ? size - at : sector_size;
        std::fill(sector.begin(), sector.end(), 0);
        memcpy(sector.data(), data + at, n);
        if (find_mft_records(&finder, sector.data(), sector_size) == 1)
            finder.reset_find();
        fat.do_scan(sector.data(), sector_size);
        exfat.do_scan(sector.data(), sector_size);
    }
    return 0;
}
