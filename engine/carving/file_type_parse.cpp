/*
 * Drives carving over a device read as consecutive chunks: each chunk is checked for a recognised
 * file start, which builds a decoder from a type-id table, and every live decoder is then fed
 * later chunks in creation order until it finishes, passes the largest plausible size of its kind,
 * or runs out of memory. Decoders waiting for an end marker are parked by marker and woken, after
 * skip_to brings them up to date, only when a chunk holds that marker or one crosses its first
 * edge; the last MAX_MARKER_CARRY bytes of each chunk are kept for that edge test. Finished
 * decoders are reported through the context's callback and recorded in a process-wide registry of
 * starts and exact sizes per extension, guarded by a mutex, with an addition count and a
 * generation that readers poll. Chunks must arrive in device order, since context->position
 * advances by each chunk's length.
 */
#include "carving/file_type_parse.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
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
#include "carving/plausible_sizes.h"

namespace {

// Held by every writer of registry and registry_sizes and by get_carved_file_starts;
// carved_file_starts hands out the map without it.
std::mutex registry_lock;
// Extension -> starts in the order they were added; keys compare through extension_less, so ".jpg"
// and ".JPG" share one entry.
carved_start_map registry;
// Same keys as registry, holding index for index the exact size given with each start (0 when the
// end is not known).
carved_start_map registry_sizes;
// Bumped before the lock for every non-empty extension passed in, so it also counts starts that
// could not then be stored.
std::atomic<uint32_t> registry_count{0};
std::atomic<uint32_t> registry_generation{0};

// Type id -> decoders created and not yet finished or given up; used without a lock.
std::map<uint32_t, uint32_t> statistics;

// Only A-Z fold; every other character compares by its value.
wchar_t fold_ascii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

// Short of memory: the h entries after the first h move to the front and the
// list is cut to them, which leaves room for a new entry.
void keep_later_half(std::vector<uint64_t>& list)
{
    // With 8 entries, half is 4: entries 4..7 move to slots 0..3 and the list is cut to 4.
    size_t half = list.size() / 2;
    std::move(list.begin() + static_cast<std::ptrdiff_t>(half), list.begin() + static_cast<std::ptrdiff_t>(2 * half),
              list.begin());
    list.resize(half);
}

using decoder_maker = std::unique_ptr<file_format_decoder> (*)(uint64_t start, const std::wstring& extension,
                                                               const uint8_t* data, uint32_t length);

// One instantiation per decoder class with the common constructor, so the table can hold plain
// function pointers.
template <typename Decoder>
std::unique_ptr<file_format_decoder> make(uint64_t start, const std::wstring& extension, const uint8_t* data,
                                          uint32_t length)
{
    return std::make_unique<Decoder>(start, extension, data, length);
}

std::unique_ptr<file_format_decoder> make_zip(uint64_t start, const std::wstring& extension, const uint8_t* data,
                                              uint32_t length)
{
    // The first ZIP while none is followed owns the flag; a plain ZIP that
    // starts while one is followed is taken to be a member of it.
    bool owner = zip_decoder_active == 0;
    zip_decoder_active = 1;
    try {
        return std::make_unique<zip_decoder>(start, extension, data, length, owner);
    } catch (...) {
        // Only the call that set the flag clears it, so a member ZIP that fails to build leaves
        // the outer ZIP's claim in place.
        if (owner) zip_decoder_active = 0;
        throw;
    }
}

struct decoder_class {
    uint32_t type_id;
    decoder_maker make;
};

// A type id that detection yields but this table lacks gives no decoder, as find_file_start then
// fails; 3500 and 3600 both build a tiff_decoder.
const decoder_class DECODER_CLASSES[] = {
    {100, make<bmp_decoder>},    {110, make<a_3ds_decoder>},  {500, make<ps_decoder>},     {700, make<jpg_decoder>},
    {900, make<gz_decoder>},     {1600, make<psd_decoder>},   {2100, make_zip},            {2200, make<OggS_decoder>},
    {2300, make<ftyp_decoder>},  {3300, make<pdf_decoder>},   {3500, make<tiff_decoder>},  {3600, make<tiff_decoder>},
    {3710, make<dwg_decoder>},   {3800, make<mkv_decoder>},   {3900, make<riff_decoder>},  {4900, make<flv_decoder>},
    {5700, make<rar_decoder>},   {5710, make<rar4_decoder>},  {6100, make<png_decoder>},   {6700, make<asf_decoder>},
    {7600, make<cfb_decoder>},   {8100, make<mxf_decoder>},
};

// Linear search; the first entry with the id wins.
decoder_maker maker_of(uint32_t type_id)
{
    for (const auto& c : DECODER_CLASSES)
        if (c.type_id == type_id) return c.make;
    return nullptr;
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
        // A half-filled result is dropped: with an empty extension nothing is reported or
        // registered, yet the statistics still go down below.
        result.extension.clear();
    }
    if (!result.extension.empty()) {
        result.partition_index = context->partition_index;
        if (context->callback) context->callback(&result, &name);
        // A failed decoder still registers its start, but with exact size 0, since its end is not
        // known.
        add_carved_file_start(result.extension, result.start, decoder->failed ? 0 : result.size);
    }
    auto it = statistics.find(decoder->type_id);
    // The guard keeps the count from wrapping below zero when no entry exists for the id.
    if (it != statistics.end() && it->second > 0) --it->second;
}

