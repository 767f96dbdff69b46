/*
 * Checks the MFT record layer from raw bytes upward: update-sequence fixup, run-list decoding,
 * file references and FILE record parsing into `ntfs_tree_node` objects. Buffers are built in
 * memory with the put helpers, `protected_buffer` and `record_builder`, then parsed through
 * `parse` so that `node_ptr` frees whatever the parser returns. Later tests merge nodes from
 * extension records with `merge_ntfs_nodes`, fill `ntfs_run_map` objects and lay them out with
 * `place_ntfs_runs`. The last ones build whole trees and reference maps, where orphaned and cyclic
 * records must still stay reachable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ntfs/ntfs_mft.h"
#include "ntfs/ntfs_record.h"

namespace {

// These store host byte order through `memcpy`, so they match the little-endian on-disk fields
// only on a little-endian host; `at` plus the width must lie inside `b`.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { memcpy(&b[at], &v, 8); }

// A protected buffer: array at 0x30 with the given count, every stride ending
// in the update sequence number and the saved ends in the array.
std::vector<uint8_t> protected_buffer(size_t length, uint16_t count, uint16_t usn = 0x0007)
{
    // The filler pattern (i * 7 + 3) makes every byte position distinguishable, so a stride end
    // that is wrongly restored or left alone shows up in the checks.
    std::vector<uint8_t> b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = uint8_t(i * 7 + 3);
    // Offset 4 holds the update sequence array's offset and offset 6 its count: the sequence
    // number plus one saved pair per 512-byte stride.
    put16(b, 4, 0x30);
    put16(b, 6, count);
    put16(b, 0x30, usn);
    // With length 1024 and count 3, i = 1 saves 0xA001 at 0x32 and stamps bytes 510..511; i = 2
    // saves 0xA002 at 0x34 and stamps 1022..1023. The `512 * i <= length` test stops stamping past
    // the buffer when the count claims more strides than exist.
    for (size_t i = 1; i < count && 512 * i <= length; ++i) {
        put16(b, 0x30 + 2 * i, uint16_t(0xA000 + i));
        put16(b, 512 * i - 2, usn);
    }
    return b;
}

// Builds a FILE record attribute by attribute.
struct record_builder {
    std::vector<uint8_t> b;
    // Offset where the next attribute is written; it starts at 0x38, the first-attribute offset
    // stored at 0x14.
    size_t off = 0x38;
    explicit record_builder(size_t size = 1024, uint16_t flags = 1, uint16_t seq = 5, uint32_t number = 70)
        : b(size)
    {
        memcpy(b.data(), "FILE", 4);
        put16(b, 4, 0x30);
        // For 1024 bytes the count is 1024 / 512 + 1 = 3, the sequence number and two strides. The
        // array itself stays zero.
        put16(b, 6, uint16_t(size / 512 + 1));
        put16(b, 0x10, seq);
        put16(b, 0x14, 0x38);
        put16(b, 0x16, flags);
        put32(b, 0x1C, uint32_t(size));
        put32(b, 0x2C, number);
    }
    // Writes only the common attribute header (type, length, non-resident flag, name length at +9)
    // and moves `off` on by `length`. Nothing checks that the attribute fits in `b`.
    size_t attribute(uint32_t type, uint32_t length, uint8_t non_resident = 0, uint8_t name_length = 0)
    {
        size_t at = off;
        put32(b, at, type);
        put32(b, at + 4, length);
        b[at + 8] = non_resident;
        b[at + 9] = name_length;
        off += length;
        return at;
    }
    void resident(uint32_t type, const std::vector<uint8_t>& value, uint8_t name_length = 0)
    {
        // The length is the 24-byte header plus the value, rounded up to 8; a 5-byte value gives
        // (24 + 5 + 7) & ~7 = 32.
        uint32_t length = uint32_t((24 + value.size() + 7) & ~size_t(7));
        size_t at = attribute(type, length, 0, name_length);
        put32(b, at + 0x10, uint32_t(value.size()));
        put16(b, at + 0x14, 24);
        std::copy(value.begin(), value.end(), b.begin() + at + 24);
    }
    // The default parent 0x0005000000000005 is sequence 5, record 5, in the layout that
    // `make_file_ref` produces.
    void file_name(const std::wstring& name, uint8_t name_space, uint64_t parent = 0x0005000000000005ull,
                   uint64_t real = 0)
    {
        // A $FILE_NAME value is 66 fixed bytes followed by the UTF-16 name. It holds the parent
        // reference at 0, the real size at 48, the length in characters at 64 and the namespace at
        // 65.
        std::vector<uint8_t> v(66 + 2 * name.size());
        memcpy(&v[0], &parent, 8);
        memcpy(&v[48], &real, 8);
        v[64] = uint8_t(name.size());
        v[65] = name_space;
        memcpy(&v[66], name.data(), 2 * name.size());
        resident(0x30, v);
    }
    void non_resident_data(uint64_t start_vcn, const std::vector<uint8_t>& pairs, uint64_t allocated, uint64_t real)
    {
        // The non-resident header is 64 bytes with the mapping pairs right after it. Start VCN
        // goes at +0x10, the pairs offset at +0x20, and the allocated and real sizes at +0x28 and
        // +0x30.
        uint32_t length = uint32_t((64 + pairs.size() + 7) & ~size_t(7));
        size_t at = attribute(0x80, length, 1);
        put64(b, at + 0x10, start_vcn);
        put16(b, at + 0x20, 64);
        put64(b, at + 0x28, allocated);
        put64(b, at + 0x30, real);
        std::copy(pairs.begin(), pairs.end(), b.begin() + at + 64);
    }
    // Finishes the record by writing the 0xFFFFFFFF end marker at `off`. It sets bytes in use to
    // `off` + 8 so the marker is counted, and writes `base` at 0x20, where a nonzero base
    // reference makes the record an extension.
    std::vector<uint8_t> finish(uint64_t base = 0)
    {
        put32(b, off, 0xFFFFFFFFu);
        put32(b, 0x18, uint32_t(off + 8));
        put64(b, 0x20, base);
        return b;
    }
};

// Freeing through `delete_ntfs_subtree` lets a node that has gained children be released in one
// call.
struct node_deleter { void operator()(ntfs_tree_node* n) const { delete_ntfs_subtree(n); } };
using node_ptr = std::unique_ptr<ntfs_tree_node, node_deleter>;
// A refused record gives a null pointer, so `node_ptr` tests false.
node_ptr parse(const std::vector<uint8_t>& b) { return node_ptr(parse_mft_record(b.data(), b.size())); }

}  // namespace

TEST(Fixup, StridesAndErrors)
{
    // 1024 bytes, count 3: both halves restored.
    auto b = protected_buffer(1024, 3);
    // Success means every stride end gets its saved value back from the array.
    ASSERT_EQ(apply_fixup(b.data(), b.size()), 0);
    EXPECT_EQ(b[510] | b[511] << 8, 0xA001);
    EXPECT_EQ(b[1022] | b[1023] << 8, 0xA002);

    // Count 3 on a 512-byte buffer: only the first stride is there.
    auto half = protected_buffer(1024, 3);
    // Count 3 on 512 bytes: the second stride lies outside the buffer and is skipped without an
    // error.
    half.resize(512);
    EXPECT_EQ(apply_fixup(half.data(), half.size()), 0);
    EXPECT_EQ(half[510] | half[511] << 8, 0xA001);

    // A 4096-byte record with count 9 has eight strides.
    auto big = protected_buffer(4096, 9);
    // 4096 / 512 = 8 strides, so the last saved value 0xA008 returns to bytes 4094..4095.
    ASSERT_EQ(apply_fixup(big.data(), big.size()), 0);
    EXPECT_EQ(big[4094] | big[4095] << 8, 0xA008);

    auto zero = protected_buffer(1024, 3);
    put16(zero, 6, 0);
    EXPECT_EQ(apply_fixup(zero.data(), zero.size()), -1);

    auto overflow = protected_buffer(1024, 3);
    // An array at 1020 with count 3 needs bytes 1020..1025, past the 1024-byte buffer.
    put16(overflow, 4, 1020);
    EXPECT_EQ(apply_fixup(overflow.data(), overflow.size()), -1);

    // A torn second stride: the first one stays swapped, the result is -1.
    auto torn = protected_buffer(1024, 3);
    // The second stride is checked only after the first is already restored, so a failed fixup can
    // leave the buffer partly changed.
    put16(torn, 1022, 0x1234);
    EXPECT_EQ(apply_fixup(torn.data(), torn.size()), -1);
    EXPECT_EQ(torn[510] | torn[511] << 8, 0xA001);

    // Count 1 is the sequence number alone, with no strides to restore.
    auto one = protected_buffer(1024, 1);
    auto before = one;
    EXPECT_EQ(apply_fixup(one.data(), one.size()), 0);
    EXPECT_EQ(one, before);

    // Four bytes cannot even hold the offset and count fields at 4..7.
    uint8_t tiny[4] = {};
    EXPECT_EQ(apply_fixup(tiny, sizeof tiny), -1);
}

TEST(Fixup, Crc4Form)
{
    EXPECT_EQ(ntfs_crc4(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ntfs_crc4(reinterpret_cast<const uint8_t*>("abc"), 3), 0x359A672Fu);

    auto page = protected_buffer(4096, 9);
    memcpy(&page[0x30 + 4], "CRC4", 4);
    auto zeroed = page;
    // The checksum is taken over the whole page with the 2 × 9 array bytes zeroed (marker
    // included) and stored at the array start.
    memset(&zeroed[0x30], 0, 2 * 9);
    put32(page, 0x30, ntfs_crc4(zeroed.data(), zeroed.size()));
    auto before = page;
    EXPECT_EQ(apply_fixup(page.data(), page.size()), 0);
    EXPECT_EQ(page, before) << "the CRC form leaves the sector ends as they are";

    // A single flipped bit makes the checksum mismatch; the page is refused and left unchanged.
    page[2000] ^= 1;
    before = page;
    EXPECT_EQ(apply_fixup(page.data(), page.size()), -1);
    EXPECT_EQ(page, before);
}

TEST(RunList, Table)
{
    // In each header byte the low nibble is the width of the length field and the high nibble the
    // width of the offset field. 0x21 means a 1-byte length 0x18 and a 2-byte offset 0x5634. 0x11
    // 08 F0 adds the signed offset -16 to the previous LCN, and an offset width of 0 marks a
    // sparse run.
    const uint64_t S = NTFS_SPARSE_LCN;
    struct Case {
        std::vector<uint8_t> bytes;
        int consumed;
        std::vector<ntfs_run> runs;
    } cases[] = {
        {{0x21, 0x18, 0x34, 0x56, 0x00}, 5, {{0x5634, 0x18}}},
        {{0x21, 0x18, 0x34, 0x56, 0x11, 0x08, 0xF0, 0x00}, 8, {{0x5634, 0x18}, {0x5634 - 16, 8}}},
        {{0x01, 0x10, 0x00}, 3, {{S, 0x10}}},
        {{0x11, 0x01, 0xFF, 0x00}, 4, {{255, 1}}},  // the first offset is unsigned
        // A hole between two deltas leaves the previous LCN unchanged.
        {{0x11, 0x04, 0x20, 0x01, 0x02, 0x11, 0x04, 0x10, 0x00}, 9, {{0x20, 4}, {S, 2}, {0x30, 4}}},
        {{0x00, 0x99}, 1, {}},
        {{0x21, 0x18, 0x34}, -1, {}},          // cut inside a pair
        {{0x11, 0x01, 0x05}, -1, {}},          // no terminating zero
        {{0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, -1, {}},  // offset field wider than 8 bytes
    };
    for (const auto& c : cases) {
        // The runs are pre-filled with a dummy entry, so the expected lists show that
        // `parse_run_list` replaces the vector rather than appending, and leaves it empty on
        // failure.
        std::vector<ntfs_run> runs{{1, 1}};
        EXPECT_EQ(parse_run_list(c.bytes.data(), c.bytes.size(), runs), c.consumed)
            << testing::PrintToString(c.bytes);
        ASSERT_EQ(runs.size(), c.runs.size()) << testing::PrintToString(c.bytes);
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
            EXPECT_EQ(runs[i].length, c.runs[i].length);
        }
    }
}

TEST(FileRef, SequenceAndNumber)
{
    // The sequence sits in bits 48..63 and the middle argument in bits 32..47, so (4, 1, 0x41)
    // gives 0x0004000100000041.
    EXPECT_EQ(make_file_ref(4, 0x0001, 0x00000041), 0x0004000100000041ull);
    uint64_t r = make_file_ref(0xFFFF, 0xFFFF, 0xFFFFFFFF);
    EXPECT_EQ(file_ref_sequence(r), 0xFFFF);
    // The record number is the low 48 bits, so it includes the middle argument's bits.
    EXPECT_EQ(file_ref_record(r), 0x0000FFFFFFFFFFFFull);
}

TEST(ParseRecord, DeletedSequenceAndNames)
{
    // The in-use bit is bit 0 of the flags. When it is clear, the node's kind is 1 and its
    // reference carries the sequence minus one, so 5 becomes 4 and 0 wraps to 0xFFFF.
    struct Case { uint16_t flags, seq; uint16_t expected_seq; uint32_t kind; } cases[] = {
        {1, 5, 5, 0}, {0, 5, 4, 1}, {0, 0, 0xFFFF, 1}, {3, 2, 2, 0},
    };
    for (const auto& c : cases) {
        record_builder r(1024, c.flags, c.seq, 70);
        r.file_name(L"a.txt", 1);
        auto node = parse(r.finish());
        ASSERT_TRUE(node);
        EXPECT_EQ(node->reference, make_file_ref(c.expected_seq, 0, 70));
        EXPECT_EQ(node->kind, c.kind);
    }

    // A DOS name first, a longer POSIX name later: the longer one wins.
    record_builder dos;
    // Namespace 2 is the DOS name and 0 the POSIX name.
    dos.file_name(L"ALONGF~1.TXT", 2);
    dos.file_name(L"a long file name.txt", 0);
    EXPECT_EQ(parse(dos.finish())->name, L"a long file name.txt");

    // A Win32 name is never replaced by a later one.
    record_builder win;
    win.file_name(L"short.txt", 1);
    win.file_name(L"a much longer posix name.txt", 0);
    EXPECT_EQ(parse(win.finish())->name, L"short.txt");

    // Names from the disk cannot carry path separators.
    record_builder hostile;
    hostile.file_name(L"..\\..\\evil:x", 0);
    // Backslashes and colons become underscores and the dots are kept.
    EXPECT_EQ(parse(hostile.finish())->name, L".._.._evil_x");
}

TEST(ParseRecord, DataAttributes)
{
    // Resident: the bytes are kept and they give the size.
    record_builder res;
    res.file_name(L"r.txt", 1, 0x0005000000000005ull, 600);
    // An unnamed resident $DATA keeps its bytes, and its length of 5 overrides the 600 in
    // $FILE_NAME.
    res.resident(0x80, {'h', 'e', 'l', 'l', 'o'});
    auto r = parse(res.finish());
    ASSERT_TRUE(r && r->resident_data);
    EXPECT_EQ(r->resident_data->size(), 5u);
    EXPECT_EQ(r->real_size(), 5u);

    // Resident of length 0: sizes from the $FILE_NAME, no data.
    record_builder empty;
    empty.file_name(L"e.txt", 1, 0x0005000000000005ull, 77);
    empty.resident(0x80, {});
    auto e = parse(empty.finish());
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->resident_data);
    EXPECT_EQ(e->real_size(), 77u);

    // A named $DATA stream is not the file's data.
    record_builder named;
    named.file_name(L"n.txt", 1);
    // A name length of 1 alone makes the stream named, so its byte is not taken as the file's
    // data.
    named.resident(0x80, {'x'}, 1);
    EXPECT_FALSE(parse(named.finish())->resident_data);

    record_builder nr;
    nr.file_name(L"big.bin", 1, 0x0005000000000005ull, 1);
    // The pairs give 0x18 clusters at LCN 0x5634. The real size 0x17001 from the attribute
    // replaces the 1 in $FILE_NAME.
    nr.non_resident_data(0, {0x21, 0x18, 0x34, 0x56, 0x00}, 0x18000, 0x17001);
    auto n = parse(nr.finish());
    ASSERT_TRUE(n);
    ASSERT_EQ(n->run_map.size(), 1u);
    EXPECT_EQ(n->run_map[0].runs[0].lcn, 0x5634u);
    EXPECT_EQ(n->real_size(), 0x17001u);
    EXPECT_EQ(n->file_name.allocated_size, 0x18000u);

    // Non-resident data holds no more than is allocated to it: one cluster
    // claiming 2^62 bytes is one cluster.
    record_builder claims;
    claims.file_name(L"claims.bin", 1, 0x0005000000000005ull, 1);
    // The allocated size 0x1000 caps the claimed real size of 2^62.
    claims.non_resident_data(0, {0x11, 0x01, 0x20, 0x00}, 0x1000, 1ull << 62);
    auto c = parse(claims.finish());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->real_size(), 0x1000u);
}

TEST(ParseRecord, BrokenRecordsAreRefused)
{
    auto good = [] {
        record_builder r;
        r.file_name(L"a.txt", 1);
        return r;
    };
    auto base = good().finish();
    ASSERT_TRUE(parse(base));

    // Offset 0x38 + 4 is the first attribute's length field and 0x38 + 0x10 its value length. A
    // value of 40 is shorter than the 66 fixed bytes of $FILE_NAME.
    struct Case { const char* what; size_t at; uint32_t value; int width; } cases[] = {
        {"bad magic", 0, 0x454C4946 + 1, 4},
        {"bytes in use 0", 0x18, 0, 4},
        {"bytes in use past buffer", 0x18, 2048, 4},
        {"allocated past buffer", 0x1C, 4096, 4},
        {"first attribute past used", 0x14, 0x3F0, 2},
        {"attribute length past used", 0x38 + 4, 0x3000, 4},
        {"value past attribute", 0x38 + 0x10, 0x200, 4},
        {"file name shorter than its header", 0x38 + 0x10, 40, 4},
    };
    for (const auto& c : cases) {
        auto b = base;
        if (c.width == 2)
            put16(b, c.at, uint16_t(c.value));
        else
            put32(b, c.at, c.value);
        EXPECT_FALSE(parse(b)) << c.what;
    }
    // Forty bytes stop short of header fields such as the record number at 0x2C.
    EXPECT_FALSE(parse_mft_record(base.data(), 40));

    record_builder bad_runs;
    bad_runs.file_name(L"x", 1);
    // The pairs after the first run never reach a terminating zero inside the attribute, and one
    // bad run list refuses the whole record.
    bad_runs.non_resident_data(0, {0x21, 0x18, 0x34, 0x56, 0x05, 0x05, 0x05, 0x05}, 1, 1);
    auto b = bad_runs.finish();
    EXPECT_FALSE(parse(b));
}

TEST(MergeNodes, SizesComeOnlyFromTheFirstExtent)
{
    // Base: VCN 0 with the sizes, no name. Extension 1: the name with a
    // $FILE_NAME size of 0. Extension 2: VCN 1710 on, sizes zero on disk.
    record_builder base_rec(1024, 1, 1, 65);
    // 0x21 10 00 10 describes 0x10 clusters at LCN 0x1000, from VCN 0, with both sizes 8192000.
    base_rec.non_resident_data(0, {0x21, 0x10, 0x00, 0x10, 0x00}, 8192000, 8192000);
    node_ptr base = parse(base_rec.finish());
    record_builder name_rec(1024, 1, 1, 67);
    name_rec.file_name(L"fragmented.bin", 1, 0x0005000000000005ull, 0);
    // Base reference 0x0001000000000041 is sequence 1, record 0x41 = 65, the base record's own
    // number.
    node_ptr named(parse(name_rec.finish(0x0001000000000041ull)));
    record_builder tail_rec(1024, 1, 1, 69);
    tail_rec.non_resident_data(1710, {0x21, 0x20, 0x00, 0x20, 0x00}, 0, 0);
    node_ptr tail(parse(tail_rec.finish(0x0001000000000041ull)));
    ASSERT_TRUE(base && named && tail);

    // Merge order: the name comes first, then the tail. The sizes from the VCN-0 extent must
    // survive both the name record's size of 0 and the tail's zero sizes.
    merge_ntfs_nodes(base.get(), named.get());
    merge_ntfs_nodes(base.get(), tail.get());
    EXPECT_EQ(base->name, L"fragmented.bin");
    EXPECT_EQ(base->real_size(), 8192000u);
    ASSERT_EQ(base->run_map.size(), 2u);
    EXPECT_EQ(base->run_map[0].start_vcn, 0u);
    EXPECT_EQ(base->run_map[1].start_vcn, 1710u);
    EXPECT_EQ(base->run_map[1].runs[0].lcn, 0x2000u);
}

TEST(MergeNodes, ResidentLengthSurvivesLongerLinkNames)
{
    record_builder base_rec(1024, 1, 1, 80);
    // The base has a POSIX name and 10 resident bytes. The extension brings a Win32 name claiming
    // 600 bytes; the name is taken but the resident length of 10 stays.
    base_rec.file_name(L"h", 0, 0x0005000000000005ull, 10);
    base_rec.resident(0x80, std::vector<uint8_t>(10, 'z'));
    node_ptr base = parse(base_rec.finish());
    record_builder ext_rec(1024, 1, 1, 81);
    ext_rec.file_name(L"a much longer link name", 1, 0x0005000000000005ull, 600);
    node_ptr ext(parse(ext_rec.finish(0x0001000000000050ull)));
    merge_ntfs_nodes(base.get(), ext.get());
    EXPECT_EQ(base->name, L"a much longer link name");
    EXPECT_EQ(base->real_size(), 10u);
    EXPECT_EQ(base->file_name.real_size, 10u);
}

// The run map keeps extents in VCN order whatever order they arrive in, drops
// a second extent at a VCN it already has, and keeps every run of long maps.
TEST(RunMap, ExtentsInOrderWithAllTheirRuns)
{
    // A 5000-run extent in which every seventh run is sparse and lengths cycle 1..3, so all of
    // them must come back.
    std::vector<ntfs_run> many;
    for (uint64_t i = 0; i < 5000; ++i)
        many.push_back({i % 7 == 0 ? NTFS_SPARSE_LCN : 100 + 3 * i, 1 + i % 3});
    struct extent {
        uint64_t start_vcn;
        std::vector<ntfs_run> runs;
    };
    struct map_case {
        const char* what;
        std::vector<extent> added;
        std::vector<extent> expected;
    } cases[] = {
        {"one run at 0", {{0, {{5, 2}}}}, {{0, {{5, 2}}}}},
        {"one run not at 0", {{9, {{5, 2}}}}, {{9, {{5, 2}}}}},
        {"two runs", {{0, {{5, 2}, {NTFS_SPARSE_LCN, 4}}}}, {{0, {{5, 2}, {NTFS_SPARSE_LCN, 4}}}}},
        {"later extent first", {{12, {{7, 1}}}, {0, {{5, 12}}}}, {{0, {{5, 12}}}, {12, {{7, 1}}}}},
        {"middle extent last", {{0, {{5, 2}}}, {8, {{1, 1}}}, {2, {{9, 6}, {20, 0}}}},
         {{0, {{5, 2}}}, {2, {{9, 6}, {20, 0}}}, {8, {{1, 1}}}}},
        {"same VCN twice", {{0, {{5, 2}}}, {0, {{6, 3}}}, {2, {{8, 1}}}, {2, {{9, 1}}}},
         {{0, {{5, 2}}}, {2, {{8, 1}}}}},
        {"many runs", {{0, {{1, 1}}}, {1, many}}, {{0, {{1, 1}}}, {1, many}}},
    };
    for (const map_case& c : cases) {
        ntfs_run_map map;
        for (const extent& e : c.added)
            ASSERT_TRUE(map.add(e.start_vcn, e.runs)) << c.what;
        ASSERT_EQ(map.size(), c.expected.size()) << c.what;
        size_t i = 0;
        for (const ntfs_extent& e : map) {
            ASSERT_LT(i, c.expected.size()) << c.what;
            EXPECT_EQ(e.start_vcn, c.expected[i].start_vcn) << c.what;
            ASSERT_EQ(e.runs.size(), c.expected[i].runs.size()) << c.what << " extent " << i;
            for (size_t r = 0; r < e.runs.size(); ++r) {
                EXPECT_EQ(e.runs[r].lcn, c.expected[i].runs[r].lcn) << c.what;
                EXPECT_EQ(e.runs[r].length, c.expected[i].runs[r].length) << c.what;
            }
            // Indexing gives the same extent as iteration at the same position.
            EXPECT_EQ(map[i].start_vcn, e.start_vcn) << c.what;
            ++i;
        }
        EXPECT_EQ(i, c.expected.size()) << c.what;
    }
}

// Every extent is placed at its start VCN, whatever its neighbours hold: a gap
// (a lost extension record) is a run of lost clusters, a first extent above
// VCN 0 starts with one, and clusters that an earlier extent already maps are
// taken from that one.
TEST(RunPlacement, ExtentsAtTheirStartVcn)
{
    constexpr uint64_t LOST = NTFS_MISSING_LCN, HOLE = NTFS_SPARSE_LCN;
    struct extent {
        uint64_t start_vcn;
        std::vector<ntfs_run> runs;
    };
    struct placement_case {
        const char* what;
        std::vector<extent> extents;
        std::vector<ntfs_run> placed;
    } cases[] = {
        {"nothing", {}, {}},
        {"end to end", {{0, {{100, 10}}}, {10, {{200, 5}, {HOLE, 2}}}}, {{100, 10}, {200, 5}, {HOLE, 2}}},
        {"a gap", {{0, {{100, 10}}}, {20, {{200, 10}}}}, {{100, 10}, {LOST, 10}, {200, 10}}},
        {"first extent above VCN 0", {{5, {{50, 3}}}}, {{LOST, 5}, {50, 3}}},
        {"an overlap", {{0, {{100, 10}}}, {5, {{200, 10}}}}, {{100, 10}, {205, 5}}},
        {"an overlap over several runs", {{0, {{100, 4}, {HOLE, 4}}}, {5, {{300, 2}, {400, 4}, {HOLE, 3}}}},
         {{100, 4}, {HOLE, 4}, {401, 3}, {HOLE, 3}}},
        {"a hole stays a hole when clipped", {{0, {{100, 4}}}, {2, {{HOLE, 6}}}}, {{100, 4}, {HOLE, 4}}},
        {"an extent inside an earlier one", {{0, {{100, 10}}}, {3, {{200, 2}}}, {10, {{300, 1}}}},
         {{100, 10}, {300, 1}}},
        {"runs of no clusters", {{0, {{100, 0}, {200, 3}}}}, {{200, 3}}},
        {"a start VCN far away", {{0, {{100, 1}}}, {1ull << 62, {{5, 1}}}}, {{100, 1}, {LOST, (1ull << 62) - 1}, {5, 1}}},
        {"VCNs past 64 bits", {{0, {{100, ~0ull}, {7, 1}}}}, {{100, ~0ull}}},
        {"a clipped LCN past 64 bits", {{0, {{1, 4}}}, {2, {{~0ull - 3, 8}}}}, {{1, 4}, {LOST, 6}}},
    };
    for (const placement_case& c : cases) {
        ntfs_run_map map;
        for (const extent& e : c.extents)
            ASSERT_TRUE(map.add(e.start_vcn, e.runs)) << c.what;
        // For example, "an overlap over several runs": the first extent covers VCNs 0..7. The
        // second starts at 5, so 300 × 2 (VCNs 5..6) is dropped and 400 × 4 loses VCN 7, leaving
        // 401 × 3, then the 3-cluster hole. In the last case, clipping two clusters from LCN 2^64
        // - 4 would run past 2^64, so those 6 clusters become lost.
        std::vector<ntfs_run> placed = place_ntfs_runs(map);
        ASSERT_EQ(placed.size(), c.placed.size()) << c.what;
        for (size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(placed[i].lcn, c.placed[i].lcn) << c.what << " run " << i;
            EXPECT_EQ(placed[i].length, c.placed[i].length) << c.what << " run " << i;
        }
    }
}

// Names of any length survive, including one longer than 16 bits can count,
// and a node takes a new name (of its own or of another node) whole.
TEST(NodeName, LengthsAndReplacement)
{
    // 70000 is more than a 16-bit length can count.
    for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(255), size_t(70000)}) {
        std::wstring text(length, L'n');
        if (length)
            text.back() = L'.';
        ntfs_name name(text);
        EXPECT_EQ(name.size(), length);
        EXPECT_EQ(name.empty(), length == 0);
        EXPECT_TRUE(name == text);
        EXPECT_EQ(std::wstring(name.c_str()), text);
        ntfs_name copy = name;
        // Self-assignment must leave the text intact.
        copy = copy;
        EXPECT_EQ(copy.str(), text);
        copy = L"renamed";
        EXPECT_EQ(copy.str(), L"renamed");
        EXPECT_EQ(name.str(), text);
        // Assigning from a view into its own text: "renamed" from index 2 is "named".
        copy = copy.view().substr(2);
        EXPECT_EQ(copy.str(), L"named");
    }
}

TEST(NodeTree, FolderPathAndIterativeDelete)
{
    auto* root = new ntfs_tree_node;
    root->name = L"C:";
    // A root is its own parent.
    root->parent = root;
    ntfs_tree_node* at = root;
    // Deeper than any thread stack could take recursively.
    for (int i = 0; i < 200000; ++i) {
        auto* child = new ntfs_tree_node;
        child->name = L"d";
        child->parent = at;
        at->children.push_back(child);
        at = child;
    }
    auto* a = root->children[0];
    auto* b = a->children[0];
    // The folder path is the path of the folder holding the node, ending in a backslash. The root
    // and null both give an empty string.
    EXPECT_EQ(get_ntfs_node_folder_path(root), L"");
    EXPECT_EQ(get_ntfs_node_folder_path(a), L"C:\\");
    EXPECT_EQ(get_ntfs_node_folder_path(b), L"C:\\d\\");
    EXPECT_EQ(get_ntfs_node_folder_path(nullptr), L"");
    delete_ntfs_subtree(root);
}

TEST(ParseRecord, DamagedRecordsNeverReadOutside)
{
    // Random damage to a valid record: whatever the parser makes of it, it
    // must stay inside the buffer (the buffer sits at the end of its block).
    record_builder r;
    r.file_name(L"victim.txt", 1);
    r.resident(0x80, std::vector<uint8_t>(100, 'v'));
    r.non_resident_data(0, {0x21, 0x18, 0x34, 0x56, 0x00}, 4096, 100);
    const auto good = r.finish();
    uint32_t seed = 99;
    // A linear congruential generator with a fixed seed makes every run of the test see the same
    // damage; the shift drops the weakest low bits.
    auto next = [&] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (int round = 0; round < 20000; ++round) {
        auto b = good;
        for (int k = 0, n = 1 + next() % 6; k < n; ++k)
            b[next() % 0x140] = uint8_t(next());
        // The copy is cut to between 54 and 1023 bytes and placed in a block of exactly that size,
        // so any read past `cut` leaves the allocation.
        size_t cut = 54 + next() % (b.size() - 54);
        auto tail = std::make_unique<uint8_t[]>(cut);
        memcpy(tail.get(), b.data(), cut);
        node_ptr node(parse_mft_record(tail.get(), cut));
        if (node && node->resident_data) {
            EXPECT_LE(node->resident_data->size(), cut);
        }
        std::vector<ntfs_run> runs;
        parse_run_list(tail.get() + 0x38, cut - 0x38, runs);
    }
}

TEST(NodeTree, ParentCycleGoesToTheOrphanFolder)
{
    // Root 5; 70 and 71 name each other as parent (a reused folder record can
    // do that); 72 lives under 71. Nothing may be lost or left unreachable.
    auto node = [](uint64_t reference, uint64_t parent, bool folder) {
        auto* n = new ntfs_tree_node;
        n->reference = reference;
        n->file_name.parent_reference = parent;
        // Flags 3 (in use plus bit 1) mark a folder, 1 a plain file.
        n->record_flags = folder ? 3 : 1;
        n->name = L"n" + std::to_wstring(reference);
        return n;
    };
    ntfs_reference_map map;
    for (auto* n : {node(5, 5, true), node(70, 71, true), node(71, 70, true), node(72, 71, false)})
        map.entries.emplace_back(n->reference, n);
    ntfs_tree_node* orphans = make_ntfs_orphan_folder();
    // Records 70 and 71 never reach root 5 through their parents. Of the five reachable nodes, the
    // orphan folder has one child, which holds the rest of the cycle and 72.
    ntfs_tree_node* root = build_ntfs_tree(orphans, map);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->reference, 5u);
    size_t reachable = 0;
    std::vector<ntfs_tree_node*> pending{root};
    while (!pending.empty()) {
        ntfs_tree_node* n = pending.back();
        pending.pop_back();
        ++reachable;
        pending.insert(pending.end(), n->children.begin(), n->children.end());
    }
    EXPECT_EQ(reachable, 5u) << "root, orphan folder and the three nodes";
    ASSERT_EQ(orphans->children.size(), 1u);
    // Record 72's path must start at root n5 and go through the orphan folder's name.
    EXPECT_EQ(get_ntfs_node_folder_path(map.find(72)).rfind(L"n5\\恢复的其他重要文件\\", 0), 0u);
    delete_ntfs_subtree(root);
}

TEST(ReferenceMap, ExtensionsWithoutTheirBaseGatherUnderOneStandIn)
{
    // Records 1000..1999 are gone; each left three extension records (VCN 0,
    // 1 and 2), met in turn across the table. Record 70 is there with two.
    auto extension = [](uint64_t number, uint64_t base, uint64_t vcn, const wchar_t* name) {
        auto* n = new ntfs_tree_node;
        // Sequence 1 in both references. Each extension carries one single-cluster extent at its
        // VCN, with LCN base × 10 + VCN so its origin can be checked.
        n->reference = (1ull << 48) | number;
        n->base_reference = (1ull << 48) | base;
        n->name = name;
        n->file_name.name_space = 1;
        std::vector<ntfs_run> runs{{base * 10 + vcn, 1}};
        add_ntfs_extent(n, vcn, runs);
        return n;
    };
    std::vector<ntfs_tree_node*> a, b, c;
    auto* present = new ntfs_tree_node;
    present->reference = (1ull << 48) | 70;
    present->name = L"present";
    a.push_back(present);
    uint64_t number = 5000;
    // VCN is the outer loop, so one base's three extensions sit 1000 entries apart in `a`.
    for (uint64_t vcn = 0; vcn < 3; ++vcn)
        for (uint64_t base = 1000; base < 2000; ++base)
            a.push_back(extension(number++, base, vcn, vcn == 1 ? L"named" : L""));
    a.push_back(extension(number++, 70, 1, L""));
    a.push_back(extension(number++, 70, 2, L""));
    std::vector<ntfs_tree_node*>* vectors[3] = {&a, &b, &c};
    ntfs_reference_map map;
    // The call empties the input vector, gathering 3002 extensions into 1000 nodes for the missing
    // bases plus record 70.
    ASSERT_TRUE(build_ntfs_reference_map(vectors, map, 0, 0, ntfs_pass_control{}));
    EXPECT_TRUE(a.empty());
    ASSERT_EQ(map.entries.size(), 1001u);
    for (uint64_t base : {70ull, 1000ull, 1500ull, 1999ull}) {
        SCOPED_TRACE(base);
        ntfs_tree_node* n = map.find((1ull << 48) | base);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->reference, (1ull << 48) | base) << "a stand-in answers to its base's reference";
        // Only the VCN-1 extension carries a name, so a non-empty name is kept over the empty
        // ones.
        EXPECT_EQ(n->name, base == 70 ? L"present" : L"named");
        ASSERT_EQ(n->run_map.size(), base == 70 ? 2u : 3u);
        for (const ntfs_extent& extent : n->run_map)
            EXPECT_EQ(extent.runs[0].lcn, base * 10 + extent.start_vcn);
    }
    // These nodes are not linked into a tree, so each is freed alone.
    for (auto& entry : map.entries)
        free_ntfs_node(entry.second);
}
