#include <gtest/gtest.h>

#include "carve_harness.h"

#include "api/sector_survey.h"
#include "fat/fat_deep_scan.h"
#include "ntfs/ntfs_deep_finder.h"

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

TEST(CarvedStarts, ExactSizeOnlyWhereTheDecoderFoundTheFilesEnd)
{
    // A whole PNG, then a JPEG whose walk breaks after 607 bytes (reported, but its end is a guess).
    std::vector<uint8_t> stream = read_fixture("small.png");
    align_to_sector(stream);
    const uint64_t jpeg_at = stream.size();
    const std::vector<uint8_t> head = {0xFF, 0xD8, 0xFF, 0xE0, 0x02, 0x5A};
    append(stream, head);
    stream.resize(stream.size() + 600, 'j');
    stream.resize(stream.size() + 1024, 0);
    clear_carved_file_starts();
    ASSERT_EQ(carve_stream(stream, 512).size(), 2u);
    EXPECT_EQ(carved_file_starts().at(L".jpg"), std::vector<uint64_t>{jpeg_at});
    EXPECT_EQ(carved_file_exact_sizes().at(L".png"), std::vector<uint64_t>{read_fixture("small.png").size()});
    EXPECT_EQ(carved_file_exact_sizes().at(L".jpg"), std::vector<uint64_t>{0});
    clear_carved_file_starts();
    EXPECT_TRUE(carved_file_exact_sizes().empty());
}

TEST(CarvingFrame, FileEndingInItsFirstChunkIsReportedAtOnceAtTheChunkPosition)
{
    std::vector<uint8_t> small = read_fixture("small.png");
    ASSERT_LT(small.size(), 512u);
    const uint64_t partition_start = 2048ull * 512;
    std::vector<carve> expected{{partition_start + 512, small.size(), L".png", L""}};
    std::vector<uint8_t> stream(512, 0);
    append(stream, small);
    align_to_sector(stream);
    clear_carved_file_starts();
    EXPECT_EQ(carve_stream(stream, 512, partition_start), expected);
    std::vector<uint64_t> starts;
    get_carved_file_starts(&starts, L".png");
    EXPECT_EQ(starts, std::vector<uint64_t>{partition_start + 512});
}

TEST(CarvingFrame, NestedCandidatesAreFollowedSideBySideAndReportedInOrderOfTheirEnds)
{
    // A JPEG whose APP segment holds, from its second sector on, a whole PNG:
    // the PNG ends first and is reported first.
    std::vector<uint8_t> tiny = read_fixture("tiny.jpg");
    std::vector<uint8_t> small = read_fixture("small.png");
    std::vector<uint8_t> body(512 - 6, 'p');
    append(body, small);
    body.resize(body.size() + 100, 'q');
    std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
    append(file, body);
    file.insert(file.end(), tiny.begin() + 2, tiny.end());
    std::vector<uint8_t> stream = file;
    align_to_sector(stream);
    stream.resize(stream.size() + 1024, 0);
    std::vector<carve> expected{{512, small.size(), L".png", L""}, {0, file.size(), L".jpg", L""}};
    EXPECT_EQ(carve_stream(stream, 512), expected);
}

TEST(CarvingFrame, UnreportedAndStoppedDecodersLeaveRegistryAndStatisticsAsTheRulesSay)
{
    clear_carved_file_starts();
    // A PNG with an unknown chunk finishes failed with an empty extension.
    std::vector<uint8_t> bad = read_fixture("small.png");
    const uint8_t exif[] = {0, 0, 0, 4, 'e', 'X', 'I', 'f', 1, 2, 3, 4, 0, 0, 0, 0};
    bad.insert(bad.begin() + 33, exif, exif + sizeof exif);
    bad.resize(1024, 0);
    uint32_t png_before = decoder_statistics().count(6100) ? decoder_statistics().at(6100) : 0;
    EXPECT_TRUE(carve_stream(bad, 512).empty());
    EXPECT_EQ(carved_file_start_count(), 0u);
    EXPECT_EQ(decoder_statistics().at(6100), png_before);

    // A pass stopped while a JPEG is followed reports nothing and keeps its count.
    std::vector<uint8_t> photo = read_fixture("photo.jpg");
    photo.resize(1024);
    uint32_t jpg_before = decoder_statistics().count(700) ? decoder_statistics().at(700) : 0;
    EXPECT_TRUE(carve_stream(photo, 512).empty());
    EXPECT_EQ(decoder_statistics().at(700), jpg_before + 1);
    EXPECT_EQ(carved_file_start_count(), 0u);
}

}  // namespace

