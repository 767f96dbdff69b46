// RAR walks on crafted headers: chunk counting for encrypted headers, and
// fields that fail the walk.
#include <gtest/gtest.h>

#include "decoder_harness.h"

namespace {
std::vector<uint8_t> hex(const std::string& h)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < h.size();) {
        if (h[i] == ' ') { ++i; continue; }
        v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return v;
}

// Stands for encrypted data: no chunk of it looks like a file start or zeros.
void cipher_text(std::vector<uint8_t>& v, size_t until)
{
    for (size_t i = v.size(); i < until; ++i) v.push_back(static_cast<uint8_t>((i * 37 + 11) | 1));
}

const char* RAR5_SIGNATURE = "526172211A070100";
const char* RAR4_MARKER = "526172211A0700";
}  // namespace

TEST(RarDecoders, EncryptedHeadersCountChunksUntilTheArchiveEnds)
{
    struct Case { const char* what; std::string kind, head, follower; uint64_t size; } cases[] = {
        {"rar5, zeros", "rar", std::string(RAR5_SIGNATURE) + "00000000 05 04 00 00 00 00", "", 1536},
        {"rar5, png", "rar", std::string(RAR5_SIGNATURE) + "00000000 05 04 00 00 00 00", "89504E470D0A1A0A0000000D49484452", 1536},
        // An MPEG audio frame header turns up in compressed data by chance: counting goes on.
        {"rar5, mpeg frame", "rar", std::string(RAR5_SIGNATURE) + "00000000 05 04 00 00 00 00", "FFFB9064", 2048},
        {"rar4, zeros", "rar4", std::string(RAR4_MARKER) + "0000 73 8000 0D00 0000 00000000", "", 1536},
    };
    for (const auto& c : cases) {
        auto disk = hex(c.head);
        cipher_text(disk, 1536);
        auto follower = hex(c.follower);
        disk.insert(disk.end(), follower.begin(), follower.end());
        disk.resize(4096, 0);
        const auto got = run_decoder(c.kind, L".rar", disk, 512);
        EXPECT_TRUE(got.finished) << c.what;
        EXPECT_EQ(got.result.size, c.size) << c.what;
        EXPECT_EQ(got.result.extension, L".rar") << c.what;
    }
}

TEST(RarDecoders, BrokenHeadersFail)
{
    struct Case { const char* what; std::string kind, bytes; } cases[] = {
        // The size field ends at its third byte: size 0, so the type read next lies past the header.
        {"rar5 header size longer than 3 bytes", "rar", std::string(RAR5_SIGNATURE) + "00000000 808080 08"},
        {"rar5 type vint past 64 bits", "rar", std::string(RAR5_SIGNATURE) + "00000000 0F FFFFFFFFFFFFFFFFFF7F 00"},
        {"rar5 fields past the header", "rar", std::string(RAR5_SIGNATURE) + "00000000 01 02 02 05"},
        {"rar5 data size that wraps", "rar",
         std::string(RAR5_SIGNATURE) + "00000000 0E 02 02 FFFFFFFFFFFFFFFFFF01 00"},
        {"rar4 header size 5", "rar4", std::string(RAR4_MARKER) + "0000 73 0000 0500"},
        {"rar4 ADD_SIZE missing", "rar4", std::string(RAR4_MARKER) + "0000 74 0080 0900 0000"},
    };
    for (const auto& c : cases) {
        auto disk = hex(c.bytes);
        disk.resize(2048, 0);
        const auto got = run_decoder(c.kind, L".rar", disk, 512);
        EXPECT_TRUE(got.finished) << c.what;
        EXPECT_EQ(got.result.extension, L"") << c.what;
    }
}
