#include "carving/deflate_walker.h"

#include <bit>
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
        t.build(lengths, 288, huffman_table::alphabet::literal_lengths);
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
        t.build(lengths, 32, huffman_table::alphabet::distances);
        return t;
    }();
    return table;
}

// For a block without distance codes: every lookup gives an entry that a
// match may not use.
const huffman_table& no_distance_table()
{
    static const huffman_table table = [] {
        huffman_table t;
        t.entries.assign(1, huffman_table::special);
        t.max_length = 1;
        return t;
    }();
    return table;
}

uint32_t length_extra_bits(uint32_t symbol) { return symbol <= 264 || symbol == 285 ? 0 : (symbol - 261) / 4; }
uint32_t distance_extra_bits(uint32_t code) { return code < 4 ? 0 : (code - 2) / 2; }

const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

bool huffman_table::build(const uint8_t* code_lengths, uint32_t count, alphabet kind)
{
    // What an entry carries besides the code: the symbol's extra bits and flags.
    auto extra_and_flags = [kind](uint32_t s) -> uint32_t {
        if (kind == alphabet::literal_lengths) {
            if (s < 256) return 0;
            if (s == 256) return special;
            return length_extra_bits(s) << 8 | length_symbol;
        }
        if (kind == alphabet::distances) return s >= 30 ? special : distance_extra_bits(s) << 8;
        return 0;
    };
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
    root_mask = (1u << root_bits) - 1;
    sub_mask = (1u << sub_bits) - 1;
    entries.assign(size_t{1} << root_bits, 0);
    for (uint32_t s = 0; s < count; ++s) {
        uint32_t len = code_lengths[s];
        if (len == 0) continue;
        uint32_t reversed = reverse_bits(next_code[len]++, len);
        uint32_t entry = (s << 16 | len << 8 | len) + extra_and_flags(s);
        if (len <= root_bits) {
            for (size_t at = reversed; at < (size_t{1} << root_bits); at += size_t{1} << len) entries[at] = entry;
            continue;
        }
        // A long code: its first root_bits bits pick the root entry, the rest
        // its place in that entry's second-level table.
        uint32_t root = reversed & ((1u << root_bits) - 1);
        if (entries[root] == 0) {
            entries[root] = static_cast<uint32_t>(entries.size()) << 16 | link;
            entries.resize(entries.size() + (size_t{1} << sub_bits), 0);
        }
        size_t base = entries[root] >> 16;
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

// Inlined: it runs once per symbol of the step-by-step walk.
[[gnu::always_inline]] inline deflate_walker::decoded deflate_walker::decode(const huffman_table& table, uint32_t* symbol)
{
    if (table.empty()) return decoded::error;
    bool enough = refill(table.max_length);
    // With fewer bits than the longest code, a short code may still be
    // complete; bits not yet read are zeros in the buffer.
    uint32_t entry = table.lookup(bits(table.max_length));
    uint32_t length = huffman_table::code_length(entry);
    if (entry == 0) return enough ? decoded::error : decoded::more;
    if (length > bit_count) return decoded::more;
    *symbol = huffman_table::symbol(entry);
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
                if (!code_length_table.build(code_length_lengths, 19, huffman_table::alphabet::code_lengths) ||
                    code_length_table.empty())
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
                if (!literal_table.build(lengths, literal_count, huffman_table::alphabet::literal_lengths) ||
                    literal_table.empty())
                    return outcome::error;
                // A block of literals only may have no distance codes at all.
                if (!distance_table.build(lengths + literal_count, distance_count, huffman_table::alphabet::distances))
                    return outcome::error;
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

// The symbols of a block while the chunk has eight bytes or more left: one
// load gives at least 56 bits, enough for a length, a distance and their extra
// bits (at most 48), so a whole symbol is taken at once without the steps of
// the walk. It decides every symbol as the step-by-step walk does; near the
// chunk's end that walk goes on from a symbol's start.
deflate_walker::outcome deflate_walker::read_symbols_in_bulk(const huffman_table& literals,
                                                             const huffman_table& distances)
{
    // Locals, so that the bit buffer and the tables stay in registers: the
    // input bytes could alias the members as far as the compiler knows.
    uint64_t buffer = bit_buffer;
    uint32_t count = bit_count;
    const uint8_t* in = input;
    const uint8_t* const in_end = input + input_left;
    const uint32_t* const literal_entries = literals.entries.data();
    const uint32_t literal_root_mask = literals.root_mask, literal_root_bits = literals.root_bits;
    const uint32_t literal_sub_mask = literals.sub_mask;
    const huffman_table& distance_codes = distances.empty() ? no_distance_table() : distances;
    const uint32_t* const distance_entries = distance_codes.entries.data();
    const uint32_t distance_root_mask = distance_codes.root_mask, distance_root_bits = distance_codes.root_bits;
    const uint32_t distance_sub_mask = distance_codes.sub_mask;
    outcome result = outcome::proceed;
    while (in_end - in >= 8) {
        // Topped up to 56 bits or more without a branch on how many are held
        // (only a buffer full from the step-by-step walk holds 64). The bits
        // above count then hold the next input bytes, which a later top-up
        // ORs in again unchanged.
        if (count < 64) [[likely]] {
            uint64_t word;
            std::memcpy(&word, in, sizeof word);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
            buffer |= word << count;
            in += (63 - count) >> 3;
            count |= 56;
        }
        uint32_t next = static_cast<uint32_t>(buffer);
        uint32_t entry = literal_entries[next & literal_root_mask];
        if (entry & huffman_table::link)
            entry = literal_entries[(entry >> 16) + (next >> literal_root_bits & literal_sub_mask)];
        if (entry == 0) {
            result = outcome::error;
            break;
        }
        // A length symbol's extra bits go with its code.
        const uint32_t used = huffman_table::bits_with_extra(entry);
        buffer >>= used;
        count -= used;
        if (!(entry & (huffman_table::length_symbol | huffman_table::special))) continue;  // a literal
        if (entry & huffman_table::special) {
            result = outcome::done;  // the end of the block, told apart below
            break;
        }
        next = static_cast<uint32_t>(buffer);
        uint32_t distance = distance_entries[next & distance_root_mask];
        if (distance & huffman_table::link)
            distance = distance_entries[(distance >> 16) + (next >> distance_root_bits & distance_sub_mask)];
        if (distance == 0 || (distance & huffman_table::special)) {
            result = outcome::error;
            break;
        }
        const uint32_t distance_bits = huffman_table::bits_with_extra(distance);
        buffer >>= distance_bits;
        count -= distance_bits;
    }
    const auto taken = static_cast<uint32_t>(in - input);
    input = in;
    input_left -= taken;
    bytes_taken += taken;
    // The step-by-step walk takes the bits above bit_count to be zeros.
    bit_buffer = count >= 64 ? buffer : buffer & ((uint64_t{1} << count) - 1);
    bit_count = count;
    return result == outcome::done ? end_of_block() : result;
}

deflate_walker::outcome deflate_walker::read_symbols()
{
    const huffman_table& literals = fixed_codes ? fixed_literal_table() : literal_table;
    const huffman_table& distances = fixed_codes ? fixed_distance_table() : distance_table;
    for (;;) {
        switch (state) {
        case step::symbols: {
            if (input_left >= 8 && !literals.empty()) {
                const outcome bulk = read_symbols_in_bulk(literals, distances);
                if (bulk != outcome::proceed || state != step::symbols) return bulk;
            }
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