// For a = UINT64_MAX - 10 and b = 100 the sum would wrap, so UINT64_MAX is returned and a limit
// never lands below its start.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A decoder past the largest plausible size of its kind, or without memory:
// finished as failed, never reported.
void give_up(file_format_decoder* decoder)
{
    // Unlike report_finished this neither calls the callback nor touches the registry.
    decoder->give_up();
    auto it = statistics.find(decoder->type_id);
    if (it != statistics.end() && it->second > 0) --it->second;
}

// The marker's occurrences in the chunk, searched once for all decoders
// waiting for it; nullptr when there was no memory to list them (each
// decoder then searches on its own, with the same outcome).
const std::vector<uint32_t>* chunk_hits(decoder_schedule& schedule, end_marker kind, const uint8_t* data,
                                        uint32_t length)
{
    const auto k = static_cast<size_t>(kind);
    // Found lazily, once per marker kind per chunk; file_type_parse resets hits_found at each
    // chunk.
    if (!schedule.hits_found[k]) {
        try {
            find_marker_hits(pattern_of(kind), data, length, &schedule.hits[k]);
        } catch (const std::bad_alloc&) {
            // hits_found stays false, so a later decoder in the same chunk tries the search again.
            schedule.hits[k].clear();
            return nullptr;
        }
        schedule.hits_found[k] = true;
    }
    return &schedule.hits[k];
}

// Whether the decoders parked for a marker must see this chunk: it holds the
// marker, one crosses its first edge, or it is too short for the bytes kept
// before it to say.
bool chunk_wakes(decoder_schedule& schedule, end_marker kind, const uint8_t* data, uint32_t length,
                 const chunk_facts* facts)
{
    const marker_pattern pattern = pattern_of(kind);
    // With a 4-byte pattern, a 2-byte chunk gives 2 < 3 and wakes the decoders, as the kept and
    // new bytes cannot rule out an occurrence.
    if (length < pattern.length - 1) return true;
    // The newest bytes sit at the end of before, so this points at the oldest of the before_count
    // valid ones.
    if (marker_crosses_edge(pattern, schedule.before + MAX_MARKER_CARRY - schedule.before_count,
                            schedule.before_count, data, length))
        return true;
    const uint8_t bit = static_cast<uint8_t>(1u << static_cast<uint32_t>(kind));
    // Precomputed facts are trusted only for marker kinds that were looked for; any other kind is
    // scanned here.
    if (facts && (facts->markers_known & bit)) return (facts->markers & bit) != 0;
    return holds_marker(pattern, data, length);
}

