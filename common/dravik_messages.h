// The main program's private window messages. Worker threads, the drop-down
// menu and the preview program post them; nothing here is ever sent.
#pragma once
#include <windows.h>

enum : UINT {
    WM_SHOW_ABOUT = 0x6001,         // menu → main window: the about dialog
    WM_OPEN_HOME_PAGE = 0x6003,     // menu → main window: the home page
    WM_OPEN_GUIDE_PAGE = 0x6004,    // menu → main window: the guide page
    WM_SCAN_COMPLETE = 0x6006,      // scan thread → main window, no effect
    WM_ADD_TREE_NODE = 0x6007,      // scan thread → main window: a new root folder (wParam owned by the receiver)
    WM_RECOVER_FILE_DONE = 0x6013,  // recovery worker → recovery dialog: one more file done
    WM_RECOVER_PREVIEWED = 0x6014,  // preview program → main window: recover the previewed file
    WM_PREVIEW_TERMINATE = 0x6015,  // preview program only
    WM_SHOW_FILTER = 0x6016,        // main window: the filter dialog
    // Rows for one view: wParam the record, lParam the scan generation it was
    // filed in (rows of discarded results are dropped).
    WM_ADD_FILE_ROW_FOLDER = 0x6018,   // a row for the folder view (0)
    WM_ADD_FILE_ROW = 0x6019,          // a row for the file-type view (1)
    WM_ADD_FILE_ROW_DELETED = 0x6020,  // a row for the deleted-files view (2)
    WM_PREVIEW_PROGRESS = 0x6022,   // main window → preview program: recovery percentage
    WM_RECOVER_FAILED = 0x6023,     // recovery worker → recovery dialog: the engine refused or failed
    WM_DISKS_READY = 0x6024,        // disk refresh thread → main window: the partition list is fetched
};

// The object that travels with WM_ADD_TREE_NODE; the receiver deletes it.
struct TreeNodeMessage {
    wchar_t* name;
    wchar_t* path;
    wchar_t* parent;
};
