#pragma once
// Pictures the main program hands to the system's decoder (GDI+) come from
// the scanned disk, and the decoder allocates what their header says.
#include <string>

// True when the file is a BMP, PNG, JPEG or GIF whose header names at most
// kMaxPicturePixels (common/picture_limits.h); anything else is refused
// after its header alone is read.
bool SystemPictureWithinLimit(const std::wstring& path);
