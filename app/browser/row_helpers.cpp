/*
 * Serves the found-file model's storage, its text copies, folder rows made on first need, category
 * names and the check-box look. Storage is carved in 8-byte-aligned slices from 1 MiB blocks, and
 * ReleaseModelStorage frees every block at once, so every record, name, path and folder row handed
 * out ends with it. MakeFolderRow keeps its row in the entry, so each later call returns the same
 * one.
 */
#include "app/browser/row_helpers.h"

#include <cwchar>
#include <new>
#include <vector>

namespace {

// Records, names, interned paths and folder rows come from large blocks that
// are all released together when the results are discarded: a per-file heap
// allocation would cost more than the record itself. Used under
// g_folder_map_lock.
class RecordArena {
public:
    ~RecordArena() { Release(); }

    void* Allocate(size_t bytes) {
        // Rounds up to a multiple of 8: 13 becomes 16.
        bytes = (bytes + 7) & ~size_t(7);
        // Requests over a quarter block (256 KiB) get a block of their own, so the current block's
        // remainder stays in use.
        if (bytes > kBlockBytes / 4)
            return AllocateBlock(bytes);
        // What is left of the current block is given up, and slicing starts in a fresh block.
        if (bytes > left_) {
            char* block = static_cast<char*>(AllocateBlock(kBlockBytes));
            if (!block)
                return nullptr;
            next_ = block;
            left_ = kBlockBytes;
        }
        void* at = next_;
        next_ += bytes;
        left_ -= bytes;
        return at;
    }

    void Release() {
        for (char* block : blocks_)
            ::operator delete(block);
        blocks_.clear();
        next_ = nullptr;
        left_ = 0;
    }

private:
    static constexpr size_t kBlockBytes = 1 << 20;

    void* AllocateBlock(size_t bytes) {
        char* block = static_cast<char*>(::operator new(bytes, std::nothrow));
        if (!block)
            return nullptr;
        // If push_back throws, the block is freed here, since Release would never see it.
        try {
            blocks_.push_back(block);
        } catch (const std::bad_alloc&) {
            ::operator delete(block);
            return nullptr;
        }
        return block;
    }

    std::vector<char*> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

RecordArena g_arena;

const wchar_t* const kCategoryPaths[6] = {
    L"文件类型\\图片", L"文件类型\\文档", L"文件类型\\视频",
    L"文件类型\\压缩", L"文件类型\\音频", L"文件类型\\其他",
};

}  // namespace

void* AllocateModelStorage(size_t bytes) { return g_arena.Allocate(bytes); }

void ReleaseModelStorage() { g_arena.Release(); }

const wchar_t* CategoryPathText(uint32_t category) {
    // Any value outside 1 to 6 gets the sixth entry.
    return category >= 1 && category <= 6 ? kCategoryPaths[category - 1] : kCategoryPaths[5];
}

// Every entry holds a '\', so wcschr never returns null here.
const wchar_t* CategoryName(uint32_t category) { return wcschr(CategoryPathText(category), L'\\') + 1; }

wchar_t* CopyModelText(std::wstring_view text) {
    auto* out = static_cast<wchar_t*>(g_arena.Allocate((text.size() + 1) * sizeof(wchar_t)));
    if (out) {
        text.copy(out, text.size());
        out[text.size()] = 0;
    }
    return out;
}

FoundFile* MakeFolderRow(FolderEntry& entry) {
    if (entry.folder_row || !entry.path)
        return entry.folder_row;
    std::wstring_view path(entry.path);
    if (path.empty() || path.back() != L'\\')
        return nullptr;
    size_t name_end = path.size() - 1;
    // "C:\Dir\": name_end 6, the '\' at 2 gives name "Dir"; "C:\": no earlier '\', name_start 0,
    // name "C:".
    size_t separator = name_end ? path.rfind(L'\\', name_end - 1) : std::wstring_view::npos;
    size_t name_start = separator == std::wstring_view::npos ? 0 : separator + 1;
    auto* row = static_cast<FoundFile*>(g_arena.Allocate(sizeof(FoundFile)));
    wchar_t* name = CopyModelText(path.substr(name_start, name_end - name_start));
    // Nothing is cached on failure, so a later call tries again.
    if (!row || !name)
        return nullptr;
    *row = FoundFile{};
    row->name = name;
    if (name_start == 0)
        row->folder_path = entry.path;  // a drive: its own path
    else if (entry.parent)
        row->folder_path = entry.parent->path;
    else
        row->folder_path = CopyModelText(path.substr(0, name_start));
    if (!row->folder_path)
        return nullptr;
    row->folder_flag = 1;
    row->extension = L"";
    entry.folder_row = row;
    return row;
}

void ShowCheckState(ui::CCheckBoxUI* box, uint32_t state) {
    if (!box) return;
    box->SetCheck(state == 1, false);
    box->SetHalfCheck(state == 2);
    box->Invalidate();
}
