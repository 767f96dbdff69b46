/*
 * Keeps one process-wide list of partition records behind a single mutex. Every accessor takes the
 * lock, and readers get copies or computed byte ranges rather than references, so a later
 * set_partion_records cannot leave them holding entries that have been replaced.
 */
#include "volume/partion_records.h"

#include <mutex>

namespace {
std::mutex g_records_lock;
std::vector<partion_record>& records()
{
    // Allocated once on first use and never deleted, so the vector outlives static destruction.
    static auto* r = new std::vector<partion_record>;
    return *r;
}
} // namespace

uint32_t partion_record_count()
{
    std::lock_guard<std::mutex> guard(g_records_lock);
    return static_cast<uint32_t>(records().size());
}

bool copy_partion_record(uint32_t index, partion_record* out)
{
    std::lock_guard<std::mutex> guard(g_records_lock);
    if (index >= records().size())
        return false;
    *out = records()[index];
    return true;
}

bool partion_byte_range(uint32_t index, uint64_t* start, uint64_t* end)
{
    std::lock_guard<std::mutex> guard(g_records_lock);
    if (index >= records().size())
        return false;
    const partion_record& r = records()[index];
    *start = r.start_byte();
    *end = r.end_byte();
    return true;
}

void set_partion_records(std::vector<partion_record> list)
{
    std::lock_guard<std::mutex> guard(g_records_lock);
    records() = std::move(list);
}
