#pragma once
// The partition records the scan and recovery threads read by index.
#include <cstdint>
#include <vector>

#include "volume/partion_record.h"

uint32_t partion_record_count();
// Copies the record of index; false when there is none.
bool copy_partion_record(uint32_t index, partion_record* out);
// Device byte offsets [start, end) of the partition of index; false when there is none.
bool partion_byte_range(uint32_t index, uint64_t* start, uint64_t* end);
// Replaces the records (tests, and hosts of the engine core without discovery).
void set_partion_records(std::vector<partion_record> records);
