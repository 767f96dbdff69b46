#pragma once
// Which volume a folder of the file system lies on, compared with a partition
// record: work files must never be written onto the volume being recovered.
#include <string>

#include "volume/partion_record.h"

// True when the folder is on the volume that the record stands for: the
// record carries the folder's drive letter, or the folder's volume occupies
// sectors of the record's disk within the record's range. A folder whose
// volume cannot be placed (a network share) is not on it.
bool folder_is_on_partition(const std::wstring& folder, const partion_record& partition);
