/*
 * Reads which clusters the current FAT or exFAT file system hands out into a bitmap over clusters
 * from 2 on, then answers byte-range questions from it. read_current_allocation picks a reader by
 * the boot sector. Each reader builds a volume context, checks that it lies inside the partition,
 * caps the cluster count, fills the bitmap with set() and calls seal(). Every query turns device
 * byte offsets into cluster indexes through span() and counts set bits with rank(), which reads
 * the per-block totals seal() stores, so seal() must follow the last set() and precede any query.
 * Running out of memory while reading yields null.
 */
#include "fat/current_allocation.h"

#include <algorithm>
#include <bit>
#include <new>

#include "fat/fat_table.h"
#include "util/engine_util.h"
#include "volume/boot_sector.h"

namespace {

constexpr uint32_t WORDS_PER_BLOCK = 8;
constexpr uint32_t TABLE_PIECE = 4u << 20;   // bytes of a FAT read at once

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The partition cut so that at most MAX_CLUSTERS clusters follow the data start.
template <class Ctx> void cap_clusters(Ctx* ctx)
{
    // Example: data start 1000, 8 sectors per cluster gives last = 1000 + 2^27 * 8 - 1. Both
    // readers cut the partition before they call cluster_limit.
    const uint64_t last = ctx->data_start_sector + uint64_t(current_allocation::MAX_CLUSTERS) * ctx->sectors_per_cluster - 1;
    ctx->partition.last_sector = std::min(ctx->partition.last_sector, last);
}

template <class Ctx> bool inside_partition(const Ctx& ctx)
{
    // Needs a nonzero cluster size, a data area that starts after the partition's first sector and
    // no later than its last, and cluster numbers beyond 2, so at least one cluster exists.
    return ctx.sectors_per_cluster != 0 && ctx.data_start_sector > ctx.partition.first_sector &&
           ctx.data_start_sector <= ctx.partition.last_sector && cluster_limit(ctx) > 2;
}

template <class Ctx> std::shared_ptr<current_allocation> empty_map(const Ctx& ctx)
{
    // Sector numbers times sector size give device offsets; the map holds cluster_limit - 2
    // clusters because numbering starts at 2.
    return std::make_shared<current_allocation>(ctx.partition.first_sector * ctx.partition.sector_size,
                                                ctx.data_start_sector * ctx.partition.sector_size,
                                                cluster_size(ctx), cluster_limit(ctx) - 2);
}

std::shared_ptr<const current_allocation> read_fat(HANDLE volume, const partion_record& partition, const uint8_t* boot)
{
    fat_volume_context ctx;
    if (!build_fat_volume_context(partition, boot, &ctx) || !inside_partition(ctx))
        return nullptr;
    cap_clusters(&ctx);
    const uint32_t ss = partition.sector_size, limit = cluster_limit(ctx);
    // A FAT at or past the data start would make the unsigned gap below wrap around, so such a
    // context is refused.
    if (ctx.fat_start_sector >= ctx.data_start_sector)
        return nullptr;
    auto map = empty_map(ctx);
    if (ctx.fat_bits == 12) {
        // At most 4,084 clusters: the whole table at once.
        fat_table_data fat;
        if (read_fat_data(volume, &ctx, &fat, 0) == 0)
            return nullptr;
        // Only clusters 2 to limit - 1 are asked about; every cluster left unset reads as free.
        for (uint32_t c = 2; c < limit; ++c)
            if (fat_cluster_allocated(&ctx, &fat, c))
                map->set(c);
        map->seal();
        return map;
    }
    // FAT16 and FAT32 in pieces, so that a table of any size costs one
    // piece's memory beside the bitmap; the table may not reach into the data.
    const uint32_t width = ctx.fat_bits / 8;
    // The table is taken to be the smaller of its stated size and the room between its start and
    // the data area.
    const uint64_t table = std::min<uint64_t>(uint64_t(ctx.sectors_per_fat) * ss,
                                              (ctx.data_start_sector - ctx.fat_start_sector) * ss);
    // Only entries for clusters below the limit are read. Example: FAT16 with limit 65000 wants
    // 130000 bytes, however large the stated table.
    const uint64_t wanted = std::min<uint64_t>(uint64_t(limit) * width, table);
    std::unique_ptr<uint8_t[]> piece = fat_allocate(TABLE_PIECE);
    if (!piece)
        return nullptr;
    for (uint64_t done = 0; done < wanted; done += TABLE_PIECE) {
        if (fat_scan_should_stop())
            return nullptr;
        // The remaining bytes are rounded up to whole sectors and capped at one piece. Example:
        // 130000 bytes with 512-byte sectors reads 130048 bytes at once.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(TABLE_PIECE, (wanted - done + ss - 1) / ss * ss));
        if (!read_volume_range(volume, piece.get(), n, ctx.fat_start_sector * ss + done, ss))
            return nullptr;
        // done is a multiple of the piece size and so of the entry width, which makes first exact.
        // end stops at wanted / width, so bytes read only for rounding are never taken as entries.
        const uint64_t first = done / width, end = std::min<uint64_t>((done + n) / width, std::min<uint64_t>(limit, wanted / width));
        // Entries 0 and 1 do not describe clusters, so the first piece starts at 2.
        for (uint64_t c = std::max<uint64_t>(first, 2); c < end; ++c) {
            const uint8_t* e = piece.get() + (c - first) * width;
            // FAT32 entries lose their top four bits. Any nonzero value, including end-of-chain
            // and bad marks, counts as allocated.
            const uint32_t v = width == 4 ? le32(e) & 0x0FFFFFFFu : uint32_t(e[0] | e[1] << 8);
            if (v != 0)
                map->set(static_cast<uint32_t>(c));
        }
    }
    map->seal();
    return map;
}

std::shared_ptr<const current_allocation> read_exfat(HANDLE volume, const partion_record& partition,
                                                     const uint8_t* boot)
{
    exfat_volume_context ctx;
    if (!build_exfat_volume_context(partition, boot, &ctx) || !inside_partition(ctx))
        return nullptr;
    cap_clusters(&ctx);
    const uint32_t limit = cluster_limit(ctx);
    // The root folder must be a real cluster below the capped limit before its cluster is read.
    if (ctx.root_cluster < 2 || ctx.root_cluster >= limit)
        return nullptr;
    // Formatters put the bitmap's entry first in the root folder and the
    // bitmap in one piece; without the table it is read as one.
    fat_table_data root, no_table;
    // Only the root's first cluster is read, as a single run of one cluster.
    if (read_folder_runs(volume, ctx, {{ctx.root_cluster, 1}}, &root) != folder_read::ok || !root.bytes)
        return nullptr;
    exfat_allocation bits;
    if (!read_exfat_allocation(volume, &ctx, &no_table, root.bytes.get(), root.len, &bits) || bits.bits.empty())
        return nullptr;
    auto map = empty_map(ctx);
    // Bit k stands for cluster k + 2, so 8 bits per byte plus 2 is one past the last cluster
    // described. Example: 100 bytes cover clusters 2 to 801, giving known = 802 unless the limit
    // is lower.
    const uint64_t known = std::min<uint64_t>(uint64_t(bits.bits.size()) * 8 + 2, limit);
    for (uint64_t c = 2; c < known; ++c)
        if (bits.allocated(static_cast<uint32_t>(c)))
            map->set(static_cast<uint32_t>(c));
    map->seal();
    return map;
}

}  // namespace

