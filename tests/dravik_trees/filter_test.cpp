// The filter and the search over the real found-file model: the parsing of
// the dialog's texts, each stage of the filter, the search, the dialog on the
// delivered skin, and the main window's side of both.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/browser/filter.h"
#include "dravik_trees/trees_fixture.h"
#include "ui_test_support.h"

namespace {

// FILETIME counts 100-nanosecond ticks: 86400 seconds times 10^7 gives 864000000000 per day.
constexpr uint64_t kDay = 864000000000ull;

// Minutes, seconds and milliseconds stay zero, so the result is the start of the given hour in
// FILETIME ticks.
uint64_t Utc(int year, int month, int day, int hour = 0) {
    SYSTEMTIME st{};
    st.wYear = WORD(year), st.wMonth = WORD(month), st.wDay = WORD(day), st.wHour = WORD(hour);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Midnight of the local date `days` ago, taken as UTC: the age threshold.
uint64_t LocalMidnightDaysAgo(int days) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Utc(now.wYear, now.wMonth, now.wDay) - uint64_t(days) * kDay;
}

// The filter functions read and write globals, so the settings are reset before and after each
// test, and the results after it.
class FilterTest : public TreesTest {
protected:
    void SetUp() override {
        TreesTest::SetUp();
        g_filter_settings = FilterSettings{};
    }
    void TearDown() override {
        g_filter_settings = FilterSettings{};
        g_filter_results.clear();
        TreesTest::TearDown();
    }
    // Sorted by name, so the comparisons do not depend on the pointer order the results are kept
    // in.
    static std::vector<std::wstring> ResultNames() {
        std::vector<std::wstring> out;
        for (const FoundFile* f : g_filter_results) out.push_back(f->name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // On a sorted range adjacent_find finds any duplicate, so these two checks prove that the
    // results are in pointer order and hold each record once.
    static std::vector<std::wstring> Filter(FilterSettings settings) {
        ApplyResultFilter(settings);
        EXPECT_TRUE(std::is_sorted(g_filter_results.begin(), g_filter_results.end()));
        EXPECT_EQ(std::adjacent_find(g_filter_results.begin(), g_filter_results.end()), g_filter_results.end());
        return ResultNames();
    }
};

// Years 1972 to 2030, months 1 to 12 and days 1 to 31 pass; the parts must be separated by '/' and
// all three given, and a leading space is allowed.
TEST(FilterDate, YearMonthAndDayRanges) {
    struct Case {
        const wchar_t* text;
        bool ok;
        int y, m, d;
    } cases[] = {
        {L"2020/2/30", true, 2020, 2, 30},  // the day is only checked against 31
        {L"1972/1/1", true, 1972, 1, 1},
        {L"2030/12/31", true, 2030, 12, 31},
        {L" 2021/01/09", true, 2021, 1, 9},
        {L"1971/1/1", false},
        {L"2031/1/1", false},
        {L"2020/13/1", false},
        {L"2020/0/1", false},
        {L"2020/1/32", false},
        {L"2020/1/0", false},
        {L"2020-1-1", false},
        {L"2020/1", false},
        {L"/1/1", false},
        {L"abc", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        // -1 so the check on successful cases proves that the parser wrote all three.
        int y = -1, m = -1, d = -1;
        EXPECT_EQ(ParseFilterDate(c.text, y, m, d), c.ok) << WideCharsToUtf8(c.text);
        if (c.ok) { EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({c.y, c.m, c.d})) << WideCharsToUtf8(c.text); }
    }
    // 2020/2/30 runs on into March rather than giving no time at all.
    EXPECT_EQ(FilterDateToFileTime(2020, 2, 30), Utc(2020, 3, 1));
}

// The 100 KB boundary 102400 falls in both size_1000kb and size_10mb; the 10 MB class reaches
// 10485760 inclusive, and large1gb starts at 1 << 30.
TEST(FilterSize, ClassesAndCustomRange) {
    FilterSettings s;
    s.size_1000kb = true;
    EXPECT_TRUE(SizeMatchesFilter(s, 102400));
    EXPECT_FALSE(SizeMatchesFilter(s, 102401));
    s = FilterSettings{};
    s.size_10mb = true;
    EXPECT_TRUE(SizeMatchesFilter(s, 102400));
    EXPECT_TRUE(SizeMatchesFilter(s, 10485760));
    EXPECT_FALSE(SizeMatchesFilter(s, 102399));
    s = FilterSettings{};
    s.size_large1gb = true;
    EXPECT_TRUE(SizeMatchesFilter(s, 0x40000000));
    EXPECT_TRUE(SizeMatchesFilter(s, UINT64_MAX));
    // A custom range needs both bounds: 0 to 5 MB is no range at all.
    s = FilterSettings{};
    // 5 << 20 is 5242880 bytes, 5 MB.
    s.custom_max = 5 << 20;
    EXPECT_FALSE(SizeMatchesFilter(s, 100));
    s.custom_min = 1024;
    // The custom range includes both of its bounds.
    EXPECT_TRUE(SizeMatchesFilter(s, 1024));
    EXPECT_TRUE(SizeMatchesFilter(s, 5 << 20));
    EXPECT_FALSE(SizeMatchesFilter(s, (5 << 20) + 1));

    struct Case {
        const wchar_t* text;
        const wchar_t* unit;
        bool ok;
        int64_t bytes;
    } cases[] = {
        {L"5", L" MB", true, 5ll << 20},
        {L"  12kb", L" KB", true, 12 * 1024},
        {L"3", L" GB", true, 3ll << 30},
        {L"7", L" B", true, 7},
        {L"abc", L" B", true, 0},
        {L"-2", L" KB", true, -2048},
        {L"99999999999999999999", L" GB", true, INT64_MAX},
        {L"5", L"单位", false, 0},
    };
    for (const Case& c : cases) {
        int64_t bytes = 0;
        EXPECT_EQ(ParseFilterSize(c.text, c.unit, bytes), c.ok) << WideCharsToUtf8(c.text);
        EXPECT_EQ(bytes, c.bytes) << WideCharsToUtf8(c.text);
    }
}

// The hour is ignored: 2021/3/2 at 23:00 minus 3 days gives midnight of 2021/2/27, and 2021/1/1
// minus 31 days gives midnight of 2020/12/1.
TEST(FilterAge, ThresholdIsLocalMidnightDaysBefore) {
    SYSTEMTIME now{};
    now.wYear = 2021, now.wMonth = 3, now.wDay = 2, now.wHour = 23;
    EXPECT_EQ(RecentDaysThreshold(now, 3), Utc(2021, 2, 27));
    now.wYear = 2021, now.wMonth = 1, now.wDay = 1, now.wHour = 0;
    EXPECT_EQ(RecentDaysThreshold(now, 31), Utc(2020, 12, 1));
}

TEST_F(FilterTest, KindStage) {
    Report(L"C:\\", L"a.JPG");
    Report(L"C:\\x\\", L"b.png");
    Report(L"C:\\", L"c.gif");
    Report(L"C:\\", L"d.a");
    Report(L"C:\\", L"e.mp3");
    Report(L"C:\\", L"f.xls");
    Report(L"C:\\", L"g.zip");
    Report(L"C:\\", L"h.pdf");
    Report(L"C:\\", L"i.pptx");

    FilterSettings word;
    word.word = true;
    EXPECT_TRUE(Filter(word).empty());  // no doc or docx files

    FilterSettings custom;
    // Extensions are separated by spaces and matched against lower-cased names; "x" matches
    // neither b.png, whose folder is named x, nor any other file.
    custom.type_self = L".JPG .png x .a";
    ApplyResultFilter(custom);
    EXPECT_EQ(custom.type_self, L".jpg .png x .a");  // the stored text is lower-cased
    EXPECT_EQ(ResultNames(), (std::vector<std::wstring>{L"a.jpg", L"b.png", L"d.a"}));

    struct Case {
        // A pointer to member, so each case sets exactly one kind button.
        bool FilterSettings::*button;
        std::vector<std::wstring> names;
    } cases[] = {
        {&FilterSettings::pic, {L"a.jpg", L"b.png", L"c.gif"}},
        {&FilterSettings::audio, {L"e.mp3"}},
        {&FilterSettings::excel, {L"f.xls"}},
        {&FilterSettings::pdf, {L"h.pdf"}},
        {&FilterSettings::ppt, {L"i.pptx"}},
        {&FilterSettings::other, {L"d.a"}},
    };
    for (const Case& c : cases) {
        FilterSettings s;
        s.*c.button = true;
        EXPECT_EQ(Filter(s), c.names);
    }
    // Overlapping criteria give each record once.
    FilterSettings both;
    both.pic = true;
    // The pic class and a repeated .jpg all cover a.jpg; it still appears once.
    both.type_self = L".jpg .jpg";
    EXPECT_EQ(Filter(both), (std::vector<std::wstring>{L"a.jpg", L"b.png", L"c.gif"}));
    // Nothing chosen: nothing found.
    EXPECT_TRUE(Filter(FilterSettings{}).empty());
}

TEST_F(FilterTest, LargeResultsHoldEachRecordOnceInPointerOrder) {
    // 6000 records over 37 folders, alternating .jpg and .png, so every record meets both criteria
    // at once.
    for (int i = 0; i < 6000; ++i)
        Report((L"C:\\" + std::to_wstring(i % 37) + L"\\").c_str(), (std::to_wstring(i) + (i % 2 ? L".jpg" : L".png")).c_str());
    FilterSettings s;
    s.pic = true;
    s.type_self = L".jpg .png";
    EXPECT_EQ(Filter(s).size(), 6000u);
    s = FilterSettings{};
    s.size_1000kb = true;
    EXPECT_EQ(Filter(s).size(), 6000u);
}

TEST_F(FilterTest, AgeDateAndSizeStages) {
    // The edge files lie exactly on the threshold; the new ones lie one day after it.
    uint64_t threshold = LocalMidnightDaysAgo(3);
    Report(L"C:\\", L"new.jpg", 10, 0, threshold + kDay);
    Report(L"C:\\", L"edge.jpg", 10, 0, threshold);
    Report(L"C:\\", L"edge.txt", 10, 0, threshold);
    Report(L"C:\\", L"new.txt", 102400, 0, threshold + kDay);
    Report(L"C:\\", L"old.jpg", 10, 0, Utc(2020, 6, 1));
    Report(L"C:\\", L"older.txt", 5 << 20, 0, Utc(2019, 6, 1));
    Report(L"C:\\", L"old.doc", 10, 0, Utc(2020, 6, 1));

    // Collected from every file the threshold itself is out; kept from a
    // kind stage's result it is in.
    FilterSettings recent;
    recent.last3 = true;
    EXPECT_EQ(Filter(recent), (std::vector<std::wstring>{L"new.jpg", L"new.txt"}));
    // The pic stage gives new.jpg, edge.jpg and old.jpg; the age stage then keeps the first two.
    recent.pic = true;
    EXPECT_EQ(Filter(recent), (std::vector<std::wstring>{L"edge.jpg", L"new.jpg"}));

    FilterSettings dates;
    // June 2020 lies inside 2020/1/1 to 2021/1/1; older.txt (2019) and the recent files fall
    // outside.
    dates.from_year = 2020, dates.from_month = 1, dates.from_day = 1;
    dates.to_year = 2021, dates.to_month = 1, dates.to_day = 1;
    EXPECT_EQ(Filter(dates), (std::vector<std::wstring>{L"old.doc", L"old.jpg"}));

    // An age stage that finds nothing ends the filter: the date stage does
    // not start again from every file.
    FilterSettings empty_age = dates;
    // The word stage finds only old.doc, and the week stage drops it as too old; an empty result
    // stands, even though the widened date range would take the recent files.
    empty_age.word = true;
    empty_age.lastweek = true;
    empty_age.to_year = 2030;
    EXPECT_TRUE(Filter(empty_age).empty());
    empty_age.word = false;
    empty_age.lastweek = false;
    // A month back reaches past the edge files, so all four recent files pass, and the date range
    // now ending in 2030 keeps them.
    empty_age.lastmonth = true;
    EXPECT_EQ(Filter(empty_age), (std::vector<std::wstring>{L"edge.jpg", L"edge.txt", L"new.jpg", L"new.txt"}));

    FilterSettings sizes;
    sizes.size_1000kb = true;
    // Every file of at most 102400 bytes is in the 100 KB class; older.txt, at 5 MB, is not.
    EXPECT_EQ(Filter(sizes),
              (std::vector<std::wstring>{L"edge.jpg", L"edge.txt", L"new.jpg", L"new.txt", L"old.doc", L"old.jpg"}));
    sizes = FilterSettings{};
    sizes.size_10mb = true;
    EXPECT_EQ(Filter(sizes), (std::vector<std::wstring>{L"new.txt", L"older.txt"}));
    sizes = FilterSettings{};
    sizes.custom_max = 5 << 20;  // 0 to 5 MB: ignored, so nothing is chosen
    EXPECT_TRUE(Filter(sizes).empty());
    // .txt gives edge.txt (10 bytes), new.txt (102400) and older.txt (5242880), all within 1 to 5
    // MB, its upper bound included.
    sizes.custom_min = 1;
    sizes.type_self = L".txt";
    EXPECT_EQ(Filter(sizes), (std::vector<std::wstring>{L"edge.txt", L"new.txt", L"older.txt"}));
}

TEST_F(FilterTest, SearchMatchesCodeUnitsOfTheLowerCasedNames) {
    Report(L"C:\\docs\\", L"Report.doc");
    Report(L"C:\\", L"other.txt");
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"Report", {}},
        {L"port", {L"report.doc"}},
        {L".", {L"other.txt", L"report.doc"}},
        {L"docs", {}},  // folder names are not searched
    };
    for (const Case& c : cases) {
        g_search_text = c.text;
        g_filter_done = false;
        // Run directly on this thread, so g_filter_done is already set when it returns.
        SearchFoundFiles(nullptr);
        EXPECT_TRUE(g_filter_done.load());
        EXPECT_EQ(ResultNames(), c.names) << WideCharsToUtf8(c.text);
    }
}

TEST_F(FilterTest, TheWindowShowsWhatTheWorkerFound) {
    Report(L"C:\\", L"report.doc");
    Report(L"C:\\", L"a.jpg");
    g_scanning = false;
    ui::CControlUI* count = Control(L"lbl_filter_count");

    Control(L"edit_search")->SetText(L"");
    frame_.RunSearch();  // an empty text does nothing
    EXPECT_FALSE(count->IsVisible());

    Control(L"edit_search")->SetText(L"port");
    frame_.RunSearch();
    EXPECT_EQ(g_search_text, L"port");
    // One row per found file; "port" matches report.doc only.
    ASSERT_EQ(g_file_rows.size(), 1u);
    EXPECT_TRUE(count->IsVisible());
    EXPECT_EQ(count->GetText(), L"找到文件1个");
    EXPECT_TRUE(Control(L"Btn_no_search")->IsVisible());
    EXPECT_TRUE(Control(L"chk_filter_allselect")->IsVisible());

    // report.doc is a Word document, so word alone again finds one file, now counted by the
    // filter.
    g_filter_settings.word = true;
    frame_.RunFilter();
    EXPECT_EQ(count->GetText(), L"找到文件1个");
    g_filter_settings = FilterSettings{};
    g_filter_settings.pic = true;
    g_filter_settings.word = true;
    frame_.RunFilter();
    // pic adds a.jpg to report.doc.
    EXPECT_EQ(count->GetText(), L"找到文件2个");
    EXPECT_EQ(g_file_rows.size(), 2u);
    // Word alone, and no document of that kind: an empty result, shown.
    Report(L"C:\\", L"x.txt");
    g_filter_settings = FilterSettings{};
    g_filter_settings.ppt = true;
    frame_.RunFilter();
    EXPECT_EQ(count->GetText(), L"找到文件0个");
    EXPECT_TRUE(g_file_rows.empty());

    // Clearing hides the count and the clear button and empties the search edit.
    frame_.ClearSearch();
    EXPECT_FALSE(count->IsVisible());
    EXPECT_FALSE(Control(L"Btn_no_search")->IsVisible());
    EXPECT_EQ(Control(L"edit_search")->GetText(), L"");
}

// The dialog on the delivered skin, without its window.
class FilterDialogTest : public testing::Test {
protected:
    void SetUp() override {
        SetUpSkins();
        g_filter_settings = FilterSettings{};
    }
    void TearDown() override { g_filter_settings = FilterSettings{}; }

