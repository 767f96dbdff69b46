#pragma once
// How large a picture the programs agree to decode. Pictures come from
// damaged or hostile disks, and a decoder allocates by what the header says.
#include <cstdint>

// Pictures of more pixels are refused after reading their header only.
constexpr uint64_t kMaxPicturePixels = 100000000;
