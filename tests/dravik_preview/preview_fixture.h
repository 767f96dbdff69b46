#pragma once
// Records to preview, a scripted engine recovery and a scratch thumbnail folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/browser/found_file.h"
#include "app/browser/thumbnails.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/preview_route.h"
#include "common/text_util.h"
#include "support/test_paths.h"
#include "support/engine_stand_in.h"

// A record as the model files it: lower-case name, folder ending in '\'.
struct TestRecord {
    std::wstring name, folder;
    FoundFile file{};
    TestRecord(std::wstring name_, std::wstring folder_, uint32_t state, uint64_t size, uint64_t id = 7)
        : name(std::move(name_)), folder(std::move(folder_)) {
        file.id = id;
        file.name = name.data();
        file.folder_path = folder.c_str();
        file.state = state;
        file.size = size;
        file.extension = GetFileExtension(file.name);
        file.category = kCategoryOther;
    }
    TestRecord(const TestRecord&) = delete;
};

// The engine's recovery, scripted: start records the target and, when told
// to, copies a source file there; progress answers what the test sets.
struct FakeRecovery {
    static inline int start_result = 0;
    static inline std::wstring copy_from;
    static inline std::vector<std::wstring> targets;
    static inline uint32_t percent = 0;
    static inline int progress_result = 0;
    static inline int progress_calls = 0;
    // The copy is cut short, as the engine's is, once another handle has
    // locked its target (the system refuses the engine's next write then;
    // Wine enforces locks only against locks, so the write is tried as one).
    static inline bool ends_when_locked = false;

    static int Start(uint64_t, const wchar_t* target) {
        targets.push_back(target);
        if (start_result == 0 && !copy_from.empty()) {
            CopyFileW(copy_from.c_str(), target, FALSE);
            TellTargetMade(target);
        }
        return start_result;
    }
    static bool LockedElsewhere(const std::wstring& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        OVERLAPPED at{};
        const bool locked = !LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
        if (!locked) UnlockFileEx(h, 0, 1, 0, &at);
        CloseHandle(h);
        return locked;
    }
    static int Progress(uint32_t* value) {
        ++progress_calls;
        if (ends_when_locked && percent < 100 && !targets.empty() && LockedElsewhere(targets.back())) {
            percent = 108;  // the target could not be written
            progress_result = -1;
        }
        *value = percent;
        return progress_result;
    }
    static void Reset() {
        start_result = 0;
        copy_from.clear();
        targets.clear();
        percent = 0;
        progress_result = 0;
        progress_calls = 0;
        ends_when_locked = false;
    }
};

class PreviewTest : public testing::Test {
protected:
    void SetUp() override {
        InitFileCategoryMap();
        FakeRecovery::Reset();
        SetPreviewRecoverCalls(&calls_);
        g_thumbnail_folder = scratch_dir(std::string("preview_") + testing::UnitTest::GetInstance()->current_test_info()->name()) + L"\\";
    }
    void TearDown() override {
        // The engine ends the copies the test started: no later recovery run
        // waits for them.
        FakeRecovery::percent = 100;
        FakeRecovery::progress_result = 0;
        HoldThumbnailRecoveries();
        ReleaseThumbnailRecoveries();
        SetPreviewRecoverCalls(nullptr);
        g_thumbnail_folder.clear();
    }

    const PreviewRecoverCalls calls_{&FakeRecovery::Start, &FakeRecovery::Progress};
};

inline void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// A file of the given length without writing its bytes (sparse on the host).
inline void MakeSizedFile(const std::wstring& path, uint64_t size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
}
