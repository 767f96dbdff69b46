// libFuzzer target: the input is a whole $LogFile, analysed as the NTFS pass
// does (restart page, LSNs, offset map, deleted files, rebuild and guess).
// The first byte picks the volume's cluster and FILE record sizes.
//
// Byte-level mutations of a log rarely survive a page's fix-up and a record's
// checks, so they seldom reach a redo handler with a new shape. Most
// mutations therefore work on the structure: one to three 16-bit fields of
// log records in one record page get small values, mostly not multiples of
// 8, and the page is protected again. The fields are the offsets and lengths
// of a record's client data, the lengths of the attributes that an Init or
// CreateAttribute record carries, and other words of the redo and undo bytes.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ntfs/ntfs_log.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

uint16_t u16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
uint32_t u32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
uint64_t u64(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }

uint16_t small_value(std::minstd_rand& random, uint16_t current)
{
    switch (random() % 4) {
    case 0: return uint16_t(current + 1 + random() % 7);
    case 1: return uint16_t(current - 1 - random() % 7);
    case 2: return uint16_t(random() % 128);
    default: return uint16_t((random() % 64) * 8 + 1 + random() % 7);
    }
}

// Restores the sector ends that the fix-up put back and stores them in the
// update sequence array again.
void protect(uint8_t* page, size_t length)
{
    size_t array = u16(page + 4), count = u16(page + 6);
    uint16_t number = u16(page + array);
    for (size_t i = 1; i < count && 512 * i <= length; ++i) {
        memcpy(page + array + 2 * i, page + 512 * i - 2, 2);
        memcpy(page + 512 * i - 2, &number, 2);
    }
}

// Offsets (from the client data's start) of the attribute length fields in
// the redo bytes of an Init (a FILE record image) or CreateAttribute record.
std::vector<size_t> attribute_lengths(const uint8_t* client, size_t room)
{
    std::vector<size_t> out;
    const uint16_t op = u16(client), redo = u16(client + 4), length = u16(client + 6);
    size_t at = op == 2 ? redo + (redo + 0x16 <= room ? u16(client + redo + 0x14) : room) : op == 5 ? redo : room;
    const size_t end = std::min<size_t>(room, size_t(redo) + length);
    while (at + 8 <= end && out.size() < 16) {
        uint32_t l = u32(client + at + 4);
        if (u32(client + at) == 0xFFFFFFFFu || l < 8)
            break;
        out.push_back(at + 4);
        at += l;
    }
    return out;
}

size_t pick_field(const uint8_t* client, size_t room, std::minstd_rand& random)
{
    static const size_t header_fields[] = {4, 6, 8, 0x0A, 0x10, 0x12};
    switch (random() % 3) {
    case 0: return header_fields[random() % 6];
    case 1: {
        auto lengths = attribute_lengths(client, room);
        if (!lengths.empty())
            return lengths[random() % lengths.size()];
        return header_fields[random() % 6];
    }
    default: {
        size_t part = random() % 2 ? u16(client + 4) : u16(client + 8);
        size_t length = std::min<size_t>(random() % 2 ? u16(client + 6) : u16(client + 0x0A), 1024);
        return length >= 2 ? part + 2 * (random() % (length / 2)) : header_fields[random() % 6];
    }
    }
}

bool mutate_record_fields(uint8_t* log, size_t size, std::minstd_rand& random)
{
    if (size < 512)
        return false;
    const uint32_t p = u32(log + 0x14);
    if (p < 512 || p > 65536 || (p & (p - 1)) || size / p < 3)
        return false;
    const size_t area = u16(log + 0x18);
    if (area + 0x30 > p)
        return false;
    const size_t data_offset = u16(log + area + 0x26);
    // A record page, found in a few tries (most pages of a small log are empty).
    uint8_t* page = nullptr;
    for (int tries = 0; tries < 16 && !page; ++tries) {
        uint8_t* candidate = log + (2 + random() % (size / p - 2)) * p;
        if (memcmp(candidate, "RCRD", 4) == 0)
            page = candidate;
    }
    if (!page)
        return false;
    std::vector<uint8_t> copy(page, page + p);
    if (apply_fixup(copy.data(), p) < 0)
        return false;
    std::vector<size_t> records;
    for (size_t q = data_offset; q + 48 + 0x20 <= p; q += 8) {
        uint64_t lsn = u64(&copy[q]);
        if (lsn != 0 && ((lsn * 8) & (p - 1)) == q)
            records.push_back(q);
    }
    if (records.empty())
        return false;
    bool changed = false;
    for (int n = 1 + random() % 3; n > 0; --n) {
        uint8_t* client = &copy[records[random() % records.size()] + 48];
        const size_t room = size_t(copy.data() + p - client);
        size_t at = pick_field(client, room, random);
        if (at + 2 > room)
            continue;
        uint16_t value = small_value(random, u16(client + at));
        memcpy(client + at, &value, 2);
        changed = true;
    }
    if (!changed)
        return false;
    protect(copy.data(), p);
    memcpy(page, copy.data(), p);
    return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed)
{
    std::minstd_rand random(seed);
    if (size > 1 && random() % 4 != 0 && mutate_record_fields(data + 1, size - 1, random))
        return size;
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint32_t clusters[] = {512, 4096, 65536, 1024};
    const uint32_t cluster = clusters[data[0] & 3];
    const uint32_t record = (data[0] & 4) ? 4096 : 1024;
    // A volume of 2^24 clusters: the seeds' clusters lie inside it, bitmap bits far out do not.
    ntfs_log log(std::vector<uint8_t>(data + 1, data + size), 512, cluster, record, 1ull << 24);
    if (log.parse_restart_page() < 0)
        return 0;
    log.get_all_lsns();
    log.get_offset_map();
    log.get_delete_file_infos();
    std::vector<ntfs_tree_node*> rebuilt, guessed;
    log.recover_by_construct_mft(rebuilt);
    log.recover_by_guess(guessed);
    clear_ntfs_node_vector(rebuilt);
    clear_ntfs_node_vector(guessed);
    return 0;
}
