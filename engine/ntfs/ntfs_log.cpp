/*
 * Reads an NTFS log file image and recovers deleted files from it as ntfs_tree_node lists.
 * parse_restart_page takes the page size, record-page start and LSN layout from the restart pages;
 * get_all_lsns gathers every record LSN into a sorted unique list, and get_offset_map notes which
 * page each copy page before the record pages stands for; get_log_record_v2 uses both to fetch a
 * record by LSN, its data spread over following pages. get_delete_file_infos maps each deallocated
 * file reference to its LSN; recover_by_construct_mft replays redo handlers over images set up
 * before the deallocation, and recover_by_guess follows each deallocation's previous-LSN chain for
 * names and freed clusters, so lsns_, offset_map_ and deleted_ must be filled first.
 */
#include "ntfs/ntfs_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "util/engine_util.h"

namespace {

// Native-order reads and writes through memcpy, so offsets need no alignment.
uint16_t u16_at(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
uint32_t u32_at(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
uint64_t u64_at(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }
void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }
// Redo bytes into a record; a redo part may be empty.
void put_bytes(uint8_t* to, const std::vector<uint8_t>& from, size_t n)
{
    if (n)
        memcpy(to, from.data(), n);
}
// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16.
uint64_t up8(uint64_t v) { return (v + 7) & ~uint64_t(7); }
// Attribute lengths are multiples of 8. The resizing handlers round sizes up
// to 8 within an attribute: with any other length a shrink would wrap around.
bool is_attribute_length(uint64_t v) { return v % 8 == 0; }
bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Sizes from a log record's start: 44 bytes are read as its header, and its client data begins at
// 48.
constexpr size_t RECORD_HEADER_SIZE = 44;
constexpr size_t CLIENT_DATA_START = 48;

// The fields of an NTFS client record (offsets from the client data's start).
struct client_data {
    const std::vector<uint8_t>& d;
    // A field that does not lie wholly in the data reads as 0, so short records give zeros instead
    // of reads past the vector.
    uint16_t f(size_t at) const { return at + 2 <= d.size() ? u16_at(&d[at]) : 0; }
    uint16_t redo_op() const { return f(0); }
    uint16_t redo_offset() const { return f(4); }
    uint16_t redo_length() const { return f(6); }
    uint16_t undo_offset() const { return f(8); }
    uint16_t undo_length() const { return f(0x0A); }
    uint16_t target_attribute() const { return f(0x0C); }
    uint16_t record_offset() const { return f(0x10); }
    uint16_t attribute_offset() const { return f(0x12); }
    uint64_t target_vcn() const { return d.size() >= 0x20 ? u64_at(&d[0x18]) : 0; }
    // Redo bytes; those past the log data read as zeros.
    std::vector<uint8_t> part(uint16_t offset, uint16_t length) const
    {
        std::vector<uint8_t> out(length);
        if (length && offset < d.size())
            memcpy(out.data(), &d[offset], std::min<size_t>(length, d.size() - offset));
        return out;
    }
    std::vector<uint8_t> redo() const { return part(redo_offset(), redo_length()); }
    std::vector<uint8_t> undo() const { return part(undo_offset(), undo_length()); }
    // No redo or undo part may start below 32, where the fields read above lie.
    // redo_starts_in_data needs only the start inside the data, its tail reading as zeros; the
    // within_data checks need the whole part.
    bool redo_starts_in_data() const { return redo_offset() >= 32 && redo_offset() < d.size(); }
    bool redo_within_data() const { return redo_offset() >= 32 && size_t(redo_offset()) + redo_length() <= d.size(); }
    bool undo_within_data() const { return undo_offset() >= 32 && size_t(undo_offset()) + undo_length() <= d.size(); }
};

// Logs the reason and returns -1; every refusal comes before the handler has written to its
// record, so the record is unchanged.
int refuse(const wchar_t* text)
{
    engine_log(text);
    return -1;
}

// One attribute of a FILE record buffer, moved and resized in place.
struct record_view {
    std::vector<uint8_t>& r;
    uint32_t used() const { return u32_at(&r[0x18]); }
    void set_used(uint32_t v) { put32(&r[0x18], v); }
    uint32_t attr_length(size_t ro) const { return u32_at(&r[ro + 4]); }
    void set_attr_length(size_t ro, uint32_t v) { put32(&r[ro + 4], v); }
    // Opens a gap of g bytes at position at (everything up to U moves up), zeroed.
    void open_gap(size_t at, size_t g)
    {
        // Example: with used 400, a gap of 16 at 200 moves bytes 200..399 to 216..415, zeroes
        // 200..215 and sets used to 416.
        size_t u = used();
        memmove(&r[at + g], &r[at], u - at);
        memset(&r[at], 0, g);
        set_used(uint32_t(u + g));
    }
    // Closes g bytes at position at; the freed tail is zeroed.
    void close_gap(size_t at, size_t g)
    {
        // Example: with used 416, closing 16 at 200 moves 216..415 down to 200..399, zeroes
        // 400..415 and sets used to 400.
        size_t u = used();
        memmove(&r[at], &r[at + g], u - at - g);
        memset(&r[u - g], 0, g);
        set_used(uint32_t(u - g));
    }
};

// Value offset of an index root as the log's writers place it.
size_t index_root_value_offset(const std::vector<uint8_t>& r, size_t ro)
{
    // A named root's value starts after its name, rounded up to 8: a name at 24 of 4 characters
    // gives 32; an unnamed root's value starts at 24.
    uint8_t name_length = r[ro + 9];
    return name_length ? size_t(up8(u16_at(&r[ro + 0x0A]) + 2u * name_length)) : 24;
}

// The checks shared by the index-entry handlers; the entry's length out.
bool index_entry_checks(const client_data& c, const std::vector<uint8_t>& r, size_t& v, size_t& entry_length)
{
    // The attribute, a 16-byte entry header at a and the whole entry must lie inside the record's
    // used part, with a at least 29 bytes into the value; entry_length is the 16-bit field at a +
    // 8 and must be at least 16.
    size_t u = u32_at(&r[0x18]);
    size_t ro = c.record_offset(), a = c.attribute_offset();
    if (u > r.size() || ro + 24 > u)
        return false;
    size_t l = u32_at(&r[ro + 4]);
    if (ro + l + 4 > u)
        return false;
    v = index_root_value_offset(r, ro);
    if (v + 29 > l || a < v + 29 || a > l || a + 16 > l)
        return false;
    entry_length = u16_at(&r[ro + a + 8]);
    return entry_length >= 16 && a + entry_length <= l;
}

// delta is added to the attribute's length and to the 32-bit fields at value offsets 0x14 and
// 0x18; a negative delta shrinks them through signed arithmetic.
void grow_index_root(std::vector<uint8_t>& r, size_t ro, size_t v, int64_t delta)
{
    put32(&r[ro + 4], uint32_t(int64_t(u32_at(&r[ro + 4])) + delta));
    put32(&r[ro + v + 0x14], uint32_t(int64_t(u32_at(&r[ro + v + 0x14])) + delta));
    put32(&r[ro + v + 0x18], uint32_t(int64_t(u32_at(&r[ro + v + 0x18])) + delta));
}

// ~0ull means no limit.
std::atomic<uint64_t> g_allocations_left{~0ull};

// The allocations of the analysis that grow with the log go through here, so
// that tests can make the heap run out inside it.
void take_log_allocation()
{
    // With a limit set, each call spends one allocation, and the call that finds none left throws
    // bad_alloc as the heap would.
    uint64_t left = g_allocations_left.load();
    if (left == ~0ull)
        return;
    if (left == 0)
        throw std::bad_alloc();
    g_allocations_left.store(left - 1);
}

}  // namespace

void set_log_allocation_limit(uint64_t allocations) { g_allocations_left.store(allocations); }

// ---- redo handlers: each works on a copy and commits only when every check passed

int dipose_create_attribute(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    std::vector<uint8_t> w = record;
    record_view v{w};
    // The gap is the redo length rounded up to 8: a redo of 70 bytes opens 72, the last 2 left
    // zero. The new attribute lands at record_offset and what was there moves up.
    size_t r = c.redo_length(), ro = c.record_offset(), g = up8(r);
    if (!c.redo_starts_in_data() || r < 16 || c.attribute_offset() != 0 || v.used() > w.size() || ro >= v.used() ||
        v.used() + g > w.size())
        return refuse(L"dipose_create_attribute format error");
    auto redo = c.redo();
    // r of at least 16 makes redo[4] readable; an attribute length that is not a multiple of 8 is
    // refused.
    if (!is_attribute_length(u32_at(&redo[4])))
        return refuse(L"dipose_create_attribute format error,attribute_length");
    v.open_gap(ro, g);
    // When the new attribute's 16-bit field at 0x0E equals the record's counter at 0x28, the
    // counter is advanced past it.
    if (u16_at(&redo[0x0E]) == u16_at(&w[0x28]))
        put16(&w[0x28], uint16_t(u16_at(&w[0x28]) + 1));
    put_bytes(&w[ro], redo, r);
    record.swap(w);
    return 0;
}

int dipose_delete_attribute(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    std::vector<uint8_t> w = record;
    record_view v{w};
    size_t ro = c.record_offset();
    // The undo holds at least the attribute's first 16 bytes, which must match the record before
    // its length is removed.
    if (!(c.undo_offset() >= 32 && c.undo_offset() < data.size()) || c.undo_length() < 16 || c.attribute_offset() != 0 ||
        v.used() > w.size() || ro + 16 > v.used())
        return refuse(L"dipose_delete_attribute format error");
    if (memcmp(&w[ro], c.undo().data(), 16) != 0)
        return refuse(L"dipose_delete_attribute format error,header1 header2 not same");
    size_t l = v.attr_length(ro);
    // The attribute and the four bytes after it must lie within the used part.
    if (l == 0 || !is_attribute_length(l) || ro + 4 + l > v.used())
        return refuse(L"dipose_delete_attribute format error,length");
    v.close_gap(ro, l);
    record.swap(w);
    return 0;
}

int dipose_update_resident(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    std::vector<uint8_t> w = record;
    record_view v{w};
    // Three cases: new data that ends inside the attribute and is shorter than the undo shrinks
    // it; data past the attribute's end grows it; otherwise the redo is written in place with no
    // size change. In the first two, the value length at 0x10 changes by r - undo.
    size_t ro = c.record_offset(), a = c.attribute_offset(), r = c.redo_length(), undo = c.undo_length();
    if (c.redo_offset() < 32 || v.used() > w.size() || ro < 54 || ro + 24 > v.used())
        return refuse(L"dipose_update_resident format error");
    size_t l = v.attr_length(ro);
    if (!is_attribute_length(l) || ro + l + 4 > v.used() || ro + a + r + 4 > w.size())
        return refuse(L"dipose_update_resident format error,length");
    uint32_t value_length = u32_at(&w[ro + 0x10]);
    if (a + r <= l && r < undo) {
        // Example: l 96, a 24, r 30, undo 56: shrunk is 56, 40 bytes close at ro + 56, attribute
        // bytes 54..55 are zeroed, its length becomes 56 and the value length drops by 26.
        size_t shrunk = up8(a + r), s = l - shrunk;
        put32(&w[ro + 0x10], uint32_t(value_length + r - undo));
        if (s) {
            v.close_gap(ro + shrunk, s);
            memset(&w[ro + a + r], 0, shrunk - (a + r));
            v.set_attr_length(ro, uint32_t(l - s));
        }
    } else if (a + r > l) {
        // Example: l 96, a 24, r 80: the data ends at 104, so 8 bytes open at the attribute's end
        // and its length becomes 104.
        size_t g = up8(a + r - l);
        if (v.used() + g > w.size())
            return refuse(L"dipose_update_resident format error,grow");
        v.open_gap(ro + l, g);
        v.set_attr_length(ro, uint32_t(l + g));
        put32(&w[ro + 0x10], uint32_t(value_length + r - undo));
    }
    auto redo = c.redo();
    put_bytes(&w[ro + a], redo, r);
    record.swap(w);
    return 0;
}

int dipose_update_mapping_pairs(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    std::vector<uint8_t> w = record;
    record_view v{w};
    size_t ro = c.record_offset(), a = c.attribute_offset(), r = c.redo_length();
    if (c.redo_offset() < 32 || v.used() > w.size() || ro + 64 > v.used())
        return refuse(L"dipose_update_mapping_pairs format error");
    // mp is the mapping-pairs offset read at 0x20 of the attribute; the redo must be written at or
    // after it.
    size_t l = v.attr_length(ro), mp = u16_at(&w[ro + 0x20]);
    if (!is_attribute_length(l) || mp < 64 || mp >= l || ro + l + 4 > v.used() || ro + a + r + 4 > w.size() || a < mp)
        return refuse(L"dipose_update_mapping_pairs format error,offset");
    if (a + r > l) {
        size_t g = up8(a + r - l);
        if (v.used() + g > w.size())
            return refuse(L"dipose_update_mapping_pairs format error,grow");
        v.open_gap(ro + l, g);
        l += g;
        v.set_attr_length(ro, uint32_t(l));
    }
    auto redo = c.redo();
    put_bytes(&w[ro + a], redo, r);
    std::vector<ntfs_run> runs;
    // The runs are parsed again from the whole space after the redo is written; a list that does
    // not parse refuses and the record keeps its old bytes.
    int used = parse_run_list(&w[ro + mp], l - mp, runs);
    if (used < 0)
        return refuse(L"dipose_update_mapping_pairs format error,runlist");
    size_t space = l - mp;
    // Spare space past the parsed runs, rounded to 8, is cut: with l 96, mp 64 and 13 bytes
    // parsed, 16 of the 32 bytes are kept, so 16 close and the attribute becomes 80.
    if (up8(size_t(used)) < space) {
        size_t s = space - up8(size_t(used));
        v.close_gap(ro + l - s, s);
        v.set_attr_length(ro, uint32_t(l - s));
    }
    uint64_t clusters = 0;
    for (const ntfs_run& run : runs)
        clusters += run.length;
    // The field at 0x18 becomes the field at 0x10 plus the run clusters minus 1: from VCN 0 with
    // runs of 10 and 6 clusters it is 15.
    uint64_t last_vcn = u64_at(&w[ro + 0x10]) + clusters - 1;
    if (u64_at(&w[ro + 0x18]) != last_vcn)
        put64(&w[ro + 0x18], last_vcn);
    record.swap(w);
    return 0;
}

int dipose_set_attribute_sizes(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    size_t ro = c.record_offset(), r = c.redo_length(), u = u32_at(&record[0x18]);
    if (c.redo_offset() < 32 || u > record.size() || ro + 64 > u)
        return refuse(L"dipose_set_attribute_sizes format error");
    // Only 24 or 32 redo bytes are taken, written from 0x28 of the attribute; 32 needs 72 header
    // bytes in the used part. Nothing moves, so the write goes straight into the record.
    if (r != 24 && !(r == 32 && ro + 72 <= u))
        return refuse(L"dipose_set_attribute_sizes format error,redo_length");
    auto redo = c.redo();
    put_bytes(&record[ro + 0x28], redo, r);
    return 0;
}

int dipose_add_index_entry_root(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    std::vector<uint8_t> w = record;
    record_view v{w};
    // The entry opens a gap of the redo length rounded up to 8 at offset a inside the attribute,
    // and grow_index_root adds the same amount to the sizes it keeps.
    size_t ro = c.record_offset(), a = c.attribute_offset(), r = c.redo_length(), g = up8(r);
    if (!c.redo_within_data() || v.used() > w.size() || ro + 24 > v.used())
        return refuse(L"dipose_add_index_entry_root format error");
    size_t l = v.attr_length(ro);
    size_t value = index_root_value_offset(w, ro);
    if (!is_attribute_length(l) || ro + l + 4 > v.used() || value + 29 > l || a < value + 29 || a > l ||
        v.used() + g > w.size())
        return refuse(L"dipose_add_index_entry_root format error,offset");
    v.open_gap(ro + a, g);
    auto redo = c.redo();
    put_bytes(&w[ro + a], redo, r);
    grow_index_root(w, ro, value, int64_t(g));
    record.swap(w);
    return 0;
}

int dipose_delete_index_entry_root(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    size_t value = 0, e = 0;
    if (!c.undo_within_data() || !index_entry_checks(c, record, value, e) ||
        !is_attribute_length(u32_at(&record[c.record_offset() + 4])))
        return refuse(L"dipose_delete_index_entry_root format error");
    std::vector<uint8_t> w = record;
    record_view v{w};
    size_t ro = c.record_offset();
    // e is the entry's own length read from the record, so the undo is only checked to lie within
    // the data.
    v.close_gap(ro + c.attribute_offset(), e);
    grow_index_root(w, ro, value, -int64_t(e));
    record.swap(w);
    return 0;
}

int dipose_set_root_vcn(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    size_t value = 0, e = 0;
    if (c.redo_offset() < 32 || c.redo_length() != 8 || !index_entry_checks(c, record, value, e) ||
        !is_attribute_length(u32_at(&record[c.record_offset() + 4])))
        return refuse(L"dipose_set_root_vcn format error");
    std::vector<uint8_t> w = record;
    record_view v{w};
    size_t ro = c.record_offset(), entry = ro + c.attribute_offset();
    auto redo = c.redo();
    uint16_t flags = u16_at(&w[entry + 0x0C]);
    // Flag bit 1 at entry + 0x0C means the entry already ends in an 8-byte field, which the redo
    // overwrites; otherwise 8 bytes are added at its end, its length at + 8 grows by 8, the flag
    // is set, the root grows by 8 and bit 1 is set at value + 0x1C.
    if (flags & 1) {
        memcpy(&w[entry + e - 8], redo.data(), 8);
    } else {
        if (v.used() + 8 > w.size())
            return refuse(L"dipose_set_root_vcn format error,grow");
        v.open_gap(entry + e, 8);
        memcpy(&w[entry + e], redo.data(), 8);
        put16(&w[entry + 8], uint16_t(e + 8));
        put16(&w[entry + 0x0C], uint16_t(flags | 1));
        grow_index_root(w, ro, value, 8);
        put32(&w[ro + value + 0x1C], u32_at(&w[ro + value + 0x1C]) | 1);
    }
    record.swap(w);
    return 0;
}

int dipose_update_root_file_name(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    size_t value = 0, e = 0, r = c.redo_length();
    // The redo is written 24 bytes into the entry, so the entry must hold r + 24 bytes; lengths
    // over 56 are only logged.
    if (c.redo_offset() < 32 || !index_entry_checks(c, record, value, e) || e < r + 24)
        return refuse(L"dipose_update_root_file_name format error");
    if (r > 56)
        engine_log(L"dipose_update_root_file_name redo_length:%u", unsigned(r));
    auto redo = c.redo();
    put_bytes(&record[c.record_offset() + c.attribute_offset() + 24], redo, r);
    return 0;
}

int dipose_zero_end_of_file_record(const std::vector<uint8_t>& data, std::vector<uint8_t>& record)
{
    client_data c{data};
    size_t ro = c.record_offset();
    if (c.attribute_offset() != 0)
        return refuse(L"dipose_zero_end_of_file_record format error,attribute_offset");
    // record_offset plus redo_length must reach exactly the record's end, so the call zeroes
    // everything from record_offset on; offsets below 4 are refused.
    if (ro + c.redo_length() != record.size())
        return refuse(L"dipose_zero_end_of_file_record format error,record_offset,redo_length");
    if (ro < 4)
        return refuse(L"dipose_zero_end_of_file_record format error,record_offset");
    memset(&record[ro], 0, record.size() - ro);
    return 0;
}

// ---- restart pages and LSNs

int parse_restart_area(log_restart_info& info, const uint8_t* page, size_t n)
{
    // The header fields read here end before byte 30.
    if (n < 30)
        return -1;
    info.system_page_size = u32_at(page + 0x10);
    info.log_page_size = u32_at(page + 0x14);
    info.restart_offset = u16_at(page + 0x18);
    info.minor_version = u16_at(page + 0x1A);
    info.major_version = u16_at(page + 0x1C);
    uint32_t p = info.log_page_size;
    // Both page sizes must agree and be a power of two from 512 to 65536.
    if (p != info.system_page_size || !is_power_of_two(p) || p < 512 || p > 65536)
        return -1;
    size_t ra = info.restart_offset;
    if (ra + 48 > n)
        return -1;
    const uint8_t* area = page + ra;
    info.log_clients = u16_at(area + 0x08);
    info.sequence_bits = u32_at(area + 0x10);
    info.client_array_offset = u16_at(area + 0x16);
    info.file_size = u64_at(area + 0x18);
    info.page_data_offset = u16_at(area + 0x26);
    // The shifts of the LSN arithmetic are defined only for these widths.
    if (info.sequence_bits < 3 || info.sequence_bits > 63 || info.page_data_offset + RECORD_HEADER_SIZE > p)
        return -1;
    info.clients.clear();
    for (size_t i = 0; i < info.log_clients; ++i) {
        // Client entries are 0x60 bytes each and kept whole; one that runs past the page fails the
        // parse.
        size_t at = ra + info.client_array_offset + i * 0x60;
        if (at + 0x60 > n)
            return -1;
        std::array<uint8_t, 0x60> client;
        memcpy(client.data(), page + at, 0x60);
        info.clients.push_back(client);
    }
    // Version 1.1 puts the record pages 4 pages in, version 2 or later 34: with 4096-byte pages,
    // 16384 or 139264; other versions fail.
    if (info.major_version == 1) {
        if (info.minor_version != 1)
            return -1;
        info.first_record_page = 4ull * p;
    } else if (info.major_version >= 2) {
        info.first_record_page = 34ull * p;
    } else {
        return -1;
    }
    return info.file_size > info.first_record_page ? 0 : -1;
}

namespace {

// offset drops the top s bits of an LSN and multiplies the rest by 8; sequence is those top bits;
// page and in_page split the offset by page_size. Example: s 20 and LSN (2 << 44) | 0x209 give
// sequence 2, offset 0x1048, page 0x1000 and in_page 0x48 with 4096-byte pages.
struct lsn_math {
    uint32_t s;
    uint64_t page_size;
    uint64_t offset(uint64_t l) const { return (l << s) >> (s - 3); }
    uint64_t page(uint64_t l) const { return offset(l) & ~(page_size - 1); }
    uint64_t in_page(uint64_t l) const { return (l * 8) & (page_size - 1); }
    uint64_t sequence(uint64_t l) const { return l >> (64 - s); }
};

// The page's place by its own fields: the 64-bit field at 0x08 when it is a multiple of the page
// size, else the 32-bit field at 0x3C when the fixup array ends by byte 60, else the offset it was
// read from.
uint64_t expected_page_offset(const uint8_t* p, size_t n, uint64_t file_offset)
{
    uint64_t last = u64_at(p + 0x08);
    if ((last & (n - 1)) == 0)
        return last;
    if (size_t(u16_at(p + 4)) + 2u * u16_at(p + 6) <= 60 && u32_at(p + 0x3C) != 0)
        return u32_at(p + 0x3C);
    return file_offset;
}

}  // namespace

// Returns 0 for any page it can read, out then possibly empty; -1 for bad geometry, a failed fixup
// or a next field past the page.
int get_page_lsns(const uint8_t* raw, size_t n, uint32_t d, std::vector<uint64_t>& out, uint64_t file_offset,
                  uint32_t sequence_bits)
{
    out.clear();
    if (n < 0x40 || !is_power_of_two(n) || sequence_bits < 3 || sequence_bits > 63 || d + RECORD_HEADER_SIZE > n)
        return -1;
    // Fixups are applied to a copy, so the caller's page keeps its raw bytes.
    std::vector<uint8_t> copy(raw, raw + n);
    uint8_t* p = copy.data();
    if (apply_fixup(p, n) < 0) {
        engine_log(L"get lsns do fix error");
        return -1;
    }
    size_t next = u16_at(p + 0x18);
    // next, the 16-bit field at 0x18, bounds the chain search below; a value past the page is
    // refused.
    if (next > n) {
        engine_log(L"get lsns page header format error");
        return -1;
    }
    lsn_math m{sequence_bits, n};
    const uint64_t mask = n - 1;
    uint64_t last = u64_at(p + 0x08), last_end = u64_at(p + 0x20);
    uint64_t e = expected_page_offset(p, n, file_offset);
    // A record ends 48 bytes plus its data length rounded to 8 after its start: a record at 0x40
    // with 0x50 data bytes ends at 0xC0.
    auto record_end = [&](size_t q) { return uint64_t(q) + CLIENT_DATA_START + up8(u32_at(p + q + 0x18)); };

    // With a zero at 0x20 only the slot at the data offset is considered, and only when it equals
    // the field at 0x08 and points at this page and slot.
    if (last_end == 0) {
        uint64_t l = u64_at(p + d);
        if (l == last && m.in_page(l) == d && m.page(l) == e) {
            out.push_back(l);
            engine_log(L"page last end lsn is zero,put one lsn:%I64u", l);
        }
        return 0;
    }
    if (m.page(last_end) == e && next >= d + RECORD_HEADER_SIZE) {
        // Each 8-byte slot from the data offset is tried: an LSN that agrees with last_end above
        // the page mask and points at its own slot starts a chain, followed by record ends until
        // last_end; a chain that stops short is dropped and the next slot is tried.
        for (size_t q = d; q + RECORD_HEADER_SIZE <= next; q += 8) {
            uint64_t l = u64_at(p + q);
            if ((l & ~mask) != (last_end & ~mask) || m.in_page(l) != q)
                continue;
            out.push_back(l);
            bool reached = l == last_end;
            for (uint64_t at = q; !reached;) {
                uint64_t following = record_end(size_t(at));
                if (following + RECORD_HEADER_SIZE > next)
                    break;
                uint64_t lsn = u64_at(p + following);
                out.push_back(lsn);
                reached = lsn == last_end;
                at = following;
            }
            if (reached)
                break;
            out.clear();
        }
    }
    // When the field at 0x08 is not page-aligned and differs from last_end, only that LSN right at
    // next may be added, and the page ends there.
    if ((last & mask) != 0 && last != last_end) {
        if (next + 8 <= n && u64_at(p + next) == last)
            out.push_back(last);
        return 0;
    }
    // Otherwise the space past next is searched: a slot holding an LSN that points at itself on
    // this page and is not past last_end is taken and its data jumped over; any other slot moves
    // the search 8 bytes on.
    for (uint64_t q = next; q + RECORD_HEADER_SIZE <= n;) {
        uint64_t l = u64_at(p + q);
        if (m.in_page(l) == q && l <= last_end && m.page(l) == e) {
            out.push_back(l);
            q = record_end(size_t(q));
        } else {
            q += 8;
        }
    }
    return 0;
}

bool memory_log_source::read(uint64_t offset, uint8_t* out, size_t length) const
{
    // The bound subtracts instead of adding, so offset + length cannot wrap.
    if (offset > bytes_.size() || bytes_.size() - offset < length)
        return false;
    if (length)
        memcpy(out, bytes_.data() + offset, length);
    return true;
}

ntfs_log::ntfs_log(const log_source& source, uint32_t sector_size, uint32_t cluster_size, uint32_t record_size,
                   uint64_t volume_clusters)
    : source_(source), sector_size_(sector_size), cluster_size_(cluster_size), record_size_(record_size),
      volume_clusters_(volume_clusters)
{
}

// Keeps the bytes in an owned memory_log_source and reads them through source_ as the first
// constructor does.
ntfs_log::ntfs_log(std::vector<uint8_t> bytes, uint32_t sector_size, uint32_t cluster_size, uint32_t record_size,
                   uint64_t volume_clusters)
    : owned_source_(std::make_unique<memory_log_source>(std::move(bytes))), source_(*owned_source_),
      sector_size_(sector_size), cluster_size_(cluster_size), record_size_(record_size),
      volume_clusters_(volume_clusters)
{
}

bool ntfs_log::read_page(uint64_t offset, std::vector<uint8_t>& page, bool fixup) const
{
    uint64_t p = restart_.log_page_size;
    // Fails before the restart pages are parsed (page size 0) or when the page runs past the
    // source.
    if (p == 0 || offset > source_.size() || source_.size() - offset < p)
        return false;
    page.resize(size_t(p));
    return source_.read(offset, page.data(), page.size()) && (!fixup || apply_fixup(page.data(), page.size()) == 0);
}

int ntfs_log::parse_restart_page()
{
    uint8_t sector[512];
    if (source_.size() < sizeof sector || !source_.read(0, sector, sizeof sector))
        return -1;
    // The page size is read from the first sector before any fixup, and bounds the reads of the
    // two restart pages.
    uint32_t p = u32_at(sector + 0x14);
    if (p > 65536 || !is_power_of_two(p) || p < 512) {
        engine_log(L"parse_restart_page,log_page_size to big,value:%u", p);
        return -1;
    }
    log_restart_info first, second;
    std::vector<uint8_t> page(p);
    for (int i = 0; i < 2; ++i) {
        if (source_.size() < uint64_t(p) * (i + 1) || !source_.read(uint64_t(p) * i, page.data(), p))
            return -1;
        if (apply_fixup(page.data(), p) < 0 || parse_restart_area(i ? second : first, page.data(), p) < 0)
            return -1;
    }
    // Both restart pages must parse, but only the first's values are used.
    restart_ = first;
    // The area may claim more than the file holds: only what is there is read.
    restart_.file_size = std::min<uint64_t>(restart_.file_size, source_.size() / p * p);
    return restart_.file_size > restart_.first_record_page ? 0 : -1;
}

bool ntfs_log::get_all_lsns()
{
    const uint64_t p = restart_.log_page_size;
    std::vector<uint8_t> page;
    std::vector<uint64_t> lsns;
    bool complete = true;
    // From page 2, after the restart pages, to the end of the file, copy pages included; a page
    // whose LSNs cannot be read is skipped, while a failed read or a stop ends the loop.
    for (uint64_t at = 2 * p; at + p <= restart_.file_size; at += p) {
        if (stop_requested() || !read_page(at, page, false))
            break;
        if (get_page_lsns(page.data(), page.size(), restart_.page_data_offset, lsns, at, restart_.sequence_bits) != 0)
            continue;
        // A large log holds millions of records: their LSNs are kept 8 bytes each.
        try {
            lsns_.insert(lsns_.end(), lsns.begin(), lsns.end());
        } catch (const std::bad_alloc&) {
            // Running out of memory keeps what was gathered and returns false.
            complete = false;
            break;
        }
    }
    // Sorted and unique even after a stop, so find_mark can binary-search the list and the
    // recovers visit LSNs in order.
    std::sort(lsns_.begin(), lsns_.end());
    lsns_.erase(std::unique(lsns_.begin(), lsns_.end()), lsns_.end());
    return complete;
}

void ntfs_log::get_offset_map()
{
    const uint64_t p = restart_.log_page_size;
    offset_map_.clear();
    std::vector<uint8_t> page;
    // Entry j stands for the copy page at (j + 2) pages and holds the record-page offset it
    // copies: the field at 0x08 when page-aligned, the 32-bit field at 0x3C when the fixup array
    // ends by 60, else 0. A failed read ends the map early.
    for (uint64_t at = 2 * p; at < restart_.first_record_page; at += p) {
        if (!read_page(at, page, false))
            return;
        uint64_t last = u64_at(&page[0x08]);
        if (last % p == 0)
            offset_map_.push_back(last);
        else if (size_t(u16_at(&page[4])) + 2u * u16_at(&page[6]) <= 60)
            offset_map_.push_back(u32_at(&page[0x3C]));
        else
            offset_map_.push_back(0);
    }
}

uint64_t ntfs_log::page_lsn(const std::vector<uint8_t>& page) const
{
    uint64_t last = u64_at(&page[0x08]);
    // The field at 0x20 when the one at 0x08 is page-aligned, else the one at 0x08.
    return (last & (restart_.log_page_size - 1)) == 0 ? u64_at(&page[0x20]) : last;
}

bool ntfs_log::read_tail_copy(uint64_t page_offset, size_t& index, std::vector<uint8_t>& page) const
{
    // Searching from index and leaving index past the copy read lets repeated calls visit each
    // copy once: with a map {0x8000, 0x9000, 0x8000}, page 0x8000 first reads the copy at page 2,
    // then the one at page 4, then fails.
    for (size_t j = index; j < offset_map_.size(); ++j) {
        if (offset_map_[j] != page_offset)
            continue;
        index = j + 1;
        return read_page((j + 2) * uint64_t(restart_.log_page_size), page, true);
    }
    return false;
}

int ntfs_log::get_log_record_v2(uint64_t w, log_record& out) const
{
    const uint64_t p = restart_.log_page_size;
    const lsn_math m{restart_.sequence_bits, p};
    // The record's slot must leave room for the 44-byte header in the page.
    uint64_t o = m.in_page(w);
    if (o + RECORD_HEADER_SIZE > p) {
        engine_log(L"get_log_record_v2 format error");
        return -1;
    }
    uint64_t f = m.page(w), q = m.sequence(w);
    size_t index = 0;
    std::vector<uint8_t> page;
    if (!read_page(f, page, true)) {
        engine_log(L"get_log_record_v2 read file error");
        return -1;
    }
    // Each turn either settles on the page or moves on in the offset map, so the loop ends.
    for (;;) {
        // A page whose LSN is older than w cannot hold it; one with a newer sequence holds it only
        // when, on the same page, its newest record ends before w's slot, or, on another page, its
        // field at 0x20 is nonzero. The slot must still hold w itself; otherwise the page's next
        // copy is tried.
        uint64_t pl = page_lsn(page);
        bool use = true;
        if (pl < w) {
            use = false;
        } else if (m.sequence(pl) > q) {
            if (m.page(pl) == f) {
                uint64_t at = m.in_page(pl);
                if (at + RECORD_HEADER_SIZE > p) {
                    engine_log(L"get_log_record_v2 format error2");
                    return -1;
                }
                use = at + RECORD_HEADER_SIZE + u32_at(&page[at + 0x18]) <= o;
            } else {
                use = u64_at(&page[0x20]) != 0;
            }
        }
        if (use && u64_at(&page[o]) == w)
            break;
        if (!read_tail_copy(f, index, page)) {
            engine_log(L"get_log_record_v2 map_index invalid");
            return -1;
        }
    }
    const uint8_t* h = &page[o];
    out.header.lsn = u64_at(h);
    out.header.previous_lsn = u64_at(h + 0x08);
    out.header.undo_next_lsn = u64_at(h + 0x10);
    out.header.data_length = u32_at(h + 0x18);
    out.header.client_id = u32_at(h + 0x1C);
    out.header.record_type = u32_at(h + 0x20);
    out.header.transaction_id = u32_at(h + 0x24);
    out.header.flags = u16_at(h + 0x28);
    out.data.clear();
    // The header comes from the page in hand; a data length of 0 returns with no data.
    uint64_t length = out.header.data_length;
    if (length == 0)
        return 0;
    // The length is disk data: no record is larger than the log or 64 KiB.
    if (length > std::min<uint64_t>(restart_.file_size, MAX_LOG_RECORD_DATA))
        return -1;
    try {
        out.data.reserve(size_t(length));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Data starts 48 bytes into the record; when that is past the page, all of it comes from the
    // following pages.
    if (o + CLIENT_DATA_START < p) {
        size_t n = size_t(std::min<uint64_t>(length, p - o - CLIENT_DATA_START));
        out.data.insert(out.data.end(), page.begin() + o + CLIENT_DATA_START, page.begin() + o + CLIENT_DATA_START + n);
    }
    // Following pages are taken in file order, wrapping from the end to the first record page with
    // the sequence one higher: with 4096-byte pages and an 8 MiB log, the page after 8 MiB - 4096
    // is the first record page.
    uint64_t nominal = f, expected = q;
    while (out.data.size() < length) {
        nominal += p;
        if (nominal + p > restart_.file_size) {
            nominal = restart_.first_record_page;
            ++expected;
        }
        if (!read_page(nominal, page, true)) {
            out.data.clear();
            return -1;
        }
        // A following page or one of its copies is accepted when its LSN is w or carries the
        // expected sequence; when none is, the record returns with the data read so far.
        auto accepted = [&] { uint64_t l = page_lsn(page); return l == w || m.sequence(l) == expected; };
        size_t tail_index = 0;
        bool ok = accepted();
        while (!ok && read_tail_copy(nominal, tail_index, page))
            ok = accepted();
        if (!ok)
            return 0;
        size_t d = restart_.page_data_offset;
        // Each following page adds data from the data offset on.
        size_t n = size_t(std::min<uint64_t>(length - out.data.size(), p - d));
        out.data.insert(out.data.end(), page.begin() + d, page.begin() + d + n);
    }
    return 0;
}

uint32_t ntfs_log::target_record_number(const std::vector<uint8_t>& data) const
{
    client_data c{data};
    // The record number is target_vcn clusters plus the 16-bit field at 0x14 in sectors, over a
    // record size of the 16-bit field at 0x16 in sectors, 1024 bytes when 0. Example: VCN 4,
    // 4096-byte clusters, 4 at 0x14, 2 at 0x16, 512-byte sectors: (16384 + 2048) / 1024 = 18.
    uint64_t sectors = c.f(0x16);
    uint64_t r = sectors ? sectors * sector_size_ : 1024;
    return uint32_t((c.target_vcn() * cluster_size_ + uint64_t(c.f(0x14)) * sector_size_) / r);
}

void ntfs_log::get_delete_file_infos()
{
    log_record record;
    for (uint64_t lsn : lsns_) {
        if (stop_requested())
            return;
        if (get_log_record_v2(lsn, record) < 0 || !record.complete())
            continue;
        client_data c{record.data};
        // Op 3 records with at least 24 undo bytes are taken as deallocations; the 16-bit field at
        // undo + 0x10 and the record number make the key sequence << 48 | number.
        if (c.redo_op() != 3 || !c.undo_within_data() || c.undo_length() < 24)
            continue;
        uint64_t sequence = u16_at(&record.data[c.undo_offset() + 0x10]);
        // lsns_ is ascending and emplace keeps an existing key, so each reference keeps its first
        // deallocation's LSN.
        deleted_.emplace(sequence << 48 | target_record_number(record.data), lsn);
    }
}

void ntfs_log::recover_by_construct_mft(std::vector<ntfs_tree_node*>& rebuilt)
{
    // An image being rebuilt, with the deleted_ key that began it.
    struct pending {
        uint64_t key;
        std::vector<uint8_t> record;
    };
    std::map<uint32_t, pending> rebuilding;
    // The pending cap in records: MAX_PENDING_REBUILD_BYTES over the record size, the max guarding
    // a record size of 0.
    const size_t most_pending = size_t(MAX_PENDING_REBUILD_BYTES / std::max<uint32_t>(record_size_, 1));
    log_record record;
    // LSNs are replayed in ascending order; rebuilds still pending when they run out are dropped
    // with the map.
    for (uint64_t lsn : lsns_) {
        if (stop_requested())
            return;
        if (get_log_record_v2(lsn, record) < 0 || !record.complete())
            continue;
        client_data c{record.data};
        uint32_t number = target_record_number(record.data);
        uint16_t op = c.redo_op();
        // Op 2 with at least 24 redo bytes starts a rebuild from the image in its redo; every
        // other op applies only to a record number already being rebuilt.
        if (op == 2) {
            if (!c.redo_within_data() || c.redo_length() < 24)
                continue;
            const uint8_t* image = &record.data[c.redo_offset()];
            const size_t image_length = c.redo_length();
            // The key is built as in get_delete_file_infos, so it finds the reference's
            // deallocation.
            uint64_t key = uint64_t(u16_at(&image[0x10])) << 48 | number;
            // A reference is deallocated once: an initialisation after it has
            // no deallocation left to end its rebuild, whose buffer would wait
            // to the end of the log.
            auto deleted = deleted_.find(key);
            // Only images set up no later than their deallocation's LSN are rebuilt.
            if (deleted == deleted_.end() || deleted->second < lsn)
                continue;
            // Buffers have the volume's record size, so 4 KiB records rebuild too.
            if (image_length > record_size_) {
                engine_log(L"recover_by_construct_mft,mft_rec_size:%u,redo_length:%u", record_size_, unsigned(image_length));
                continue;
            }
            // A second image for a number already pending is skipped; the first keeps its buffer.
            if (rebuilding.count(number)) {
                engine_log(L"recover_by_construct_mft,finded, file_index:%I64u", uint64_t(number));
                continue;
            }
            if (rebuilding.size() >= most_pending) {
                engine_log(L"recover_by_construct_mft,too many pending, file_index:%I64u", uint64_t(number));
                continue;
            }
            take_log_allocation();
            // Made at its final size at once: a buffer grown from the image
            // may hold up to twice the record, and the cap counts records.
            std::vector<uint8_t> buffer(record_size_);
            // The image fills the buffer's start; the rest of the record stays zero.
            memcpy(buffer.data(), image, image_length);
            rebuilding.emplace(number, pending{key, std::move(buffer)});
            continue;
        }
        auto at = rebuilding.find(number);
        if (at == rebuilding.end())
            continue;
        std::vector<uint8_t>& buffer = at->second.record;
        switch (op) {
        case 3: {
            // Op 3 ends a rebuild: the used length at 0x18 is clamped to the field at 0x1C before
            // parsing, the parsed node is marked kind 2 and not in use, and the buffer is dropped
            // whether or not it parsed.
            if (!c.undo_within_data() || c.undo_length() < 24)
                break;
            if (u32_at(&buffer[0x18]) > u32_at(&buffer[0x1C]))
                put32(&buffer[0x18], u32_at(&buffer[0x1C]));
            std::unique_ptr<ntfs_tree_node> node(parse_mft_record(buffer.data(), buffer.size()));
            // The unique_ptr frees the node if push_back throws; after it the vector holds the
            // node.
            if (node) {
                node->kind = 2;
                node->record_flags &= uint16_t(~NTFS_RECORD_IN_USE);
                rebuilt.push_back(node.get());
                node.release();
                // Only a rebuilt file leaves the map; the others are still guessed.
                deleted_.erase(at->second.key);
            }
            rebuilding.erase(at);
            break;
        }
        // A handler refuses a redo that does not fit and leaves the buffer as it was; its result
        // is not checked, and later records still apply.
        case 5: dipose_create_attribute(record.data, buffer); break;
        case 6: dipose_delete_attribute(record.data, buffer); break;
        case 7: dipose_update_resident(record.data, buffer); break;
        case 9: dipose_update_mapping_pairs(record.data, buffer); break;
        case 11: dipose_set_attribute_sizes(record.data, buffer); break;
        case 12: dipose_add_index_entry_root(record.data, buffer); break;
        case 13: dipose_delete_index_entry_root(record.data, buffer); break;
        case 17: dipose_set_root_vcn(record.data, buffer); break;
        case 19: dipose_update_root_file_name(record.data, buffer); break;
        case 37: dipose_zero_end_of_file_record(record.data, buffer); break;
        default: break;
        }
    }
}

ntfs_log::walk_mark* ntfs_log::find_mark(uint64_t lsn, walk_marks& marks) const
{
    // Listed LSNs have their mark at their index in lsns_, found by binary search; others live in
    // the unlisted map.
    auto at = std::lower_bound(lsns_.begin(), lsns_.end(), lsn);
    if (at != lsns_.end() && *at == lsn)
        return &marks.listed[size_t(at - lsns_.begin())];
    auto found = marks.unlisted.find(lsn);
    return found == marks.unlisted.end() ? nullptr : &found->second;
}

ntfs_log::walk_mark* ntfs_log::mark_visited(uint64_t lsn, walk_marks& marks) const
{
    walk_mark* mark = find_mark(lsn, marks);
    // Unlisted marks stop growing once they are as many as the listed LSNs, which ends any walk
    // that reaches a new unlisted record after that; a null return also means the record was
    // already read.
    if (!mark) {
        if (marks.unlisted.size() >= lsns_.size())
            return nullptr;
        mark = &marks.unlisted[lsn];
    }
    if (mark->first_cell != UNWALKED)
        return nullptr;
    // A record this walk reads holds WALKING until its cells are linked below, so meeting it again
    // in a looping chain ends the walk without joining.
    mark->first_cell = WALKING;
    return mark;
}

void ntfs_log::recover_by_guess_runlist(uint64_t lsn, uint64_t reference, walk_marks& marks) const
{
    log_record record;
    if (get_log_record_v2(lsn, record) < 0) {
        engine_log(L"recover_by_guess_runlist,get_log_record_v2 error");
        return;
    }
    const uint32_t walk = uint32_t(marks.walks.size());
    // The records this walk reads first, each with what it yields.
    struct step {
        walk_mark* mark;
        walk_cell cell;
        bool yields;
    };
    std::vector<step> steps;
    // The deallocation record's own mark is taken first; it yields no cell.
    uint32_t transaction = record.header.transaction_id;
    if (walk_mark* mark = mark_visited(lsn, marks)) {
        mark->transaction = transaction;
        steps.push_back({mark, {}, false});
    }
    uint32_t joined = 0;   // first cell of the earlier walk this one goes on with
    uint32_t joined_transaction = 0;
    uint32_t own_cells = 0;
    // Each bitmap cluster covers cluster size × 8 clusters: 32768 with 4096-byte clusters.
    const uint64_t bits_per_bitmap_cluster = uint64_t(cluster_size_) * 8;
    uint64_t current = record.header.previous_lsn;
    // A chain of previous LSNs from the disk may loop or run through other
    // deallocations' records: it ends at a record that a walk has read. When
    // an earlier walk read it, what that walk found from there on is this
    // one's too as long as the chain stays within one transaction (the
    // deallocations of a file's extension records and then of its base).
    while (current != 0 && !stop_requested()) {
        walk_mark* mark = mark_visited(current, marks);
        if (!mark) {
            const walk_mark* earlier = find_mark(current, marks);
            if (earlier && earlier->first_cell < WALKING && earlier->transaction == transaction) {
                joined = earlier->first_cell;
                joined_transaction = transaction;
            }
            break;
        }
        steps.push_back({mark, {}, false});
        if (get_log_record_v2(current, record) < 0)
            break;
        transaction = mark->transaction = record.header.transaction_id;
        if (record.complete()) {
            client_data c{record.data};
            uint16_t op = c.redo_op();
            step& here = steps.back();
            here.cell.transaction = transaction;
            here.cell.lsn = current;
            here.cell.walk = walk;
            // Ops 13 and 15 with an undo entry whose key holds a name give a name cell: the name's
            // length byte is at 0x50 of the entry and its characters start at 0x52, and the header
            // is read 16 bytes in.
            if ((op == 13 || op == 15) && c.undo_within_data() && c.undo_length() >= 16) {
                const uint8_t* entry = &record.data[c.undo_offset()];
                size_t entry_length = u16_at(entry + 8), key_length = u16_at(entry + 0x0A);
                if (key_length >= 66 && key_length + 16 <= entry_length && entry_length <= c.undo_length()) {
                    uint8_t name_length = entry[0x50];
                    if (name_length == 0 || 2u * name_length + 66 <= key_length) {
                        std::wstring name(name_length, L'\0');
                        memcpy(name.data(), entry + 0x52, 2u * name_length);
                        marks.names.emplace_back(read_file_name_header(entry + 0x10), std::move(name));
                        // Name indexes start at 1, so a cell with name 0 carries a run.
                        here.cell.name = uint32_t(marks.names.size());
                        here.yields = true;
                    }
                }
            } else if (op == 22 && c.redo_length() == 8 && c.redo_within_data()) {
                auto redo = c.redo();
                // The bitmap's VCN counts clusters of this volume: eight bits
                // per byte. Bits past the volume's clusters (or so far that the
                // product wraps) name none of its clusters.
                if (c.target_vcn() <= volume_clusters_ / bits_per_bitmap_cluster) {
                    // Example: with 4096-byte clusters, target VCN 2 and a first bit of 100 give
                    // LCN 100 + 2 × 32768 = 65636; the count must keep the run inside the volume.
                    uint64_t lcn = u32_at(&redo[0]) + c.target_vcn() * bits_per_bitmap_cluster;
                    uint64_t count = u32_at(&redo[4]);
                    if (lcn < volume_clusters_ && count <= volume_clusters_ - lcn) {
                        here.cell.attribute = c.target_attribute();
                        here.cell.run = {lcn, count};
                        here.yields = true;
                    }
                }
            }
            // own_cells counts only cells from records this walk read.
            own_cells += here.yields;
        }
        current = record.header.previous_lsn;
    }

    // Each record read here leads to its own yield and then to the earlier walk's.
    uint32_t first = joined;
    uint32_t last_own = 0;
    // Steps run oldest first, so each yielding cell links to the cells older than it and the
    // newest ends as first; each record's mark takes the first cell at or before it. Index 0 ends
    // a cell chain, so a walk that joined nothing ends at 0.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (it->yields) {
            walk_cell cell = it->cell;
            cell.next = first;
            marks.cells.push_back(cell);
            first = uint32_t(marks.cells.size() - 1);
            if (last_own == 0)
                last_own = first;
        }
        it->mark->first_cell = first;
    }
    walk_outcome outcome;
    outcome.reference = reference;
    outcome.first = first;
    outcome.own_cells = own_cells;
    outcome.last_own = last_own;
    // Unless it joins, a walk is a chain of its own, numbered by its walk index.
    outcome.chain = walk;
    // What the earlier walk found in the joined record's transaction, and no
    // further: a chain that went on into another transaction gave its files
    // to the walk that read it. Taking any of it joins that walk's chain.
    if (joined != 0 && marks.cells[joined].transaction == joined_transaction) {
        outcome.taken_from = joined;
        outcome.transaction = joined_transaction;
        outcome.chain = marks.cells[joined].walk;
    }
    marks.walks.push_back(outcome);
}

