// The main program's own records of what a scan found: one per file, plus the
// rows that stand for folders, categories and extension groups.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/UIlib.h"

// Category of a file, from its extension.
enum FileCategory : uint32_t {
    kCategoryNone = 0,
    kCategoryPicture = 1,   // 图片
    kCategoryDocument = 2,  // 文档
    kCategoryVideo = 3,     // 视频
    kCategoryArchive = 4,   // 压缩
    kCategoryAudio = 5,     // 音频
    kCategoryOther = 6,     // 其他
};

// Which result view is on screen.
enum ResultView : int {
    kViewFolders = 0,
    kViewTypes = 1,
    kViewDeleted = 2,
};

struct FoundFile {
    uint64_t id;                // index in the engine's found-file table; 0 in rows
    wchar_t* name;              // owned
    const wchar_t* folder_path; // interned, ends in '\'; not owned
    uint32_t state;             // engine state; 0, 10 and 20 still exist
    uint32_t folder_flag;       // 0 a file, 1 any kind of row
    uint64_t time;              // FILETIME
    uint64_t size;
    uint32_t check;             // 0 off, 1 on, 2 partly
    const wchar_t* extension;   // points into name, or a constant text
    uint32_t category;          // FileCategory; 0 in rows
};

inline bool IsDeletedState(uint32_t state) { return state != 0 && state != 10 && state != 20; }

struct FolderEntry {
    std::vector<FoundFile*> files;        // direct files, in arrival order
    std::vector<const wchar_t*> subfolders;  // interned paths, in order of first appearance
    ui::CTreeNodeUIEx* ptree_node = nullptr;
    ui::CCheckBoxUI* check_box = nullptr;
    FoundFile* folder_row = nullptr;      // owned
    wchar_t* path = nullptr;              // owned interned copy, ends in '\'
    uint8_t announced = 0;
    uint8_t expanded = 0;
    uint32_t file_count = 0;              // files at or below this folder
    FolderEntry* parent = nullptr;        // entry of the level above; null for a drive
};

struct ExtGroup {
    std::vector<FoundFile*> records;      // arrival order
    ui::CTreeNodeUIEx* tree_node = nullptr;
    ui::CCheckBoxUI* check_box = nullptr;
    FoundFile row{};                      // name = the extension, folder flag 1
};

// Extension → group, one map per category. The transparent comparison lets
// the scan thread look an extension up without building a string; keys
// compare by UTF-16 code unit.
using ExtGroupMap = std::map<std::wstring, ExtGroup, std::less<>>;

// Folder path (ending in '\') → entry. A key views the entry's own interned
// path, so entries are only ever added through Insert, which makes that copy.
class FolderMap {
public:
    using Map = std::unordered_map<std::wstring_view, FolderEntry>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    iterator find(std::wstring_view path) { return map_.find(path); }
    const_iterator find(std::wstring_view path) const { return map_.find(path); }
    FolderEntry* Find(std::wstring_view path) {
        auto it = map_.find(path);
        return it == map_.end() ? nullptr : &it->second;
    }
    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

    // Adds an entry whose path is `interned` (owned by the caller's storage
    // for as long as the entry lives); returns the existing one when present.
    FolderEntry& Insert(wchar_t* interned, size_t length) {
        auto [it, added] = map_.try_emplace(std::wstring_view(interned, length));
        if (added)
            it->second.path = interned;
        return it->second;
    }
    void clear() { map_.clear(); }

private:
    Map map_;
};

// A critical section usable with std::lock_guard; re-entrant like every
// critical section, so a report may take it again inside its own filing.
class CriticalLock {
public:
    CriticalLock() { InitializeCriticalSection(&cs_); }
    ~CriticalLock() { DeleteCriticalSection(&cs_); }
    CriticalLock(const CriticalLock&) = delete;
    CriticalLock& operator=(const CriticalLock&) = delete;
    void lock() { EnterCriticalSection(&cs_); }
    void unlock() { LeaveCriticalSection(&cs_); }
    bool try_lock() { return TryEnterCriticalSection(&cs_) != 0; }

private:
    CRITICAL_SECTION cs_;
};

// A key of the shown view: written by the user-interface thread, compared by
// the scan thread while it files a report. Every access takes the key's own
// lock, so the scan thread never reads a string that is being reassigned.
class ShownKey {
public:
    ShownKey() = default;
    ShownKey(const ShownKey&) = delete;
    ShownKey& operator=(const ShownKey&) = delete;

    ShownKey& operator=(std::wstring_view text) {
        std::wstring copy(text);
        AcquireSRWLockExclusive(&lock_);
        text_.swap(copy);
        ReleaseSRWLockExclusive(&lock_);
        return *this;
    }
    ShownKey& operator=(const std::wstring& text) { return *this = std::wstring_view(text); }
    ShownKey& operator=(const wchar_t* text) { return *this = std::wstring_view(text ? text : L""); }

    std::wstring Get() const {
        AcquireSRWLockShared(&lock_);
        std::wstring copy = text_;
        ReleaseSRWLockShared(&lock_);
        return copy;
    }
    operator std::wstring() const { return Get(); }
    bool Equals(std::wstring_view text) const {
        AcquireSRWLockShared(&lock_);
        bool same = text_ == text;
        ReleaseSRWLockShared(&lock_);
        return same;
    }
    bool empty() const {
        AcquireSRWLockShared(&lock_);
        bool none = text_.empty();
        ReleaseSRWLockShared(&lock_);
        return none;
    }
    void clear() { *this = std::wstring_view(); }
    friend bool operator==(const ShownKey& key, std::wstring_view text) { return key.Equals(text); }

private:
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::wstring text_;
};
