#pragma once
// Picture sizes read from the header alone (the converter and the preview
// program both ask), for the formats whose decoders
// allocate before FreeImage can be asked for the size without pixels: JPEG
// (a progressive frame is read whole before the first line comes out), GIF
// and JPEG 2000 (whose codec sizes its buffers from the codestream); and for
// the pictures the main program hands to the system's decoder. The
// bytes come from a damaged disk: every field is checked against the file's
// size before it is followed, and every walk is bounded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

struct HeaderSize {
    uint64_t width = 0;
    uint64_t height = 0;
    uint32_t components = 0;  // samples per pixel, where the header says
};

// Reads up to n bytes at offset into buffer; returns how many it read.
using ReadAt = std::function<size_t(uint64_t offset, void* buffer, size_t n)>;

// The first frame header (SOFn) of a JPEG stream.
std::optional<HeaderSize> JpegFrameSize(const ReadAt& read, uint64_t file_size);
// The first image descriptor of a GIF (the frame a still picture is made of).
std::optional<HeaderSize> GifFrameSize(const ReadAt& read, uint64_t file_size);
// The SIZ segment of a raw JPEG 2000 codestream starting at offset.
std::optional<HeaderSize> J2kCodestreamSize(const ReadAt& read, uint64_t file_size, uint64_t offset = 0);
// The Orientation tag (1..8) of a TIFF's first directory, where it is a
// single SHORT; FreeImage's TIFF reader does not hand it on.
std::optional<int> TiffOrientation(const ReadAt& read, uint64_t file_size);
// The codestream of a JP2 file (its 'jp2c' box): the decoder sizes its
// buffers from that, whatever the file's image header box says.
std::optional<HeaderSize> Jp2CodestreamSize(const ReadAt& read, uint64_t file_size);
// The size the system's picture decoder (GDI+) would allocate for a BMP, PNG,
// JPEG or GIF, whichever of them the content is: for a GIF the larger of its
// logical screen and first frame on each side. None for any other content
// and for headers cut short or naming no pixels.
std::optional<HeaderSize> SystemPictureSize(const ReadAt& read, uint64_t file_size);
