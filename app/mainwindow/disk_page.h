// The disk page's partition tiles and the wait dialog that is shown while the
// partition list is fetched (or while the browser's filter or search runs).
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ui/UIlib.h"

// One partition tile, built from "checkbox_disk.xml".
class disk_dscUI : public ui::CContainerUI {
public:
    disk_dscUI();
    ~disk_dscUI() override = default;
    // Name, used bar and free/total text; enters the tile in g_tiles under the key.
    void SetDiskInfo(const std::wstring& name, float used_fraction, int key, uint64_t free_bytes, uint64_t total_bytes);

private:
    ui::CControlUI* Part(const wchar_t* name);
    std::wstring m_name;
};

// Used part of a partition as a fraction from 0 to 1; a partition whose sizes
// make no sense (no size, more free than total) counts as unused.
float UsedFraction(uint64_t total_bytes, uint64_t free_bytes);

enum FlushMode {
    kFlushRefreshDisks = 1,  // fetches the partition list on a thread of its own
    kFlushWaitBrowser = 2,   // waits for the browser's worker to set its done flag
    kFlushAwaitRefresh = 3,  // waits for the fetch a wait closed early left running
};

class CFlushDlg : public ui::WindowImplBase {
public:
    // done: the flag that ends the wait in the browser mode.
    CFlushDlg(const std::wstring& skin, int mode, const std::atomic<bool>* done = nullptr);

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"关于"; }
    std::wstring GetSkinFile() override { return m_skin; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    std::wstring m_skin;
    int m_mode;
    HANDLE m_refresh_thread = nullptr;
    const std::atomic<bool>* m_done;
};
