#pragma once
// A header that the previous chunk cut off: the decoder keeps its first bytes
// (the carry) and reads the header as if carry and new chunk were one.
#include <cstdint>
#include <cstring>

struct header_carry {
    const uint8_t* carry;   // bytes just before `data`
    uint32_t carry_count;
    const uint8_t* data;
    uint32_t length;
    uint64_t base;          // file offset of data[0]

    // Copies count bytes at a file offset that lies within carry + data.
    void copy(uint64_t offset, uint8_t* out, uint32_t count) const
    {
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t at = offset + i;
            out[i] = at >= base ? data[at - base] : carry[carry_count - (base - at)];
        }
    }

    // Saves the bytes from a file offset to the end of the chunk (fewer than
    // capacity) for the next chunk; returns their count.
    uint32_t keep_tail(uint64_t offset, uint8_t* to, uint32_t capacity) const
    {
        uint64_t end = base + length;
        if (offset >= end || end - offset >= capacity) return 0;
        uint32_t count = static_cast<uint32_t>(end - offset);
        uint8_t tail[32];
        copy(offset, tail, count);
        std::memcpy(to, tail, count);
        return count;
    }
};

inline uint32_t read_be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

inline uint64_t read_be64(const uint8_t* p) { return uint64_t{read_be32(p)} << 32 | read_be32(p + 4); }
