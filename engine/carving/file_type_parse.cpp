#include "carving/file_type_parse.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "carving/decoders/a_3ds_decoder.h"
#include "carving/decoders/asf_decoder.h"
#include "carving/decoders/bmp_decoder.h"
#include "carving/decoders/cfb_decoder.h"
#include "carving/decoders/dwg_decoder.h"
#include "carving/decoders/flv_decoder.h"
#include "carving/decoders/ftyp_decoder.h"
#include "carving/decoders/gz_decoder.h"
#include "carving/decoders/jpg_decoder.h"
#include "carving/decoders/mkv_decoder.h"
#include "carving/decoders/mxf_decoder.h"
#include "carving/decoders/ogg_decoder.h"
#include "carving/decoders/pdf_decoder.h"
#include "carving/decoders/png_decoder.h"
#include "carving/decoders/ps_decoder.h"
#include "carving/decoders/psd_decoder.h"
#include "carving/decoders/rar4_decoder.h"
#include "carving/decoders/rar_decoder.h"
#include "carving/decoders/riff_decoder.h"
#include "carving/decoders/tiff_decoder.h"
#include "carving/decoders/zip_decoder.h"
#include "carving/file_type_detector.h"

namespace {

std::mutex registry_lock;
carved_start_map registry;
carved_start_map registry_sizes;
std::atomic<uint32_t> registry_count{0};

std::map<uint32_t, uint32_t> statistics;

wchar_t fold_ascii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

// Short of memory: the h entries after the first h move to the front and the
// list is cut to them, which leaves room for a new entry.
void keep_later_half(std::vector<uint64_t>& list)
{
    size_t half = list.size() / 2;
    std::move(list.begin() + static_cast<std::ptrdiff_t>(half), list.begin() + static_cast<std::ptrdiff_t>(2 * half),
              list.begin());
    list.resize(half);
}

std::unique_ptr<file_format_decoder> make_decoder(uint32_t type_id, uint64_t start, const std::wstring& extension,
                                                  const uint8_t* data, uint32_t length)
{
    switch (type_id) {
    case 100: return std::make_unique<bmp_decoder>(start, extension, data, length);
    case 110: return std::make_unique<a_3ds_decoder>(start, extension, data, length);
    case 500: return std::make_unique<ps_decoder>(start, extension, data, length);
    case 700: return std::make_unique<jpg_decoder>(start, extension, data, length);
    case 900: return std::make_unique<gz_decoder>(start, extension, data, length);
    case 1600: return std::make_unique<psd_decoder>(start, extension, data, length);
    case 2100: {
        // The first ZIP while none is followed owns the flag; a plain ZIP that
        // starts while one is followed is taken to be a member of it.
        bool owner = zip_decoder_active == 0;
        zip_decoder_active = 1;
        try {
            return std::make_unique<zip_decoder>(start, extension, data, length, owner);
        } catch (...) {
            if (owner) zip_decoder_active = 0;
            throw;
        }
    }
    case 2200: return std::make_unique<OggS_decoder>(start, extension, data, length);
    case 2300: return std::make_unique<ftyp_decoder>(start, extension, data, length);
    case 3300: return std::make_unique<pdf_decoder>(start, extension, data, length);
    case 3500:
    case 3600: return std::make_unique<tiff_decoder>(start, extension, data, length);
    case 3710: return std::make_unique<dwg_decoder>(start, extension, data, length);
    case 3800: return std::make_unique<mkv_decoder>(start, extension, data, length);
    case 3900: return std::make_unique<riff_decoder>(start, extension, data, length);
    case 4900: return std::make_unique<flv_decoder>(start, extension, data, length);
    case 5700: return std::make_unique<rar_decoder>(start, extension, data, length);
    case 5710: return std::make_unique<rar4_decoder>(start, extension, data, length);
    case 6100: return std::make_unique<png_decoder>(start, extension, data, length);
    case 6700: return std::make_unique<asf_decoder>(start, extension, data, length);
    case 7600: return std::make_unique<cfb_decoder>(start, extension, data, length);
    case 8100: return std::make_unique<mxf_decoder>(start, extension, data, length);
    default: return nullptr;
    }
}

// Reports a finished decoder (when it has something worth reporting) and
// takes it out of the statistics.
void report_finished(file_type_parse_context* context, file_format_decoder* decoder)
{
    carve_result result;
    std::wstring name;
    try {
        decoder->get_result(&result);
        decoder->get_name(&name);
    } catch (const std::bad_alloc&) {
        result.extension.clear();
    }
    if (!result.extension.empty()) {
        result.partition_index = context->partition_index;
        if (context->callback) context->callback(&result, &name);
        add_carved_file_start(result.extension, result.start, decoder->failed ? 0 : result.size);
    }
    auto it = statistics.find(decoder->type_id);
    if (it != statistics.end() && it->second > 0) --it->second;
}

}  // namespace

