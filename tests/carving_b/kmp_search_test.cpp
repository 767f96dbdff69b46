/*
 * Checks the byte-pattern search helpers against answers worked out by hand or by brute force.
 * `find` builds a failure table for the pattern and hands it to `kmp_search`, so every search case
 * also exercises the table builder. The end-marker tests compare `find_marker_hits` and
 * `holds_marker` with a plain scan on random chunks of every length from 0 to 599.
 * `marker_crosses_edge` is checked against a search of the joined bytes, over every pair of short
 * sides built from the marker's own letters.
 */
#include <gtest/gtest.h>

#include <string>

#include "carving/kmp_search.h"

namespace {
// Returns the index of the first match or -1; the cases below show that an empty pattern also
// yields -1.
int32_t find(const std::string& text, const std::string& pattern)
{
    auto p = reinterpret_cast<const uint8_t*>(pattern.data());
    auto table = kmp_failure_table(p, static_cast<uint32_t>(pattern.size()));
    return kmp_search(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), p,
                      static_cast<uint32_t>(pattern.size()), table.data());
}
}  // namespace

TEST(KmpSearch, Table)
{
    // "aaab"/"aab" needs a fallback after the partial match "aa", and "abababac"/"ababac" needs
    // the matched prefix "abab" reused. The NUL case passes explicit lengths so the strings keep
    // their trailing zero bytes.
    struct Case { std::string text, pattern; int32_t at; } cases[] = {
        {"", "a", -1},
        {"abc", "", -1},
        {"abc", "abc", 0},
        {"aaab", "aab", 1},
        {"abababac", "ababac", 2},
        {"xx%%%EOF", "%%EOF", 3},
        {"%%EO", "%%EOF", -1},
        {std::string("a\n\n\0", 4), std::string("\n\0", 2), 2},
        {"PK\x05PK\x05\x06", "PK\x05\x06", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(find(c.text, c.pattern), c.at) << c.text << " / " << c.pattern;
}

TEST(KmpSearch, FailureTableIsThePrefixFunction)
{
    // Worked values: at index 5 the match "aa" fails on 'b' against 'a', falls back to length 1
    // and extends to 2. Index 6 then extends "aab" to 3.
    const std::string p = "aabaaab";
    auto t = kmp_failure_table(reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()));
    EXPECT_EQ(t, (std::vector<int32_t>{0, 1, 0, 1, 2, 2, 3}));
}

#include <random>

#include "carving/end_markers.h"

// The shared end-marker search against a plain one: every occurrence, at
// every chunk length (the vector blocks and the overlapping last one) and
// near both ends.
TEST(EndMarkers, FindEveryOccurrenceAtAnyChunkLength)
{
    // A fixed seed makes every random chunk the same on each run.
    std::mt19937 engine(9);
    for (end_marker kind : {end_marker::pdf_eof, end_marker::line_feed_nul, end_marker::zip_end_record}) {
        const marker_pattern p = pattern_of(kind);
        for (uint32_t length = 0; length < 600; ++length) {
            std::vector<uint8_t> chunk(length);
            // One byte in four is taken from the marker itself, so partial and overlapping
            // near-matches turn up often.
            for (auto& b : chunk) b = static_cast<uint8_t>(engine() % 4 == 0 ? p.bytes[engine() % p.length] : engine());
            // Plants the marker at the start, at the very end and at a random offset. This happens
            // only when the chunk can hold it; shorter chunks must report no hits.
            for (uint32_t k = 0; k < 3 && length >= p.length; ++k) {
                const uint32_t at = k == 0 ? 0 : k == 1 ? length - p.length : engine() % (length - p.length + 1);
                std::copy(p.bytes, p.bytes + p.length, chunk.begin() + at);
            }
            std::vector<uint32_t> expected;
            // Every offset is compared, so overlapping occurrences are expected too, in ascending
            // order.
            for (uint32_t i = 0; i + p.length <= length; ++i)
                if (std::equal(p.bytes, p.bytes + p.length, chunk.begin() + i)) expected.push_back(i);
            std::vector<uint32_t> found;
            find_marker_hits(p, chunk.data(), length, &found);
            ASSERT_EQ(found, expected) << "length " << length;
            // `holds_marker` must agree with whether any hit exists.
            EXPECT_EQ(holds_marker(p, chunk.data(), length), !expected.empty());
        }
    }
}

// Whether a marker crosses a chunk's first edge, against a plain search of
// the joined bytes: every `before` and chunk head of up to the carried length
// made of the marker's own bytes and one other, so that every partial
// occurrence on either side is met.
TEST(EndMarkers, CrossingTheEdgeAsInTheJoinedBytes)
{
    for (end_marker kind : {end_marker::pdf_eof, end_marker::line_feed_nul, end_marker::zip_end_record}) {
        const marker_pattern p = pattern_of(kind);
        // The marker's bytes plus 'x', with duplicates removed, so base counts distinct letters.
        std::vector<uint8_t> alphabet(p.bytes, p.bytes + p.length);
        alphabet.push_back('x');
        std::sort(alphabet.begin(), alphabet.end());
        alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
        const auto base = static_cast<uint32_t>(alphabet.size());
        // Each side: a length up to MAX_MARKER_CARRY and that many letters.
        auto side = [&](uint32_t code, uint32_t length) {
            std::vector<uint8_t> bytes(length);
            for (auto& b : bytes) {
                b = alphabet[code % base];
                code /= base;
            }
            return bytes;
        };
        uint32_t combinations = 1;
        for (uint32_t i = 0; i < MAX_MARKER_CARRY; ++i) combinations *= base;
        size_t crossing = 0;
        for (uint32_t before_length = 0; before_length <= MAX_MARKER_CARRY; ++before_length) {
            for (uint32_t data_length = 0; data_length <= MAX_MARKER_CARRY; ++data_length) {
                for (uint32_t b = 0; b < combinations; ++b) {
                    const std::vector<uint8_t> before = side(b, before_length);
                    for (uint32_t d = 0; d < combinations; ++d) {
                        const std::vector<uint8_t> data = side(d, data_length);
                        std::vector<uint8_t> joined = before;
                        joined.insert(joined.end(), data.begin(), data.end());
                        bool expected = false;
                        // A match counts only if it starts inside `before` and ends past it.
                        // Matches wholly on one side do not count.
                        for (uint32_t i = 0; i < before_length && i + p.length <= joined.size(); ++i)
                            expected |= i + p.length > before_length &&
                                        std::equal(p.bytes, p.bytes + p.length, joined.begin() + i);
                        crossing += expected;
                        ASSERT_EQ(marker_crosses_edge(p, before.data(), before_length, data.data(), data_length),
                                  expected)
                            << "marker of " << p.length << " bytes, before " << before_length << " bytes, chunk "
                            << data_length;
                        // An empty side has only one possible content, so the first code is
                        // enough.
                        if (data_length == 0) break;  // one empty chunk is enough
                    }
                    if (before_length == 0) break;
                }
            }
        }
        // Guards against an enumeration that never produced a crossing case.
        EXPECT_GT(crossing, 0u);
    }
}