namespace {

// Every carried state (marker and length bytes, chunk and box headers, ZIP
// fields and end record, gzip header fields and bit buffer) resumes at any
// chunk edge: after a first sector, the rest is fed in odd-sized pieces.
TEST(CarvingFrame, DecodersGiveTheSameResultForAnyLaterChunkSize)
{
    struct file_case {
        const char* file;
        const wchar_t* extension;
    } files[] = {
        {"photo.jpg", L".jpg"},        {"progressive.jpg", L".jpg"}, {"pair.jpg", L".jpg"},
        {"picture.png", L".png"},      {"clip.mp4", L".mp4"},        {"clip.3gp", L".3gp"},
        {"plain.zip", L".zip"},        {"descriptors.zip", L".zip"}, {"piped.zip", L".zip"},
        {"comment.zip", L".zip"},      {"document.docx", L".docx"},  {"big.txt.gz", L".gz"},
        {"noise.bin.gz", L".gz"},      {"fixed.gz", L".gz"},         {"stored.gz", L".gz"},
        {"nodistance.gz", L".gz"},
    };
    for (const auto& f : files) {
        std::vector<uint8_t> stream = read_fixture(f.file);
        const size_t size = stream.size();
        align_to_sector(stream);
        append(stream, noise(1024, 5));
        for (uint32_t step : {1u, 2u, 3u, 7u, 13u, 100u, 511u}) {
            std::unique_ptr<file_format_decoder> decoder = create_file_format_decoder(stream.data(), 512, 0);
            ASSERT_TRUE(decoder) << f.file;
            for (size_t at = 512; at < stream.size() && !decoder->is_finished(); at += step)
                decoder->feed(stream.data() + at, static_cast<uint32_t>(std::min<size_t>(step, stream.size() - at)));
            carve_result result;
            decoder->get_result(&result);
            EXPECT_TRUE(decoder->is_finished()) << f.file << " step " << step;
            EXPECT_EQ(result.size, size) << f.file << " step " << step;
            EXPECT_EQ(result.extension, f.extension) << f.file << " step " << step;
        }
    }
}

}  // namespace

namespace {

// The frame as it was first written: every live decoder is fed every chunk
// and searches it on its own. The frame may skip decoders that wait for an
// end marker; this is what it must still give.
std::vector<carve> carve_feeding_every_decoder(const std::vector<uint8_t>& stream, const std::vector<uint32_t>& steps)
{
    std::vector<carve> out;
    std::vector<std::unique_ptr<file_format_decoder>> live;
    auto report = [&](file_format_decoder* d) {
        carve_result result;
        std::wstring name;
        d->get_result(&result);
        d->get_name(&name);
        if (!result.extension.empty()) out.push_back({result.start, result.size, result.extension, name});
    };
    uint64_t position = 0;
    for (size_t at = 0, i = 0; at < stream.size(); ++i) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(steps[i % steps.size()], stream.size() - at));
        const uint8_t* data = stream.data() + at;
        for (size_t k = 0; k < live.size();) {
            if (!live[k]->feed(data, length) && !live[k]->is_finished()) {
                ++k;
                continue;
            }
            report(live[k].get());
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        }
        auto created = create_file_format_decoder(data, length, position);
        if (created && created->is_finished()) report(created.get());
        else if (created) live.push_back(std::move(created));
        position += length;
        at += length;
    }
    return out;
}

