// The names a run gives: a copy is under the name of its file only once it
// is whole, a number told to a clashing name never gives it the name of
// another chosen file, and what bears a copy's name once the engine let go
// of it is neither renamed nor deleted.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "app/mainwindow/recovery.h"
#include "dravik_recover/recovery_fixture.h"

namespace {

bool Ended() {
    const std::wstring tip = UiDriver::Text(RecoveringDialog(), L"lbl_tip_info");
    return tip == L"恢复完成" || tip.find(L"错误码") != std::wstring::npos;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every file below dir with its content.
std::map<std::wstring, std::string> Contents(const std::wstring& dir) {
    std::map<std::wstring, std::string> out;
    for (const std::wstring& name : FilesBelow(dir)) out[name] = Text(ReadAll(dir + L"\\" + name));
    return out;
}

const wchar_t kOut[] = L"\\TorvRecover 5 14-3-9\\C盘\\d";

}  // namespace

// The run's order follows the records' addresses, which the user cannot
// foresee: whatever it is, a file told apart by a number never takes the
// name another chosen file of its folder bears.
TEST(RecoveryNames, ANumberedNameIsNeverThatOfAnotherChosenFile) {
    struct Case {
        const char* what;
        std::vector<const wchar_t*> names;  // in the run's order; ids from 1
        std::map<std::wstring, std::string> written;
    } cases[] = {
        {"1.jpg twice, then 11.jpg", {L"1.jpg", L"1.jpg", L"11.jpg"},
         {{L"1.jpg", "file 1"}, {L"12.jpg", "file 2"}, {L"11.jpg", "file 3"}}},
        {"11.jpg first", {L"11.jpg", L"1.jpg", L"1.jpg"},
         {{L"11.jpg", "file 1"}, {L"1.jpg", "file 2"}, {L"12.jpg", "file 3"}}},
        {"IMG_2.JPG twice, then IMG_21.JPG", {L"IMG_2.JPG", L"IMG_2.JPG", L"IMG_21.JPG"},
         {{L"IMG_2.JPG", "file 1"}, {L"IMG_22.JPG", "file 2"}, {L"IMG_21.JPG", "file 3"}}},
        {"names differing in case are one name", {L"a.txt", L"A.TXT", L"a1.TXT"},
         {{L"a.txt", "file 1"}, {L"A2.TXT", "file 2"}, {L"a1.TXT", "file 3"}}},
        {"no extension", {L"README", L"README", L"README", L"README1"},
         {{L"README", "file 1"}, {L"README2", "file 2"}, {L"README3", "file 3"}, {L"README1", "file 4"}}},
        {"a name that looks like a copy's", {L"b.txt", L"b.txt.未完成", L"b.txt"},
         {{L"b.txt", "file 1"}, {L"b.txt.未完成", "file 2"}, {L"b1.txt", "file 3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted scripted;
        const std::wstring out = FreshFolder("recover_numbered_names");
        SetDestination(out);
        OrderedRecords r(c.names.size());
        uint64_t id = 1;
        for (const wchar_t* name : c.names) r.Add(id++, L"C:\\d\\", name);
        Outcome o = RunToEnd(r.selection, L"Btnclose", Ended);
        EXPECT_EQ(o.tip, L"恢复完成");
        EXPECT_EQ(Contents(out + kOut), c.written);
    }
}

// While a file is copied it bears a name that says it is not whole: a
// process ended, a crash or a power cut then leaves that, never a file cut
// short under the recovered name. Once whole it gets its own name.
TEST(RecoveryNames, ACopyBearsItsFilesNameOnlyWhenWhole) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_part_name");
    SetDestination(out);
    OrderedRecords r(2);
    r.Add(1, L"C:\\d\\", L"a.txt");
    r.Add(2, L"C:\\d\\", L"big.bin");
    scripted.engine.writing = {2};
    std::set<std::wstring> mid_copy;
    UiScript script;
    script.Then([&] { return scripted.engine.writing_reads > 20; },
                [&] {
                    mid_copy = FilesBelow(out + kOut);
                    scripted.engine.let_stuck_end = true;
                })
        .Then([] { return Finished(); }, [] { UiDriver::Click(RecoveringDialog(), L"Btn_error_continue"); });
    script.Start();
    EXPECT_EQ(ShowDataRecoveringDlg(nullptr, r.selection), 1);
    EXPECT_FALSE(script.GaveUp());
    EXPECT_EQ(mid_copy, (std::set<std::wstring>{L"a.txt", L"big.bin.未完成"}));
    EXPECT_EQ(Contents(out + kOut), (std::map<std::wstring, std::string>{{L"a.txt", "file 1"}, {L"big.bin", "file 2"}}));
    const std::wstring& engine_target = scripted.engine.starts[1].second;
    EXPECT_EQ(engine_target.substr(engine_target.rfind(L'\\')), L"\\big.bin.未完成");
}

// The engine lets go of its target when its copy ends; what bears the name
// then (here another's file put there after the engine's was moved away)
// is not what the engine made: a failed copy's part is deleted, and a whole
// one named, only as the file the engine told of from its own handle.
TEST(RecoveryNames, WhatBearsACopysNameAfterTheEngineLetGoIsLeftAlone) {
    struct Case {
        const char* what;
        uint32_t end;  // the copy's end
        std::wstring tip;
    } cases[] = {
        {"the copy failed", 108, L"恢复文件出现错误，错误码=108"},
        {"the copy was whole", 100, L"恢复文件出现错误，错误码=-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted scripted;
        const std::wstring out = FreshFolder("recover_replaced_part");
        SetDestination(out);
        OrderedRecords r(2);
        r.Add(1, L"C:\\d\\", L"x.jpg");
        r.Add(2, L"C:\\d\\", L"y.jpg");
        scripted.engine.replaced = {{1, c.end}};
        Outcome o = RunToEnd(r.selection, L"Btnclose", Ended);
        EXPECT_EQ(o.tip, c.tip);
        EXPECT_EQ(Contents(out + kOut), (std::map<std::wstring, std::string>{{L"x.jpg.未完成", "another's"},
                                                                            {L"x.jpg.未完成.moved", "file 1"},
                                                                            {L"y.jpg", "file 2"}}));
    }
}

namespace {
void PlantInD(const std::wstring& made) {
    if (made.size() < 3 || made.compare(made.size() - 3, 3, L"\\d\\") != 0) return;
    for (const wchar_t* name : {L"x.jpg.未完成", L"y.jpg"}) {
        HANDLE h = CreateFileW(Long(made + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(h, "planted", 7, &wrote, nullptr);
        CloseHandle(h);
    }
}
}  // namespace

// Names are given by the engine's create and the rename, neither of which
// replaces anything: a copy's name or a file's name that something else
// took in the output folder (here the moment it was made) is passed over.
TEST(RecoveryNames, NamesSomethingElseTookArePassedOver) {
    Scripted scripted;
    const std::wstring out = FreshFolder("recover_taken_names");
    SetDestination(out);
    OrderedRecords r(2);
    r.Add(1, L"C:\\d\\", L"x.jpg");
    r.Add(2, L"C:\\d\\", L"y.jpg");
    SetRecoverFolderMadeHook(&PlantInD);
    Outcome o = RunToEnd(r.selection, L"Btnclose", Ended);
    SetRecoverFolderMadeHook(nullptr);
    EXPECT_EQ(o.tip, L"恢复完成");
    EXPECT_EQ(Contents(out + kOut), (std::map<std::wstring, std::string>{{L"x.jpg", "file 1"},
                                                                        {L"x.jpg.未完成", "planted"},
                                                                        {L"y.jpg", "planted"},
                                                                        {L"y1.jpg", "file 2"}}));
}
