/*
 * Serves the reads and seeks of disk_io from the buffer that set_fuzz_device registers, through
 * one shared position that set_fuzz_device rewinds. A read copies input bytes, pads with zeros up
 * to the device size, and fails at or past that size; each failure stores a code that GetLastError
 * returns.
 */
#include "fuzz_device.h"

#include <algorithm>
#include <cstring>

#include "found/scan_state.h"
#include "volume/disk_io.h"

namespace {
const uint8_t* g_bytes = nullptr;
size_t g_size = 0;
uint64_t g_device_size = 0;
uint64_t g_position = 0;
DWORD g_error = 0;

BOOL fuzz_read(HANDLE, LPVOID buffer, DWORD length, LPDWORD got, LPOVERLAPPED)
{
    *got = 0;
    if (g_position >= g_device_size) {
        g_error = 38;
        return FALSE;
    }
    const uint64_t n = g_device_size - g_position < length ? g_device_size - g_position : length;
    // With 1000 input bytes, a 4096-byte device, position 900 and length 512: n is 512, 100 bytes
    // are copied, 412 are zeroed, and the position ends at 1412.
    const uint64_t copied = g_position >= g_size ? 0 : std::min<uint64_t>(n, g_size - g_position);
    memcpy(buffer, g_bytes + g_position, static_cast<size_t>(copied));
    memset(static_cast<uint8_t*>(buffer) + copied, 0, static_cast<size_t>(n - copied));
    g_position += n;
    *got = static_cast<DWORD>(n);
    return TRUE;
}

BOOL fuzz_seek(HANDLE, LARGE_INTEGER to, PLARGE_INTEGER, DWORD)
{
    if (to.QuadPart < 0) {
        g_error = 87;
        return FALSE;
    }
    g_position = static_cast<uint64_t>(to.QuadPart);
    return TRUE;
}

bool no_shell_folder(const std::wstring&, CLSID*) { return false; }

const disk_io g_table{fuzz_read, fuzz_seek, no_shell_folder};
}  // namespace

void set_fuzz_device(const uint8_t* bytes, size_t size, uint64_t device_size)
{
    g_bytes = bytes;
    g_size = size;
    g_device_size = device_size < size ? size : device_size;
    g_position = 0;
}

const disk_io& dio() { return g_table; }
DWORD GetLastError() { return g_error; }
