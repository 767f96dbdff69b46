#pragma once
// Walks a DEFLATE stream (RFC 1951) across chunk edges only far enough to know
// where it ends: Huffman codes are decoded to learn how many bits each symbol
// and its extra bits occupy; nothing is decompressed and no window is kept.
#include <cstdint>
#include <vector>

// A canonical Huffman code as a lookup table indexed by the next input bits
// (least significant bit first): a root table of up to 10 bits, whose entries
// for longer codes link to second-level tables, so that the tables of a block
// stay in the first-level cache. An entry is
//   symbol << 16 | (code length + the symbol's extra bits) << 8 | flags | code length,
// a link is offset << 16 | link, and 0 means no code starts with those bits.
// The extra bits and flags are those of the alphabet the table is built for.
class huffman_table {
public:
    enum class alphabet { code_lengths, literal_lengths, distances };
    // False when the lengths over-subscribe the code space. All-zero lengths
    // give an empty table, which the caller may or may not accept.
    bool build(const uint8_t* lengths, uint32_t count, alphabet kind);
    bool empty() const { return max_length == 0; }
    // The entry for the next max_length bits (more bits may follow).
    uint32_t lookup(uint32_t next_bits) const
    {
        uint32_t entry = entries[next_bits & root_mask];
        if (entry & link) entry = entries[(entry >> 16) + (next_bits >> root_bits & sub_mask)];
        return entry;
    }
    static uint32_t symbol(uint32_t entry) { return entry >> 16; }
    static uint32_t code_length(uint32_t entry) { return entry & 15; }
    static uint32_t bits_with_extra(uint32_t entry) { return entry >> 8 & 31; }

    static constexpr uint32_t link = 0x80;
    static constexpr uint32_t length_symbol = 0x40;  // a match length (literal/length alphabet)
    // The end of the block (literal/length alphabet), or a distance code that
    // no stream may use (30 and 31, which only the fixed code has).
    static constexpr uint32_t special = 0x20;
    std::vector<uint32_t> entries;
    uint32_t max_length = 0;
    uint32_t root_bits = 0;
    uint32_t sub_bits = 0;
    uint32_t root_mask = 0;
    uint32_t sub_mask = 0;
};

class deflate_walker {
public:
    enum class status { more, done, error };

    // Takes the next chunk of the stream. `more` means every byte was taken
    // and the stream goes on; `done` that the final block ended; `error` that
    // the data is no valid DEFLATE stream.
    status walk(const uint8_t* data, uint32_t length);

    // Stream bytes used so far; a byte of which some bits were used counts.
    uint64_t bytes_consumed() const { return bytes_taken - bit_count / 8; }

private:
    enum class step {
        block_header,
        stored_lengths,
        stored_copy,
        dynamic_header,
        code_length_codes,
        code_lengths,
        code_length_repeat,
        symbols,
        length_extra,
        distance,
        distance_extra,
    };
    enum class decoded { ok, more, error };
    // What a step of the walk gives: go on, wait for the next chunk, or stop.
    enum class outcome { proceed, starved, done, error };

    bool refill(uint32_t wanted);
    outcome read_symbols_in_bulk(const huffman_table& literals, const huffman_table& distances);
    uint32_t bits(uint32_t count) const { return static_cast<uint32_t>(bit_buffer & ((uint64_t{1} << count) - 1)); }
    void drop(uint32_t count);
    decoded decode(const huffman_table& table, uint32_t* symbol);
    outcome end_of_block();
    outcome read_block_header();
    outcome read_code_lengths();
    outcome read_symbols();

    const uint8_t* input = nullptr;
    uint32_t input_left = 0;
    uint64_t bit_buffer = 0;
    uint32_t bit_count = 0;
    uint64_t bytes_taken = 0;

    step state = step::block_header;
    bool final_block = false;
    bool fixed_codes = false;
    uint32_t stored_left = 0;
    uint32_t literal_count = 0;   // HLIT + 257
    uint32_t distance_count = 0;  // HDIST + 1
    uint32_t code_length_code_count = 0;
    uint32_t index = 0;
    uint32_t pending_symbol = 0;
    uint32_t extra_bits = 0;
    uint8_t code_length_lengths[19] = {};
    uint8_t lengths[286 + 30] = {};
    huffman_table code_length_table;
    huffman_table literal_table;
    huffman_table distance_table;
};
