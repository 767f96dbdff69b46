/*
 * Turns FAT directory bytes into trees of fat_node and walks those trees across the volume.
 * parse_fat_dir_entries reads live folders leniently and stops at the first all-zero entry.
 * try_parse_fdt keeps only entries that pass strict_entry_ok and checks long-name parts against
 * their short name's checksum, so it can be run over any cluster. explore_dir descends through
 * live folders along their table chains, with `used` collecting the clusters claimed.
 * explore_delete_dir then reads deleted folders from single clusters and skips any cluster in
 * `used` or allocated in the table; both walks keep the chain of folder clusters being descended
 * in a folder_descent.
 */
#include "fat/fat_dir.h"

#include <cstring>

#include "fat/entry_lanes.h"
#include "fat/folder_walk.h"
#include "found/scan_state.h"
#include "util/engine_util.h"

namespace {

// Cap on the long-name parts held for one entry; past it the list is dropped, so a long run of
// part-like bytes cannot grow memory without bound.
constexpr size_t MAX_PENDING_PARTS = 256;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// An attribute byte of exactly 0x0F marks a long-name part rather than an 8.3 entry.
bool is_long_name_part(const uint8_t* e) { return e[0x0B] == 0x0F; }

// In a live folder an entry of 32 zero bytes ends the listing, and parse_fat_dir_entries stops
// there.
bool is_zero_entry(const uint8_t* e)
{
    for (int i = 0; i < 32; ++i)
        if (e[i])
            return false;
    return true;
}

std::wstring ansi_to_wide(const uint8_t* bytes, int count)
{
    if (count <= 0)
        return {};
    wchar_t buf[30];
    // Uses the system ANSI code page; a conversion that fails or yields no characters is logged
    // and gives an empty string.
    int got = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes), count, buf, 30);
    if (got <= 0) {
        engine_log(L"MultiByteToWideChar get 0 char for filename");
        return {};
    }
    return std::wstring(buf, static_cast<size_t>(got));
}

// Gives the length of a blank-padded name field: it counts bytes up to the first space or `max`.
// "AB      " with max 8 gives 2, and a field that starts with a space gives 0.
int length_to_space(const uint8_t* bytes, int max)
{
    int n = 0;
    while (n < max && bytes[n] != ' ')
        ++n;
    return n;
}

void lower_ascii(std::wstring& s)
{
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c + 32);
}

// Builds "BASE.EXT" from the 8.3 fields. A deleted entry has 0xE5 in its first byte, so only bytes
// 1 to 7 are read and "$" takes the lost first character. Flags 0x08 and 0x10 of byte 0x0C
// lower-case the base and the extension; an empty extension drops the dot.
std::wstring short_name(const uint8_t* e)
{
    const bool deleted = e[0] == 0xE5;
    std::wstring base;
    if (deleted)
        base = L"$" + ansi_to_wide(e + 1, length_to_space(e + 1, 7));
    else
        base = ansi_to_wide(e, length_to_space(e, 8));
    if (e[0x0C] & 0x08)
        lower_ascii(base);
    std::wstring ext = ansi_to_wide(e + 8, length_to_space(e + 8, 3));
    if (e[0x0C] & 0x10)
        lower_ascii(ext);
    return ext.empty() ? base : base + L"." + ext;
}

