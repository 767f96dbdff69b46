#include "app/mainwindow/dravik_globals.h"

// ===== window =====
HWND g_main_hwnd = nullptr;
unsigned char g_window_ready = 0;
unsigned char g_window_restored = 1;
unsigned char g_disk_page_shown = 1;
int g_scan_target = -1;
int g_work_width = 0;
int g_work_height = 0;
float g_scale_x = 1.0f;
float g_scale_y = 1.0f;
int g_list_pool_size = 21;
int g_tile_pool_size = 20;
HANDLE g_thumbnail_published = nullptr;
// ===== end of window =====

// ===== scan control and disk page =====
partion_info* g_partitions = nullptr;
int g_partition_count = 0;
std::map<int, DiskTile> g_tiles;
std::map<int, unsigned int> g_tile_partition;
std::vector<unsigned int> g_recycle_drives;
wchar_t g_scanned_drive[32] = {};
std::wstring g_thumbnail_folder;

// ===== end of scan control and disk page =====

// ===== recovery, destination and preview =====
// recovery
wchar_t g_destination[MAX_PATH] = {};
std::wstring g_recover_output_root;
std::wstring g_recover_display_path;
int g_recover_error = 0;
// preview
std::wstring g_preview_file_path;

// ===== end of recovery, destination and preview =====

// ===== found-file model, rows, sorting, selection =====
FolderMap g_director_map_tag;
ExtGroupMap g_type_groups[6];
ExtGroupMap g_deleted_type_groups[6];
FoundFile g_category_rows[6];
FoundFile g_deleted_category_rows[6];
std::map<FoundFile*, uint32_t> g_selected_files;
std::vector<FoundFile*> g_file_rows;
std::vector<FoundFile*> g_saved_rows[3];
std::vector<FoundFile*> g_pending_rows;
std::atomic<int> g_result_view{kViewFolders};
ShownKey g_shown_folder;
ShownKey g_shown_type_key;
ShownKey g_shown_deleted_key;
int g_list_mode = 1;
std::atomic<bool> g_scanning{false};
std::atomic<int> g_found_count{0};
std::atomic<FoundFile*> g_last_found_file{nullptr};
std::atomic<uint32_t> g_scan_generation{0};
CriticalLock g_folder_map_lock;
CriticalLock g_pending_lock;
CriticalLock g_tree_node_lock;

// ===== end of found-file model, rows, sorting, selection =====

// ===== views, icons, thumbnails =====

// ===== end of views, icons, thumbnails =====

// ===== trees, filter, search =====
std::set<ui::CTreeNodeUIEx*> g_tree_nodes;
FilterSettings g_filter_settings;
std::vector<FoundFile*> g_filter_results;
std::wstring g_search_text;
std::atomic<bool> g_filter_done{false};

// ===== end of trees, filter, search =====
