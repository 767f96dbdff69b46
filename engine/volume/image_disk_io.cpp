#include "volume/disk_io.h"

// Disk images presented as disks (DELVER_DISK_IMAGES, DELVER_DISK_MANIFEST).
const disk_io* image_disk_io_from_environment()
{
    return nullptr;
}
