// The filter dialog and the two ways of narrowing the found files after a
// scan: the filter (kinds, age, size) and the name search. Both run on a
// worker thread of their own while the main window waits in the modal wait
// dialog; the result is a list of records in record-pointer order.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/browser/found_file.h"
#include "app/mainwindow/dravik_globals.h"
#include "ui/UIlib.h"

// Reads "year/month/day"; the year must lie in 1972..2030, the month in
// 1..12 and the day in 1..31 (the day is not checked against its month).
bool ParseFilterDate(const std::wstring& text, int& year, int& month, int& day);

// Bytes of a custom size bound: the leading integer of the text times the
// unit (" B", " KB", " MB", " GB"). False when the unit is none of these.
bool ParseFilterSize(const std::wstring& text, const std::wstring& unit, int64_t& bytes);

// True when one of the chosen size classes or the custom range takes size.
bool SizeMatchesFilter(const FilterSettings& settings, uint64_t size);

// FILETIME (taken as UTC) of the local date `days` before local_now, at 00:00.
uint64_t RecentDaysThreshold(const SYSTEMTIME& local_now, int days);
// FILETIME of year/month/day 00:00 taken as UTC; a day past the end of its
// month runs on into the next (2020/2/30 is 2020/3/1).
uint64_t FilterDateToFileTime(int year, int month, int day);

// The stages of the filter over g_director_map_tag and the category maps,
// into g_filter_results. Lower-cases the stored custom type text.
void ApplyResultFilter(FilterSettings& settings);
// Age stage: keeps (or, when nothing is kept yet, collects) the files of the
// last `days` days.
void FilterByRecentDays(int days);

// Thread procedures: run their stage, then publish g_filter_done.
DWORD WINAPI FilterThread(LPVOID);
DWORD WINAPI SearchFoundFiles(LPVOID);

class CFilterDlg : public ui::WindowImplBase {
public:
    explicit CFilterDlg(const std::wstring& skin);
    ~CFilterDlg() override;

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    void SaveFilterSettings();

protected:
    const wchar_t* GetWindowClassName() const override { return L"关于"; }
    void OnFinalMessage(HWND hWnd) override {}
    std::wstring GetSkinFile() override { return m_skin; }

private:
    // Shows a toggle button's images for the state of its setting.
    void ShowToggleLook(const std::wstring& name);

    std::wstring m_skin;
};
