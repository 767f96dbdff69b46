// Scan control: the engine calls the main window makes for the partition list
// and for a scan, and the helpers of the scan page.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/delver.h"
#include "ui/UIlib.h"

// The engine exports the main window calls, in one table so that tests can
// script what the engine answers (progress, refusals, read errors).
struct ScanEngine {
    int (*fetch_all_partion_info)(partion_info** partitions);
    int (*get_unknown_disk_partion_type)();
    int (*get_unknown_file_sys_data)(unsigned char* data);
    int (*is_bitlocker_partion_decrypted)(unsigned int index);
    int (*start_scan_partion)(unsigned int index, scan_file_callback callback);
    int (*start_scan_directory)(const wchar_t* folder, scan_file_callback callback);
    int (*start_scan_recycle)(unsigned int* indexes, unsigned int count, scan_file_callback callback);
    int (*pause_scan)();
    int (*resume_scan)();
    int (*stop_scan)();
    int (*get_scan_progress)(uint32_t* progress);
    uint32_t (*get_disk_read_error_code)();
};

// The table in use: delver.dll's exports unless a test installed its own.
const ScanEngine& scan_engine();
// Installs a table (null restores the exports); the caller keeps it alive.
void set_scan_engine(const ScanEngine* engine);
// The real exports, for tests that wrap only some of them.
const ScanEngine& delver_scan_engine();

// Shorthands for the named controls of a window's pages. A name the skin
// lacks is skipped, as the pages' own skins decide what they hold.
namespace named_controls {
ui::CControlUI* Find(ui::CPaintManagerUI& pm, const wchar_t* name);
void SetText(ui::CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text);
void SetAttr(ui::CPaintManagerUI& pm, const wchar_t* name, const wchar_t* attr, const std::wstring& value);
void Show(ui::CPaintManagerUI& pm, const wchar_t* name, bool visible);
void Enable(ui::CPaintManagerUI& pm, const wchar_t* name, bool enabled);
}  // namespace named_controls

// What the scan page shows of the last found file: its folder path and name,
// cut to the first 30 characters, "...." and the name when longer than 40.
std::wstring ScanDisplayPath(const std::wstring& folder_path, const std::wstring& name);

// The "dravick" folder under which the folder of thumbnails and preview
// copies is made (MakeThumbnailFolder). Candidates are the lettered
// partitions that the scan does not read (for a desktop or folder scan the
// drive of the scan path, for a recycle-bin scan every chosen drive, for a
// partition scan that partition); the first with 1 GiB free wins, else the one
// with the most free space. Without a candidate the user's temporary folder is
// used, but only when it is not on a scanned drive: recovered bytes written
// there could overwrite the deleted data being looked for, so the answer is
// then empty (no thumbnails, no preview copies). Drives whose letters are in
// refused (upper case) are passed over as the scanned ones are.
std::wstring ChoosePreviewTempFolder(const partion_info* partitions, int count, int scan_target,
                                     const std::wstring& scan_path, int partition_index,
                                     const std::vector<unsigned int>& recycle_drives, const std::wstring& temp_path,
                                     const std::wstring& refused = L"");
// The thumbnail folder of a scan starting now (MakeThumbnailFolder under the
// place ChoosePreviewTempFolder names), on a volume that keeps access lists:
// a drive that keeps none (FAT, exFAT: every account would read the copies
// of deleted files) is passed over for the next one. Empty when there is no
// such place.
std::wstring MakePreviewTempFolder(const partion_info* partitions, int count, int scan_target,
                                   const std::wstring& scan_path, int partition_index,
                                   const std::vector<unsigned int>& recycle_drives, const std::wstring& temp_path);
