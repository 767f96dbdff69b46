#pragma once
// Sizes of pictures whose FreeImage plug-in cannot read a header alone
// (FIF_LOAD_NOPIXELS), read from the file's own header instead.
#include <windows.h>

#include <FreeImage.h>

#include <cstdint>
#include <string>

// The pixel count the plug-in would allocate for the picture at path of
// format: GIF (its first image), JPEG 2000 code streams and JP2 files (the
// code stream's image area), Koala (always 320 × 200). False for other
// formats and for headers that are cut short or inconsistent.
bool ReadHeaderPixels(FREE_IMAGE_FORMAT format, const std::wstring& path, uint64_t& pixels);
