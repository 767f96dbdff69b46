#pragma once
// The carving frame: decoders created at recognised file starts and fed every
// later chunk, and the registry of carved starts.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "carving/end_markers.h"

struct carve_result {
    uint64_t start = 0;          // byte offset of the file's first byte on the device
    uint64_t size = 0;
    std::wstring extension;      // with its dot; empty = not worth reporting
    uint32_t partition_index = 0;
};

class file_format_decoder {
public:
    uint32_t type_id = 0;
    uint8_t finished = 0;
    uint8_t failed = 0;

    // 1 when the file is finished (also when it already was), 0 for more data.
    virtual uint32_t feed(const uint8_t* data, uint32_t length) = 0;
    virtual void get_result(carve_result* result) = 0;
    virtual bool is_finished();
    virtual void get_name(std::wstring* name);
    virtual ~file_format_decoder() = default;

    // The end marker that is all this decoder looks for in the next chunk:
    // feeding it a chunk that holds no occurrence (and none that began in the
    // chunk before) then only counts the chunk's bytes and keeps its last
    // ones. The frame skips such chunks for it and, before it feeds it again,
    // brings it up to date with skip_to. none: it must see every chunk.
    virtual end_marker waiting_for() const;
    // As if every chunk up to `position` had been fed to it, none holding its
    // marker; `before` holds the MAX_MARKER_CARRY bytes just ahead of position.
    virtual void skip_to(uint64_t position, const uint8_t* before);
    // feed, for a decoder waiting for a marker, with the marker's occurrences
    // in the chunk already found.
    virtual uint32_t feed_marked(const uint8_t* data, uint32_t length, const marker_hits& hits);
    // The frame stops following the file (no memory, or past the largest
    // plausible size of its kind): finished as failed, never reported. What
    // the decoder holds for the whole pass is let go at once, as the chunk
    // may start another file that needs it.
    virtual void give_up();
};

using carved_file_callback = void (*)(carve_result* result, std::wstring* name);

// A live decoder as the frame schedules it.
struct scheduled_decoder {
    file_format_decoder* decoder;
    uint64_t order;              // creation count: decoders are fed, and report, in this order
    uint64_t give_up_at;         // device offset past which its file would be implausibly large
    uint64_t fed_to;             // device offset after the last chunk it was fed
};

// Which live decoders a chunk is fed to: those waiting for an end marker are
// parked and fed only chunks that hold it, so that a chunk without one costs
// the same however many of them there are.
struct decoder_schedule {
    std::vector<scheduled_decoder> active;                   // fed every chunk, creation order
    std::vector<scheduled_decoder> parked[END_MARKER_KINDS]; // by marker
    uint64_t next_order = 0;
    uint64_t next_give_up = UINT64_MAX;  // no live decoder passes its limit before this offset
    uint8_t before[MAX_MARKER_CARRY] = {};  // the last bytes fed, the newest last
    uint32_t before_count = 0;
    // Per chunk, kept for their storage.
    std::vector<scheduled_decoder> feeding, next_active;
    std::vector<uint32_t> hits[END_MARKER_KINDS];
    bool hits_found[END_MARKER_KINDS] = {};
};

struct file_type_parse_context {
    std::vector<std::unique_ptr<file_format_decoder>> decoders;  // every live decoder, creation order
    carved_file_callback callback = nullptr;
    uint64_t position = 0;       // device offset of the next chunk
    uint32_t partition_index = 0;
    decoder_schedule schedule;
};

std::unique_ptr<file_format_decoder> create_file_format_decoder(const uint8_t* data, uint32_t length,
                                                                uint64_t offset);
// Always 0; the chunk lies at context->position, which then advances.
uint32_t file_type_parse(file_type_parse_context* context, const uint8_t* data, uint32_t length);

// What a chunk holds that does not depend on the pass so far: whether a
// decoder's file begins in it (and as what), and which end markers lie wholly
// in it. It can be found for many chunks at once on other threads; the
// frame's state and its decoders stay on the one thread that feeds them.
struct chunk_facts {
    bool starts_file = false;
    uint32_t type_id = 0;
    std::wstring extension;
    uint8_t markers_known = 0;   // bit k: whether end_marker k was looked for
    uint8_t markers = 0;         // bit k: an occurrence of it ends in the chunk (see find_chunk_facts)
};
// marker_kinds: the end markers to look for, bit k for end_marker k.
// before_readable: bytes just ahead of data that belong to the chunk before
// (0 or MAX_MARKER_CARRY); with them, markers also counts occurrences that
// begin there, which the frame would otherwise find from the bytes it kept.
void find_chunk_facts(const uint8_t* data, uint32_t length, uint8_t marker_kinds, chunk_facts* facts,
                      uint32_t before_readable = 0);
// file_type_parse with the chunk's facts found already (nullptr: found here).
uint32_t file_type_parse(file_type_parse_context* context, const uint8_t* data, uint32_t length,
                         const chunk_facts* facts);
// The end markers that decoders now wait for, bit k for end_marker k.
uint8_t awaited_markers(const file_type_parse_context* context);
// Whether a live decoder must see every chunk, whatever it holds.
bool has_active_decoders(const file_type_parse_context* context);
// file_type_parse of the chunks in data, which the caller found to begin no
// file and to hold no end of an awaited marker (edges between them
// included): with no active decoder, only the position, the bytes kept and
// the parked decoders' limits change. False, with nothing changed, when the
// run cannot be skipped (an active decoder, or a marker across its first edge).
bool skip_quiet_chunks(file_type_parse_context* context, const uint8_t* data, uint32_t length);
void clear_file_type_parse_decoders(file_type_parse_context* context);

// exact_size: the carved size when the decoder reached the file's own end, 0
// when that end is not known.
void add_carved_file_start(const std::wstring& extension, uint64_t start, uint64_t exact_size = 0);
void get_carved_file_starts(std::vector<uint64_t>* starts, const std::wstring& extension);
// Empties the registry and zeroes the addition count (every scan start).
void clear_carved_file_starts();

// Orders extensions without regard to ASCII case: carving records ".jpg",
// while FAT 8.3 names ask for ".JPG".
struct extension_less {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using carved_start_map = std::map<std::wstring, std::vector<uint64_t>, extension_less>;

// The registry itself, for the FAT and exFAT deep detectors, which read it on
// the scan thread (the only writer) without the lock.
const carved_start_map& carved_file_starts();
// The exact sizes given with those starts, index for index (0: not known).
// They tell the deep detectors a file's own start from another file's.
const carved_start_map& carved_file_exact_sizes();
// Additions since the last reset; a reader compares it with the value it saw last.
uint32_t carved_file_start_count();
// Moves on whenever the registry lets go of starts it listed (a reset, or
// its earlier half dropped when memory ran out): a reader holding places
// in its lists reads them again from the start.
uint32_t carved_file_registry_generation();

// Type id -> decoders created and not yet finished, for the test entry point.
// Used by the scan thread alone.
const std::map<uint32_t, uint32_t>& decoder_statistics();
