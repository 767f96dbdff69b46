#include <gtest/gtest.h>

#include "carve_harness.h"

namespace {

TEST(CarvedStarts, RegistryKeepsOrderIgnoresEmptyAndLooksUpWithoutCase)
{
    clear_carved_file_starts();
    EXPECT_EQ(carved_file_start_count(), 0u);
    add_carved_file_start(L".jpg", 4096);
    add_carved_file_start(L"", 512);
    add_carved_file_start(L".jpg", 1024);
    add_carved_file_start(L".png", 0);
    EXPECT_EQ(carved_file_start_count(), 3u);

    std::vector<uint64_t> starts{7};
    get_carved_file_starts(&starts, L".JPG");
    EXPECT_EQ(starts, (std::vector<uint64_t>{4096, 1024}));
    get_carved_file_starts(&starts, L".gif");
    EXPECT_TRUE(starts.empty());
    starts = {7};
    get_carved_file_starts(&starts, L"");
    EXPECT_EQ(starts, std::vector<uint64_t>{7});  // an empty extension leaves the output alone
    EXPECT_EQ(carved_file_starts().count(L".Png"), 1u);

    clear_carved_file_starts();
    EXPECT_EQ(carved_file_start_count(), 0u);
    EXPECT_TRUE(carved_file_starts().empty());
}

}  // namespace
