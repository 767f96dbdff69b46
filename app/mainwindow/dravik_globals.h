// Process-wide state of the main program, shared between the window, the
// scan and recovery workflow and the found-file browser. Each area keeps its
// own block; the definitions are in dravik_globals.cpp in the same order.
#pragma once
#include <windows.h>

#include <atomic>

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

// ===== end of found-file model, rows, sorting, selection =====

// ===== views, icons, thumbnails =====

// ===== end of views, icons, thumbnails =====

// ===== trees, filter, search =====

// ===== end of trees, filter, search =====