bool extension_less::operator()(const std::wstring& a, const std::wstring& b) const
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = fold_ascii(a[i]), y = fold_ascii(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

bool file_format_decoder::is_finished() { return finished != 0; }
void file_format_decoder::get_name(std::wstring* name) { name->clear(); }

std::unique_ptr<file_format_decoder> create_file_format_decoder(const uint8_t* data, uint32_t length,
                                                                uint64_t offset)
{
    uint32_t category = 0;
    uint32_t type_id = 0;
    std::wstring extension;
    if (detect_file_type(data, length, &category, &extension, &type_id) != DETECT_MATCH) return nullptr;
    std::unique_ptr<file_format_decoder> decoder = make_decoder(type_id, offset, extension, data, length);
    if (!decoder) return nullptr;
    ++statistics[type_id];
    decoder->type_id = type_id;
    return decoder;
}

uint32_t file_type_parse(file_type_parse_context* context, const uint8_t* data, uint32_t length)
{
    auto& decoders = context->decoders;
    for (size_t i = 0; i < decoders.size();) {
        uint32_t done = 1;
        try {
            done = decoders[i]->feed(data, length);
        } catch (const std::bad_alloc&) {
            // A decoder that cannot get its memory gives up on its file; the
            // scan goes on.
            decoders[i]->finished = 1;
            decoders[i]->failed = 1;
        }
        if (!done && !decoders[i]->is_finished()) {
            ++i;
            continue;
        }
        report_finished(context, decoders[i].get());
        decoders.erase(decoders.begin() + static_cast<std::ptrdiff_t>(i));
    }

    try {
        std::unique_ptr<file_format_decoder> decoder = create_file_format_decoder(data, length, context->position);
        if (decoder) {
            if (decoder->is_finished()) report_finished(context, decoder.get());
            else decoders.push_back(std::move(decoder));
        }
    } catch (const std::bad_alloc&) {
    }
    context->position += length;
    return 0;
}

void clear_file_type_parse_decoders(file_type_parse_context* context)
{
    context->decoders.clear();
    context->decoders.shrink_to_fit();
}

void add_carved_file_start(const std::wstring& extension, uint64_t start, uint64_t exact_size)
{
    if (extension.empty()) return;
    registry_count.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(registry_lock);
    try {
        std::vector<uint64_t>& starts = registry[extension];
        std::vector<uint64_t>& sizes = registry_sizes[extension];
        sizes.resize(starts.size());   // only differs after an earlier failed addition
        try {
            starts.push_back(start);
            try {
                sizes.push_back(exact_size);
            } catch (const std::bad_alloc&) {
                starts.pop_back();
                throw;
            }
        } catch (const std::bad_alloc&) {
            keep_later_half(starts);
            keep_later_half(sizes);
            starts.push_back(start);
            sizes.push_back(exact_size);
        }
    } catch (const std::bad_alloc&) {
        // No room for a new extension entry: this start is not recorded.
    }
}

void get_carved_file_starts(std::vector<uint64_t>* starts, const std::wstring& extension)
{
    if (extension.empty()) return;
    std::lock_guard<std::mutex> hold(registry_lock);
    auto it = registry.find(extension);
    if (it == registry.end()) starts->clear();
    else *starts = it->second;
}

void clear_carved_file_starts()
{
    std::lock_guard<std::mutex> hold(registry_lock);
    registry.clear();
    registry_sizes.clear();
    registry_count.store(0, std::memory_order_relaxed);
}

const carved_start_map& carved_file_starts() { return registry; }
const carved_start_map& carved_file_exact_sizes() { return registry_sizes; }
uint32_t carved_file_start_count() { return registry_count.load(std::memory_order_relaxed); }
const std::map<uint32_t, uint32_t>& decoder_statistics() { return statistics; }
