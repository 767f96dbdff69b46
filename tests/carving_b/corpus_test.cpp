// Every corpus file, planted at a sector offset and followed by zeros, is
// carved to its exact end whatever the step the bytes arrive in.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "decoder_harness.h"
#include "support/test_paths.h"

namespace {
struct corpus_entry {
    std::string decoder, file, extension, carved_extension, name;
    uint64_t size = 0;
};

std::wstring widen(const std::string& s) { return {s.begin(), s.end()}; }

// "none" stands for a file that is followed but not reported.
std::wstring expected_extension(const corpus_entry& e)
{
    return e.carved_extension == "none" ? std::wstring() : widen(e.carved_extension);
}

std::vector<corpus_entry> read_manifest()
{
    std::vector<corpus_entry> entries;
    const auto text = read_fixture("carving_b/manifest.txt");
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        corpus_entry e;
        if (fields >> e.decoder >> e.file >> e.extension >> e.size >> e.carved_extension) {
            std::getline(fields >> std::ws, e.name);
            entries.push_back(e);
        }
    }
    return entries;
}
}  // namespace

TEST(CarvingCorpus, EveryFileExactInEveryStep)
{
    const auto entries = read_manifest();
    ASSERT_GE(entries.size(), 20u) << "corpus manifest missing or short";
    const uint64_t start = 3 * 512;
    for (const auto& e : entries) {
        auto disk = read_fixture("carving_b/" + e.file);
        ASSERT_FALSE(disk.empty()) << e.file;
        disk.resize(disk.size() + 8192, 0);
        // 1 and 7 move every field of the file across a chunk edge. Compound
        // files are read in whole directory entries and streams that begin a
        // chunk, which a disk's sectors always give.
        std::vector<uint32_t> steps = {512, 4096};
        if (e.decoder != "cfb") steps.insert(steps.end(), {7, 1});
        for (uint32_t step : steps) {
            // A disk read in 4096-byte chunks gives a whole first chunk too.
            const auto got = run_decoder(e.decoder, widen(e.extension), disk, step, start, std::max(step, 512u));
            SCOPED_TRACE(e.file + " step " + std::to_string(step));
            EXPECT_TRUE(got.finished);
            EXPECT_EQ(got.result.start, start);
            EXPECT_EQ(got.result.size, e.size);
            EXPECT_EQ(got.result.extension, expected_extension(e));
            if (!e.name.empty()) {
                std::wstring name;
                for (char c : e.name) name += static_cast<wchar_t>(static_cast<unsigned char>(c));
                // The title is read from a chunk that begins the summary stream;
                // 4096-byte chunks begin it only when it lies 4096-aligned.
                if (step == 512) EXPECT_EQ(got.name, name);
                else EXPECT_TRUE(got.name == name || got.name.empty()) << "name read wrongly";
            }
        }
    }
}

namespace {
std::vector<carve_result> reported;
void collect(carve_result* result, std::wstring*) { reported.push_back(*result); }
}  // namespace

// The same files through the frame, planted between noise sectors (the
// slack of the file's last sector is zeros, as a file system leaves it): the
// detector picks the decoder and the extension, and the carve is reported
// with the exact size.
TEST(CarvingCorpus, FrameCarvesEveryFileFromTheDetectorsChoice)
{
    uint32_t seed = 12345;
    auto noise = [&seed](std::vector<uint8_t>& v, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245 + 12345;
            v.push_back(static_cast<uint8_t>(seed >> 16));
        }
    };
    for (const auto& e : read_manifest()) {
        std::vector<uint8_t> disk;
        noise(disk, 1024);
        const auto file = read_fixture("carving_b/" + e.file);
        disk.insert(disk.end(), file.begin(), file.end());
        disk.resize((disk.size() + 511) / 512 * 512, 0);
        noise(disk, 2048);
        disk.resize(disk.size() + 8192, 0);
        reported.clear();
        file_type_parse_context context;
        context.callback = collect;
        for (size_t at = 0; at < disk.size(); at += 512)
            file_type_parse(&context, disk.data() + at, static_cast<uint32_t>(std::min<size_t>(512, disk.size() - at)));
        clear_file_type_parse_decoders(&context);
        bool found = false;
        for (const auto& r : reported) {
            if (r.start != 1024) continue;
            found = true;
            EXPECT_EQ(r.size, e.size) << e.file;
            EXPECT_EQ(r.extension, expected_extension(e)) << e.file;
        }
        EXPECT_EQ(found, !expected_extension(e).empty()) << e.file;
    }
}
