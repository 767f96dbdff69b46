// The DEFLATE walker takes the symbols of a block in bulk while a chunk has
// eight bytes or more left, and step by step near its end. Fed one byte at a
// time it only ever walks step by step, which gives the reference: in any
// chunking the walk must end in the chunk that holds the byte where the
// one-byte walk ended, the same way, and after every chunk report the bytes
// that walk reported after the same prefix.
#include <gtest/gtest.h>

#include <algorithm>

#include "carve_harness.h"
#include "carving/deflate_walker.h"

namespace {

struct step_by_step {
    deflate_walker::status status = deflate_walker::status::more;
    size_t ended_at = 0;                // index of the byte in whose chunk the walk ended
    std::vector<uint64_t> consumed;     // bytes_consumed after each prefix of k + 1 bytes
};

step_by_step walk_bytewise(const std::vector<uint8_t>& stream)
{
    step_by_step result;
    deflate_walker walker;
    for (size_t i = 0; i < stream.size(); ++i) {
        result.status = walker.walk(stream.data() + i, 1);
        result.consumed.push_back(walker.bytes_consumed());
        if (result.status != deflate_walker::status::more) {
            result.ended_at = i;
            return result;
        }
    }
    result.ended_at = stream.size();
    return result;
}

const char* name_of(deflate_walker::status s)
{
    return s == deflate_walker::status::more ? "more" : s == deflate_walker::status::done ? "done" : "error";
}

// Walks the stream in chunks of the given sizes (cycled) and compares it
// with the one-byte walk.
void expect_same_walk(const std::vector<uint8_t>& stream, const step_by_step& reference,
                      const std::vector<uint32_t>& sizes, const std::string& what)
{
    deflate_walker walker;
    size_t at = 0;
    for (size_t k = 0; at < stream.size(); ++k) {
        const auto length = static_cast<uint32_t>(std::min<size_t>(sizes[k % sizes.size()], stream.size() - at));
        const deflate_walker::status s = walker.walk(stream.data() + at, length);
        const size_t end = at + length;
        const bool reference_ended_here = reference.ended_at < end;
        if (reference_ended_here) {
            ASSERT_STREQ(name_of(s), name_of(reference.status)) << what << ", chunk at " << at;
            if (s == deflate_walker::status::done) {
                EXPECT_EQ(walker.bytes_consumed(), reference.consumed[reference.ended_at]) << what;
            }
            return;
        }
        ASSERT_STREQ(name_of(s), "more") << what << ", chunk at " << at << " (the one-byte walk went on to byte "
                                      << reference.ended_at << ")";
        ASSERT_EQ(walker.bytes_consumed(), reference.consumed[end - 1]) << what << ", chunk at " << at;
        at = end;
    }
    EXPECT_EQ(reference.ended_at, stream.size()) << what;
}

// LSB-first bit writer for crafted blocks.
struct bit_writer {
    std::vector<uint8_t> bytes;
    uint32_t used = 0;
    void put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            if (used == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>((value >> i & 1) << used);
            used = (used + 1) % 8;
        }
    }
    // A Huffman code is sent most significant bit first.
    void code(uint32_t value, uint32_t count)
    {
        for (uint32_t i = count; i-- > 0;) put(value >> i & 1, 1);
    }
    // Fixed literal/length code of a symbol.
    void fixed(uint32_t symbol)
    {
        if (symbol < 144) {
            code(0x30 + symbol, 8);
        } else if (symbol < 256) {
            code(0x190 + symbol - 144, 9);
        } else if (symbol < 280) {
            code(symbol - 256, 7);
        } else {
            code(0xC0 + symbol - 280, 8);
        }
    }
};

