// The pieces of rows that the found-file model, the list and tile rows and
// both kinds of tree share: the model's storage and the folder rows made in
// it, the names of the categories, and the arithmetic and look of the
// three-state check boxes. It reads only the records and the UI library, so
// the files that use it never need one another.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/browser/found_file.h"

// Records, names, interned folder paths and folder rows come from large
// blocks that are all released together when the results are discarded
// (DiscardFoundFiles); nothing else frees them. Used under g_folder_map_lock.
// Null when memory ran out.
void* AllocateModelStorage(size_t bytes);
void ReleaseModelStorage();

// Copies text into the model's storage, which lives until the results are
// discarded (under g_folder_map_lock). Null when memory ran out.
wchar_t* CopyModelText(std::wstring_view text);

// The folder row of an entry, made on first need (under g_folder_map_lock).
// A drive's row is named by the drive ("C:") and points at the drive's own
// path; a deeper folder's row is named by its last folder name and points at
// its parent's path.
FoundFile* MakeFolderRow(FolderEntry& entry);

// "文件类型\图片" … "文件类型\其他" for FileCategory 1 to 6; the name of the
// category ("图片" …) is the text after the '\'.
const wchar_t* CategoryPathText(uint32_t category);
const wchar_t* CategoryName(uint32_t category);

// Tri-state of a group of check boxes. AccumulateCheckState notes in `seen`
// which of 0, 1 and 2 occur (other values are not noted); the combined state
// is 0 when only 0 occurred, 1 when only 1 occurred, and 2 otherwise, also
// when there are no members.
inline void AccumulateCheckState(uint32_t& seen, uint32_t check) {
    if (check <= 2)
        seen |= 1u << check;
}
inline uint32_t CombinedCheckState(uint32_t seen) { return seen == 1 ? 0 : seen == 2 ? 1 : 2; }

// Shows a check state on a tree check box: 0 unchecked, 1 checked, 2
// unchecked with the half-checked look; redraws it.
void ShowCheckState(ui::CCheckBoxUI* box, uint32_t state);