std::vector<carve> carve_in_steps(const std::vector<uint8_t>& stream, const std::vector<uint32_t>& steps)
{
    reported_carves().clear();
    file_type_parse_context context;
    context.callback = collect_carve;
    for (size_t at = 0, i = 0; at < stream.size(); ++i) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(steps[i % steps.size()], stream.size() - at));
        file_type_parse(&context, stream.data() + at, length);
        at += length;
    }
    clear_file_type_parse_decoders(&context);
    return reported_carves();
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes in which the end markers and their pieces ("%%EOF", 0A 00, "PK" 05
// 06) turn up often, next to runs of plain noise.
std::vector<uint8_t> marker_soup(size_t count, std::mt19937& engine)
{
    static const uint8_t pieces[] = {'%', '%', 'E', 'O', 'F', 0x0A, 0x00, 'P', 'K', 5, 6, '\r', 'a', 'b'};
    static const uint32_t one_piece_in[] = {2, 40, 1000};
    const uint32_t density = one_piece_in[engine() % 3];
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) {
        const uint32_t r = engine();
        b = r % density == 0 ? pieces[(r >> 8) % sizeof pieces] : static_cast<uint8_t>(r >> 8);
    }
    return bytes;
}

// Files of the kinds that end at a shared marker, each starting a sector,
// their bodies full of marker pieces and whole markers with every ending: a
// PDF marker followed by a NUL within two bytes or not, PostScript line
// feeds at sector ends, ZIP end records after data-descriptor members.
std::vector<uint8_t> stream_of_marker_files(uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<uint8_t> stream(512, 0);
    const std::vector<uint8_t> descriptors = read_fixture("descriptors.zip");
    std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0, 16, 0, 8, 0, 3};
    for (int k = 0; k < 12; ++k) psd.push_back(0);  // three empty sections
    psd.push_back(0);
    psd.push_back(2);  // compression 2: sized by the end record that follows
    for (int file = 0; file < 120; ++file) {
        std::vector<uint8_t> head;
        switch (engine() % 5) {
        case 0: head = bytes_of("%PDF-1.4\n"); break;
        case 1: head = bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n"); break;
        case 2: head = bytes_of("%!PS-Adobe-3.0\n%%Pages: 1\n"); break;
        case 3: head = std::vector<uint8_t>(descriptors.begin(), descriptors.end() - 22); break;
        default: head = psd; break;
        }
        append(stream, head);
        append(stream, marker_soup(engine() % 5000, engine));
        // A marker placed to end near a sector edge.
        const size_t edge = (stream.size() / 512 + 1) * 512;
        static const char* endings[] = {"%%EOF\r\n", "%%EOF\n", "%%EOF", "%%EOFxyz", "\n", "PK\x05\x06"};
        const std::string ending = endings[engine() % 6];
        const size_t shift = engine() % 2 ? 6 : engine() % 12;
        stream.resize(std::max(stream.size(), edge - ending.size() - 6 + shift), 'x');
        stream.insert(stream.end(), ending.begin(), ending.end());
        if (engine() % 2) stream.push_back(0);
        append(stream, marker_soup(engine() % 700, engine));
        align_to_sector(stream);
        if (engine() % 3 == 0) append(stream, noise(512 * (engine() % 4), engine()));
    }
    stream.resize(stream.size() + 2048, 0);
    return stream;
}

