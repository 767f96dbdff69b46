/*
 * Builds decoders by kind name and drives one over bytes laid out as on a disk. make_test_decoder
 * constructs the decoder from the start offset, extension and first chunk. run_decoder creates it
 * that way, feeds the remaining bytes in fixed steps until it finishes or the bytes run out, then
 * collects its result and name. read_fixture loads a fixture file whole.
 */
#include "decoder_harness.h"

#include <algorithm>
#include <cstdio>

#include "carving/decoders/a_3ds_decoder.h"
#include "carving/decoders/asf_decoder.h"
#include "carving/decoders/bmp_decoder.h"
#include "carving/decoders/cfb_decoder.h"
#include "carving/decoders/dwg_decoder.h"
#include "carving/decoders/flv_decoder.h"
#include "carving/decoders/mkv_decoder.h"
#include "carving/decoders/mxf_decoder.h"
#include "carving/decoders/ogg_decoder.h"
#include "carving/decoders/pdf_decoder.h"
#include "carving/decoders/ps_decoder.h"
#include "carving/decoders/psd_decoder.h"
#include "carving/decoders/rar4_decoder.h"
#include "carving/decoders/rar_decoder.h"
#include "carving/decoders/riff_decoder.h"
#include "carving/decoders/tiff_decoder.h"
#include "support/test_paths.h"

std::unique_ptr<file_format_decoder> make_test_decoder(const std::string& kind, uint64_t start,
                                                       const std::wstring& extension, const uint8_t* data,
                                                       uint32_t length)
{
// Each DECODER line returns on the first matching kind; a kind that matches none falls through to
// nullptr.
#define DECODER(name, cls) \
    if (kind == name) return std::make_unique<cls>(start, extension, data, length);
    DECODER("bmp", bmp_decoder)
    DECODER("a_3ds", a_3ds_decoder)
    DECODER("riff", riff_decoder)
    DECODER("ps", ps_decoder)
    DECODER("pdf", pdf_decoder)
    DECODER("dwg", dwg_decoder)
    DECODER("ogg", OggS_decoder)
    DECODER("mkv", mkv_decoder)
    DECODER("flv", flv_decoder)
    DECODER("asf", asf_decoder)
    DECODER("mxf", mxf_decoder)
    DECODER("psd", psd_decoder)
    DECODER("tiff", tiff_decoder)
    DECODER("rar", rar_decoder)
    DECODER("rar4", rar4_decoder)
    DECODER("cfb", cfb_decoder)
#undef DECODER
    return nullptr;
}

carve_outcome run_decoder(const std::string& kind, const std::wstring& extension, const std::vector<uint8_t>& disk,
                          uint32_t step, uint64_t start, uint32_t first_chunk)
{
    carve_outcome outcome;
    // The first chunk is clamped to the disk, so a 30-byte disk with first_chunk 512 makes a
    // decoder from all 30 bytes and feeds it nothing more.
    const size_t first = std::min<size_t>(first_chunk, disk.size());
    auto decoder = make_test_decoder(kind, start, extension, disk.data(), static_cast<uint32_t>(first));
    // An unknown kind gives an outcome with finished false and a default result.
    if (!decoder) return outcome;
    for (size_t at = first; at < disk.size() && !decoder->is_finished();) {
        // The last feed may be shorter than the step: with 1000 bytes, a 512-byte first chunk and
        // step 512, the one feed is 488 bytes.
        const size_t n = std::min<size_t>(step, disk.size() - at);
        decoder->feed(disk.data() + at, static_cast<uint32_t>(n));
        at += n;
    }
    // Result and name are read whether or not the decoder finished.
    outcome.finished = decoder->is_finished();
    decoder->get_result(&outcome.result);
    decoder->get_name(&outcome.name);
    return outcome;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> read_fixture(const std::string& name)
{
    std::vector<uint8_t> data;
    FILE* f = _wfopen(fixture_path(name).c_str(), L"rb");
    // A missing fixture gives an empty vector, which the tests check for.
    if (!f) return data;
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
    fclose(f);
    return data;
}
