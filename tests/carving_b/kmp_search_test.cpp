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
