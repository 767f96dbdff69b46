// A compound file's 8-bit title is text in the ANSI code page: run with
// LC_ALL=zh_CN.UTF-8, where wine's code page is 936 (GBK).
#include <windows.h>

#include <gtest/gtest.h>

#include "decoder_harness.h"

TEST(CfbDecoder, EightBitTitleInTheAnsiCodePage)
{
    ASSERT_EQ(GetACP(), 936u);
    auto disk = read_fixture("carving_b/gbk_title.doc");
    ASSERT_FALSE(disk.empty());
    disk.resize(disk.size() + 4096, 0);
    const auto got = run_decoder("cfb", L".doc", disk, 512);
    EXPECT_EQ(got.result.extension, L".doc");
    EXPECT_EQ(got.name, L"\u62a5\u544a_Li");
}