void ntfs_log::guess_chain_files(walk_marks& marks, std::vector<ntfs_tree_node*>& guessed) const
{
    std::vector<walk_outcome>& walks = marks.walks;
    // Each walk's chain is that of an earlier walk: one pass in walk order
    // takes every walk to its chain's first.
    for (walk_outcome& w : walks)
        w.chain = walks[w.chain].chain;
    // newest[c] ends as the last walk of chain c, since walks are visited in order.
    std::vector<uint32_t> newest(walks.size());
    for (uint32_t i = 0; i < walks.size(); ++i)
        newest[walks[i].chain] = i;

    struct chain_file {
        bool found = false;
        bool named = false;
        ntfs_file_name_header header;
        std::wstring name;
        ntfs_run_map runs;
        uint64_t run_count = 0;
        uint64_t clusters = 0;
    };
    // The cells of what walk w found: its own, then those it took from the
    // chain's earlier walks in the joined record's transaction. At most
    // `limit` of them; false past it.
    auto view_of = [&](const walk_outcome& w, uint64_t limit, std::vector<uint32_t>& cells) {
        cells.clear();
        uint32_t at = w.first;
        // Own cells are followed along the next links for exactly own_cells steps, so a walk's
        // list is read no further than its own.
        for (size_t i = 0; i < w.own_cells; ++i, at = marks.cells[at].next) {
            if (cells.size() >= limit)
                return false;
            cells.push_back(at);
        }
        if (w.taken_from != 0)
            for (at = w.taken_from; at != 0 && marks.cells[at].transaction == w.transaction &&
                                    walks[marks.cells[at].walk].chain == w.chain;
                 at = marks.cells[at].next) {
                if (cells.size() >= limit)
                    return false;
                cells.push_back(at);
            }
        return true;
    };
    // The file those cells name, newest record first: the first name, and
    // the runs of the first attribute whose clusters match its size.
    auto make_file = [&](const std::vector<uint32_t>& cells, chain_file& file) {
        std::map<uint16_t, std::vector<ntfs_run>> groups;
        for (uint32_t at : cells) {
            const walk_cell& cell = marks.cells[at];
            if (cell.name == 0) {
                // Run cells are grouped by attribute; the name is set once, from the newest name
                // cell, since cells come newest first.
                groups[cell.attribute].push_back(cell.run);
            } else if (!file.named) {
                file.header = marks.names[cell.name - 1].first;
                file.name = marks.names[cell.name - 1].second;
                file.named = true;
            }
        }
        for (auto& [attribute, runs] : groups) {
            std::vector<ntfs_run> merged;
            // Groups hold runs newest first, so merging starts from the oldest: runs (120, 5) then
            // (100, 20) become one run (100, 25).
            ntfs_run run = runs.back();
            for (size_t j = runs.size() - 1; j-- > 0;) {
                if (runs[j].lcn == run.lcn + run.length) {
                    run.length += runs[j].length;
                } else {
                    merged.push_back(run);
                    run = runs[j];
                }
            }
            merged.push_back(run);
            uint64_t total = 0;
            for (const ntfs_run& r : merged)
                total += r.length;
            // Groups are tried in attribute order: with a name, the first whose clusters times
            // cluster size equal its allocated size wins; with no name, the first group.
            if (!file.named || total * cluster_size_ == file.header.allocated_size) {
                file.found = file.runs.add(0, merged);
                file.run_count = merged.size();
                file.clusters = total;
                if (!file.found)
                    engine_log(L"ntfs run map alloc error");
                break;
            }
        }
        if (file.named) {
            // Non-resident data holds no more than its clusters: the name's
            // real size is disk data and may claim more.
            file.header.real_size = std::min(file.header.real_size, file.clusters * cluster_size_);
            sanitize_disk_name(file.name);
        }
    };

    auto make_node = [&](const chain_file& file, uint64_t reference) {
        take_log_allocation();
        auto node = std::make_unique<ntfs_tree_node>();
        node->reference = reference;
        node->kind = 3;
        if (file.named) {
            node->file_name = file.header;
            // A name whose attributes have bit 0x10000000 makes the node a directory.
            node->record_flags = (file.header.attributes & 0x10000000u) ? NTFS_RECORD_DIRECTORY : 0;
            node->modification_time = file.header.modification_time;
            node->name = file.name;
        } else {
            node->file_name.allocated_size = node->file_name.real_size = file.clusters * cluster_size_;
            wchar_t text[32];
            // An unnamed node is named by the reference's low 32 bits as a signed decimal padded
            // to 12 characters: a reference of 0x123 gives file_L followed by 291 right-aligned.
            swprintf(text, 32, L"file_L%12d", int32_t(uint32_t(reference)));
            node->name = text;
        }
        node->run_map.share(file.runs);
        guessed.push_back(node.get());
        node.release();
    };

    // What the chains found, each from its newest walk's view, whose cells
    // are marked: a walk whose whole view the newest's holds finds nothing
    // that the chain's file does not hold.
    std::vector<uint8_t> in_newest_view(marks.cells.size(), 0);
    // The chains' files by their first walk, and the walks' files of their own.
    std::vector<std::unique_ptr<chain_file>> files(walks.size());
    std::vector<std::unique_ptr<chain_file>> own_files;
    std::vector<uint32_t> cells, newest_cells;
    for (uint32_t c = 0; c < walks.size(); ++c) {
        if (walks[c].chain != c)
            continue;
        files[c] = std::make_unique<chain_file>();
        view_of(walks[newest[c]], ~0ull, cells);
        for (uint32_t at : cells)
            in_newest_view[at] = 1;
        make_file(cells, *files[c]);
    }
    auto within_newest_view = [&](const walk_outcome& w) {
        const walk_outcome& n = walks[newest[w.chain]];
        if (w.own_cells && !(in_newest_view[w.first] && in_newest_view[w.last_own]))
            return false;
        // From the cell it joined on, the newest walk's view follows the
        // same cells as far as this walk's when both keep to one transaction.
        return w.taken_from == 0 || (in_newest_view[w.taken_from] && n.taken_from != 0 && n.transaction == w.transaction);
    };

    // Every node but the first to hold a block of runs costs its runs to
    // whatever copies them: the chains' files handed to their older walks
    // come from one pool for the whole log, spent in walk order. A walk's
    // own file costs the cells read to make it (more than its runs) from a
    // second, smaller pool. Past either pool each chain has an allowance of
    // its own, four for each cell its walks made, so that no chain goes
    // without its files because others came first.
    struct budget {
        uint64_t pool;
        std::vector<uint64_t> allowance;
        // spend draws from the pool when the cost fits there, else from the chain's allowance, and
        // fails when neither holds it: with a pool of 10 and an allowance of 40, a cost of 12
        // leaves 28 in the allowance.
        bool spend(uint32_t chain, uint64_t n)
        {
            uint64_t& from = n <= pool ? pool : allowance[chain];
            if (n > from)
                return false;
            from -= n;
            return true;
        }
        uint64_t most(uint32_t chain) const { return std::max(pool, allowance[chain]); }
    };
    budget shared_runs{guess_shared_runs(), std::vector<uint64_t>(walks.size(), 0)};
    for (const walk_outcome& w : walks)
        shared_runs.allowance[w.chain] += 4 * uint64_t(w.own_cells);
    // own_cells starts from a copy of the same allowances, spent apart from shared_runs', with a
    // pool of its own.
    budget own_cells = shared_runs;
    own_cells.pool = own_file_cells();

    // Each walk keeps what it found. The chain gives its file to the walks
    // whose view the newest walk's holds; one that went elsewhere gets what
    // both found (in the order of the log), or what either did when that
    // makes no file; one that found nothing gets the chain's.
    std::vector<uint8_t> in_view(marks.cells.size(), 0);
    std::vector<const chain_file*> given(walks.size(), nullptr);
    std::vector<const chain_file*> shared(walks.size(), nullptr);   // per chain
    auto own_file = [&](const walk_outcome& w, const chain_file* chain) {
        const chain_file* best = nullptr;
        // Its own cells cost nothing (each is one walk's); those it took and
        // the newest walk's, read again, do.
        const uint64_t limit = own_cells.most(w.chain);
        newest_cells.clear();
        bool whole = view_of(w, limit + w.own_cells, cells);
        const uint64_t taken = cells.size() - std::min<uint64_t>(cells.size(), w.own_cells);
        if (whole && chain->found)
            whole = view_of(walks[newest[w.chain]], limit - taken, newest_cells);
        // The cost is the cells taken plus those of the newest walk's view; a view cut at the
        // limit still spends the limit and gives no file.
        if (!own_cells.spend(w.chain, whole ? taken + newest_cells.size() : limit) || !whole)
            return best;
        // Failing a file of both, the one that holds more clusters.
        auto own = std::make_unique<chain_file>();
        make_file(cells, *own);
        if (own->found && !(chain->found && chain->clusters > own->clusters))
            best = own_files.emplace_back(std::move(own)).get();
        else if (chain->found)
            best = chain;
        for (uint32_t at : cells)
            in_view[at] = 1;
        // The newest walk's cells not already in this walk's view are added, then the marks are
        // cleared so in_view is all zero for the next walk.
        const size_t own_count = cells.size();
        for (uint32_t at : newest_cells)
            if (!in_view[at])
                cells.push_back(at);
        for (size_t j = 0; j < own_count; ++j)
            in_view[cells[j]] = 0;
        // When both views add cells, the union is sorted newest LSN first and a file made from it
        // wins if found.
        if (cells.size() > own_count && own_count > 0) {
            std::sort(cells.begin(), cells.end(),
                      [&](uint32_t a, uint32_t b) { return marks.cells[a].lsn > marks.cells[b].lsn; });
            auto both = std::make_unique<chain_file>();
            make_file(cells, *both);
            if (both->found)
                best = own_files.emplace_back(std::move(both)).get();
        }
        return best;
    };
    bool told = false;
    for (uint32_t i = 0; i < walks.size(); ++i) {
        const walk_outcome& w = walks[i];
        const chain_file* chain = files[w.chain].get();
        // The newest walk of a chain takes the chain's file at no cost.
        if (newest[w.chain] == i) {
            if (chain->found)
                given[i] = chain;
            continue;
        }
        // Older walks pay the chain file's run count from shared_runs; the first that cannot is
        // logged once.
        const bool chain_given = chain->found && shared_runs.spend(w.chain, chain->run_count);
        if (chain->found && !chain_given && !told) {
            engine_log(L"guess_chain_files,runs of older deallocations past the bound, walk:%u", i);
            told = true;
        }
        const chain_file* best = nullptr;
        if (!chain->found || !within_newest_view(w))
            best = own_file(w, chain);
        // A walk with no file of its own, or whose choice was the chain file it could not pay for,
        // gets the chain file only when paid.
        if (!best || (best == chain && !chain_given))
            best = chain_given ? chain : nullptr;
        given[i] = best;
        if (best && best != chain && !shared[w.chain])
            shared[w.chain] = best;
    }
    for (uint32_t i = 0; i < walks.size(); ++i) {
        const uint32_t c = walks[i].chain;
        // Walks left without a file in a chain that found none take the first other file given in
        // that chain, paid by run count from own_cells; each walk with a file becomes a node with
        // its own reference.
        if (!given[i] && !files[c]->found && shared[c] && own_cells.spend(c, shared[c]->run_count))
            given[i] = shared[c];
        if (given[i])
            make_node(*given[i], walks[i].reference);
    }
}

void ntfs_log::recover_by_guess(std::vector<ntfs_tree_node*>& guessed)
{
    // In the order of the deallocations: a walk takes the records of its own
    // transaction, back to where the deallocation before it stopped.
    std::vector<std::pair<uint64_t, uint64_t>> walks;   // deallocation LSN, file reference
    // One walk per deallocated reference, sorted by deallocation LSN so each walk stops where
    // earlier ones read.
    walks.reserve(deleted_.size());
    for (const auto& [reference, lsn] : deleted_)
        walks.emplace_back(lsn, reference);
    std::sort(walks.begin(), walks.end());
    walk_marks marks;
    // One mark per listed LSN, parallel to lsns_.
    marks.listed.resize(lsns_.size());
    for (const auto& [lsn, reference] : walks) {
        // A stop keeps the files of the walks done so far.
        if (stop_requested())
            break;
        recover_by_guess_runlist(lsn, reference, marks);
    }
    // Runs even after a stop, on the walks already done.
    guess_chain_files(marks, guessed);
}