std::wstring long_name_part_text(const uint8_t* e)
{
    // Byte offsets of the 13 UTF-16 characters one part holds, spread over three fields around the
    // attribute, checksum and cluster bytes; the text ends at the first zero character.
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::wstring text;
    for (int o : offsets) {
        wchar_t c = wchar_t(le16(e + o));
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

// Names come from the disk: the dot entries stay recognisable, everything else
// is made safe as a path component.
std::wstring entry_name(const uint8_t* e, const std::vector<std::wstring>& pending, bool* had_invalid)
{
    std::wstring name;
    if (pending.empty()) {
        name = short_name(e);
    } else {
        // Parts come before their entry in reverse order, so walking `pending` backwards rebuilds
        // the name front to back.
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            name += *it;
    }
    // Dot entries skip cleaning so is_dot still recognises them and the descent can skip them.
    if (name == L"." || name == L"..")
        return name;
    *had_invalid = clean_entry_name(name);
    return name;
}

std::unique_ptr<fat_node> make_node(const uint8_t* e, uint32_t kind, const std::vector<std::wstring>& pending)
{
    auto node = std::make_unique<fat_node>();
    // The raw entry is kept whole; size, clusters, times and attributes are read from it later.
    memcpy(node->entry, e, 32);
    node->kind = kind;
    node->name = entry_name(e, pending, &node->name_had_invalid_chars);
    return node;
}

// Accepts only printable ASCII and rejects lower-case letters, so a run of random bytes rarely
// passes.
bool printable_upper(const uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E || (bytes[i] >= 0x61 && bytes[i] <= 0x7A))
            return false;
    return true;
}

bool strict_entry_ok(const uint8_t* e, bool has_pending, uint32_t limit, uint32_t cluster_bytes)
{
    // Every test must hold; those of single bytes, which almost any other
    // data fails, come first (the deep pass asks this of every 32 bytes).
    if (e[0x0C] & 0xE7)
        return false;
    // Byte 0x0D holds the creation time in 10 ms steps, so 0 to 199 covers two seconds.
    if (e[0x0D] > 199)
        return false;
    if (fat_first_cluster(e, 32) >= limit)
        return false;
    // The size must fit in the data area, which has limit - 2 clusters. With limit 1002 and
    // 4096-byte clusters, any size above 4,096,000 fails, and a limit below 2 rejects every entry.
    const uint64_t size = uint64_t(le16(e + 0x1C)) | (uint64_t(le16(e + 0x1E)) << 16);
    if (limit < 2 || size > uint64_t(limit - 2) * cluster_bytes)
        return false;
    const bool deleted = e[0] == 0xE5;
    const bool chars_ok = printable_upper(deleted ? e + 1 : e, deleted ? 7 : 8) && printable_upper(e + 8, 3);
    // Unprintable or lower-case name bytes pass only when a long name is pending and byte 0x0C
    // carries no case flags.
    if (!chars_ok && !(e[0x0C] == 0 && has_pending))
        return false;
    // These are the creation time, creation date and access date; the next test covers the write
    // time and date.
    if (!is_valid_dos_time(le16(e + 0x0E)) || !is_valid_dos_date(le16(e + 0x10)) || !is_valid_dos_date(le16(e + 0x12)))
        return false;
    if (!is_valid_dos_time(le16(e + 0x16)) || !is_valid_dos_date(le16(e + 0x18)))
        return false;
    // The name must survive a round trip through the code page. A deleted entry's first byte is
    // 0xE5 and is not checked.
    if (!is_ansi_round_trip(e + 8, 3))
        return false;
    return deleted || is_ansi_round_trip(e, 8);
}

// A folder below the root starts with its "." and ".." entries. Clusters that
// start otherwise are not the folder its entry names (a damaged or reused
// first cluster): read leniently, a file's data lists as hundreds of files.
bool starts_as_subfolder(const fat_table_data& data)
{
    // Both dot entries must open the data with the folder attribute set, so fewer than 64 bytes
    // cannot qualify.
    const uint8_t* e = data.bytes.get();
    return data.len >= 64 && memcmp(e, ".          ", 11) == 0 && (e[0x0B] & 0x10) &&
           memcmp(e + 32, "..         ", 11) == 0 && (e[32 + 0x0B] & 0x10);
}

// Keys each ancestor of `folder` by its first cluster for this volume's FAT width, so a walk that
// starts below the root already holds the clusters above it.
folder_descent ancestors_of(const fat_volume_context* ctx, const fat_node* folder)
{
    const uint32_t bits = ctx->fat_bits;
    return descent_below(folder, ctx->root_cluster,
                         [bits](const fat_node* a) { return fat_first_cluster(a->entry, bits); });
}

int32_t explore_live(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                     used_clusters* used, folder_descent& path)
{
    // Only live folders are read here; deleted ones are left to explore_delete_dir.
    if (folder->kind != NODE_LIVE)
        return 0;
    const uint32_t f = fat_first_cluster(folder->entry, ctx->fat_bits);
    // Cluster numbers below 2 name no data cluster, and those at or past the limit lie outside the
    // volume.
    if (f < 2 || f >= cluster_limit(*ctx)) {
        engine_log(L"explore_dir cluster no error,begin_cluster_no: %u, max_cluster_no: %u", f, cluster_limit(*ctx));
        return -1;
    }
    // A refused enter stops this folder before anything is read.
    if (!path.enter(f))
        return -1;
    std::vector<cluster_run> runs = fat_folder_chain(ctx, fat, f, used);
    fat_table_data data;
    if (read_folder_runs(volume, *ctx, runs, &data) != folder_read::ok) {
        // Every return after a successful enter calls leave, so the path stays matched to the
        // recursion.
        path.leave();
        return -1;
    }
    if (!starts_as_subfolder(data)) {
        engine_log(L"explore_dir cluster %u holds no folder", f);
        path.leave();
        return -1;
    }
    list_fat_folder(ctx, fat, folder, &data);
    // A failing subfolder is ignored and stays empty, while its siblings are still read.
    for (auto& child : folder->children)
        if (child->is_folder() && !child->is_dot())
            explore_live(volume, ctx, fat, child.get(), used, path);
    path.leave();
    return 0;
}

// Reads one cluster and parses it strictly; false when the device is gone.
bool parse_cluster(HANDLE volume, const fat_volume_context* ctx, uint32_t c, fat_node_list* out)
{
    const uint32_t cs = cluster_size(*ctx);
    auto buf = fat_allocate(cs);
    // When allocation fails the read-problem bits are set and true is returned, so the cluster
    // counts as empty and the scan goes on; only a failed read gives false.
    if (!buf) {
        g_read_problem |= 3u;
        return true;
    }
    if (!read_volume_range(volume, buf.get(), cs, cluster_offset(*ctx, c), ctx->partition.sector_size))
        return false;
    // Pending parts and the checksum start fresh, so no parts carry from one cluster into another
    // here.
    std::vector<std::wstring> pending;
    uint8_t checksum = 0;
    try_parse_fdt(buf.get(), cs, out, cluster_limit(*ctx), cs, &pending, &checksum);
    return true;
}

int32_t explore_deleted(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                        used_clusters* used, tried_clusters* tried, folder_descent& path);

int32_t descend_deleted(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                        used_clusters* used, tried_clusters* tried, folder_descent& path)
{
    // The first error aborts the remaining siblings, which the live walk does not do.
    for (auto& child : folder->children)
        if (child->is_folder() && !child->is_dot())
            if (explore_deleted(volume, ctx, fat, child.get(), used, tried, path) < 0)
                return -1;
    return 0;
}

// Whether a deleted folder's cluster holds something else now: a live
// folder's entries, or a file the table gives it to (deleting a folder frees
// its clusters, so the bytes there are not its entries any more).
bool taken_from_deleted_folder(const fat_volume_context* ctx, const fat_table_data* fat, const used_clusters* used,
                               uint32_t c)
{
    return used->count(c) != 0 || fat_cluster_allocated(ctx, fat, c);
}

// Picks the cluster of a deleted folder whose high word was cleared: every
// candidate lo + k * 0x10000 that is free is parsed, the richest one wins.
int32_t search_high_words(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, uint32_t lo,
                          fat_node_list* best, used_clusters* used, tried_clusters* tried, uint32_t* chosen)
{
    // Steps through lo, lo + 0x10000, and so on below the limit. With lo 5 and limit 0x25000 it
    // tries 0x5, 0x10005 and 0x20005.
    const uint32_t limit = cluster_limit(*ctx);
    for (uint64_t c = lo; c < limit; c += 0x10000) {
        const uint32_t cand = static_cast<uint32_t>(c);
        if (cand < 2 || taken_from_deleted_folder(ctx, fat, used, cand))
            continue;
        fat_node_list scratch;
        if (!parse_cluster(volume, ctx, cand, &scratch))
            return -1;
        // A candidate with no strict entries goes into `used`, so no later deleted folder parses
        // it again.
        if (scratch.empty()) {
            used->insert(cand);
            continue;
        }
        (*tried)[lo].insert(cand);
        // Only a strictly larger list wins, so on a tie the lower candidate stays chosen. Counts
        // of 3, 5 and 5 pick the second.
        if (scratch.size() > best->size()) {
            *best = std::move(scratch);
            *chosen = cand;
        }
    }
    return 0;
}

int32_t explore_deleted(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                        used_clusters* used, tried_clusters* tried, folder_descent& path)
{
    const uint32_t lo = fat_first_cluster(folder->entry, ctx->fat_bits);
    // The cluster the children come from; the descent must never come back to it.
    uint32_t source = lo;
    if (folder->kind != NODE_LIVE) {
        // The stored cluster may be only the low half: this is always so on FAT12/16, and on FAT32
        // when the high word is zero.
        const bool high_clear = ctx->fat_bits < 32 || folder->high_word() == 0;
        uint32_t c = lo;
        bool direct = true;
        if (high_clear) {
            // The first folder with this lo runs the search. Later folders sharing lo take the
            // remaining candidates, highest first, and each is erased so no two folders get the
            // same cluster.
            auto it = tried->find(lo);
            if (it == tried->end()) {
                direct = false;
            } else if (it->second.empty()) {
                c = 0;   // every candidate already taken: the folder stays empty
            } else {
                c = *it->second.rbegin();
                it->second.erase(c);
            }
        }
        fat_node_list nodes;
        if (direct) {
            if (c >= 2 && c < cluster_limit(*ctx)) {
                // A cluster that is taken or already on the descent leaves the folder childless
                // and not descended.
                if (taken_from_deleted_folder(ctx, fat, used, c) || path.contains(c))
                    return 0;
                // Claims the cluster so no other deleted folder reads it too.
                if (high_clear)
                    used->insert(c);
                if (!parse_cluster(volume, ctx, c, &nodes))
                    return -1;
            }
            source = c;
        } else {
            uint32_t chosen = 0;
            if (search_high_words(volume, ctx, fat, lo, &nodes, used, tried, &chosen) < 0)
                return -1;
            // The winner is claimed and removed from tried, and the losers stay for later folders
            // with the same lo. When nothing parses, chosen stays 0.
            if (!nodes.empty()) {
                used->insert(chosen);
                (*tried)[lo].erase(chosen);
            }
            source = chosen;
        }
        adopt_children(folder, nodes);
    }
    // Live folders pass through here too, so the deleted folders below them get read; a refused
    // enter ends this branch with 0.
    if (!path.enter(source))
        return 0;
    int32_t result = descend_deleted(volume, ctx, fat, folder, used, tried, path);
    path.leave();
    return result;
}

}  // namespace

