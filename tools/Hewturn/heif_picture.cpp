/*
 * Decodes the primary image of a HEIF file with libheif and copies it into a FreeImage bitmap.
 * libheif reads through callbacks that keep a position over a SourceFile. LoadHeif reports its
 * outcome in *code: kTooLarge when libheif hits its security limit or the declared size exceeds
 * kMaxPicturePixels, kUnreadableSource for any other failure, and kWritten together with a bitmap
 * on success. The context, handle and decoded image are held by unique_ptrs with the matching
 * libheif release calls, so every early return frees whatever was made.
 */
#include "heif_picture.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "common/picture_limits.h"
#include "source_file.h"
#include "thumbnail.h"

namespace {

// libheif reads through this cursor over the open source.
struct Cursor {
    SourceFile* source;
    int64_t position;
};

int64_t GetPosition(void* user) { return static_cast<Cursor*>(user)->position; }

int Read(void* data, size_t size, void* user) {
    auto* c = static_cast<Cursor*>(user);
    // A short read counts as a failure (nonzero return) and leaves the position unchanged, so
    // libheif never goes on with partial data.
    if (c->source->ReadAt(uint64_t(c->position), data, size) != size) return 1;
    c->position += int64_t(size);
    return 0;
}

int Seek(int64_t position, void* user) {
    auto* c = static_cast<Cursor*>(user);
    // A seek to exactly the end of the file is allowed; a negative position or one past the end is
    // refused.
    if (position < 0 || uint64_t(position) > c->source->Size()) return 1;
    c->position = position;
    return 0;
}

heif_reader_grow_status WaitForFileSize(int64_t target, void* user) {
    auto* c = static_cast<Cursor*>(user);
    // The whole file is already on disk, so a target either lies within its size now or never
    // will.
    return target >= 0 && uint64_t(target) <= c->source->Size() ? heif_reader_grow_status_size_reached
                                                                 : heif_reader_grow_status_size_beyond_eof;
}

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

}  // namespace

bool LooksLikeHeif(const uint8_t* head, size_t n) {
    return n >= 12 && heif_check_filetype(head, int(n)) == heif_filetype_yes_supported;
}

FIBITMAP* LoadHeif(SourceFile& source, int* code) {
    *code = kUnreadableSource;
    // Version 1 of libheif's reader table with the four callbacks above; the table holds no state,
    // since all of it lives in the Cursor passed alongside it.
    static const heif_reader reader = {1, GetPosition, Read, Seek, WaitForFileSize};
    Cursor cursor{&source, 0};
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) return nullptr;
    const heif_error read = heif_context_read_from_reader(context.get(), &reader, &cursor, nullptr);
    if (read.code != heif_error_Ok) {
        // libheif refuses sizes beyond its own limit while it reads the boxes.
        if (read.subcode == heif_suberror_Security_limit_exceeded) *code = kTooLarge;
        return nullptr;
    }
    heif_image_handle* raw_handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok) return nullptr;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);

    // The size the container declares, before any tile is decoded.
    const int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
    if (w <= 0 || h <= 0) return nullptr;
    // Checked before decoding, so an oversized picture is refused before its planes are allocated;
    // the product is taken in 64 bits to avoid int overflow.
    if (uint64_t(w) * uint64_t(h) > kMaxPicturePixels) {
        *code = kTooLarge;
        return nullptr;
    }

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* raw_image = nullptr;
    if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return nullptr;
    std::unique_ptr<heif_image, ImageDeleter> image(raw_image);

    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0) return nullptr;
    const int channels = alpha ? 4 : 3;
    FIBITMAP* dib = FreeImage_Allocate(width, height, channels * 8, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                       FI_RGBA_BLUE_MASK);
    if (!dib) return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = plane + size_t(y) * size_t(stride);
        // FreeImage stores rows bottom-up, so row y of the decoded plane goes to scanline
        // height-1-y; with a height of 100, for example, the top row 0 lands on scanline 99. Each
        // input row starts at y times stride, because the stride can be wider than width times
        // channels.
        BYTE* out = FreeImage_GetScanLine(dib, height - 1 - y);  // bottom-up
        for (int x = 0; x < width; ++x, in += channels, out += channels) {
            out[FI_RGBA_RED] = in[0];
            out[FI_RGBA_GREEN] = in[1];
            out[FI_RGBA_BLUE] = in[2];
            if (alpha) out[FI_RGBA_ALPHA] = in[3];
        }
    }
    *code = kWritten;
    return dib;
}
