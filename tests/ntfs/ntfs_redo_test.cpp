// The redo handlers of the log replay, each on a FILE record built attribute
// by attribute: the record after the handler is compared byte for byte with
// the record built from the expected attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "ntfs/ntfs_log.h"

namespace {

using bytes = std::vector<uint8_t>;
using handler = int (*)(const bytes&, bytes&);

void put16(bytes& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void put32(bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put64(bytes& b, size_t at, uint64_t v) { memcpy(&b[at], &v, 8); }
size_t up8(size_t v) { return (v + 7) & ~size_t(7); }

// A resident attribute: 24-byte header, the value, zeros up to length (by
// default the value's end rounded up to 8).
bytes resident(uint32_t type, const bytes& value, uint16_t instance, size_t length = 0)
{
    bytes a(length ? length : up8(24 + value.size()));
    put32(a, 0, type);
    put32(a, 4, uint32_t(a.size()));
    put16(a, 0x0A, 24);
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

bytes standard_information() { return resident(0x10, bytes(72, 0x11), 0); }

// A FILE record of 1024 bytes: header, the attributes from 0x38, the end marker.
bytes file_record(std::initializer_list<bytes> attributes, uint16_t next_instance = 3)
{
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
    put32(r, 0x18, uint32_t(at + 8));
    return r;
}

// Offset of the attribute that follows the given ones in file_record.
uint16_t offset_after(std::initializer_list<bytes> attributes)
{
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

    bytes data() const
    {
        bytes d(0x28);
        put16(d, 4, 0x28);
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
            ASSERT_EQ(record.size(), c.after.size());
            for (size_t i = 0; i < record.size(); ++i)
                ASSERT_EQ(record[i], c.after[i]) << "first difference at byte " << i;
        }
    }
}

}  // namespace

// An attribute whose length is not a multiple of 8 (from an Init image or a
// CreateAttribute) made the resident shrink wrap around: 76 - up8(24 + 50).
TEST(RedoHandlers, UnalignedAttributeLengthsAreRefused)
{
    const bytes si = standard_information();
    const bytes odd = resident(0x80, bytes(52, 0x5A), 1, 76);
    const uint16_t data_at = offset_after({si});
    const bytes record = file_record({si, odd});
    bytes index_root = resident(0x90, bytes(0x38), 1, 0x54);
    put32(index_root, 24 + 0x14, 0x20);
    put32(index_root, 24 + 0x18, 0x20);
    put16(index_root, 24 + 0x20 + 8, 0x10);
    put16(index_root, 24 + 0x20 + 0x0C, 2);
    const bytes folder = file_record({si, index_root});
    const bytes odd_runs = file_record({si, non_resident(0, 7, {0x11, 0x08, 0x10, 0x00}, 0x8000, 0x8000, 1, 0x4C)});
    bytes created = resident(0x80, bytes(20), 2);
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
