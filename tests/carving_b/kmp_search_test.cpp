#include <gtest/gtest.h>

#include <string>

#include "carving/kmp_search.h"

namespace {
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
    std::mt19937 engine(9);
    for (end_marker kind : {end_marker::pdf_eof, end_marker::line_feed_nul, end_marker::zip_end_record}) {
        const marker_pattern p = pattern_of(kind);
        for (uint32_t length = 0; length < 600; ++length) {
            std::vector<uint8_t> chunk(length);
            for (auto& b : chunk) b = static_cast<uint8_t>(engine() % 4 == 0 ? p.bytes[engine() % p.length] : engine());
            for (uint32_t k = 0; k < 3 && length >= p.length; ++k) {
                const uint32_t at = k == 0 ? 0 : k == 1 ? length - p.length : engine() % (length - p.length + 1);
                std::copy(p.bytes, p.bytes + p.length, chunk.begin() + at);
            }
            std::vector<uint32_t> expected;
            for (uint32_t i = 0; i + p.length <= length; ++i)
                if (std::equal(p.bytes, p.bytes + p.length, chunk.begin() + i)) expected.push_back(i);
            std::vector<uint32_t> found;
            find_marker_hits(p, chunk.data(), length, &found);
            ASSERT_EQ(found, expected) << "length " << length;
            EXPECT_EQ(holds_marker(p, chunk.data(), length), !expected.empty());
        }
    }
}