// Parks a decoder that now waits for a marker, or keeps it in `active`, fed
// every chunk. True when there was no room: the decoder then gives up.
bool schedule_after_feed(decoder_schedule& schedule, const scheduled_decoder& entry,
                         std::vector<scheduled_decoder>& active)
{
    // Asked after feeding, so the decoder's current need decides where it goes.
    const end_marker kind = entry.decoder->waiting_for();
    try {
        // Callers push in creation order, which keeps active sorted by order.
        if (kind == end_marker::none) active.push_back(entry);
        else schedule.parked[static_cast<size_t>(kind)].push_back(entry);
        return false;
    } catch (const std::bad_alloc&) {
        give_up(entry.decoder);
        return true;
    }
}

bool earlier(const scheduled_decoder& a, const scheduled_decoder& b) { return a.order < b.order; }

// Moves the parked decoders that must see this chunk, brought up to date, to
// `feeding`. True when any gave up for want of memory.
bool wake_parked(decoder_schedule& schedule, uint64_t position, const uint8_t* data, uint32_t length,
                 const chunk_facts* facts)
{
    size_t parked_total = 0;
    for (const auto& parked : schedule.parked) parked_total += parked.size();
    if (parked_total == 0) return false;
    bool room = true;
    try {
        // Reserving for every parked and active decoder up front lets the pushes here and the
        // insert and merge in feed_live_decoders proceed without growing; if it fails, every woken
        // decoder gives up instead.
        schedule.feeding.reserve(parked_total + schedule.active.size());
        schedule.next_active.reserve(parked_total + schedule.active.size());
    } catch (const std::bad_alloc&) {
        room = false;
    }
    bool gave_up = false;
    for (size_t k = 1; k < END_MARKER_KINDS; ++k) {
        auto& parked = schedule.parked[k];
        if (parked.empty() || !chunk_wakes(schedule, static_cast<end_marker>(k), data, length, facts)) continue;
        for (scheduled_decoder& entry : parked) {
            if (!room) {
                give_up(entry.decoder);
                gave_up = true;
                continue;
            }
            // fed_to differs from position when chunks were skipped while it was parked; skip_to
            // catches it up using the kept bytes.
            if (entry.fed_to != position) entry.decoder->skip_to(position, schedule.before);
            schedule.feeding.push_back(entry);
        }
        // Only the lists of markers this chunk wakes are emptied; the others stay parked.
        parked.clear();
    }
    return gave_up;
}

// Feeds the chunk to every decoder that must see it, in creation order, and
// reports those that finish. True when any finished.
bool feed_live_decoders(file_type_parse_context* context, const uint8_t* data, uint32_t length,
                        const chunk_facts* facts)
{
    decoder_schedule& schedule = context->schedule;
    const uint64_t end = context->position + length;
    schedule.feeding.clear();
    bool any_finished = wake_parked(schedule, context->position, data, length, facts);
    // When nothing woke, active is fed as it stands, already in creation order, with no copy.
    std::vector<scheduled_decoder>* order = &schedule.active;
    if (!schedule.feeding.empty()) {
        // Room for all of them was reserved while waking.
        const auto woken = static_cast<std::ptrdiff_t>(schedule.feeding.size());
        // Woken decoders are sorted, active (already sorted) is appended, and the merge gives one
        // list in creation order.
        std::sort(schedule.feeding.begin(), schedule.feeding.end(), earlier);
        schedule.feeding.insert(schedule.feeding.end(), schedule.active.begin(), schedule.active.end());
        std::inplace_merge(schedule.feeding.begin(), schedule.feeding.begin() + woken, schedule.feeding.end(),
                           earlier);
        order = &schedule.feeding;
    }

    schedule.next_active.clear();
    // Taken by value, so the fed_to set below travels with the copy that is scheduled again.
    for (scheduled_decoder entry : *order) {
        file_format_decoder* decoder = entry.decoder;
        uint32_t done = 1;
        bool out_of_memory = false;
        try {
            const end_marker kind = decoder->waiting_for();
            // nullptr hits, for no marker or no memory, fall back to plain feed.
            const std::vector<uint32_t>* hits =
                kind == end_marker::none ? nullptr : chunk_hits(schedule, kind, data, length);
            done = hits ? decoder->feed_marked(data, length,
                                               marker_hits{hits->data(), static_cast<uint32_t>(hits->size())})
                        : decoder->feed(data, length);
        } catch (const std::bad_alloc&) {
            // A decoder that cannot get its memory gives up on its file, whose
            // end it does not know; the scan goes on.
            out_of_memory = true;
        }
        // Recorded so a later wake knows whether skip_to is needed.
        entry.fed_to = end;
        if (out_of_memory) {
            give_up(decoder);
            any_finished = true;
        } else if (done || decoder->is_finished()) {
            report_finished(context, decoder);
            any_finished = true;
        } else if (end >= entry.give_up_at) {
            give_up(decoder);
            any_finished = true;
        } else {
            // Survivors go to next_active, which becomes active at the swap; the old active vector
            // keeps its storage for the next chunk.
            any_finished |= schedule_after_feed(schedule, entry, schedule.next_active);
        }
    }
    schedule.active.swap(schedule.next_active);
    return any_finished;
}

