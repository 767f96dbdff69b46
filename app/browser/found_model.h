// Helpers of the found-file model that other parts of the browser share: the
// storage of records and folder rows, the messages the scan thread posts, and
// the path texts of the category rows.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "app/browser/found_file.h"
#include "common/dravik_messages.h"

// Where the scan thread's messages go: the main window by default. Returns
// false when the message could not be delivered (the caller then frees what
// travels with it).
using ModelMessageSink = bool (*)(UINT message, WPARAM wparam, LPARAM lparam);
void SetModelMessageSink(ModelMessageSink sink);  // null restores the default

// The object of WM_ADD_TREE_NODE and its release; the receiver calls
// FreeTreeNodeMessage once it has made the node (or found the folder gone).
TreeNodeMessage* MakeTreeNodeMessage(std::wstring_view name, std::wstring_view path, std::wstring_view parent);
void FreeTreeNodeMessage(TreeNodeMessage* message);

// The folder row of an entry, made on first need (under g_folder_map_lock).
// A drive's row is named by the drive ("C:") and points at the drive's own
// path; a deeper folder's row is named by its last folder name and points at
// its parent's path.
FoundFile* MakeFolderRow(FolderEntry& entry);

// "文件类型\图片" … "文件类型\其他" for FileCategory 1 to 6; the name of the
// category ("图片" …) is the text after the '\'.
const wchar_t* CategoryPathText(uint32_t category);
const wchar_t* CategoryName(uint32_t category);

// Copies text into the model's storage, which lives until the results are
// discarded (under g_folder_map_lock). Null when memory ran out.
wchar_t* CopyModelText(std::wstring_view text);

// Collapses each run of backslashes into one, in a single pass.
void CollapseBackslashes(std::wstring_view path, std::wstring& out);

// A pause clears g_scanning at once, but the engine goes on reporting until
// it reaches its next pause check: those files are still filed, as they are
// after a resume, until the results are discarded. Called by the pause before
// it clears g_scanning.
void KeepFilingWhilePaused();
