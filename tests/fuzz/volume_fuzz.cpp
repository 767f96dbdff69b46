// libFuzzer target: the input is the start of a disk with 512-byte sectors
// (sectors past its end cannot be read). Runs the partition-table walkers the
// partition list runs, their gap arithmetic, the table samples and the
// file-system tests of every partition's first sector.
#include <cstring>
#include <vector>

#include "volume/boot_sector.h"
#include "volume/partition_table.h"

namespace {
constexpr uint32_t sector_size = 512;

void classify(const sector_reader& read, uint64_t sector)
{
    uint8_t boot[sector_size];
    if (!read(sector, 1, boot))
        return;
    is_ntfs_boot_sector(boot);
    is_exfat_boot_sector(boot);
    is_bitlocker_boot_sector(boot);
    if (is_fat_boot_sector(boot))
        get_fat_type(boot);
}

void gaps(const std::vector<extent>& extents, uint64_t limit)
{
    if (!check_partion_extents(extents, limit))
        return;
    sector_range_set free;
    free.insert({0, limit});
    for (const extent& e : extents)
        free.subtract(e);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sector_size)
        return 0;
    const uint64_t sectors = size / sector_size;
    const sector_reader read = [&](uint64_t sector, uint32_t count, uint8_t* out) {
        if (sector >= sectors || count > sectors - sector)
            return false;
        memcpy(out, data + sector * sector_size, size_t(count) * sector_size);
        return true;
    };
    // Known and unknown disk sizes take different overflow paths.
    const uint64_t limit = (data[0] & 1) ? sectors : unknown_disk_size_limit;

    std::vector<mbr_entry> mbr;
    std::vector<gpt_entry> gpt;
    std::vector<extent> extents;
    switch (get_partion_table_type(data)) {
    case TABLE_GPT:
    case TABLE_MBR_DYNAMIC:
        if (parse_gpt_data(read, sector_size, gpt) == 0 && gpt_entries_to_extents(gpt, extents, limit) == 0) {
            is_gpt_dynamic_disk(gpt);
            gaps(extents, limit);
        }
        break;
    case TABLE_EXTENDED:
        if (parse_extend_partion_header(read, sector_size, mbr) == 0 && mbr_entries_to_extents(mbr, extents, limit) == 0)
            gaps(extents, limit);
        break;
    case TABLE_MBR:
        read_mbr_entries(data, mbr);
        if (mbr_entries_to_extents(mbr, extents, limit) == 0)
            gaps(extents, limit);
        break;
    default:
        break;
    }
    for (const extent& e : extents)
        classify(read, e.first);

    std::vector<uint8_t> sample(4096);
    get_gpt_data(read, sector_size, sample.data(), uint32_t(sample.size()));
    get_extend_partion_data(read, sector_size, sample.data());
    return 0;
}