// Parked decoders are not fed, so their limit is checked here, and only when
// one of them may have reached it.
bool give_up_parked_past_limit(file_type_parse_context* context, uint64_t end)
{
    decoder_schedule& schedule = context->schedule;
    bool any = false;
    // next_give_up is recomputed from every decoder still parked or active.
    uint64_t next = UINT64_MAX;
    for (auto& parked : schedule.parked) {
        // Survivors are compacted in place, keeping their order.
        auto kept = parked.begin();
        for (const scheduled_decoder& entry : parked) {
            if (end >= entry.give_up_at) {
                give_up(entry.decoder);
                any = true;
            } else {
                next = std::min(next, entry.give_up_at);
                *kept++ = entry;
            }
        }
        parked.erase(kept, parked.end());
    }
    for (const scheduled_decoder& entry : schedule.active) next = std::min(next, entry.give_up_at);
    schedule.next_give_up = next;
    return any;
}

// The last bytes fed, for markers that begin in one chunk and end in the next.
void keep_last_bytes(decoder_schedule& schedule, const uint8_t* data, uint32_t length)
{
    // A chunk at least MAX_MARKER_CARRY long replaces all the kept bytes with its tail.
    if (length >= MAX_MARKER_CARRY) {
        std::memcpy(schedule.before, data + length - MAX_MARKER_CARRY, MAX_MARKER_CARRY);
        schedule.before_count = MAX_MARKER_CARRY;
        return;
    }
    // With a carry of 8 and a 3-byte chunk: kept bytes 3..7 shift to 0..4, the new bytes fill
    // 5..7, and before_count grows by 3 up to 8.
    std::memmove(schedule.before, schedule.before + length, MAX_MARKER_CARRY - length);
    std::memcpy(schedule.before + MAX_MARKER_CARRY - length, data, length);
    schedule.before_count = std::min(MAX_MARKER_CARRY, schedule.before_count + length);
}

}  // namespace

// A shorter string that is a prefix of the other sorts first: ".jp" before ".JPG".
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
end_marker file_format_decoder::waiting_for() const { return end_marker::none; }
// The base never waits for a marker, so it is never parked and has nothing to catch up.
void file_format_decoder::skip_to(uint64_t, const uint8_t*) {}
uint32_t file_format_decoder::feed_marked(const uint8_t* data, uint32_t length, const marker_hits&)
{
    return feed(data, length);
}
void file_format_decoder::give_up()
{
    finished = 1;
    failed = 1;
}

namespace {

// True only when detection matches and the type id has a decoder in the table; the category is
// discarded.
bool find_file_start(const uint8_t* data, uint32_t length, uint32_t* type_id, std::wstring* extension)
{
    uint32_t category = 0;
    *type_id = 0;
    extension->clear();
    return detect_file_type(data, length, &category, extension, type_id) == DETECT_MATCH && maker_of(*type_id);
}

}  // namespace