// FAT32 joins the high word at 0x14 to the low word at 0x1A: high 0x0001 and low 0x0005 give
// 0x10005.
uint32_t fat_first_cluster(const uint8_t* entry, uint32_t fat_bits)
{
    uint32_t low = le16(entry + 0x1A);
    if (fat_bits < 32)
        return low;
    return (uint32_t(le16(entry + 0x14)) << 16) | low;
}

// Rotates the sum right one bit and adds each of the 11 name bytes; long-name parts carry the
// result in byte 0x0D, which try_parse_fdt compares.
uint8_t short_name_checksum(const uint8_t* entry)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

// Day is in bits 0 to 4, month in bits 5 to 8, and the year offset from 1980 in bits 9 to 15. Days
// up to 28 pass in any month; 29 February 2000 passes because 2000 is divisible by 400, and 2100
// fails.
bool is_valid_dos_date(uint16_t date)
{
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const uint32_t day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
    if (month < 1 || month > 12 || day < 1)
        return false;
    if (day <= 28)
        return true;
    const bool leap = (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0);
    return day <= days[month - 1] + ((month == 2 && leap) ? 1u : 0u);
}

bool is_valid_dos_time(uint16_t time)
{
    // Seconds are stored halved, so values under 30 cover 0 to 58 seconds.
    return (time & 0x1F) < 30 && ((time >> 5) & 0x3F) < 60 && (time >> 11) < 24;
}

