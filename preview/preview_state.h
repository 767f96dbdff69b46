#pragma once
// What the dialog and the one worker thread of a preview share. The worker
// writes its results first and the done flag last (release); the dialog reads
// the results only after it has seen done (acquire).
#include <windows.h>

#include <atomic>
#include <string>

struct FIBITMAP;

struct PreviewState {
    std::wstring kind;
    std::wstring file_path;
    int wait_flag = 0;

    std::wstring html_path;
    std::wstring jpeg_path;
    int error = 0;
    std::wstring error_text;
    bool heic = false;

    std::atomic<HANDLE> child_process{nullptr};
    std::atomic<HWND> viewer_window{nullptr};
    FIBITMAP* picture = nullptr;

    int loading_ticks = 0;
    int waiting_ticks = 0;
    wchar_t command_line[1024] = {};

    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    void SetDone() { done_.store(true, std::memory_order_release); }
    // A failed opening: the error text and flag, then done.
    void Fail(const wchar_t* text) {
        error = -1;
        error_text = text;
        SetDone();
    }

private:
    std::atomic<bool> done_{false};
};

extern PreviewState g_preview;