    // Each Dialog is one opening: the skin is built into the dialog's paint manager without a
    // window, and InitWindow then shows what g_filter_settings holds.
    struct Dialog {
        CFilterDlg dlg{L"filterdlg.xml"};
        Dialog() {
            ui::CDialogBuilder builder;
            ui::CControlUI* root = builder.Create(L"filterdlg.xml", nullptr, nullptr, &dlg.GetPaintManager());
            EXPECT_NE(root, nullptr);
            dlg.GetPaintManager().AttachDialog(root);
            dlg.InitWindow();
        }
        ui::CControlUI* Find(const wchar_t* name) { return dlg.GetPaintManager().FindControl(name); }
        // Sends a click notification straight to Notify, as the paint manager would after a real
        // click.
        void Click(const wchar_t* name) {
            ui::TNotifyUI msg;
            msg.sType = L"click";
            msg.pSender = Find(name);
            dlg.Notify(msg);
        }
        // Selects a unit by index; 2 reads " KB" and 3 " MB", as the reopened dialog shows.
        void Unit(const wchar_t* combo, int item) {
            static_cast<ui::CComboUI*>(Find(combo)->GetInterface(L"Combo"))->SelectItem(item, false, false);
        }
    };
};

TEST_F(FilterDialogTest, TogglesSwapTheirImagesAndSettingsSurviveReopening) {
    {
        Dialog d;
        d.Click(L"Btn_word");
        d.Click(L"Btn_last15");
        d.Click(L"Btn_10mb");
        // A second click turns the 10 MB class off again and restores its images.
        d.Click(L"Btn_10mb");
        EXPECT_TRUE(g_filter_settings.word);
        EXPECT_TRUE(g_filter_settings.last15);
        EXPECT_FALSE(g_filter_settings.size_10mb);
        EXPECT_EQ(d.Find(L"Btn_word")->GetAttribute(L"normalimage"), L"skin/fliterbtn_select.png");
        EXPECT_EQ(d.Find(L"Btn_last15")->GetAttribute(L"hotimage"), L"skin/fliterbtn_90.sel.png");
        EXPECT_EQ(d.Find(L"Btn_10mb")->GetAttribute(L"hotimage"), L"skin/fliterbtn_100.hover.png");
        d.Click(L"Btn_type_self");
        EXPECT_TRUE(d.Find(L"edit_type_self")->IsVisible());
        d.Find(L"edit_type_self")->SetText(L".jpg");
        d.Find(L"edit_size_self1")->SetText(L"1");
        d.Find(L"edit_size_self2")->SetText(L"2");
        // 1 KB and 2 MB give the 1024 and 2 << 20 = 2097152 checked after Ok.
        d.Unit(L"combox1", 2);
        d.Unit(L"combox2", 3);
        d.Click(L"Btn_ok");
        EXPECT_EQ(g_filter_settings.custom_min, 1024);
        EXPECT_EQ(g_filter_settings.custom_max, 2 << 20);
    }
    // A fresh dialog restores the buttons, the custom kind edit and the units from the saved
    // settings.
    Dialog again;
    EXPECT_EQ(again.Find(L"Btn_word")->GetAttribute(L"normalimage"), L"skin/fliterbtn_select.png");
    EXPECT_EQ(again.Find(L"Btn_pdf")->GetAttribute(L"normalimage"), L"skin/fliterbtn_80.png");
    EXPECT_TRUE(again.Find(L"edit_type_self")->IsVisible());
    EXPECT_EQ(again.Find(L"edit_type_self")->GetText(), L".jpg");
    EXPECT_FALSE(again.Find(L"edit_time_self1")->IsVisible());
    EXPECT_TRUE(again.Find(L"hor_combox")->IsVisible());
    EXPECT_EQ(again.Find(L"combox1")->GetText(), L" KB");
    EXPECT_EQ(again.Find(L"combox2")->GetText(), L" MB");
}

TEST_F(FilterDialogTest, DatesAndSizesOfAnEarlierOkStayWhenTheEditsAreEmptied) {
    {
        Dialog d;
        d.Click(L"Btn_time_self");
        EXPECT_TRUE(d.Find(L"edit_time_self2")->IsVisible());
        d.Find(L"edit_time_self1")->SetText(L"2020/1/1");
        d.Find(L"edit_time_self2")->SetText(L"2021/1/1");
        // Saves without Ok, filling the parsed date numbers.
        d.dlg.SaveFilterSettings();
    }
    EXPECT_EQ(g_filter_settings.from_year, 2020);
    EXPECT_EQ(g_filter_settings.to_year, 2021);
    {
        Dialog d;
        EXPECT_EQ(d.Find(L"edit_time_self1")->GetText(), L"2020/1/1");
        // Emptied edits store empty texts, but the year, month and day numbers of the earlier Ok
        // stay.
        d.Find(L"edit_time_self1")->SetText(L"");
        d.Find(L"edit_time_self2")->SetText(L"");
        d.Click(L"Btn_ok");
    }
    EXPECT_EQ(g_filter_settings.time_self1, L"");
    EXPECT_EQ(std::vector<int>({g_filter_settings.from_year, g_filter_settings.from_month, g_filter_settings.from_day,
                                g_filter_settings.to_year, g_filter_settings.to_month, g_filter_settings.to_day}),
              std::vector<int>({2020, 1, 1, 2021, 1, 1}));
    {
        // One date that does not parse leaves its three numbers 0.
        Dialog d;
        d.Find(L"edit_time_self1")->SetText(L"2020/1/1");
        // 2031 is out of range, so only the "to" numbers become 0 and the "from" date still
        // parses.
        d.Find(L"edit_time_self2")->SetText(L"2031/1/1");
        d.Click(L"Btn_ok");
    }
    EXPECT_EQ(g_filter_settings.from_year, 2020);
    EXPECT_EQ(g_filter_settings.to_year, 0);
    {
        // Cancel and close change nothing.
        Dialog d;
        d.Find(L"edit_time_self1")->SetText(L"");
        // Cancel saves nothing: the text of the last Ok survives the emptied edit.
        d.Click(L"btncancel");
    }
    EXPECT_EQ(g_filter_settings.time_self1, L"2020/1/1");
}

}  // namespace
