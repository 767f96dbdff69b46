// The folder tree of the folder view: one node per folder of the folder map,
// made only below expanded folders, with a three-state check box that follows
// the checks of the files and folder rows below it. The operations are
// CMainFrame's (see the trees section of main_frame.h); these are the pieces
// they are made of.
#pragma once
#include <string>
#include <vector>

#include "app/browser/found_file.h"

// The ancestors of a folder path from its parent up to the drive:
// C:\a\b\ gives C:\a\ and C:\.
std::vector<std::wstring> FolderAncestors(const std::wstring& path);

// Item text of a folder node: "name (n个文件)", the path when the name is empty.
std::wstring FolderNodeText(const FoundFile* row, const std::wstring& path, uint32_t file_count);
