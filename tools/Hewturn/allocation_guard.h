#pragma once
// No bitmap beyond the pixel limit is ever allocated for a picture. Every
// bitmap FreeImage's readers make goes through FreeImage_Allocate(T) or
// FreeImage_AllocateHeader(T); the link redirects those calls here
// (-Wl,--wrap), so that readers whose header FreeImage cannot read alone
// (SGI, DDS, IFF, PICT, ...) are bounded too.

// Clears the flag below before a picture is read.
void ResetAllocationRefusal();
// Whether a bitmap was refused since the last reset.
bool AllocationRefused();
