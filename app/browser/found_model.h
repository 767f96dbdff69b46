// Helpers of the found-file model that other parts of the browser share: the
// messages the scan thread posts and the filing after a pause. The storage,
// the folder rows and the category names are in row_helpers.h.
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

// Collapses each run of backslashes into one, in a single pass.
void CollapseBackslashes(std::wstring_view path, std::wstring& out);

// A pause clears g_scanning at once, but the engine goes on reporting until
// it reaches its next pause check: those files are still filed, as they are
// after a resume, until the results are discarded. Called by the pause before
// it clears g_scanning.
void KeepFilingWhilePaused();
