/*
 * Chooses the active disk_io table: an installed table wins on every call; otherwise the
 * image-or-Windows choice is made on first use and kept.
 */
#include "volume/disk_io.h"

#include <atomic>

namespace {
std::atomic<const disk_io*> g_installed{nullptr};
} // namespace

const disk_io& dio()
{
    if (const disk_io* t = g_installed.load(std::memory_order_acquire))
        return *t;
    // The environment is consulted only once, so later changes to it have no effect.
    static const disk_io* chosen = [] {
        const disk_io* images = image_disk_io_from_environment();
        return images ? images : &win32_disk_io();
    }();
    return *chosen;
}

void set_disk_io(const disk_io* table)
{
    g_installed.store(table, std::memory_order_release);
}
