/*
 * Keeps FreeImage from allocating pixel bitmaps whose width times height exceeds
 * kMaxPicturePixels. The linker sends the four allocation calls to the __wrap_ functions, which
 * pass them on to the __real_ ones only when PixelsAllowed agrees, and return null otherwise. Each
 * refusal sets a file-wide flag. Callers clear that flag with ResetAllocationRefusal before a load
 * and read it with AllocationRefused afterwards, to tell a picture that is too large from one that
 * is broken.
 */
#include "allocation_guard.h"

#include <windows.h>

#include <FreeImage.h>

#include <cstdint>

#include "common/picture_limits.h"

namespace {

bool g_refused = false;

bool PixelsAllowed(int width, int height) {
    // The product is taken in 64 bits so that two large ints cannot overflow; for example, 70000 ×
    // 70000 is 4.9 billion, which is beyond a 32-bit int. A zero or negative side is not refused
    // here.
    if (width > 0 && height > 0 && uint64_t(width) * uint64_t(height) > kMaxPicturePixels) {
        g_refused = true;
        return false;
    }
    return true;
}

}  // namespace

void ResetAllocationRefusal() { g_refused = false; }

bool AllocationRefused() { return g_refused; }

extern "C" {
FIBITMAP* DLL_CALLCONV __real_FreeImage_Allocate(int, int, int, unsigned, unsigned, unsigned);
FIBITMAP* DLL_CALLCONV __real_FreeImage_AllocateT(FREE_IMAGE_TYPE, int, int, int, unsigned, unsigned, unsigned);
FIBITMAP* DLL_CALLCONV __real_FreeImage_AllocateHeader(BOOL, int, int, int, unsigned, unsigned, unsigned);
FIBITMAP* DLL_CALLCONV __real_FreeImage_AllocateHeaderT(BOOL, FREE_IMAGE_TYPE, int, int, int, unsigned, unsigned,
                                                        unsigned);

FIBITMAP* DLL_CALLCONV __wrap_FreeImage_Allocate(int w, int h, int bpp, unsigned r, unsigned g, unsigned b) {
    return PixelsAllowed(w, h) ? __real_FreeImage_Allocate(w, h, bpp, r, g, b) : nullptr;
}
FIBITMAP* DLL_CALLCONV __wrap_FreeImage_AllocateT(FREE_IMAGE_TYPE type, int w, int h, int bpp, unsigned r,
                                                  unsigned g, unsigned b) {
    return PixelsAllowed(w, h) ? __real_FreeImage_AllocateT(type, w, h, bpp, r, g, b) : nullptr;
}
FIBITMAP* DLL_CALLCONV __wrap_FreeImage_AllocateHeader(BOOL header_only, int w, int h, int bpp, unsigned r,
                                                       unsigned g, unsigned b) {
    // A header-only bitmap has no pixel buffer, so it is never refused whatever its size; only
    // allocations that carry pixels are counted.
    return header_only || PixelsAllowed(w, h) ? __real_FreeImage_AllocateHeader(header_only, w, h, bpp, r, g, b)
                                              : nullptr;
}
FIBITMAP* DLL_CALLCONV __wrap_FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int w, int h,
                                                        int bpp, unsigned r, unsigned g, unsigned b) {
    return header_only || PixelsAllowed(w, h)
               ? __real_FreeImage_AllocateHeaderT(header_only, type, w, h, bpp, r, g, b)
               : nullptr;
}
}
