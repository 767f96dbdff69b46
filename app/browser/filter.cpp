/*
 * Narrows what a paused or ended scan found into g_filter_results, either by the filter dialog's
 * settings or by a name search, on a worker thread while the main window waits. ApplyResultFilter
 * runs its stages in a fixed order: kinds, recent age, date range, size. The first stage that runs
 * builds the set; each later one only removes from it, so the result stays sorted by pointer with
 * each record once. CFilterDlg edits the global g_filter_settings, its buttons driven by one table
 * of member pointers. CMainFrame starts the worker, waits on g_filter_done while pumping messages,
 * and then copies the result into the rows.
 */
#include "app/browser/filter.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <mutex>

#include "app/mainwindow/disk_page.h"
#include "app/mainwindow/main_frame.h"

namespace {

constexpr uint64_t kFileTimeDay = 864000000000ull;  // 100 ns units in a day

// Keeps the result a set: sorted by record pointer, each record once. A
// filter over a million files can keep hundreds of thousands, so the
// addresses are sorted by their 16-bit digits, skipping the digits that all
// of them share.
void SortUnique(std::vector<FoundFile*>& files) {
    // Small sets use a comparison sort. Larger ones take up to four stable counting passes, least
    // significant digit first.
    if (files.size() < 4096) {
        std::sort(files.begin(), files.end());
    } else {
        std::vector<FoundFile*> buffer(files.size());
        for (int shift = 0; shift < 64; shift += 16) {
            // count[d + 1] tallies digit d, so after the prefix sum count[d] is the first slot for
            // digit d.
            std::vector<size_t> count(65537, 0);
            for (FoundFile* f : files) ++count[((reinterpret_cast<uintptr_t>(f) >> shift) & 0xFFFF) + 1];
            // A pass whose digit is the same in every record would leave the order unchanged, so
            // it is skipped.
            if (*std::max_element(count.begin(), count.end()) == files.size()) continue;
            for (size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
            // Records are placed in their current order, which keeps each pass stable and
            // preserves the order set by the lower digits.
            for (FoundFile* f : files) buffer[count[(reinterpret_cast<uintptr_t>(f) >> shift) & 0xFFFF]++] = f;
            files.swap(buffer);
        }
    }
    // Duplicates arise when one group is added twice, for example ".doc" typed in the custom text
    // while the Word button is also on.
    files.erase(std::unique(files.begin(), files.end()), files.end());
}

// The workers hold g_folder_map_lock for their whole walk, as the scan
// thread does for each report it files: a report never grows a map or a
// vector under a walk.
template <class Pred>
void CollectAllFiles(Pred keep) {
    // Only file rows are taken (folder_flag 0), and the caller must hold g_folder_map_lock.
    // Results are appended and then sorted; every caller reaches this with g_filter_results empty.
    for (auto& [path, entry] : g_director_map_tag)
        for (FoundFile* f : entry.files)
            if (f->folder_flag == 0 && keep(f)) g_filter_results.push_back(f);
    SortUnique(g_filter_results);
}

template <class Pred>
void KeepResults(Pred keep) {
    // erase-remove keeps the survivors' relative order, so the pointer order set by SortUnique
    // holds.
    g_filter_results.erase(std::remove_if(g_filter_results.begin(), g_filter_results.end(),
                                          [&](FoundFile* f) { return !keep(f); }),
                           g_filter_results.end());
}

void AddRecords(const ExtGroup& group) {
    // Appends unsorted and may repeat records; the kind stage sorts and dedupes once after all its
    // adds.
    g_filter_results.insert(g_filter_results.end(), group.records.begin(), group.records.end());
}

const ExtGroup* FindGroup(FileCategory category, std::wstring_view extension) {
    // Groups are stored per category at index category - 1.
    const ExtGroupMap& map = g_type_groups[category - 1];
    auto it = map.find(extension);
    return it == map.end() ? nullptr : &it->second;
}

void AddGroupRecords(FileCategory category, const wchar_t* extension) {
    if (const ExtGroup* group = FindGroup(category, extension)) AddRecords(*group);
}

void AddCategoryRecords(FileCategory category) {
    for (const auto& [extension, group] : g_type_groups[category - 1]) AddRecords(group);
}

// The custom type text names extensions with a leading dot; each one takes
// the first group of that name, categories searched in this order.
void AddCustomTypes(const std::wstring& text) {
    static const FileCategory kOrder[] = {kCategoryPicture, kCategoryDocument, kCategoryVideo,
                                          kCategoryAudio,   kCategoryArchive,  kCategoryOther};
    size_t start = 0;
    // Looping while start <= size also reads the token that ends at the text's end. Double spaces
    // give empty tokens, which are skipped: ".jpg  .png" yields ".jpg", "" and ".png".
    while (start <= text.size()) {
        size_t end = text.find(L' ', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring token = text.substr(start, end - start);
        // A bare "." or a word without a leading dot names no extension and is ignored.
        if (token.size() > 1 && token[0] == L'.') {
            std::wstring_view extension = std::wstring_view(token).substr(1);
            // An extension found in several categories contributes only the group of the first one
            // in kOrder.
            for (FileCategory category : kOrder) {
                if (const ExtGroup* group = FindGroup(category, extension)) {
                    AddRecords(*group);
                    break;
                }
            }
        }
        start = end + 1;
    }
}

bool AnyKind(const FilterSettings& s) {
    // Any non-empty custom text counts as a kind, even when it holds no usable token.
    return s.word || s.ppt || s.excel || s.pdf || s.pic || s.audio || s.vidio || s.other || !s.type_self.empty();
}
bool AnyAge(const FilterSettings& s) { return s.last3 || s.lastweek || s.last15 || s.lastmonth; }
bool AnySizeClass(const FilterSettings& s) {
    return s.size_1000kb || s.size_10mb || s.size_100mb || s.size_1gb || s.size_large1gb;
}
// Any nonzero part of either date makes this true; the date stage itself needs AllDateNumbers.
bool AnyDateNumber(const FilterSettings& s) {
    return s.from_year || s.from_month || s.from_day || s.to_year || s.to_month || s.to_day;
}
bool AllDateNumbers(const FilterSettings& s) {
    return s.from_year && s.from_month && s.from_day && s.to_year && s.to_month && s.to_day;
}

// Leading decimal integer after optional blanks and a sign; saturates
// instead of overflowing.
int64_t LeadingInteger(const std::wstring& text) {
    // " -42kb" gives -42, and text without leading digits gives 0.
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        int digit = text[i] - L'0';
        // value * 10 + digit would pass INT64_MAX exactly when value > (INT64_MAX - digit) / 10.
        // Once saturated, the value stays at INT64_MAX, whose negation is still representable.
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

}  // namespace

// Expects year/month/day. Each part may start with blanks but must then start with a digit, and
// digits are read up to the first non-digit, so trailing text in a part is ignored. The outputs
// are written only on success.
bool ParseFilterDate(const std::wstring& text, int& year, int& month, int& day) {
    size_t first = text.find(L'/');
    if (first == std::wstring::npos) return false;
    size_t second = text.find(L'/', first + 1);
    if (second == std::wstring::npos) return false;
    auto number = [&](size_t from, size_t to, int& out) {
        std::wstring part = text.substr(from, to - from);
        size_t i = 0;
        while (i < part.size() && std::iswspace(part[i])) ++i;
        // Checked here because LeadingInteger would accept a sign or an empty part.
        if (i == part.size() || part[i] < L'0' || part[i] > L'9') return false;
        int64_t v = LeadingInteger(part);
        if (v > INT_MAX) return false;
        out = int(v);
        return true;
    };
    int y, m, d;
    if (!number(0, first, y) || !number(first + 1, second, m) || !number(second + 1, text.size(), d)) return false;
    // Years 1972 to 2030 and days 1 to 31 are accepted whatever the month. A day past the month's
    // end is carried forward later by FilterDateToFileTime.
    if (y <= 1971 || y > 2030 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    year = y;
    month = m;
    day = d;
    return true;
}

// The unit must match a combo text exactly, leading space included; otherwise false is returned
// and bytes is left untouched. "5" with " MB" gives 5,242,880 bytes.
bool ParseFilterSize(const std::wstring& text, const std::wstring& unit, int64_t& bytes) {
    int64_t factor;
    if (unit == L" B") factor = 1;
    else if (unit == L" KB") factor = 1024;
    else if (unit == L" MB") factor = 1024ll * 1024;
    else if (unit == L" GB") factor = 1024ll * 1024 * 1024;
    else return false;
    int64_t value = LeadingInteger(text);
    // Out-of-range products clamp to the int64 limits instead of overflowing.
    if (value > INT64_MAX / factor) bytes = INT64_MAX;
    else if (value < INT64_MIN / factor) bytes = INT64_MIN;
    else bytes = value * factor;
    return true;
}

bool SizeMatchesFilter(const FilterSettings& s, uint64_t size) {
    // The classes are OR-ed and every bound is inclusive, so a size exactly on a shared bound
    // matches both neighbouring classes.
    if (s.size_1000kb && size <= 0x19000) return true;
    if (s.size_10mb && size >= 0x19000 && size <= 0xA00000) return true;
    if (s.size_100mb && size >= 0xA00000 && size <= 0x6400000) return true;
    if (s.size_1gb && size >= 0x6400000 && size <= 0x40000000) return true;
    if (s.size_large1gb && size >= 0x40000000) return true;
    // The custom range applies only when both bounds are nonzero, and it is inclusive at both
    // ends.
    return s.custom_min != 0 && s.custom_max != 0 && uint64_t(s.custom_min) <= size && size <= uint64_t(s.custom_max);
}

// Builds the first of the month and adds day - 1 whole days, so an overlong day rolls forward:
// month 2, day 31 lands a few days into month 3. Returns 0 when SystemTimeToFileTime rejects the
// year or month. The result is that day's midnight.
uint64_t FilterDateToFileTime(int year, int month, int day) {
    SYSTEMTIME st{};
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = 1;
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
    uint64_t first = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return first + uint64_t(day - 1) * kFileTimeDay;
}

uint64_t RecentDaysThreshold(const SYSTEMTIME& local_now, int days) {
    // Day arithmetic on the local date: as a FILETIME it normalises across
    // months and years by itself.
    uint64_t today = FilterDateToFileTime(local_now.wYear, local_now.wMonth, local_now.wDay);
    // With days 7 on the 3rd of a month, the subtraction borrows into the previous month with no
    // calendar code.
    return today - uint64_t(days) * kFileTimeDay;
}

void FilterByRecentDays(int days) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    uint64_t threshold = RecentDaysThreshold(now, days);
    // When an earlier stage left results, they are narrowed; otherwise every file is scanned.
    if (!g_filter_results.empty()) KeepResults([&](FoundFile* f) { return f->time >= threshold; });
    else CollectAllFiles([&](FoundFile* f) { return f->time > threshold; });
}

void ApplyResultFilter(FilterSettings& s) {
    // The result is cleared first, so with no setting on the filter shows an empty list rather
    // than every file.
    g_filter_results.clear();
    if (!AnyKind(s) && !AnyAge(s) && !AnySizeClass(s) && !AnyDateNumber(s) && (s.custom_min == 0 || s.custom_max == 0))
        return;

    if (AnyKind(s)) {
        // Lowercased in the stored settings themselves, before the groups are matched.
        for (wchar_t& c : s.type_self) c = wchar_t(std::towlower(c));
        AddCustomTypes(s.type_self);
        if (s.word) for (const wchar_t* e : {L"doc", L"docx"}) AddGroupRecords(kCategoryDocument, e);
        if (s.ppt) for (const wchar_t* e : {L"ppt", L"pptx"}) AddGroupRecords(kCategoryDocument, e);
        if (s.excel) for (const wchar_t* e : {L"csv", L"xlsx", L"xls"}) AddGroupRecords(kCategoryDocument, e);
        if (s.pdf) AddGroupRecords(kCategoryDocument, L"pdf");
        if (s.pic) AddCategoryRecords(kCategoryPicture);
        if (s.audio) AddCategoryRecords(kCategoryAudio);
        if (s.vidio) AddCategoryRecords(kCategoryVideo);
        if (s.other) AddCategoryRecords(kCategoryOther);
        SortUnique(g_filter_results);
        // A kind stage that found nothing ends the filter, since a later stage would otherwise
        // start again from every file.
        if (g_filter_results.empty()) return;
    }

    // Only the widest age chosen counts: last3 and lastweek both on give 7 days.
    int days = s.lastmonth ? 31 : s.last15 ? 15 : s.lastweek ? 7 : s.last3 ? 3 : 0;
    if (days > 0) {
        FilterByRecentDays(days);
        // An age stage that found nothing ends the filter; the date stage
        // must not start again from every file.
        if (g_filter_results.empty()) return;
    }

    if (AllDateNumbers(s)) {
        uint64_t from = FilterDateToFileTime(s.from_year, s.from_month, s.from_day);
        uint64_t to = FilterDateToFileTime(s.to_year, s.to_month, s.to_day);
        // Both ends are exclusive, and to is the end day's midnight, so files from later on the
        // end day fall outside.
        auto inside = [&](FoundFile* f) { return from < f->time && f->time < to; };
        if (!g_filter_results.empty()) KeepResults(inside);
        else CollectAllFiles(inside);
    }
    // An empty result after an age or date setting skips the size stage. This includes a date
    // given only in part, which runs no date stage of its own.
    if ((AnyAge(s) || AnyDateNumber(s)) && g_filter_results.empty()) return;

    // The size stage runs for a chosen class or for a custom range with both bounds set.
    if (AnySizeClass(s) || (s.custom_min != 0 && s.custom_max != 0)) {
        auto fits = [&](FoundFile* f) { return SizeMatchesFilter(s, f->size); };
        if (!g_filter_results.empty()) KeepResults(fits);
        else CollectAllFiles(fits);
    }
}

DWORD WINAPI FilterThread(LPVOID) {
    // The release store at the end pairs with the acquire load in WaitForBrowserWorker, so the
    // results written here are visible there once the flag reads true.
    g_filter_done.store(false, std::memory_order_relaxed);
    {
        std::lock_guard<CriticalLock> folders(g_folder_map_lock);
        ApplyResultFilter(g_filter_settings);
    }
    g_filter_done.store(true, std::memory_order_release);
    return 0;
}

DWORD WINAPI SearchFoundFiles(LPVOID) {
    // Clears the results itself but leaves g_filter_done to RunSearch, which resets it before
    // starting. The match is a case-sensitive substring test, and records without a name are
    // skipped.
    g_filter_results.clear();
    const std::wstring& text = g_search_text;
    {
        std::lock_guard<CriticalLock> folders(g_folder_map_lock);
        CollectAllFiles([&](FoundFile* f) { return f->name && std::wcsstr(f->name, text.c_str()) != nullptr; });
    }
    g_filter_done.store(true, std::memory_order_release);
    return 0;
}

namespace {

// Ties a button name to one bool of FilterSettings through a member pointer, so drawing and
// clicking read and flip the same setting.
struct FilterToggle {
    const wchar_t* name;
    bool FilterSettings::*setting;
    const wchar_t* selected;  // normal and hot image while on
    const wchar_t* normal;
    const wchar_t* hot;
};

constexpr const wchar_t* kKindOn = L"skin/fliterbtn_select.png";
constexpr const wchar_t* kKindOff = L"skin/fliterbtn_80.png";
constexpr const wchar_t* kKindHot = L"skin/fliterbtn_80.hover.png";
constexpr const wchar_t* kAgeOn = L"skin/fliterbtn_90.sel.png";
constexpr const wchar_t* kAgeOff = L"skin/fliterbtn_90.png";
constexpr const wchar_t* kAgeHot = L"skin/fliterbtn_90.hover.png";
constexpr const wchar_t* kSizeOn = L"skin/fliterbtn_100.sel.png";
constexpr const wchar_t* kSizeOff = L"skin/fliterbtn_100.png";
constexpr const wchar_t* kSizeHot = L"skin/fliterbtn_100.hover.png";

// The names must match the dialog's control names; FindToggle searches the table linearly.
const FilterToggle kToggles[] = {
    {L"Btn_word", &FilterSettings::word, kKindOn, kKindOff, kKindHot},
    {L"Btn_ppt", &FilterSettings::ppt, kKindOn, kKindOff, kKindHot},
    {L"Btn_excel", &FilterSettings::excel, kKindOn, kKindOff, kKindHot},
    {L"Btn_pdf", &FilterSettings::pdf, kKindOn, kKindOff, kKindHot},
    {L"Btn_pic", &FilterSettings::pic, kKindOn, kKindOff, kKindHot},
    {L"Btn_audio", &FilterSettings::audio, kKindOn, kKindOff, kKindHot},
    {L"Btn_vidio", &FilterSettings::vidio, kKindOn, kKindOff, kKindHot},
    {L"Btn_other", &FilterSettings::other, kKindOn, kKindOff, kKindHot},
    {L"Btn_last3", &FilterSettings::last3, kAgeOn, kAgeOff, kAgeHot},
    {L"Btn_lastweek", &FilterSettings::lastweek, kAgeOn, kAgeOff, kAgeHot},
    {L"Btn_last15", &FilterSettings::last15, kAgeOn, kAgeOff, kAgeHot},
    {L"Btn_lastmonth", &FilterSettings::lastmonth, kAgeOn, kAgeOff, kAgeHot},
    {L"Btn_1000kb", &FilterSettings::size_1000kb, kSizeOn, kSizeOff, kSizeHot},
    {L"Btn_10mb", &FilterSettings::size_10mb, kSizeOn, kSizeOff, kSizeHot},
    {L"Btn_100mb", &FilterSettings::size_100mb, kSizeOn, kSizeOff, kSizeHot},
    {L"Btn_1gb", &FilterSettings::size_1gb, kSizeOn, kSizeOff, kSizeHot},
    {L"Btn_large1gb", &FilterSettings::size_large1gb, kSizeOn, kSizeOff, kSizeHot},
};

const FilterToggle* FindToggle(const std::wstring& name) {
    for (const FilterToggle& t : kToggles)
        if (name == t.name) return &t;
    return nullptr;
}

// The same texts ParseFilterSize accepts; select_unit picks combo item i + 1 for kUnits[i].
const wchar_t* const kUnits[] = {L" B", L" KB", L" MB", L" GB"};

}  // namespace

CFilterDlg::CFilterDlg(const std::wstring& skin) : m_skin(skin) {}
CFilterDlg::~CFilterDlg() = default;

// The look follows the stored setting rather than the click, so InitWindow can redraw settings
// kept from an earlier dialog.
void CFilterDlg::ShowToggleLook(const std::wstring& name) {
    const FilterToggle* toggle = FindToggle(name);
    ui::CControlUI* button = m_pm.FindControl(name);
    if (!toggle || !button) return;
    bool on = g_filter_settings.*toggle->setting;
    button->SetAttribute(L"normalimage", on ? toggle->selected : toggle->normal);
    button->SetAttribute(L"hotimage", on ? toggle->selected : toggle->hot);
}

void CFilterDlg::InitWindow() {
    const FilterSettings& s = g_filter_settings;
    for (const FilterToggle& t : kToggles) ShowToggleLook(t.name);
    auto restore_edit = [&](const wchar_t* name, const std::wstring& text) {
        // Edits with no saved text are left as the skin made them.
        if (text.empty()) return;
        if (ui::CControlUI* edit = m_pm.FindControl(name)) {
            edit->SetVisible(true);
            edit->SetText(text);
        }
    };
    restore_edit(L"edit_type_self", s.type_self);
    restore_edit(L"edit_time_self1", s.time_self1);
    restore_edit(L"edit_time_self2", s.time_self2);
    if (!s.size_self1.empty() || !s.size_self2.empty()) {
        if (ui::CControlUI* row = m_pm.FindControl(L"hor_combox")) row->SetVisible(true);
        if (ui::CControlUI* edit = m_pm.FindControl(L"edit_size_self1")) edit->SetText(s.size_self1);
        if (ui::CControlUI* edit = m_pm.FindControl(L"edit_size_self2")) edit->SetText(s.size_self2);
        auto select_unit = [&](const wchar_t* name, const std::wstring& unit) {
            auto* combo = m_pm.FindControl(name);
            auto* c = combo ? static_cast<ui::CComboUI*>(combo->GetInterface(L"Combo")) : nullptr;
            if (!c) return;
            // A unit matching no entry leaves the combo's selection unchanged.
            for (int i = 0; i < 4; ++i)
                if (unit == kUnits[i]) c->SelectItem(i + 1, false, false);
        };
        select_unit(L"combox1", s.unit1);
        select_unit(L"combox2", s.unit2);
    }
}

// Copies the edit and combo texts into g_filter_settings. Date and size numbers change only when
// both of their texts are non-empty.
void CFilterDlg::SaveFilterSettings() {
    FilterSettings& s = g_filter_settings;
    auto text_of = [&](const wchar_t* name) {
        ui::CControlUI* c = m_pm.FindControl(name);
        return c ? c->GetText() : std::wstring();
    };
    s.type_self = text_of(L"edit_type_self");
    s.time_self1 = text_of(L"edit_time_self1");
    s.time_self2 = text_of(L"edit_time_self2");
    s.size_self1 = text_of(L"edit_size_self1");
    s.size_self2 = text_of(L"edit_size_self2");
    s.unit1 = text_of(L"combox1");
    s.unit2 = text_of(L"combox2");
    if (!s.time_self1.empty() && !s.time_self2.empty()) {
        int from[3] = {}, to[3] = {};
        bool from_ok = ParseFilterDate(s.time_self1, from[0], from[1], from[2]);
        bool to_ok = ParseFilterDate(s.time_self2, to[0], to[1], to[2]);
        // When only one side parses, the other is stored as zeros, so AllDateNumbers fails while
        // AnyDateNumber still holds.
        if (from_ok || to_ok) {
            s.from_year = from[0], s.from_month = from[1], s.from_day = from[2];
            s.to_year = to[0], s.to_month = to[1], s.to_day = to[2];
        }
    }
    if (!s.size_self1.empty() && !s.size_self2.empty()) {
        // An unrecognised unit leaves that bound at its previous value.
        ParseFilterSize(s.size_self1, s.unit1, s.custom_min);
        ParseFilterSize(s.size_self2, s.unit2, s.custom_max);
    }
}

// Closes with 2 on cancel and with 1 on OK after saving. Toggles change g_filter_settings at once,
// so Cancel does not undo them.
void CFilterDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btnclose" || name == L"btncancel") {
        Close(2);
    } else if (name == L"Btn_ok") {
        SaveFilterSettings();
        Close(1);
    } else if (const FilterToggle* t = FindToggle(name)) {
        g_filter_settings.*t->setting = !(g_filter_settings.*t->setting);
        ShowToggleLook(name);
    } else if (name == L"Btn_type_self") {
        if (ui::CControlUI* edit = m_pm.FindControl(L"edit_type_self")) edit->SetVisible(true);
    } else if (name == L"Btn_time_self") {
        for (const wchar_t* n : {L"edit_time_self1", L"edit_time_self2"})
            if (ui::CControlUI* edit = m_pm.FindControl(n)) edit->SetVisible(true);
    }
}

// ---------------------------------------------------------------------------
// The main window's side: start a worker, wait, show what it found.

void CMainFrame::WaitForBrowserWorker(LPTHREAD_START_ROUTINE worker) {
    // The handle is closed at once; completion is read from g_filter_done, not from the thread.
    HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
    if (!thread) {
        // Without a thread the work runs here; the user waits all the same.
        worker(nullptr);
        return;
    }
    CloseHandle(thread);
    if (m_hWnd) {
        // The modal wait dialog is handed g_filter_done to watch.
        CFlushDlg wait(L"flush_dlg.xml", kFlushWaitBrowser, &g_filter_done);
        if (wait.Create(m_hWnd, L"刷新", 0, 0)) {
            wait.CenterWindow();
            wait.ShowModal();
        }
    }
    // The wait dialog can be closed before the worker is done (and there is
    // none without a window): the results are read only once complete. Like a
    // modal wait, nothing of the window may start another filter or search,
    // or change the rows, while the worker reads the containers.
    bool disabled = m_hWnd && IsWindowEnabled(m_hWnd);
    // Disabling the window keeps input from starting another worker or changing the rows while the
    // loop dispatches messages.
    if (disabled) EnableWindow(m_hWnd, FALSE);
    bool quit = false;
    int quit_code = 0;
    while (!g_filter_done.load(std::memory_order_acquire)) {
        MSG msg;
        // After WM_QUIT no further messages are pumped; its exit code is kept for later.
        while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quit_code = int(msg.wParam);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Once quit was seen, the flag is polled every 10 ms. Otherwise the wait wakes on new
        // input or after 20 ms to check the flag again.
        if (quit) Sleep(10);
        else MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    if (disabled) EnableWindow(m_hWnd, TRUE);
    // The loop that owns the program's end still gets it.
    if (quit) PostQuitMessage(quit_code);
}

void CMainFrame::ShowFilterResult() {
    // m_no_node_shown makes ShowQueuedRows drop the rows the scan queues for the node instead of
    // mixing them into the result.
    g_file_rows.assign(g_filter_results.begin(), g_filter_results.end());
    m_no_node_shown = true;
    ReloadFileView();
    if (ui::CControlUI* c = m_pm.FindControl(L"Btn_no_search")) c->SetVisible(true);
    if (ui::CControlUI* c = m_pm.FindControl(L"chk_filter_allselect")) {
        c->SetVisible(true);
        if (auto* box = static_cast<ui::CCheckBoxUI*>(c->GetInterface(L"CheckBox"))) {
            // The select-all box starts neither checked nor half-checked for the new result.
            box->SetCheck(false, false);
            box->SetHalfCheck(false);
        }
    }
    if (ui::CControlUI* c = m_pm.FindControl(L"lbl_filter")) c->SetVisible(true);
    if (ui::CControlUI* c = m_pm.FindControl(L"lbl_filter_count")) {
        c->SetVisible(true);
        // The label shows how many rows the result holds.
        c->SetText(L"找到文件" + std::to_wstring(g_file_rows.size()) + L"个");
    }
}

// Both narrow what a paused or ended scan found; while one runs its rows
// would keep arriving under the result, so neither starts (the filter is
// asked again after its dialog, which a scan may not outlast).
void CMainFrame::RunFilter() {
    // g_filter_done is reset before the worker starts; left true from an earlier run, the wait
    // loop would return before the results were complete.
    if (g_scanning.load()) return;
    g_file_rows.clear();
    g_filter_results.clear();
    g_filter_done.store(false);
    WaitForBrowserWorker(FilterThread);
    ShowFilterResult();
}

void CMainFrame::RunSearch() {
    ui::CControlUI* edit = m_pm.FindControl(L"edit_search");
    std::wstring text = edit ? edit->GetText() : std::wstring();
    // An empty search text does nothing. g_search_text is set before the worker starts because the
    // worker reads it by reference.
    if (text.empty() || g_scanning.load()) return;
    g_filter_done.store(false);
    g_search_text = text;
    g_file_rows.clear();
    g_filter_results.clear();
    WaitForBrowserWorker(SearchFoundFiles);
    ShowFilterResult();
}

// The emptied list shows no node either: like the result, it takes none of
// the rows the scan queues for the node.
void CMainFrame::ClearSearch() {
    if (ui::CControlUI* c = m_pm.FindControl(L"edit_search")) c->SetText(L"");
    g_file_rows.clear();
    m_no_node_shown = true;
    ReloadFileView();
    HideFilterControls();
}

// Hides the four controls that ShowFilterResult shows.
void CMainFrame::HideFilterControls() {
    for (const wchar_t* name : {L"Btn_no_search", L"chk_filter_allselect", L"lbl_filter", L"lbl_filter_count"})
        if (ui::CControlUI* c = m_pm.FindControl(name)) c->SetVisible(false);
}

void CMainFrame::LeaveFilterResult() {
    // Does nothing unless a result or cleared list is on screen. Otherwise it rebuilds the node
    // from the key the current view last showed.
    if (!m_no_node_shown) return;
    HideFilterControls();
    ReopenShownRows();
}
