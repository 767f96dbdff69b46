#pragma once
// End markers that every decoder of a kind searches for once its walk has
// nothing left to do but find the end of its file. The frame searches each
// chunk once per marker and hands the places to all decoders waiting for it,
// so that their number does not multiply the cost of a chunk.
#include <cstdint>
#include <vector>

enum class end_marker : uint8_t {
    none,
    pdf_eof,          // "%%EOF"
    line_feed_nul,    // 0A 00, the end of a PostScript file
    zip_end_record,   // "PK" 05 06
};
constexpr uint32_t END_MARKER_KINDS = 4;
// Longest marker minus one: the bytes a marker split over a chunk edge leaves in the chunk before.
constexpr uint32_t MAX_MARKER_CARRY = 4;

struct marker_pattern {
    const uint8_t* bytes;
    uint32_t length;
};
marker_pattern pattern_of(end_marker kind);

// The chunk offsets at which whole occurrences of a marker begin, ascending.
struct marker_hits {
    const uint32_t* offsets = nullptr;
    uint32_t count = 0;
    // The first occurrence that begins at or after `from`, or -1.
    int32_t first_from(uint32_t from) const;
};

// Every occurrence of the pattern that lies wholly in the chunk, overlapping ones included.
void find_marker_hits(const marker_pattern& pattern, const uint8_t* data, uint32_t length,
                      std::vector<uint32_t>* offsets);

// Whether the chunk holds a whole occurrence.
bool holds_marker(const marker_pattern& pattern, const uint8_t* data, uint32_t length);

// Whether an occurrence begins in `before` (the bytes just ahead of the
// chunk, at most MAX_MARKER_CARRY) and ends in the chunk.
bool marker_crosses_edge(const marker_pattern& pattern, const uint8_t* before, uint32_t before_count,
                         const uint8_t* data, uint32_t length);
