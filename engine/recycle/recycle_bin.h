#pragma once
// Recycle-bin helpers shared by the file-system analysers: the naming scheme
// of the running Windows, the search for a volume's recycle-bin folder, the
// former name stored in an index file, and the folder for the engine's work files.
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <string>

#include "volume/partion_record.h"

// 1: "$I…"/"$R…" pairs (Windows 6.0 and later); 0: one "INFO2" per folder and "D…" data files.
struct recycle_format {
    uint8_t scheme;
};

bool is_vista_or_later();
// The process's one scheme, decided on first use.
const recycle_format& get_recycle_format();

// Path of the recycle-bin folder at the root of the volume whose first unit
// is its drive letter, ending with '\'; "" when none is found.
std::wstring find_recycle_folders(const std::wstring& volume_name);

bool is_recycle_index_name(const recycle_format& format, const std::wstring& name);
bool is_recycle_data_name(const recycle_format& format, const std::wstring& name);
// "$RAB12CD.txt" -> "$IAB12CD.txt" (scheme 1), "INFO2" (scheme 0).
std::wstring recycle_index_name_for(const recycle_format& format, const std::wstring& data_name);

// Largest index file there is: the counted header and a path of the longest
// length Windows allows, 32767 units and the terminator.
constexpr size_t RECYCLE_INDEX_MAX_BYTES = 28 + 2 * 32768;

// Former file name from the bytes of a "$I" index file, safe to use as one
// path component. False when the bytes hold no usable name.
bool parse_recycle_data(const uint8_t* bytes, size_t size, std::wstring& former_name);
// Former file name stored in the index file at index_path, or default_name.
std::wstring get_real_name(const recycle_format& format, const std::wstring& default_name,
                           const std::wstring& index_path);

// Folder of the host program's executable (no trailing backslash), else the
// user's temporary folder. 0, or -1 when neither is known.
int get_host_folder(std::wstring& folder);
// Folder for work files made while the partition is scanned: the host
// folder, else the temporary folder, whichever does not lie on that
// partition (writing there could overwrite what is being recovered).
// 0 with the folder (no trailing backslash), or -1 when both lie on it.
int get_work_folder(const partion_record& scanned, std::wstring& folder);
bool file_exists(const std::wstring& path);

// Copies length bytes from start of an open device into target (created or
// truncated). 0 when every byte was copied, -1 otherwise.
int dump_device_range(HANDLE device, const std::wstring& target, uint64_t start, uint64_t length,
                      uint32_t sector_size);
