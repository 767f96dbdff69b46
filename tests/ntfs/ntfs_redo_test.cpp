// The redo handlers of the log replay, each on a FILE record built attribute
// by attribute: the record after the handler is compared byte for byte with
// the record built from the expected attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ntfs/ntfs_log.h"

namespace {

using bytes = std::vector<uint8_t>;
using handler = int (*)(const bytes&, bytes&);

// Host-order stores as in the record tests; each width must fit inside `b` at `at`.
void put16(bytes& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void put32(bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put64(bytes& b, size_t at, uint64_t v) { memcpy(&b[at], &v, 8); }
// Rounds up to a multiple of 8: 74 becomes 80.
size_t up8(size_t v) { return (v + 7) & ~size_t(7); }

// A resident attribute: 24-byte header, the value, zeros up to length (by
// default the value's end rounded up to 8).
bytes resident(uint32_t type, const bytes& value, uint16_t instance, size_t length = 0)
{
    // Rounding applies only when `length` is 0; a given length such as 76 is kept as is, giving an
    // attribute whose length is not a multiple of 8.
    bytes a(length ? length : up8(24 + value.size()));
    put32(a, 0, type);
    put32(a, 4, uint32_t(a.size()));
    put16(a, 0x0A, 24);
    // Offset 0x0A is the name offset (no name, so 24) and 0x0E the attribute instance.
    put16(a, 0x0E, instance);
    put32(a, 0x10, uint32_t(value.size()));
    put16(a, 0x14, 24);
    std::copy(value.begin(), value.end(), a.begin() + 24);
    return a;
}

// A non-resident $DATA from VCN first_vcn: mapping pairs at 64, sizes at 0x28.
bytes non_resident(uint64_t first_vcn, uint64_t last_vcn, const bytes& pairs, uint64_t allocated, uint64_t real,
                   uint16_t instance, size_t length = 0)
{
    // Byte 8 = 1 marks it non-resident. The last VCN goes at 0x18 and the pairs offset at 0x20;
    // the initialized size at 0x38 is set equal to the real size.
    bytes a(length ? length : up8(64 + pairs.size()));
    put32(a, 0, 0x80);
    put32(a, 4, uint32_t(a.size()));
    a[8] = 1;
    put16(a, 0x0A, 64);
    put16(a, 0x0E, instance);
    put64(a, 0x10, first_vcn);
    put64(a, 0x18, last_vcn);
    put16(a, 0x20, 64);
    put64(a, 0x28, allocated);
    put64(a, 0x30, real);
    put64(a, 0x38, real);
    std::copy(pairs.begin(), pairs.end(), a.begin() + 64);
    return a;
}

// 72 bytes of 0x11 make a 96-byte attribute with instance 0.
bytes standard_information() { return resident(0x10, bytes(72, 0x11), 0); }

// A FILE record of 1024 bytes: header, the attributes from 0x38, the end marker.
bytes file_record(std::initializer_list<bytes> attributes, uint16_t next_instance = 3)
{
    // Offset 0x28 is the next attribute instance. No update sequence array is set up, since offset
    // 4 and count 6 stay zero.
    bytes r(1024);
    memcpy(r.data(), "FILE", 4);
    put16(r, 0x10, 1);
    put16(r, 0x14, 0x38);
    put16(r, 0x16, 1);
    put32(r, 0x1C, 1024);
    put16(r, 0x28, next_instance);
    size_t at = 0x38;
    for (const bytes& a : attributes) {
        std::copy(a.begin(), a.end(), r.begin() + at);
        at += a.size();
    }
    put32(r, at, 0xFFFFFFFFu);
    // Bytes in use count the 8-byte end marker.
    put32(r, 0x18, uint32_t(at + 8));
    return r;
}

// Offset of the attribute that follows the given ones in file_record.
uint16_t offset_after(std::initializer_list<bytes> attributes)
{
    // With only the standard information before it, the next attribute is at 0x38 + 96 = 0x98.
    size_t at = 0x38;
    for (const bytes& a : attributes)
        at += a.size();
    return uint16_t(at);
}

// The client data of one log record: the fixed part, then redo and undo
// bytes. Lengths may claim more than the data holds.
struct client {
    uint16_t record_offset = 0;
    uint16_t attribute_offset = 0;
    bytes redo;
    bytes undo;
    int redo_length = -1;   // -1: the redo bytes' length
    int undo_length = -1;

    // The fixed part is 0x28 bytes. Redo offset and length go at 4 and 6, undo offset and length
    // at 8 and 0x0A, and the record and attribute offsets at 0x10 and 0x12. Redo and undo are each
    // padded to 8, so the undo starts at 0x28 + up8(redo size).
    bytes data() const
    {
        bytes d(0x28);
        put16(d, 4, 0x28);
        // A `redo_length` above the redo's size makes the log claim bytes it does not hold.
        put16(d, 6, uint16_t(redo_length < 0 ? redo.size() : size_t(redo_length)));
        put16(d, 8, uint16_t(0x28 + up8(redo.size())));
        put16(d, 0x0A, uint16_t(undo_length < 0 ? undo.size() : size_t(undo_length)));
        put16(d, 0x10, record_offset);
        put16(d, 0x12, attribute_offset);
        d.insert(d.end(), redo.begin(), redo.end());
        d.resize(up8(d.size()));
        d.insert(d.end(), undo.begin(), undo.end());
        d.resize(up8(d.size()));
        return d;
    }
};

struct handler_case {
    const char* what;
    handler h;
    bytes before;
    client log;
    // The handler must return -1 and must not have written anything before refusing.
    bytes after;   // empty: refused, the record stays as it was
};

void run_cases(std::initializer_list<handler_case> cases)
{
    for (const handler_case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes record = c.before;
        int rc = c.h(c.log.data(), record);
        if (c.after.empty()) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(record, c.before);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(record.size(), c.after.size());
            // `mismatch` reports the first differing byte, which pins down which field a handler
            // wrote wrongly.
            auto differs = std::mismatch(record.begin(), record.end(), c.after.begin(), c.after.end());
            EXPECT_TRUE(differs.first == record.end()) << "first difference at byte " << differs.first - record.begin();
        }
    }
}

}  // namespace

// An attribute whose length is not a multiple of 8 (from an Init image or a
// CreateAttribute) made the resident shrink wrap around: 76 - up8(24 + 50).
TEST(RedoHandlers, UnalignedAttributeLengthsAreRefused)
{
    const bytes si = standard_information();
    // A 76-byte attribute holding 52 bytes: a redo of 50 at offset 24 ends at 74, rounds to 80,
    // and shrinking by 76 - 80 would wrap.
    const bytes odd = resident(0x80, bytes(52, 0x5A), 1, 76);
    const uint16_t data_at = offset_after({si});
    const bytes record = file_record({si, odd});
    // An $INDEX_ROOT of 0x54 bytes. The index header at value + 0x10 gives total and allocated
    // 0x20, and the one entry at value + 0x20 is 0x10 long with flags 2, the last entry.
    bytes index_root = resident(0x90, bytes(0x38), 1, 0x54);
    put32(index_root, 24 + 0x14, 0x20);
    put32(index_root, 24 + 0x18, 0x20);
    put16(index_root, 24 + 0x20 + 8, 0x10);
    put16(index_root, 24 + 0x20 + 0x0C, 2);
    const bytes folder = file_record({si, index_root});
    // Non-resident with a length of 0x4C, also not a multiple of 8.
    const bytes odd_runs = file_record({si, non_resident(0, 7, {0x11, 0x08, 0x10, 0x00}, 0x8000, 0x8000, 1, 0x4C)});
    bytes created = resident(0x80, bytes(20), 2);
    // The created attribute claims 0x2C bytes while it is 48 long.
    put32(created, 4, 0x2C);
    bytes entry(0x10);
    put16(entry, 8, 0x10);
    run_cases({
        {"update resident, the reproduction", dipose_update_resident, record,
         {data_at, 24, bytes(50, 0xAB), {}, -1, 60}, {}},
        {"update resident, growing", dipose_update_resident, record, {data_at, 24, bytes(60, 0xAB)}, {}},
        {"delete attribute", dipose_delete_attribute, record, {data_at, 0, {}, bytes(odd.begin(), odd.begin() + 16)}, {}},
        {"update mapping pairs", dipose_update_mapping_pairs, odd_runs, {data_at, 64, {0x11, 0x04, 0x20, 0x00}}, {}},
        {"create attribute with an odd length", dipose_create_attribute, record,
         {uint16_t(data_at + 76), 0, created}, {}},
        {"add index entry", dipose_add_index_entry_root, folder, {data_at, 24 + 0x20, entry}, {}},
        {"delete index entry", dipose_delete_index_entry_root, folder, {data_at, 24 + 0x20, {}, entry}, {}},
        {"set index entry VCN", dipose_set_root_vcn, folder, {data_at, 24 + 0x20, bytes(8, 1)}, {}},
    });
}

namespace {

bytes text(const char* s) { return bytes(s, s + strlen(s)); }

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Parent reference sequence 1, record 64, Win32 namespace.
bytes file_name(const std::wstring& name)
{
    bytes v(66 + 2 * name.size());
    put64(v, 0, (1ull << 48) | 64);
    v[64] = uint8_t(name.size());
    v[65] = 1;
    memcpy(&v[66], name.data(), 2 * name.size());
    return v;
}

// An index entry keyed by a file name; flags 2 ends the entries.
bytes index_entry(uint64_t reference, const bytes& key, uint16_t flags = 0)
{
    // A 16-byte header (reference, entry length at 8, key length at 0x0A, flags at 0x0C) followed
    // by the key padded to 8.
    bytes e(16 + up8(key.size()));
    put64(e, 0, reference);
    put16(e, 8, uint16_t(e.size()));
    put16(e, 0x0A, uint16_t(key.size()));
    put16(e, 0x0C, flags);
    std::copy(key.begin(), key.end(), e.begin() + 16);
    return e;
}

bytes end_entry() { return index_entry(0, {}, 2); }

// An unnamed $INDEX_ROOT (value at 24) holding the entries; the value length
// field is given apart: the entry handlers leave it as it was.
bytes index_root(std::initializer_list<bytes> entries, uint32_t value_length)
{
    // The root value indexes type 0x30 with collation 1 and 4096-byte index blocks. Its index
    // header starts at 0x10: entries at 0x10 and both sizes 0x10 plus the entries' bytes.
    bytes value(0x20);
    put32(value, 0, 0x30);
    put32(value, 4, 1);
    put32(value, 8, 4096);
    value[12] = 1;
    bytes all = concat(entries);
    put32(value, 0x10, 0x10);
    put32(value, 0x14, uint32_t(0x10 + all.size()));
    put32(value, 0x18, uint32_t(0x10 + all.size()));
    value.insert(value.end(), all.begin(), all.end());
    bytes a = resident(0x90, value, 2);
    // The value length is overwritten with the given one. With only the end entry, 0x20 + 0x10 is
    // also its true length.
    put32(a, 0x10, value_length);
    return a;
}

// 24 bytes of attribute header, then the 0x10-byte root header and the 0x10-byte index header.
constexpr uint16_t ENTRIES = 24 + 0x20;   // attribute offset of the first index entry

}  // namespace

TEST(RedoHandlers, AttributesMadeAndRemoved)
{
    const bytes si = standard_information();
    const bytes fn = resident(0x30, file_name(L"a.txt"), 1);
    const bytes data = resident(0x80, text("hello"), 2);
    const uint16_t after_si = offset_after({si}), after_fn = offset_after({si, fn});
    bytes other_header = fn;
    // Only the instance differs, and that alone makes the delete refuse the undo image.
    other_header[0x0E] = 9;
    run_cases({
        {"create: the new attribute goes where the log says, the next instance moves on", dipose_create_attribute,
         file_record({si, fn}, 2), {after_fn, 0, data}, file_record({si, fn, data}, 3)},
        {"create before another attribute: the rest moves up", dipose_create_attribute, file_record({si, data}, 3),
         {after_si, 0, fn}, file_record({si, fn, data}, 3)},
        {"create from a redo shorter than its padding: the padding is zeroed", dipose_create_attribute,
         file_record({si}, 2), {after_si, 0, bytes(data.begin(), data.begin() + 29)}, file_record({si, data}, 3)},
        {"create past the bytes in use", dipose_create_attribute, file_record({si}, 2),
         {uint16_t(after_si + 8), 0, data}, {}},
        {"delete: the rest moves down, the freed tail is zeroed", dipose_delete_attribute,
         file_record({si, fn, data}), {after_si, 0, {}, fn}, file_record({si, data})},
        {"delete the last attribute", dipose_delete_attribute, file_record({si, fn, data}),
         {after_fn, 0, {}, bytes(data.begin(), data.begin() + 16)}, file_record({si, fn})},
        {"delete with a header that differs from the undo image", dipose_delete_attribute,
         file_record({si, fn, data}), {after_si, 0, {}, other_header}, {}},
    });
}

TEST(RedoHandlers, ResidentValues)
{
    const bytes si = standard_information();
    const bytes fn = resident(0x30, file_name(L"a.txt"), 1);
    const uint16_t at = offset_after({si});
    bytes twenty = text("twenty bytes of text");
    bytes short_after = resident(0x80, text("xy"), 2);
    bytes with_missing = text("wxyzWXYZ");
    with_missing.resize(16);
    // Grow case: "abcd" makes a 32-byte attribute, and 20 redo bytes from offset 24 end at 44,
    // rounding to 48, so the attribute and every later one move up 16. In the missing-bytes case
    // the log claims 16 redo bytes but holds 8, so the value becomes "wxyzWXYZ" plus eight zeros.
    run_cases({
        {"grow: the attribute grows by the redo's overhang rounded up to 8", dipose_update_resident,
         file_record({si, resident(0x80, text("abcd"), 2), fn}), {at, 24, twenty, text("abcd")},
         file_record({si, resident(0x80, twenty, 2), fn})},
        {"shrink: the attribute ends at the redo's end rounded up, the rest moves down", dipose_update_resident,
         file_record({si, resident(0x80, twenty, 2), fn}), {at, 24, text("xy"), twenty},
         file_record({si, short_after, fn})},
        {"same length: bytes replaced in place", dipose_update_resident,
         file_record({si, resident(0x80, text("abcdefgh"), 2), fn}), {at, 26, text("XY"), text("cd")},
         file_record({si, resident(0x80, text("abXYefgh"), 2), fn})},
        {"redo bytes missing from the log data are written as zeros", dipose_update_resident,
         file_record({si, resident(0x80, text("abcd"), 2)}), {at, 24, text("wxyzWXYZ"), {}, 16, 4},
         file_record({si, resident(0x80, with_missing, 2)})},
        {"grow past the record's end", dipose_update_resident,
         file_record({si, resident(0x80, bytes(800), 2)}), {at, 24, bytes(900), {}, -1, 800}, {}},
        {"an attribute in the record header", dipose_update_resident, file_record({si, fn}), {0x30, 24, text("x")},
         {}},
    });
}

TEST(RedoHandlers, MappingPairsAndSizes)
{
    const bytes si = standard_information();
    const bytes fn = resident(0x30, file_name(L"a.txt"), 1);
    const uint16_t at = offset_after({si});
    // 0x11 08 10: a 1-byte length of 8 and a 1-byte offset 0x10; offset 64 + 3 is the terminating
    // zero.
    const bytes one_run = {0x11, 0x08, 0x10, 0x00};   // 8 clusters at LCN 0x10
    bytes sizes(24);
    put64(sizes, 0, 0xC000);
    put64(sizes, 8, 0xB000);
    put64(sizes, 16, 0xB000);
    bytes compressed_sizes = sizes;
    compressed_sizes.resize(32);
    put64(compressed_sizes, 24, 0x4000);
    bytes with_compressed = file_record({si, non_resident(0, 7, one_run, 0x8000, 0x8000, 1, 80)});
    std::copy(compressed_sizes.begin(), compressed_sizes.end(), with_compressed.begin() + at + 0x28);
    // Appending 4 clusters after the first 8 moves the last VCN from 7 to 11. The longer list adds
    // 0x10 + 2 clusters for a last VCN of 25. When the list shrinks, the stale bytes after the new
    // terminator stay in place while the attribute goes from 80 to 72.
    run_cases({
        {"a run appended where the list ended; the last VCN follows", dipose_update_mapping_pairs,
         file_record({si, non_resident(0, 7, one_run, 0x8000, 0x8000, 1), fn}), {at, 64 + 3, {0x11, 0x04, 0x20, 0x00}},
         file_record({si, non_resident(0, 11, {0x11, 0x08, 0x10, 0x11, 0x04, 0x20, 0x00}, 0x8000, 0x8000, 1), fn})},
        {"a longer list grows the attribute", dipose_update_mapping_pairs,
         file_record({si, non_resident(0, 7, one_run, 0x8000, 0x8000, 1), fn}),
         {at, 64 + 3, {0x21, 0x10, 0x00, 0x01, 0x11, 0x02, 0x05, 0x00}},
         file_record({si,
                      non_resident(0, 25, {0x11, 0x08, 0x10, 0x21, 0x10, 0x00, 0x01, 0x11, 0x02, 0x05, 0x00}, 0x8000,
                                   0x8000, 1),
                      fn})},
        {"a shorter list shrinks it to the pairs in use rounded up to 8", dipose_update_mapping_pairs,
         file_record({si, non_resident(0, 23, {0x11, 0x08, 0x10, 0x21, 0x10, 0x00, 0x01, 0x00}, 0x8000, 0x8000, 1, 80),
                      fn}),
         {at, 64 + 3, {0x00}},
         file_record({si, non_resident(0, 7, {0x11, 0x08, 0x10, 0x00, 0x10, 0x00, 0x01, 0x00}, 0x8000, 0x8000, 1), fn})},
        {"a run cut off by the attribute's end", dipose_update_mapping_pairs,
         file_record({si, non_resident(0, 7, one_run, 0x8000, 0x8000, 1)}), {at, 64 + 3, {0x44, 0x01, 0x02}}, {}},
        {"redo before the mapping pairs", dipose_update_mapping_pairs,
         file_record({si, non_resident(0, 7, one_run, 0x8000, 0x8000, 1)}), {at, 0x30, {0x11, 0x04, 0x20, 0x00}}, {}},
        {"allocated, real and initialized sizes", dipose_set_attribute_sizes,
         file_record({si, non_resident(0, 7, one_run, 0x8000, 0x8000, 1)}), {at, 0, sizes},
         file_record({si, non_resident(0, 7, one_run, 0xC000, 0xB000, 1)})},
        {"and the compressed size", dipose_set_attribute_sizes,
         file_record({si, non_resident(0, 7, one_run, 0x8000, 0x8000, 1, 80)}), {at, 0, compressed_sizes},
         with_compressed},
        {"sizes of another length", dipose_set_attribute_sizes,
         file_record({si, non_resident(0, 7, one_run, 0x8000, 0x8000, 1)}), {at, 0, bytes(16, 1)}, {}},
    });
}

TEST(RedoHandlers, IndexRootEntries)
{
    const bytes si = standard_information();
    const bytes fn = resident(0x30, file_name(L"dir"), 1);
    const uint16_t at = offset_after({si, fn});
    const bytes entry = index_entry((3ull << 48) | 77, file_name(L"child.txt"));
    const bytes end = end_entry();
    const uint32_t empty_value = 0x20 + 0x10;
    // The key's 8-byte parent reference starts at entry offset 16, so the 56 bytes at offset 24
    // are everything after it up to the name length.
    bytes renamed = entry;
    bytes duplicated(56);
    for (size_t i = 0; i < duplicated.size(); ++i)
        duplicated[i] = uint8_t(0xC0 + i);
    std::copy(duplicated.begin(), duplicated.end(), renamed.begin() + 24);
    bytes with_vcn = end;
    // The end entry grows to 0x18 bytes with flags 3 (last entry plus one more flag bit) and
    // carries its VCN in its final 8 bytes.
    put16(with_vcn, 8, 0x18);
    put16(with_vcn, 0x0C, 3);
    with_vcn.resize(0x18);
    put64(with_vcn, 0x10, 0x1122334455667788ull);
    bytes root_with_vcn = index_root({with_vcn}, empty_value);
    // Offset 24 + 0x1C is the index header's flags field.
    put32(root_with_vcn, 24 + 0x1C, 1);   // the index header says: large index
    bytes vcn_replaced = with_vcn;
    put64(vcn_replaced, 0x10, 0x99);
    bytes root_vcn_replaced = index_root({vcn_replaced}, empty_value);
    put32(root_vcn_replaced, 24 + 0x1C, 1);
    bytes vcn(8);
    put64(vcn, 0, 0x1122334455667788ull);
    bytes other_vcn(8);
    put64(other_vcn, 0, 0x99);
    // Adding places the entry before the end entry. The attribute length and the index total and
    // allocated sizes grow by the entry's length, while the value length field is left alone.
    run_cases({
        {"add: the entry goes before the end entry; attribute and index sizes grow", dipose_add_index_entry_root,
         file_record({si, fn, index_root({end}, empty_value)}), {at, ENTRIES, entry},
         file_record({si, fn, index_root({entry, end}, empty_value)})},
        {"add an empty entry: nothing moves", dipose_add_index_entry_root,
         file_record({si, fn, index_root({end}, empty_value)}), {at, ENTRIES, {}},
         file_record({si, fn, index_root({end}, empty_value)})},
        {"add inside the index header", dipose_add_index_entry_root,
         file_record({si, fn, index_root({end}, empty_value)}), {at, 24 + 0x10, entry}, {}},
        {"delete: the rest moves down, sizes shrink by the entry's length", dipose_delete_index_entry_root,
         file_record({si, fn, index_root({entry, end}, empty_value)}), {at, ENTRIES, {}, entry},
         file_record({si, fn, index_root({end}, empty_value)})},
        {"delete an entry whose length runs past the attribute", dipose_delete_index_entry_root,
         file_record({si, fn, index_root({end}, empty_value)}), {at, ENTRIES + 8, {}, entry}, {}},
        {"file name: duplicated information after the parent reference", dipose_update_root_file_name,
         file_record({si, fn, index_root({entry, end}, empty_value)}), {at, ENTRIES, duplicated},
         file_record({si, fn, index_root({renamed, end}, empty_value)})},
        {"file name without redo bytes", dipose_update_root_file_name,
         file_record({si, fn, index_root({entry, end}, empty_value)}), {at, ENTRIES, {}},
         file_record({si, fn, index_root({entry, end}, empty_value)})},
        {"file name longer than its entry", dipose_update_root_file_name,
         file_record({si, fn, index_root({end}, empty_value)}), {at, ENTRIES, duplicated}, {}},
        {"VCN on an entry without one: entry, attribute and index grow by 8", dipose_set_root_vcn,
         file_record({si, fn, index_root({end}, empty_value)}), {at, ENTRIES, vcn}, file_record({si, fn, root_with_vcn})},
        {"VCN on an entry with one: replaced", dipose_set_root_vcn, file_record({si, fn, root_with_vcn}),
         {at, ENTRIES, other_vcn}, file_record({si, fn, root_vcn_replaced})},
        {"VCN of another length", dipose_set_root_vcn, file_record({si, fn, index_root({end}, empty_value)}),
         {at, ENTRIES, bytes(4)}, {}},
    });
}

TEST(RedoHandlers, ZeroEndOfFileRecord)
{
    bytes before = file_record({standard_information()});
    for (size_t i = 0x200; i < before.size(); ++i)
        before[i] = 0xEE;
    bytes after = before;
    std::fill(after.begin() + 0x300, after.end(), 0);
    // 0x300 + 0x100 reaches exactly the 1024-byte end and is accepted. 0xF8 stops 8 bytes short,
    // and a nonzero attribute offset is refused. The last case claims 1024 bytes at offset 0 but
    // holds none.
    run_cases({
        {"zeros from the record offset to the end", dipose_zero_end_of_file_record, before,
         {0x300, 0, bytes(0x100)}, after},
        {"a range that stops short of the end", dipose_zero_end_of_file_record, before, {0x300, 0, bytes(0xF8)}, {}},
        {"an attribute offset", dipose_zero_end_of_file_record, before, {0x300, 8, bytes(0x100)}, {}},
        {"the record's first bytes", dipose_zero_end_of_file_record, before, {0, 0, {}, {}, 1024}, {}},
    });
}
