#include "carving/deflate_walker.h"

#include <cstring>

namespace {

uint32_t reverse_bits(uint32_t code, uint32_t length)
{
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < length; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
    return reversed;
}

const huffman_table& fixed_literal_table()
{
    static const huffman_table table = [] {
        uint8_t lengths[288];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        huffman_table t;
        t.build(lengths, 288);
        return t;
    }();
    return table;
}

// Fixed distance codes are plain 5-bit numbers sent most significant bit
// first, which is exactly a Huffman code of 32 symbols of length 5.
const huffman_table& fixed_distance_table()
{
    static const huffman_table table = [] {
        uint8_t lengths[32];
        std::memset(lengths, 5, sizeof lengths);
        huffman_table t;
        t.build(lengths, 32);
        return t;
    }();
    return table;
}

uint32_t length_extra_bits(uint32_t symbol) { return symbol <= 264 || symbol == 285 ? 0 : (symbol - 261) / 4; }
uint32_t distance_extra_bits(uint32_t code) { return code < 4 ? 0 : (code - 2) / 2; }

const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

bool huffman_table::build(const uint8_t* code_lengths, uint32_t count)
{
    uint32_t per_length[16] = {};
    for (uint32_t s = 0; s < count; ++s) ++per_length[code_lengths[s]];
    per_length[0] = 0;
    int32_t left = 1;
    max_length = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= static_cast<int32_t>(per_length[len]);
        if (left < 0) return false;
        if (per_length[len]) max_length = len;
    }
    entries.clear();
    if (max_length == 0) return true;

    uint32_t next_code[16] = {};
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        code = (code + per_length[len - 1]) << 1;
        next_code[len] = code;
    }
    root_bits = max_length < 10 ? max_length : 10;
    sub_bits = max_length - root_bits;
    entries.assign(size_t{1} << root_bits, 0);
    for (uint32_t s = 0; s < count; ++s) {
        uint32_t len = code_lengths[s];
        if (len == 0) continue;
        uint32_t reversed = reverse_bits(next_code[len]++, len);
        uint32_t entry = s << 8 | len;
        if (len <= root_bits) {
            for (size_t at = reversed; at < (size_t{1} << root_bits); at += size_t{1} << len) entries[at] = entry;
            continue;
        }
        // A long code: its first root_bits bits pick the root entry, the rest
        // its place in that entry's second-level table.
        uint32_t root = reversed & ((1u << root_bits) - 1);
        if (entries[root] == 0) {
            entries[root] = static_cast<uint32_t>(entries.size()) << 8 | link;
            entries.resize(entries.size() + (size_t{1} << sub_bits), 0);
        }
        size_t base = entries[root] >> 8;
        for (size_t at = reversed >> root_bits; at < (size_t{1} << sub_bits); at += size_t{1} << (len - root_bits))
            entries[base + at] = entry;
    }
    return true;
}

[[gnu::always_inline]] inline bool deflate_walker::refill(uint32_t wanted)
{
    while (bit_count <= 56 && input_left > 0) {
        bit_buffer |= uint64_t{*input++} << bit_count;
        bit_count += 8;
        --input_left;
        ++bytes_taken;
    }
    return bit_count >= wanted;
}

void deflate_walker::drop(uint32_t count)
{
    bit_buffer >>= count;
    bit_count -= count;
}

// Inlined: it runs once per symbol, the walker's inner loop.
[[gnu::always_inline]] inline deflate_walker::decoded deflate_walker::decode(const huffman_table& table, uint32_t* symbol)
{
    if (table.empty()) return decoded::error;
    bool enough = refill(table.max_length);
    // With fewer bits than the longest code, a short code may still be
    // complete; bits not yet read are zeros in the buffer.
    uint32_t entry = table.lookup(bits(table.max_length));
    uint32_t length = entry & 15;
    if (entry == 0) return enough ? decoded::error : decoded::more;
    if (length > bit_count) return decoded::more;
    *symbol = entry >> 8;
    drop(length);
    return decoded::ok;
}

deflate_walker::status deflate_walker::walk(const uint8_t* data, uint32_t length)
{
    input = data;
    input_left = length;
    for (;;) {
        outcome result;
        switch (state) {
        case step::block_header:
        case step::stored_lengths:
        case step::stored_copy:
        case step::dynamic_header:
            result = read_block_header();
            break;
        case step::code_length_codes:
        case step::code_lengths:
        case step::code_length_repeat:
            result = read_code_lengths();
            break;
        default:
            result = read_symbols();
            break;
        }
        if (result == outcome::starved) return status::more;
        if (result == outcome::done) return status::done;
        if (result == outcome::error) return status::error;
    }
}

deflate_walker::outcome deflate_walker::end_of_block()
{
    if (final_block) return outcome::done;
    state = step::block_header;
    return outcome::proceed;
}

