#pragma once
// Which volume a folder of the file system lies on, compared with a partition
// record: work files must never be written onto the volume being recovered.
#include <string>

#include "volume/partion_record.h"

// True when the folder is on the volume that the record stands for: the
// record carries the folder's drive letter, or the folder's volume occupies
// sectors of the record's disk within the record's range. A folder whose
// volume cannot be placed (its root not found, a volume that cannot be
// opened or is spread over too many extents, a network share) counts as on
// it, as does one on a mount point or a subst drive when the record is read
// through its volume: a work file must rather go elsewhere, or nowhere.
bool folder_is_on_partition(const std::wstring& folder, const partion_record& partition);
