/*
 * Gives each model test a main frame built with an empty name, whose model messages reach
 * CatchMessage instead of a window. SetUp resets the counters, empties the model and sets a
 * scanning state with the folder view, so every report is filed. TearDown stops the scan, empties
 * the model again and removes the sink. MakeReport builds an engine record, and Report hands it to
 * the frame's report handler, the same path a scan thread takes. The caught tree messages, row
 * posts and completion are kept in static members because the sink is a plain function.
 */
#pragma once
// A main window without its window, a model emptied before and after each
// test, and the scan thread's messages caught instead of posted.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "found/found_file.h"
#include "app/browser/found_model.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/main_frame.h"
#include "common/text_util.h"

struct RootMessage {
    std::wstring name, path, parent;
};

class ModelTest : public testing::Test {
protected:
    void SetUp() override {
        InitFileCategoryMap();
        roots_.clear();
        posted_rows_ = 0;
        scan_completed_ = false;
        SetModelMessageSink(CatchMessage);
        frame_.DiscardFoundFiles();
        // Cleared again after the discard, so anything the discard sent to the sink is not
        // counted.
        roots_.clear();
        g_result_view = kViewFolders;
        g_list_mode = 1;
        g_found_count = 0;
        g_scanning = true;
    }
    void TearDown() override {
        g_scanning = false;
        frame_.DiscardFoundFiles();
        SetModelMessageSink(nullptr);
    }

    static std::unique_ptr<scan_file_info> MakeReport(uint64_t id, const wchar_t* name, const wchar_t* path,
                                                      uint64_t size, uint32_t state = 0, uint32_t folder = 0,
                                                      uint64_t time = 0) {
        auto info = std::make_unique<scan_file_info>();
        *info = scan_file_info{};
        info->id = id;
        // Copies at most one unit fewer than the buffers hold, so the zeroed last element ends the
        // text.
        wcsncpy(info->name, name, 299);
        wcsncpy(info->path, path, 33791);
        info->state = state;
        info->folder = folder;
        info->time = time;
        info->size = size;
        return info;
    }
    static void Report(scan_file_info& info) { CMainFrame::OnScanFileFound(&info); }

    static bool CatchMessage(UINT message, WPARAM wparam, LPARAM) {
        if (message == WM_ADD_TREE_NODE) {
            auto* node = reinterpret_cast<TreeNodeMessage*>(wparam);
            roots_.push_back({node->name, node->path, node->parent});
            // The message owns its node, which is freed here once its three texts are copied.
            FreeTreeNodeMessage(node);
        } else if (message == WM_ADD_FILE_ROW) {
            ++posted_rows_;
        } else if (message == WM_SCAN_COMPLETE) {
            scan_completed_ = true;
        }
        return true;
    }

    CMainFrame frame_{L""};
    static inline std::vector<RootMessage> roots_;
    static inline int posted_rows_ = 0;
    static inline bool scan_completed_ = false;
};
