#pragma once
// The fuzz input seen as a device: reads through dio() come from here. Up to
// device_size the bytes past the input read as zeros (a sparse disk); reads
// past device_size fail as they would past the end of an image.
#include <cstddef>
#include <cstdint>

void set_fuzz_device(const uint8_t* bytes, size_t size, uint64_t device_size);