// The payload of a gzip member: its DEFLATE stream and what follows it.
std::vector<uint8_t> deflate_of(const char* fixture)
{
    std::vector<uint8_t> member = read_fixture(fixture);
    EXPECT_GT(member.size(), 18u) << fixture;
    if (member.size() <= 18) return member;
    const uint8_t flags = member[3];
    size_t at = 10;
    if (flags & 4) at += 2 + (member[at] | member[at + 1] << 8);
    for (uint8_t text : {uint8_t{8}, uint8_t{16}}) {
        if (!(flags & text)) continue;
        const auto nul = std::find(member.begin() + static_cast<std::ptrdiff_t>(std::min(at, member.size())),
                                   member.end(), 0);
        at = static_cast<size_t>(nul - member.begin()) + 1;
    }
    if (flags & 2) at += 2;
    at = std::min(at, member.size());
    return std::vector<uint8_t>(member.begin() + static_cast<std::ptrdiff_t>(at), member.end());
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> streams()
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
    for (const char* f : {"big.txt.gz", "noise.bin.gz", "large.gz", "fixed.gz", "stored.gz", "huffman.gz", "rle.gz",
                          "nodistance.gz", "oversubscribed.gz", "baddistance.gz", "reserved.gz"})
        all.push_back({f, deflate_of(f)});

    // Fixed-code blocks: a match of the lengths only the fixed code has (286
    // and 287, which a stream may not use but the walk takes with six extra
    // bits), a distance code of 30 or 31 (an error), and a run of long
    // matches with every extra bit set, past a chunk's eighth-last byte.
    for (uint32_t length_symbol : {257u, 265u, 284u, 285u, 286u, 287u}) {
        for (uint32_t distance : {0u, 4u, 29u, 30u, 31u}) {
            bit_writer w;
            w.put(1, 1);  // final
            w.put(1, 2);  // fixed codes
            for (int r = 0; r < 40; ++r) {
                w.fixed('a' + r % 26);
                w.fixed(length_symbol);
                w.put(0xFFFFFFFF, length_symbol <= 264 || length_symbol == 285 ? 0 : (length_symbol - 261) / 4);
                w.code(distance, 5);
                w.put(0xFFFFFFFF, distance < 4 ? 0 : (distance - 2) / 2);
            }
            w.fixed(256);
            w.bytes.resize(w.bytes.size() + 16, 0);
            all.push_back({"fixed " + std::to_string(length_symbol) + "/" + std::to_string(distance), w.bytes});
        }
    }

    // Damaged copies of the tool-made streams: bit flips and cuts give every
    // kind of error (missing codes, over-subscribed and incomplete tables,
    // reserved block types, repeats past the end) at every place in a chunk.
    std::mt19937 engine(7);
    const size_t made = all.size();
    for (size_t k = 0; k < made; ++k) {
        const std::vector<uint8_t> original = all[k].second;  // copied: `all` grows below
        const std::string name = all[k].first;
        if (original.size() < 32) continue;
        for (int m = 0; m < 24; ++m) {
            std::vector<uint8_t> damaged = original;
            const size_t limit = std::min<size_t>(damaged.size(), 20000);
            for (int f = 0; f < 1 + m % 3; ++f) damaged[engine() % limit] ^= static_cast<uint8_t>(1u << engine() % 8);
            all.push_back({name + " damaged " + std::to_string(m), damaged});
        }
        std::vector<uint8_t> cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
        all.push_back({name + " cut", cut});
    }
    return all;
}

TEST(DeflateWalker, AnyChunkingEndsAsTheWalkOneByteAtATime)
{
    const std::vector<std::vector<uint32_t>> chunkings = {
        {512}, {4096}, {8}, {9}, {15}, {100}, {7, 8, 9, 64, 3, 511}, {1, 2, 3, 4, 5, 6, 7, 8, 16, 33}};
    size_t done = 0, errors = 0;
    for (const auto& [name, stream] : streams()) {
        const step_by_step reference = walk_bytewise(stream);
        done += reference.status == deflate_walker::status::done;
        errors += reference.status == deflate_walker::status::error;
        for (const auto& sizes : chunkings) {
            expect_same_walk(stream, reference, sizes, name + ", chunks of " + std::to_string(sizes[0]) + "...");
            if (HasFatalFailure()) return;
        }
    }
    // The table covers both ways a walk ends.
    EXPECT_GT(done, 20u);
    EXPECT_GT(errors, 50u);
}

}  // namespace
