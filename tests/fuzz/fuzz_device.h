#pragma once
// The fuzz input seen as a device: reads through dio() come from here, and
// reads past its end fail as they would past the end of an image.
#include <cstddef>
#include <cstdint>

void set_fuzz_device(const uint8_t* bytes, size_t size);
