// JPEG XR stand-in: the format is registered (so the formats after it keep
// their ids) but neither loads nor saves anything.
#include "FreeImage.h"
#include "Utilities.h"
#include "../Plugin.h"

static const char* DLL_CALLCONV Format() { return "JPEG-XR"; }
static const char* DLL_CALLCONV Description() { return "JPEG XR image format (not available)"; }
static const char* DLL_CALLCONV Extension() { return "jxr,wdp,hdp"; }

void DLL_CALLCONV InitJXR(Plugin* plugin, int format_id) {
    (void)format_id;
    plugin->format_proc = Format;
    plugin->description_proc = Description;
    plugin->extension_proc = Extension;
}