TEST(CarvingFrame, SkippingDecodersThatWaitForAnEndMarkerChangesNothing)
{
    // Plans that come back to sector starts now and then, with short chunks between.
    const std::vector<std::vector<uint32_t>> step_plans = {
        {512}, {512, 3, 509, 1, 1, 510, 4, 508}, {512, 2, 510, 7, 505}, {1024, 5, 507}};
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        const std::vector<uint8_t> stream = stream_of_marker_files(seed);
        for (const auto& steps : step_plans) {
            const std::vector<carve> expected = carve_feeding_every_decoder(stream, steps);
            EXPECT_GT(expected.size(), 30u);
            EXPECT_EQ(carve_in_steps(stream, steps), expected) << "seed " << seed << " first step " << steps[0];
        }
    }
}

void ignore_found(found_file_record*, int) {}

// The stream as the deep pass offers it: buffer by buffer, each surveyed
// piece by piece for the end markers awaited when its piece was taken (a
// file that begins in the piece waits for one it was not searched for),
// sectors that hold nothing for any detector skipped a run at a time.
// ahead: buffers posted to the survey before the one offered is taken, as
// the reader threads post them, surveyed with the markers awaited then.
std::vector<carve> carve_surveyed(const std::vector<uint8_t>& stream, uint32_t buffer_sectors, unsigned workers,
                                  unsigned ahead = 0)
{
    reported_carves().clear();
    partion_record record;
    record.first_sector = 0;
    record.last_sector = stream.size() / 512 - 1;
    record.sector_size = 512;
    fat_deep_scan fat(&record, ignore_found);
    exfat_deep_scan exfat(&record, ignore_found);
    ntfs_deep_finder ntfs(record);
    file_type_parse_context context;
    context.callback = collect_carve;
    const unsigned banks = ahead + 1;
    sector_survey survey(workers, fat, exfat, banks);
    const deep_detectors detectors{&exfat, &fat, &context, &ntfs, [](void*) {}, nullptr};
    const size_t step = size_t(buffer_sectors) * 512;
    const size_t buffers = stream.size() / 512 == 0 ? 0 : (stream.size() / 512 + buffer_sectors - 1) / buffer_sectors;
    auto count_of = [&](size_t k) {
        return static_cast<uint32_t>(std::min<size_t>(buffer_sectors, (stream.size() - k * step) / 512));
    };
    std::vector<uint64_t> tickets(buffers, 0);
    size_t posted = 0;
    for (size_t k = 0; k < buffers; ++k) {
        const uint8_t* data = stream.data() + k * step;
        for (; ahead != 0 && posted < buffers && posted <= k + ahead; ++posted)
            tickets[posted] = survey.post(unsigned(posted % banks), stream.data() + posted * step, count_of(posted), 512);
        if (ahead != 0)
            EXPECT_TRUE(survey.take(unsigned(k % banks), tickets[k]));
        else
            EXPECT_TRUE(survey.start(data, count_of(k), 512, awaited_markers(&context)));
        offer_surveyed(survey, detectors, data, count_of(k), 512);
    }
    clear_file_type_parse_decoders(&context);
    return reported_carves();
}

// Markers across the edges of sectors, of runs and of buffers, and markers
// awaited only after their sector was surveyed, are all met.
TEST(CarvingFrame, OfferOfSurveyedSectorsCarvesWhatFeedingEverySectorCarves)
{
    for (uint32_t seed : {1u, 2u, 5u}) {
        const std::vector<uint8_t> stream = stream_of_marker_files(seed);
        const std::vector<carve> expected = carve_feeding_every_decoder(stream, {512});
        EXPECT_GT(expected.size(), 30u);
        for (uint32_t buffer_sectors : {1u, 3u, 7u, 200u}) {
            EXPECT_EQ(carve_surveyed(stream, buffer_sectors, 0), expected) << "seed " << seed << " buffer " << buffer_sectors;
            EXPECT_EQ(carve_surveyed(stream, buffer_sectors, 2), expected) << "seed " << seed << " buffer " << buffer_sectors;
            EXPECT_EQ(carve_surveyed(stream, buffer_sectors, 2, 3), expected) << "seed " << seed << " buffer " << buffer_sectors;
        }
    }
}