// A blank field passes. Otherwise the bytes must come back identical after converting to wide and
// back, so bytes the code page cannot map, or maps to other bytes, fail.
bool is_ansi_round_trip(const uint8_t* bytes, uint32_t count)
{
    int n = length_to_space(bytes, static_cast<int>(count));
    if (n == 0)
        return true;
    wchar_t wide[20];
    int units = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes), n, wide, 20);
    if (units <= 0)
        return false;
    char back[40];
    int got = WideCharToMultiByte(CP_ACP, 0, wide, units, back, sizeof back, nullptr, nullptr);
    return got == n && memcmp(back, bytes, static_cast<size_t>(n)) == 0;
}

// Lenient reading: every entry that is not a part becomes a node, deleted when it starts with 0xE5
// and live otherwise, carrying the parts gathered since the previous entry; it always returns 0.
uint32_t parse_fat_dir_entries(const uint8_t* bytes, uint32_t length, fat_node_list* out)
{
    std::vector<std::wstring> pending;
    for (uint32_t pos = 0; bytes && pos + 32 <= length; pos += 32) {
        const uint8_t* e = bytes + pos;
        if (is_zero_entry(e))
            break;
        if (is_long_name_part(e)) {
            pending.push_back(long_name_part_text(e));
            if (pending.size() > MAX_PENDING_PARTS)
                pending.clear();
            continue;
        }
        out->push_back(make_node(e, e[0] == 0xE5 ? NODE_DELETED : NODE_LIVE, pending));
        pending.clear();
    }
    return 0;
}

