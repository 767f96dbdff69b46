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

// ===== end of scan control and disk page =====

// ===== recovery, destination and preview =====

// ===== end of recovery, destination and preview =====

// ===== found-file model, rows, sorting, selection =====

// ===== end of found-file model, rows, sorting, selection =====

// ===== views, icons, thumbnails =====

// ===== end of views, icons, thumbnails =====

// ===== trees, filter, search =====

// ===== end of trees, filter, search =====
