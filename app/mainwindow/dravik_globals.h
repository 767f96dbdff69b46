// Process-wide state of the main program, shared between the window, the
// scan and recovery workflow and the found-file browser. Each area keeps its
// own block; the definitions are in dravik_globals.cpp in the same order.
#pragma once
#include <windows.h>

#include <atomic>
#include <map>
#include <vector>

#include "app/browser/found_file.h"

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

// ===== end of scan control and disk page =====

// ===== recovery, destination and preview =====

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

// ===== end of trees, filter, search =====