// Pending parts and the last checksum are passed in and out so a caller can carry parts from one
// buffer into the next. It returns how many entries were added, each as NODE_DELETED.
uint32_t try_parse_fdt(const uint8_t* bytes, uint32_t length, fat_node_list* out, uint32_t limit,
                       uint32_t cluster_bytes, std::vector<std::wstring>* pending, uint8_t* last_checksum)
{
    uint32_t added = 0;
    for (uint32_t pos = 0; bytes && pos + 32 <= length; pos += 32) {
        const uint8_t* e = bytes + pos;
        if (is_long_name_part(e)) {
            // A part whose checksum differs from the previous one starts a new name.
            if (!pending->empty() && *last_checksum != e[0x0D])
                pending->clear();
            *last_checksum = e[0x0D];
            pending->push_back(long_name_part_text(e));
            if (pending->size() > MAX_PENDING_PARTS)
                pending->clear();
            continue;
        }
        // A live short entry whose checksum differs drops the parts. A deleted one has its first
        // byte overwritten, so its checksum cannot match and the parts are kept.
        if (!pending->empty() && e[0] != 0xE5 && short_name_checksum(e) != *last_checksum)
            pending->clear();
        if (strict_entry_ok(e, !pending->empty(), limit, cluster_bytes)) {
            out->push_back(make_node(e, NODE_DELETED, *pending));
            ++added;
        }
        // The parts are spent whether the entry passed or not.
        pending->clear();
    }
    return added;
}

namespace {

// Entries of the 512-byte block that are long-name parts or pass the first
// test of strict_entry_ok (an attribute byte without the bits no entry has):
// no other entry of it can count, with or without parts pending. Bit 2k for entry k.
uint32_t entries_to_test(const uint8_t* block)
{
    const uint32_t bits = entry_bytes_equal(block, 0x0B, 0xE7FF, 0x000F);
    return (bits | (bits >> 1)) & ENTRY_BITS;
}

// Parts pending from earlier bytes can only reach the entry at position 0.
bool may_hold_at(const uint8_t* bytes, uint32_t pos, uint32_t limit, uint32_t cluster_bytes)
{
    const uint8_t* e = bytes + pos;
    // Parts carried in from before count only for the first entry: any
    // other entry that is not a part itself has forgotten them.
    return is_long_name_part(e) || strict_entry_ok(e, false, limit, cluster_bytes) ||
           (pos == 0 && strict_entry_ok(e, true, limit, cluster_bytes));
}

// Whether the entry at pos adds an entry, or is a part left pending after the bytes.
bool may_leave_at(const uint8_t* bytes, uint32_t pos, uint32_t length, uint32_t limit, uint32_t cluster_bytes)
{
    const uint8_t* e = bytes + pos;
    // For example, in 512 bytes a part at position 480 returns true here, because it leaves parts
    // pending.
    if (is_long_name_part(e))
        return pos + 32 == length;   // the last part stays pending for the next bytes
    // Parts may be pending before the first entry and after any part.
    return strict_entry_ok(e, pos == 0 || is_long_name_part(e - 32), limit, cluster_bytes);
}

}  // namespace

