// Process-wide state of the main program, shared between the window, the
// scan and recovery workflow and the found-file browser. Each area keeps its
// own block; the definitions are in dravik_globals.cpp in the same order.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/browser/found_file.h"
#include "engine/volume/partion_record.h"

// ===== window =====
extern HWND g_main_hwnd;
extern unsigned char g_window_ready;
extern unsigned char g_window_restored;
extern unsigned char g_disk_page_shown;
extern int g_scan_target;
extern int g_work_width;
extern int g_work_height;
extern float g_scale_x;
extern float g_scale_y;
extern int g_list_pool_size;
extern int g_tile_pool_size;
extern HANDLE g_thumbnail_published;
// ===== end of window =====

// ===== scan control and disk page =====
// One selectable tile of the disk page: its check box, the background that
// marks the selection (also the button the user clicks) and, for partition
// tiles, the picture.
struct DiskTile {
    ui::CCheckBoxUI* check_box = nullptr;
    ui::CControlUI* background = nullptr;
    ui::CControlUI* picture = nullptr;
};
extern partion_info* g_partitions;               // the engine's array of the last refresh
extern int g_partition_count;                    // -1 when the engine failed
extern std::map<int, DiskTile> g_tiles;          // tile key -> tile
extern std::map<int, unsigned int> g_tile_partition;  // partition tile key -> partition index
extern std::vector<unsigned int> g_recycle_drives;    // partition indexes of a recycle-bin scan, at most 26
extern wchar_t g_scanned_drive[32];              // name of the scanned partition; empty for recycle bins
extern std::wstring g_thumbnail_folder;          // thumbnails and preview copies; empty: nowhere safe

// ===== end of scan control and disk page =====

// ===== recovery, destination and preview =====
// recovery
extern wchar_t g_destination[MAX_PATH];
// Written by the recovery worker, read by its dialog and the open button:
// use the accessors of recovery.h, which hold the lock.
extern std::wstring g_recover_output_root;
extern std::wstring g_recover_display_path;
extern int g_recover_error;
// preview
extern std::wstring g_preview_file_path;  // the file the preview dialog shows: the source or its copy

// ===== end of recovery, destination and preview =====

// ===== found-file model, rows, sorting, selection =====
// Everything a scan found, filed by folder and by category. The folder map,
// its entries and both sets of category maps are changed only under
// g_folder_map_lock; take g_tree_node_lock first when both are needed.
extern FolderMap g_director_map_tag;
extern ExtGroupMap g_type_groups[6];          // index: FileCategory - 1
extern ExtGroupMap g_deleted_type_groups[6];  // the deleted files only
extern FoundFile g_category_rows[6];          // 图片, 文档, 视频, 压缩, 音频, 其他
extern FoundFile g_deleted_category_rows[6];
extern std::map<FoundFile*, uint32_t> g_selected_files;  // checked files → low 32 bits of the id
extern std::vector<FoundFile*> g_file_rows;              // rows given to the list or tile view
extern std::vector<FoundFile*> g_saved_rows[3];          // per ResultView
extern std::vector<FoundFile*> g_pending_rows;           // under g_pending_lock
extern std::atomic<int> g_result_view;                   // ResultView on screen
extern ShownKey g_shown_folder;                          // view 0: the folder shown
extern ShownKey g_shown_type_key;                        // view 1: category or extension shown
extern ShownKey g_shown_deleted_key;                     // view 2: category or extension shown
extern int g_list_mode;                                  // 1 list, 0 tiles
extern std::atomic<bool> g_scanning;
extern std::atomic<int> g_found_count;
extern std::atomic<FoundFile*> g_last_found_file;
// Bumped when the results are discarded: a row filed for an older generation
// is never queued, so nothing freed can reach a view.
extern std::atomic<uint32_t> g_scan_generation;
extern CriticalLock g_folder_map_lock;
extern CriticalLock g_pending_lock;
extern CriticalLock g_tree_node_lock;

// ===== end of found-file model, rows, sorting, selection =====

// ===== views, icons, thumbnails =====

// ===== end of views, icons, thumbnails =====

// ===== trees, filter, search =====
struct FoundFile;
namespace ui {
class CTreeNodeUIEx;
}
// Nodes of the folder tree that exist now (under g_tree_node_lock).
extern std::set<ui::CTreeNodeUIEx*> g_tree_nodes;

// The filter dialog's choices; kept for the whole process.
struct FilterSettings {
    bool word = false, ppt = false, excel = false, pdf = false;
    bool pic = false, audio = false, vidio = false, other = false;
    std::wstring type_self;  // extensions, space-separated, each with a leading '.'
    bool last3 = false, lastweek = false, last15 = false, lastmonth = false;
    std::wstring time_self1, time_self2;  // year/month/day
    int from_year = 0, from_month = 0, from_day = 0;
    int to_year = 0, to_month = 0, to_day = 0;
    bool size_1000kb = false, size_10mb = false, size_100mb = false, size_1gb = false, size_large1gb = false;
    std::wstring size_self1, size_self2;  // numbers as typed
    std::wstring unit1, unit2;            // " B", " KB", " MB" or " GB"
    int64_t custom_min = 0, custom_max = 0;  // bytes; 0 when not set
};
extern FilterSettings g_filter_settings;
// Result of the last filter or search, in record-pointer order.
extern std::vector<FoundFile*> g_filter_results;
extern std::wstring g_search_text;
// Set (release) by the filter or search thread once g_filter_results is complete.
extern std::atomic<bool> g_filter_done;

// ===== end of trees, filter, search =====