// The count is capped at MAX_CLUSTERS and rounded up to 64-bit words, for example 100 clusters in
// 2 words, all clear.
current_allocation::current_allocation(uint64_t first_byte, uint64_t data_start, uint64_t cluster_size,
                                       uint32_t clusters)
    : data_start_(data_start), cluster_size_(cluster_size), first_byte_(first_byte),
      clusters_(std::min(clusters, MAX_CLUSTERS)), words_((uint64_t(clusters_) + 63) / 64, 0)
{
}

void current_allocation::set(uint32_t cluster)
{
    // Indexes count from cluster 2. Clusters 0 and 1, and any past the known count, are ignored.
    const uint64_t i = uint64_t(cluster) - 2;
    if (cluster >= 2 && i < clusters_)
        words_[i / 64] |= uint64_t(1) << (i % 64);
}

void current_allocation::seal()
{
    // Entry b holds the set bits in all words before block b. The loop sets an entry only where a
    // block begins, so the extra last entry is written explicitly when the word count is a
    // multiple of 8. That lets rank at the very end find an entry.
    before_block_.assign(words_.size() / WORDS_PER_BLOCK + 1, 0);
    uint32_t count = 0;
    for (size_t w = 0; w < words_.size(); ++w) {
        if (w % WORDS_PER_BLOCK == 0)
            before_block_[w / WORDS_PER_BLOCK] = count;
        count += static_cast<uint32_t>(std::popcount(words_[w]));
    }
    if (words_.size() % WORDS_PER_BLOCK == 0)
        before_block_.back() = count;
}