bool fdt_bytes_may_hold_entries(const uint8_t* bytes, uint32_t length, uint32_t limit, uint32_t cluster_bytes)
{
    // entries_to_test rules out entries on their attribute bytes, and may_hold_at decides the
    // rest; null bytes hold nothing.
    if (!bytes)
        return false;
    return any_entry(bytes, length, entries_to_test,
                     [&](uint32_t pos) { return may_hold_at(bytes, pos, limit, cluster_bytes); });
}

bool fdt_bytes_may_leave_entries(const uint8_t* bytes, uint32_t length, uint32_t limit, uint32_t cluster_bytes)
{
    // Null bytes, or a length that is not whole entries, cannot be ruled out, so true is returned.
    if (!bytes || length < 32 || length % 32 != 0)
        return true;
    return any_entry(bytes, length, entries_to_test,
                     [&](uint32_t pos) { return may_leave_at(bytes, pos, length, limit, cluster_bytes); });
}

// Tests every entry with no block filter; this gives the answer the fast forms must match.
bool fdt_bytes_may_hold_entries_exact(const uint8_t* bytes, uint32_t length, uint32_t limit, uint32_t cluster_bytes)
{
    for (uint32_t pos = 0; bytes && pos + 32 <= length; pos += 32)
        if (may_hold_at(bytes, pos, limit, cluster_bytes))
            return true;
    return false;
}

bool fdt_bytes_may_leave_entries_exact(const uint8_t* bytes, uint32_t length, uint32_t limit, uint32_t cluster_bytes)
{
    if (!bytes || length < 32 || length % 32 != 0)
        return true;
    for (uint32_t pos = 0; pos < length; pos += 32)
        if (may_leave_at(bytes, pos, length, limit, cluster_bytes))
            return true;
    return false;
}

void fetch_normal_file_cluster_nos(const fat_volume_context* ctx, const fat_table_data* fat,
                                   const fat_node_list& nodes)
{
    for (const auto& n : nodes) {
        // Only live files get runs from the table. Folders and deleted entries keep empty runs,
        // and the record builder places a deleted one from its first cluster.
        if (n->is_folder() || n->kind != NODE_LIVE)
            continue;
        n->runs = fat_file_runs(ctx, fat, fat_first_cluster(n->entry, ctx->fat_bits), n->size());
    }
}

void list_fat_folder(const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                     fat_table_data* bytes)
{
    fat_node_list nodes;
    parse_fat_dir_entries(bytes->bytes.get(), bytes->len, &nodes);
    // The folder bytes are freed once parsed; each node holds its own copy of its entry.
    bytes->bytes.reset();
    fetch_normal_file_cluster_nos(ctx, fat, nodes);
    adopt_children(folder, nodes);
}

int32_t explore_dir(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                    used_clusters* used)
{
    // The walk may start at any folder, so the clusters of its ancestors go on the path first.
    folder_descent path = ancestors_of(ctx, folder);
    return explore_live(volume, ctx, fat, folder, used, path);
}

int32_t explore_delete_dir(HANDLE volume, const fat_volume_context* ctx, const fat_table_data* fat, fat_node* folder,
                           used_clusters* used, tried_clusters* tried)
{
    folder_descent path = ancestors_of(ctx, folder);
    return explore_deleted(volume, ctx, fat, folder, used, tried, path);
}

std::wstring get_fat_node_path(const fat_node* node) { return tree_node_path(node); }

void delete_fat_tree(std::unique_ptr<fat_node>& node)
{
    // Children are owned through unique_ptr, so resetting the root frees the whole subtree.
    node.reset();
}