// Depends only on the bytes given, so it can run ahead on other threads; awaited_markers supplies
// marker_kinds.
void find_chunk_facts(const uint8_t* data, uint32_t length, uint8_t marker_kinds, chunk_facts* facts,
                      uint32_t before_readable)
{
    facts->starts_file = find_file_start(data, length, &facts->type_id, &facts->extension);
    facts->markers_known = marker_kinds;
    facts->markers = 0;
    for (size_t k = 1; k < END_MARKER_KINDS; ++k) {
        if (!(marker_kinds & (1u << k))) continue;
        const marker_pattern pattern = pattern_of(static_cast<end_marker>(k));
        // Too few bytes ahead for an occurrence to lie wholly among them.
        const uint32_t lead = std::min(before_readable, pattern.length - 1);
        if (holds_marker(pattern, data - lead, length + lead)) facts->markers |= static_cast<uint8_t>(1u << k);
    }
}

namespace {

std::unique_ptr<file_format_decoder> make_decoder(uint32_t type_id, const std::wstring& extension,
                                                  const uint8_t* data, uint32_t length, uint64_t offset)
{
    // Callers reach this only after find_file_start accepted the id, so maker_of is never nullptr
    // here.
    std::unique_ptr<file_format_decoder> decoder = maker_of(type_id)(offset, extension, data, length);
    // Counted only after construction succeeded; the frame, not the decoder, stamps type_id.
    ++statistics[type_id];
    decoder->type_id = type_id;
    return decoder;
}

}  // namespace

std::unique_ptr<file_format_decoder> create_file_format_decoder(const uint8_t* data, uint32_t length,
                                                                uint64_t offset)
{
    uint32_t type_id = 0;
    std::wstring extension;
    if (!find_file_start(data, length, &type_id, &extension)) return nullptr;
    return make_decoder(type_id, extension, data, length, offset);
}

uint32_t file_type_parse(file_type_parse_context* context, const uint8_t* data, uint32_t length)
{
    return file_type_parse(context, data, length, nullptr);
}

uint32_t file_type_parse(file_type_parse_context* context, const uint8_t* data, uint32_t length,
                         const chunk_facts* facts)
{
    decoder_schedule& schedule = context->schedule;
    const uint64_t position = context->position;
    const uint64_t end = position + length;
    // Marker searches from the previous chunk must not be reused.
    for (bool& found : schedule.hits_found) found = false;

    // Existing decoders are fed before any new one is made, so a decoder built from this chunk
    // does not take it a second time; its fed_to is set to end.
    bool any_finished = feed_live_decoders(context, data, length, facts);
    // Parked decoders are checked only when some limit may have passed.
    if (end >= schedule.next_give_up) any_finished |= give_up_parked_past_limit(context, end);

    // A bad_alloc while creating or scheduling the new decoder just means this start is not
    // followed.
    try {
        std::unique_ptr<file_format_decoder> decoder =
            !facts ? create_file_format_decoder(data, length, position)
            : facts->starts_file ? make_decoder(facts->type_id, facts->extension, data, length, position)
                                 : nullptr;
        // A decoder its constructor finished is reported at once, never scheduled, and destroyed
        // at the end of this scope.
        if (decoder && decoder->is_finished()) {
            report_finished(context, decoder.get());
        } else if (decoder) {
            scheduled_decoder entry{decoder.get(), schedule.next_order++,
                                    saturating_add(position, largest_plausible_size(decoder->type_id)), end};
            // The context takes ownership before scheduling, so the schedule's raw pointer stays
            // valid until the erase below.
            context->decoders.push_back(std::move(decoder));
            schedule.next_give_up = std::min(schedule.next_give_up, entry.give_up_at);
            // A plausible size no larger than the chunk's remainder gives the decoder up at once.
            if (end >= entry.give_up_at) {
                give_up(entry.decoder);
                any_finished = true;
            } else {
                any_finished |= schedule_after_feed(schedule, entry, schedule.active);
            }
        }
    } catch (const std::bad_alloc&) {
    }
    // Kept only after waking, which needed the previous chunk's bytes.
    keep_last_bytes(schedule, data, length);
    if (any_finished) {
        // Finished decoders have been reported or given up, and no list holds them any more.
        auto& decoders = context->decoders;
        // The finished-decoder sweep runs only when some decoder finished this chunk.
        decoders.erase(std::remove_if(decoders.begin(), decoders.end(),
                                      [](const std::unique_ptr<file_format_decoder>& d) { return d->finished != 0; }),
                       decoders.end());
    }
    context->position = end;
    return 0;
}