uint64_t current_allocation::rank(uint64_t index) const
{
    const uint64_t w = index / 64;
    // Example index 200: word 3 lies in block 0, so the block total is added to words 0 to 2 and
    // the low 8 bits of word 3. An index that ends exactly on the last word boundary never reads
    // past the words.
    uint64_t count = before_block_[w / WORDS_PER_BLOCK];
    for (uint64_t k = w / WORDS_PER_BLOCK * WORDS_PER_BLOCK; k < w; ++k)
        count += static_cast<uint64_t>(std::popcount(words_[k]));
    if (index % 64)
        count += static_cast<uint64_t>(std::popcount(words_[w] & ((uint64_t(1) << (index % 64)) - 1)));
    return count;
}

bool current_allocation::span(uint64_t begin, uint64_t end, uint64_t* lo, uint64_t* hi) const
{
    if (cluster_size_ == 0 || end <= begin || end <= data_start_)
        return false;
    *lo = begin <= data_start_ ? 0 : (begin - data_start_) / cluster_size_;
    *hi = std::min<uint64_t>((end - data_start_ - 1) / cluster_size_ + 1, clusters_);
    // A range that lies wholly past the known clusters is empty, so it shows neither allocated nor
    // free.
    return *lo < *hi;
}

bool current_allocation::any_allocated(uint64_t begin, uint64_t end) const
{
    uint64_t lo = 0, hi = 0;
    return span(begin, end, &lo, &hi) && rank(hi) > rank(lo);
}

bool current_allocation::any_free(uint64_t begin, uint64_t end) const
{
    uint64_t lo = 0, hi = 0;
    // Fewer set bits than clusters in [lo, hi) means at least one known cluster there is free.
    return span(begin, end, &lo, &hi) && rank(hi) - rank(lo) < hi - lo;
}

uint64_t current_allocation::boundary_from(uint64_t offset) const
{
    // Example: 4096-byte clusters and an offset 5000 bytes past the data start give into = 904 and
    // a result 8192 past it. When adding would overflow, the offset comes back unchanged.
    if (offset <= data_start_ || cluster_size_ == 0)
        return offset;
    const uint64_t into = (offset - data_start_) % cluster_size_;
    return into == 0 || offset > UINT64_MAX - cluster_size_ ? offset : offset + (cluster_size_ - into);
}

bool current_allocation::current_at(uint64_t offset) const
{
    // Before the clusters, any byte from the partition's first byte on counts as current; bytes
    // before the partition do not.
    if (offset < data_start_)
        return offset >= first_byte_;
    return any_allocated(offset, offset + 1);
}

std::shared_ptr<const current_allocation> read_current_allocation(HANDLE volume, const partion_record& partition,
                                                                   const uint8_t* boot)
{
    // A missing boot sector, a zero sector size or an inverted partition is refused before either
    // reader runs.
    if (!boot || partition.sector_size == 0 || partition.last_sector < partition.first_sector)
        return nullptr;
    std::shared_ptr<const current_allocation> map;
    try {
        if (is_exfat_boot_sector(boot))
            map = read_exfat(volume, partition, boot);
        else if (is_fat_boot_sector(boot))
            map = read_fat(volume, partition, boot);
    } catch (const std::bad_alloc&) {
        engine_log(L"current allocation: no memory for its bitmap");
        return nullptr;
    }
    // The count logged is the capped count the queries use.
    if (map)
        engine_log(L"current allocation: %u clusters known", map->clusters());
    return map;
}
