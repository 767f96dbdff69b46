#pragma once
// How far the frame follows a file of each kind before it gives up on it.
#include <cstdint>

// The largest file a decoder of this type id is followed to. A decoder still
// looking for its end after that many bytes gives up unreported, as a failed
// decoder does: a PDF followed by data instead of zeros, or a size field torn
// by damage, would otherwise keep it alive to the end of the pass, and such
// decoders would pile up over a disk holding many files of the kind.
uint64_t largest_plausible_size(uint32_t type_id);