// Each bit is a marker with a non-empty parked list.
uint8_t awaited_markers(const file_type_parse_context* context)
{
    uint8_t kinds = 0;
    for (size_t k = 1; k < END_MARKER_KINDS; ++k)
        if (!context->schedule.parked[k].empty()) kinds |= static_cast<uint8_t>(1u << k);
    return kinds;
}

bool has_active_decoders(const file_type_parse_context* context) { return !context->schedule.active.empty(); }

bool skip_quiet_chunks(file_type_parse_context* context, const uint8_t* data, uint32_t length)
{
    decoder_schedule& schedule = context->schedule;
    // Every check that can refuse comes before any change, so a false return leaves the context as
    // it was.
    if (!schedule.active.empty()) return false;
    for (size_t k = 1; k < END_MARKER_KINDS; ++k) {
        if (schedule.parked[k].empty()) continue;
        const marker_pattern pattern = pattern_of(static_cast<end_marker>(k));
        // The same edge tests as chunk_wakes; that no awaited marker lies inside the run is the
        // caller's word.
        if (length < pattern.length - 1 ||
            marker_crosses_edge(pattern, schedule.before + MAX_MARKER_CARRY - schedule.before_count,
                                schedule.before_count, data, length))
            return false;
    }
    // Parked decoders that pass their limit inside the run give up at its
    // end; they are never reported, so only when they do goes unseen.
    const uint64_t end = context->position + length;
    if (end >= schedule.next_give_up && give_up_parked_past_limit(context, end)) {
        auto& decoders = context->decoders;
        decoders.erase(std::remove_if(decoders.begin(), decoders.end(),
                                      [](const std::unique_ptr<file_format_decoder>& d) { return d->finished != 0; }),
                       decoders.end());
    }
    keep_last_bytes(schedule, data, length);
    context->position = end;
    return true;
}

void clear_file_type_parse_decoders(file_type_parse_context* context)
{
    // The schedule is reset first so that no list keeps pointers into the decoders destroyed next;
    // statistics are left as they are.
    context->schedule = decoder_schedule{};
    context->decoders.clear();
    context->decoders.shrink_to_fit();
}

void add_carved_file_start(const std::wstring& extension, uint64_t start, uint64_t exact_size)
{
    // An empty extension is neither counted nor stored.
    if (extension.empty()) return;
    registry_count.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(registry_lock);
    try {
        // operator[] may insert empty vectors; a bad_alloc there reaches the outer catch.
        std::vector<uint64_t>& starts = registry[extension];
        std::vector<uint64_t>& sizes = registry_sizes[extension];
        sizes.resize(starts.size());   // only differs after an earlier failed addition
        try {
            starts.push_back(start);
            try {
                sizes.push_back(exact_size);
            } catch (const std::bad_alloc&) {
                // Undone so starts and sizes stay the same length.
                starts.pop_back();
                throw;
            }
        } catch (const std::bad_alloc&) {
            // Bumped before halving so a reader sees its places are stale.
            registry_generation.fetch_add(1, std::memory_order_relaxed);
            keep_later_half(starts);
            keep_later_half(sizes);
            // Halving by resize keeps capacity, so these pushes need no new memory.
            starts.push_back(start);
            sizes.push_back(exact_size);
        }
    } catch (const std::bad_alloc&) {
        // No room for a new extension entry: this start is not recorded.
    }
}

void get_carved_file_starts(std::vector<uint64_t>* starts, const std::wstring& extension)
{
    // An empty extension leaves the output untouched, while an unknown one empties it.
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
    registry_generation.fetch_add(1, std::memory_order_relaxed);
}

// Returned without the lock, so reading it is sound only on the thread that writes the registry.
const carved_start_map& carved_file_starts() { return registry; }
const carved_start_map& carved_file_exact_sizes() { return registry_sizes; }
uint32_t carved_file_start_count() { return registry_count.load(std::memory_order_relaxed); }
uint32_t carved_file_registry_generation() { return registry_generation.load(std::memory_order_relaxed); }
const std::map<uint32_t, uint32_t>& decoder_statistics() { return statistics; }