// A survey posted ahead is taken only while its bank still holds it: not
// once the bank was posted again, nor after a cancel (the pass's buffers are
// then read into again).
TEST(CarvingFrame, ASurveyPostedAheadIsTakenOnlyWhileItsBankHoldsIt)
{
    partion_record record;
    record.first_sector = 0;
    record.last_sector = 1023;
    record.sector_size = 512;
    fat_deep_scan fat(&record, ignore_found);
    exfat_deep_scan exfat(&record, ignore_found);
    std::vector<uint8_t> data(512 * 300, 0x5A);
    sector_survey survey(2, fat, exfat, 2);
    const uint64_t first = survey.post(1, data.data(), 300, 512);
    ASSERT_NE(first, 0u);
    const uint64_t second = survey.post(1, data.data(), 300, 512);
    EXPECT_FALSE(survey.take(1, first));
    EXPECT_FALSE(survey.take(0, second));
    EXPECT_EQ(survey.post(2, data.data(), 300, 512), 0u);   // no such bank
    EXPECT_TRUE(survey.take(1, second));
    EXPECT_EQ(survey.wait_for(299), 300u);
    EXPECT_TRUE(survey.quiet(299));
    const uint64_t third = survey.post(0, data.data(), 300, 512);
    survey.cancel();
    EXPECT_FALSE(survey.take(0, third));
    // A bank cancelled is surveyed again from the start.
    EXPECT_TRUE(survey.start(data.data(), 300, 512, 0, 0));
    EXPECT_EQ(survey.wait_for(299), 300u);
    EXPECT_TRUE(survey.quiet(0));
}

// The generation that tags a bank's pieces counts on past 2^32 posts: the
// surveys posted around that count are taken and found like any other.
TEST(CarvingFrame, SurveysGoOnPastTwoTo32Posts)
{
    partion_record record;
    record.first_sector = 0;
    record.last_sector = 1023;
    record.sector_size = 512;
    fat_deep_scan fat(&record, ignore_found);
    exfat_deep_scan exfat(&record, ignore_found);
    std::vector<uint8_t> data(512 * 300, 0x5A);
    for (unsigned workers : {0u, 2u}) {
        sector_survey survey(workers, fat, exfat, 2);
        survey.skip_generations((1ull << 32) - 2);
        for (unsigned k = 0; k < 4; ++k) {
            const uint64_t ticket = survey.post(k % 2, data.data(), 300, 512);
            ASSERT_TRUE(survey.take(k % 2, ticket)) << "post " << k;
            EXPECT_EQ(survey.wait_for(299), 300u) << "post " << k;
            EXPECT_TRUE(survey.quiet(299)) << "post " << k;
        }
    }
}

}  // namespace