deflate_walker::outcome deflate_walker::read_block_header()
{
    switch (state) {
    case step::block_header: {
        if (!refill(3)) return outcome::starved;
        final_block = bits(1) != 0;
        uint32_t type = bits(3) >> 1;
        drop(3);
        if (type == 0) {
            drop(bit_count % 8);
            state = step::stored_lengths;
        } else if (type == 1) {
            fixed_codes = true;
            state = step::symbols;
        } else if (type == 2) {
            fixed_codes = false;
            state = step::dynamic_header;
        } else {
            return outcome::error;
        }
        return outcome::proceed;
    }
    case step::stored_lengths:
        if (!refill(32)) return outcome::starved;
        stored_left = bits(16);  // NLEN is not compared
        drop(32);
        state = step::stored_copy;
        return outcome::proceed;
    case step::stored_copy: {
        uint32_t from_buffer = stored_left < bit_count / 8 ? stored_left : bit_count / 8;
        drop(from_buffer * 8);
        stored_left -= from_buffer;
        uint32_t from_input = stored_left < input_left ? stored_left : input_left;
        input += from_input;
        input_left -= from_input;
        bytes_taken += from_input;
        stored_left -= from_input;
        return stored_left == 0 ? end_of_block() : outcome::starved;
    }
    case step::dynamic_header:
        if (!refill(14)) return outcome::starved;
        literal_count = bits(5) + 257;
        distance_count = (bits(10) >> 5) + 1;
        code_length_code_count = (bits(14) >> 10) + 4;
        drop(14);
        if (literal_count > 286 || distance_count > 30) return outcome::error;
        std::memset(code_length_lengths, 0, sizeof code_length_lengths);
        index = 0;
        state = step::code_length_codes;
        return outcome::proceed;
    default:
        return outcome::error;
    }
}

deflate_walker::outcome deflate_walker::read_code_lengths()
{
    const uint32_t total = literal_count + distance_count;
    for (;;) {
        if (state == step::code_length_codes) {
            if (index == code_length_code_count) {
                if (!code_length_table.build(code_length_lengths, 19) || code_length_table.empty())
                    return outcome::error;
                index = 0;
                state = step::code_lengths;
                continue;
            }
            if (!refill(3)) return outcome::starved;
            code_length_lengths[code_length_order[index++]] = static_cast<uint8_t>(bits(3));
            drop(3);
        } else if (state == step::code_lengths) {
            if (index == total) {
                if (!literal_table.build(lengths, literal_count) || literal_table.empty()) return outcome::error;
                // A block of literals only may have no distance codes at all.
                if (!distance_table.build(lengths + literal_count, distance_count)) return outcome::error;
                state = step::symbols;
                return outcome::proceed;
            }
            uint32_t symbol = 0;
            decoded d = decode(code_length_table, &symbol);
            if (d != decoded::ok) return d == decoded::more ? outcome::starved : outcome::error;
            if (symbol < 16) {
                lengths[index++] = static_cast<uint8_t>(symbol);
            } else {
                if (symbol == 16 && index == 0) return outcome::error;
                pending_symbol = symbol;
                state = step::code_length_repeat;
            }
        } else {  // code_length_repeat
            uint32_t extra = pending_symbol == 16 ? 2 : pending_symbol == 17 ? 3 : 7;
            if (!refill(extra)) return outcome::starved;
            uint32_t repeat = bits(extra) + (pending_symbol == 18 ? 11 : 3);
            drop(extra);
            if (index + repeat > total) return outcome::error;
            uint8_t value = pending_symbol == 16 ? lengths[index - 1] : 0;
            std::memset(lengths + index, value, repeat);
            index += repeat;
            state = step::code_lengths;
        }
    }
}

deflate_walker::outcome deflate_walker::read_symbols()
{
    const huffman_table& literals = fixed_codes ? fixed_literal_table() : literal_table;
    const huffman_table& distances = fixed_codes ? fixed_distance_table() : distance_table;
    for (;;) {
        switch (state) {
        case step::symbols: {
            uint32_t symbol = 0;
            decoded d = decode(literals, &symbol);
            if (d != decoded::ok) return d == decoded::more ? outcome::starved : outcome::error;
            if (symbol < 256) continue;
            if (symbol == 256) return end_of_block();
            if (!fixed_codes && symbol >= 286) return outcome::error;
            extra_bits = length_extra_bits(symbol);
            state = step::length_extra;
            break;
        }
        case step::length_extra:
            if (!refill(extra_bits)) return outcome::starved;
            drop(extra_bits);
            state = step::distance;
            break;
        case step::distance: {
            uint32_t code = 0;
            decoded d = decode(distances, &code);
            if (d != decoded::ok) return d == decoded::more ? outcome::starved : outcome::error;
            if (code >= 30) return outcome::error;
            extra_bits = distance_extra_bits(code);
            state = step::distance_extra;
            break;
        }
        case step::distance_extra:
            if (!refill(extra_bits)) return outcome::starved;
            drop(extra_bits);
            state = step::symbols;
            break;
        default:
            return outcome::error;
        }
    }
}
