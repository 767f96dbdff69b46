/*
 * Stores every reported find in a table whose index is the file id, drops repeated finds of the
 * same data, and hands each stored find to the host. A record goes through accept_found_record,
 * which bounds its extents and size by its partition, then passes_duplicate_filter, which keeps
 * the best priority seen for each {first extent offset, size}, then report_step, which appends a
 * copy without name or path under the table's mutex and refills g_scan_file_info for the host
 * callback. clear_last_scan_files_info empties the table and the duplicate map; the map has no
 * lock and is touched only from the scan thread.
 */
#include "found/found_file_table.h"

#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "found/scan_state.h"
#include "volume/partion_records.h"
#include "carving/file_type_parse.h"
#include "util/engine_util.h"

// Overwritten by every report, so what the host callback receives holds only until the next record
// is reported.
scan_file_info g_scan_file_info;
const wchar_t OTHER_FILES_FOLDER[] = L"恢复的其他重要文件";

namespace {

// Ids run through segment 0 and then segment 1. Appends go to the active segment; once segment 0
// takes no more, active moves to 1 and segment 0 keeps its records, so the ids it gave stay valid
// until the table is cleared.
struct found_file_table {
    std::vector<file_table_record> segments[2];
    int active = 0;
    size_t segment_limit = 0;
    std::mutex lock;
};

found_file_table& table()
{
    static found_file_table* t = new found_file_table;  // outlives every thread at unload
    return *t;
}

// {first extent offset, size} -> stored priority; scan thread only.
std::map<std::pair<uint64_t, uint64_t>, int> g_dedup_map;

// False at the limit or when push_back runs out of memory; push_back then leaves the segment as it
// was, so a failure costs no record already stored.
bool append_to(std::vector<file_table_record>& segment, size_t limit, const file_table_record& record)
{
    if (limit && segment.size() >= limit)
        return false;
    try {
        segment.push_back(record);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A record whose first extent is a hole (or lost) has no place to tell it
// apart: sparse files of equal size would all share one key, so it is not filtered.
bool has_dedup_key(const found_file_record& record)
{
    return !record.inline_data && !record.extents.empty() && extent_on_device(record.extents[0]);
}

uint64_t add_saturating(uint64_t a, uint64_t b) { return a > ~0ull - b ? ~0ull : a + b; }

// Bounds the extents by [start, end), and the lost bytes among them (written
// as zeros) by the partition's size, keeping the extents after a capped lost
// range; returns the file bytes the kept extents cover.
uint64_t bound_extents(std::vector<file_extent>& extents, uint64_t start, uint64_t end, bool* cut)
{
    uint64_t covered = 0, lost = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
        file_extent& e = extents[i];
        // A lost range adds zeros, never device bytes, and its cap shrinks as earlier lost ranges
        // use up the partition's length: on a 1000-byte partition, lost runs of 700 and 600 become
        // 700 and 300.
        if (e.offset == EXTENT_MISSING) {
            // Only the zeros are capped: the extents after them still hold the file's bytes.
            if (e.length > (end - start) - lost) {
                e.length = (end - start) - lost;
                *cut = true;
            }
            lost += e.length;
        } else if (e.offset != EXTENT_HOLE && e.length != 0) {
            // An extent that starts outside the partition is dropped with all the extents after
            // it; covered then counts only the earlier ones.
            if (e.offset < start || e.offset >= end) {
                extents.resize(i);
                *cut = true;
                return covered;
            }
            // Example: on partition [1000, 2000) the extent {1900, 400} becomes {1900, 100}, later
            // extents go, and covered grows by 100.
            if (e.length > end - e.offset) {
                e.length = end - e.offset;
                extents.resize(i + 1);
                *cut = true;
                return add_saturating(covered, e.length);
            }
        }
        covered = add_saturating(covered, e.length);
    }
    return covered;
}

// A size the extents do not back is written as zeros: never more of them than
// the partition could hold, and none for a file with no extents at all.
void bound_to_extents(found_file_record* record)
{
    uint64_t start = 0, end = 0;
    if (record->extents.empty()) {
        if (record->size != 0)
            engine_log(L"file %s has no extents, size:%I64u", record->name.c_str(), record->size);
        record->size = 0;
        return;
    }
    if (!partion_byte_range(record->partition_index, &start, &end) || start >= end)
        return;
    bool cut = false;
    const uint64_t covered = bound_extents(record->extents, start, end, &cut);
    if (cut && record->size > covered) {
        engine_log(L"file %s passes its partition, size:%I64u, kept:%I64u", record->name.c_str(), record->size,
                   covered);
        record->size = covered;
    }
    // most is the partition's length unless the kept extents cover more (a sparse file): a size of
    // 3000 whose extents cover 200 on a 1000-byte partition becomes 1000.
    const uint64_t most = covered > end - start ? covered : end - start;
    if (record->size > most)
        record->size = most;
}

// capacity must be at least 1: a text of 300 characters in a 300-character buffer keeps 299 of
// them and the terminator.
void copy_truncated(wchar_t* out, size_t capacity, const std::wstring& text)
{
    size_t n = text.size() < capacity ? text.size() : capacity - 1;
    wmemcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

file_table_record convert_to_table_record(const found_file_record& record)
{
    file_table_record out;
    out.size = record.size;
    out.extents = record.extents;
    out.time = record.time;
    out.state = record.state;
    out.folder = record.folder;
    out.inline_data = record.inline_data;
    out.partition_index = record.partition_index;
    out.lost_high_cluster_size = record.lost_high_cluster_size;
    // The extension is the tail from the last dot, dot included: a name a.b.jpg gives .jpg; a name
    // with no dot keeps none.
    if (record.lost_high_cluster_size != 0) {
        size_t dot = record.name.rfind(L'.');
        if (dot != std::wstring::npos)
            out.extension = record.name.substr(dot);
    }
    return out;
}

int found_file_table_add(const file_table_record& record)
{
    found_file_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (append_to(t.segments[t.active], t.segment_limit, record))
        return 0;
    // Only the switch from segment 0 to 1 retries; once segment 1 is active a refused append drops
    // the record and returns -1.
    if (t.active == 0) {
        t.active = 1;
        if (append_to(t.segments[1], t.segment_limit, record))
            return 0;
    }
    return -1;
}

int found_file_table_get(uint64_t id, file_table_record* out)
{
    found_file_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // An id below segment 0's size is read there, otherwise past it in segment 1; the copy shares
    // ownership of the record's inline bytes.
    uint64_t first = t.segments[0].size();
    if (id < first) {
        *out = t.segments[0][id];
        return 0;
    }
    if (id - first < t.segments[1].size()) {
        *out = t.segments[1][id - first];
        return 0;
    }
    return -1;
}

uint64_t found_file_table_count()
{
    found_file_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.segments[0].size() + t.segments[1].size();
}

void set_found_file_segment_limit(size_t limit)
{
    found_file_table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.segment_limit = limit;
}

void clear_last_scan_files_info()
{
    engine_log(L"clear last scan files info");
    {
        found_file_table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        // swap frees the storage; inline data lives on while a recovery holds it
        std::vector<file_table_record>().swap(t.segments[0]);
        std::vector<file_table_record>().swap(t.segments[1]);
        t.active = 0;
    }
    // The duplicate map is cleared outside the table lock, since only the scan thread uses it.
    g_dedup_map.clear();
    clear_carved_file_starts();
}

bool check_and_note_pair(uint64_t start, uint64_t size, int priority)
{
    return !g_dedup_map.try_emplace({start, size}, priority).second;
}

bool passes_duplicate_filter(const found_file_record& record, int priority)
{
    if (!has_dedup_key(record))
        return true;
    auto [it, inserted] = g_dedup_map.try_emplace({record.extents[0].offset, record.size}, priority);
    if (inserted)
        return true;
    // Lower numbers rank higher. Example: a pair first carved (5) and then found by the NTFS deep
    // pass (2) is reported again and stored as 2; a later carve of the same pair (5) is abandoned.
    if (it->second > priority) {
        engine_log(L"normal call back, repeat file %s, pos:%I64u length: %I64u, old prior: %d, new prior: %d, report new",
                   record.name.c_str(), record.extents[0].offset, record.size, it->second, priority);
        it->second = priority;
        return true;
    }
    // Metadata finds are always reported, even against a stored 1, and the stored priority is
    // kept.
    if (priority == PRIORITY_METADATA) {
        engine_log(L"normal call back, repeat file %s, pos:%I64u length: %I64u, old prior: %d, new prior: %d, because prior 1,report new",
                   record.name.c_str(), record.extents[0].offset, record.size, it->second, priority);
        return true;
    }
    engine_log(L"normal call back, repeat file %s, pos:%I64u length: %I64u, old prior: %d, new prior: %d, abandon new",
               record.name.c_str(), record.extents[0].offset, record.size, it->second, priority);
    return false;
}

void note_present_pair(const found_file_record& record, int priority)
{
    // state % 10 == 0 picks the three live states and CARVED; deleted and deep states are not
    // entered.
    if (has_dedup_key(record) && record.state % 10 == 0)
        g_dedup_map.try_emplace({record.extents[0].offset, record.size}, priority);
}

void fill_scan_file_info(const found_file_record& record, uint64_t id)
{
    scan_file_info& info = g_scan_file_info;
    info.id = id;
    copy_truncated(info.name, sizeof(info.name) / sizeof(wchar_t), record.name);
    copy_truncated(info.path, sizeof(info.path) / sizeof(wchar_t), record.path);
    info.state = record.state;
    info.folder = record.folder;
    info.time = record.time;
    info.size = record.size;
}

bool report_step(const found_file_record& record)
{
    // Only the scan thread appends, so the count read here is the id the record takes.
    uint64_t id = found_file_table_count();
    file_table_record stored;
    try {
        stored = convert_to_table_record(record);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (found_file_table_add(stored) != 0)
        return false;
    fill_scan_file_info(record, id);
    // A null callback still leaves the record stored under its id.
    if (scan_file_callback callback = g_scan_callback.load())
        callback(&g_scan_file_info);
    return true;
}

bool accept_found_record(found_file_record* record)
{
    // Resident data has no extents to bound; its size is kept as given.
    if (!record->inline_data)
        bound_to_extents(record);
    // A folder is kept even with size 0; any other record needs bytes left after bounding.
    return record->size != 0 || record->folder;
}

void report_found_file(found_file_record* record, int priority)
{
    // Bounding comes first, so the duplicate key uses the size after capping.
    if (!accept_found_record(record))
        return;
    if (passes_duplicate_filter(*record, priority))
        report_step(*record);
}