namespace {

uint32_t live_count(uint32_t type_id)
{
    return decoder_statistics().count(type_id) ? decoder_statistics().at(type_id) : 0;
}

void feed_text(file_type_parse_context& context, const std::string& text)
{
    std::vector<uint8_t> chunk(text.begin(), text.end());
    chunk.resize(512, 'x');
    file_type_parse(&context, chunk.data(), 512);
}

// A PDF followed by data never meets its end; it is followed to the largest
// PDF a cross-reference table can describe (10^10 bytes) and no further. The
// pass's position jumps there instead of feeding that much.
TEST(CarvingFrame, ADecoderGivesUpUnreportedPastTheLargestPlausibleSizeOfItsKind)
{
    const uint64_t pdf_limit = 10000000000ull;
    reported_carves().clear();
    file_type_parse_context context;
    context.callback = collect_carve;
    const uint32_t pdfs = live_count(3300);

    feed_text(context, "%PDF-1.4\n");
    context.position = pdf_limit - 1024;
    feed_text(context, "1 0 obj\n");
    const std::string end_of_pdf("%%EOF\r\n\0", 8);
    feed_text(context, end_of_pdf);
    ASSERT_EQ(reported_carves().size(), 1u) << "still followed just below its limit";
    EXPECT_EQ(reported_carves()[0].size, pdf_limit - 512 + 7);
    EXPECT_EQ(live_count(3300), pdfs);

    const uint64_t second = context.position;
    feed_text(context, "%PDF-1.7\n");
    EXPECT_EQ(live_count(3300), pdfs + 1);
    context.position = second + pdf_limit - 512;
    feed_text(context, "2 0 obj\n");
    EXPECT_EQ(live_count(3300), pdfs) << "given up, counted as finished";
    EXPECT_TRUE(context.decoders.empty());
    feed_text(context, end_of_pdf);
    EXPECT_EQ(reported_carves().size(), 1u);

    // A JPEG whose segment length 0 wraps to about 4 GiB is fed every chunk;
    // it too stops at its kind's limit.
    const uint32_t jpegs = live_count(700);
    const uint64_t third = context.position;
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00};
    jpeg.resize(512, 0);
    file_type_parse(&context, jpeg.data(), 512);
    EXPECT_EQ(live_count(700), jpegs + 1);
    context.position = third + (16ull << 30) - 512;
    feed_text(context, "");
    EXPECT_EQ(live_count(700), jpegs);
    EXPECT_TRUE(context.decoders.empty());

    // A ZIP searching for its end record gives up the same way, and the next
    // ZIP is an archive of its own, not one nested in it.
    std::vector<uint8_t> waiting = read_fixture("descriptors.zip");
    waiting.resize(waiting.size() - 22);
    align_to_sector(waiting);
    const uint64_t fourth = context.position;
    for (size_t at = 0; at < waiting.size(); at += 512) file_type_parse(&context, waiting.data() + at, 512);
    ASSERT_EQ(context.decoders.size(), 1u);
    context.position = fourth + (1ull << 40);
    feed_text(context, "");
    EXPECT_TRUE(context.decoders.empty());
    std::vector<uint8_t> plain = read_fixture("plain.zip");
    align_to_sector(plain);
    plain.resize(plain.size() + 512, 0);
    const uint64_t fifth = context.position;
    for (size_t at = 0; at < plain.size(); at += 512) file_type_parse(&context, plain.data() + at, 512);
    clear_file_type_parse_decoders(&context);
    ASSERT_EQ(reported_carves().size(), 2u);
    EXPECT_EQ(reported_carves()[1].start, fifth);
    EXPECT_EQ(reported_carves()[1].extension, L".zip");
}

// A ZIP given up in the very sector where the next ZIP starts leaves that
// one the flag: it is an archive of its own, not one nested in the first.
TEST(CarvingFrame, AZipGivenUpInTheSectorWhereAnotherStartsLeavesItTheFlag)
{
    reported_carves().clear();
    file_type_parse_context context;
    context.callback = collect_carve;
    // A stored member announcing 2 GiB: the ZIP is still inside it at its limit.
    std::vector<uint8_t> endless = {'P', 'K', 3, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F,
                                    0xFF, 0xFF, 0xFF, 0x7F, 5, 0, 0, 0, 'a', '.', 't', 'x', 't'};
    endless.resize(512, 'd');
    file_type_parse(&context, endless.data(), 512);
    ASSERT_EQ(context.decoders.size(), 1u);
    context.position = (1ull << 40) - 512;
    const std::vector<uint8_t> plain = read_fixture("plain.zip");
    std::vector<uint8_t> sectors = plain;
    align_to_sector(sectors);
    sectors.resize(sectors.size() + 512, 0);
    const uint64_t start = context.position;
    for (size_t at = 0; at < sectors.size(); at += 512) file_type_parse(&context, sectors.data() + at, 512);
    clear_file_type_parse_decoders(&context);
    EXPECT_EQ(reported_carves(), (std::vector<carve>{{start, plain.size(), L".zip", L""}}));
}

}  // namespace
