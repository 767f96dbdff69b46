// The destination of a recovery: the checks of the destination dialog, the
// dialog itself and the folder picker, as real windows under the X server.
#include <windows.h>

#include <commdlg.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include "app/mainwindow/destination.h"
#include "app/mainwindow/dravik_globals.h"
#include "common/config.h"
#include "volume/partion_record.h"
#include "support/test_paths.h"
#include "ui_test_support.h"

using ui::UiDriver;
using ui::UiScript;

namespace {

// A drive letter nothing is mapped to.
std::wstring MissingDrive() {
    DWORD mask = GetLogicalDrives();
    for (int i = 25; i >= 3; --i)
        if (!(mask & (1u << i))) return std::wstring(1, wchar_t(L'A' + i)) + L":\\";
    return L"";
}

struct ScanState {
    ScanState() { Clear(); }
    ~ScanState() { Clear(); }
    static void Clear() {
        g_scanned_drive[0] = 0;
        g_scan_target = -1;
        g_partitions = nullptr;
        g_partition_count = 0;
        g_recycle_drives.clear();
        g_destination[0] = 0;
    }
};

partion_info Partition(uint32_t index, const wchar_t* name) {
    partion_info p{};
    p.index = index;
    lstrcpynW(p.name, name, 256);
    return p;
}

}  // namespace

TEST(DestinationChecks, RefuseWhatCannotHoldTheFilesAndWarnOnTheScannedVolume) {
    ScanState state;
    const std::wstring missing = MissingDrive();
    ASSERT_FALSE(missing.empty());
    const std::wstring z_folder = scratch_dir("destination_checks");
    struct Case {
        std::wstring path;
        uint64_t total;
        std::vector<ScannedVolume> scanned;
        DestinationCheck expected;
    } cases[] = {
        {L"C:", 0, {}, DestinationCheck::BadPath},
        {L"C", 0, {}, DestinationCheck::BadPath},
        {L"C:\\", 0, {}, DestinationCheck::Accepted},
        {L"C:/x", 0, {}, DestinationCheck::BadPath},
        {L"\\\\server\\share\\", 0, {}, DestinationCheck::BadPath},
        {L"C:\\" + std::wstring(300, L'x'), 0, {}, DestinationCheck::BadPath},  // would not fit whole
        {missing, 0, {}, DestinationCheck::BadDrive},
        {missing + L"out", 0, {}, DestinationCheck::BadDrive},
        {L"C:\\", 1ull << 62, {}, DestinationCheck::NoRoom},
        {z_folder, 1ull << 62, {}, DestinationCheck::NoRoom},
        {L"C:\\no such folder\\at all", 0, {}, DestinationCheck::NoFolder},
        {L"C:\\windows", 4096, {L"C:"}, DestinationCheck::SameDrive},
        // The letter's case must not hide the scanned volume.
        {L"c:\\windows", 0, {L"C:"}, DestinationCheck::SameDrive},
        {L"C:\\windows", 0, {L"c:"}, DestinationCheck::SameDrive},
        {L"C:\\windows", 0, {L"D:", L"C:"}, DestinationCheck::SameDrive},
        {z_folder, 0, {L"C:"}, DestinationCheck::Accepted},
        {L"C:\\windows", 0, {L"无盘符分区1:"}, DestinationCheck::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()).substr(0, 40));
        EXPECT_EQ(CheckDestination(c.path, c.total, c.scanned), c.expected);
    }
    EXPECT_EQ(VolumeIdentity(L"c:\\windows\\"), VolumeIdentity(L"C:\\"));
    EXPECT_NE(VolumeIdentity(L"C:\\"), VolumeIdentity(z_folder));
    EXPECT_STREQ(DestinationCheckMessage(DestinationCheck::BadPath), L"磁盘路径不正确");
    EXPECT_STREQ(DestinationCheckMessage(DestinationCheck::BadDrive), L"选择的磁盘不正确");
    EXPECT_STREQ(DestinationCheckMessage(DestinationCheck::NoRoom), L"选择的磁盘剩余空间不足");
    EXPECT_STREQ(DestinationCheckMessage(DestinationCheck::NoFolder), L"选择的文件夹不存在");
}

// The volume is found through what the path leads to, not its text: a
// folder link (a host's link here, standing in for a junction, which Wine
// cannot make) on drive Z: that leads to drive C: is on the scanned volume.
TEST(DestinationChecks, ALinkToTheScannedVolumeIsSeenThrough) {
    ScanState state;
    const std::wstring link = fixture_path("recover_link/link_to_c");
    ASSERT_NE(GetFileAttributesW((link + L"\\windows").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(VolumeIdentity(link), VolumeIdentity(L"C:\\"));
    EXPECT_EQ(CheckDestination(link, 0, {L"C:"}), DestinationCheck::SameDrive);
    EXPECT_EQ(CheckDestination(link + L"\\windows", 0, {L"C:"}), DestinationCheck::SameDrive);
    EXPECT_EQ(CheckDestination(link + L"\\windows", 0, {L"Z:"}), DestinationCheck::Accepted);
}

// What the program can know of a volume, as a test wants it.
DestinationVolumeFacts g_facts;
DestinationVolumeFacts TestFacts(HANDLE) { return g_facts; }

// A partition without a letter can be mounted in a folder of any volume,
// and the program knows of it only its place among the unlettered
// partitions and its file system: a destination is accepted then only on a
// volume that has a letter or another file system, and refused, when the
// dialog checks it and again when the run starts, where it cannot be told
// apart.
TEST(DestinationChecks, AScannedPartitionWithoutALetterIsNeverWrittenOnto) {
    ScanState state;
    partion_info partitions[] = {Partition(0, L"无盘符分区1:"), Partition(1, L"无盘符分区2:"), Partition(2, L"C:")};
    partitions[0].file_sys_type = FS_NTFS;
    partitions[1].file_sys_type = FS_BITLOCKER;
    partitions[2].file_sys_type = FS_NTFS;
    g_partitions = partitions;
    g_partition_count = 3;
    const std::wstring folder = scratch_dir("destination_unlettered");
    struct Case {
        const char* what;
        std::vector<std::wstring> scanned;
        bool stand_in;  // else the volume as the system tells it
        DestinationVolumeFacts facts;
        DestinationCheck expected;
    } cases[] = {
        {"this system's volume, which has a letter", {L"无盘符分区1:"}, false, {}, DestinationCheck::Accepted},
        {"a volume with a letter", {L"无盘符分区1:"}, true, {true, L"NTFS"}, DestinationCheck::Accepted},
        {"mounted in a folder, another file system", {L"无盘符分区1:"}, true, {false, L"FAT32"},
         DestinationCheck::Accepted},
        {"mounted in a folder, the same file system", {L"无盘符分区1:"}, true, {false, L"NTFS"},
         DestinationCheck::NotToldApart},
        {"mounted in a folder, file system unknown", {L"无盘符分区1:"}, true, {false, L""},
         DestinationCheck::NotToldApart},
        {"an encrypted partition may hold any file system", {L"无盘符分区2:"}, true, {false, L"exFAT"},
         DestinationCheck::NotToldApart},
        {"one of two recycle bins' partitions", {L"D:", L"无盘符分区1:"}, true, {false, L"NTFS"},
         DestinationCheck::NotToldApart},
        {"no partition without a letter scanned", {L"D:"}, true, {false, L"NTFS"}, DestinationCheck::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_facts = c.facts;
        SetDestinationVolumeFacts(c.stand_in ? &TestFacts : nullptr);
        const std::vector<ScannedVolume> scanned = WithFileSystems(c.scanned);
        EXPECT_EQ(CheckDestination(folder, 0, scanned), c.expected);
        HANDLE held = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(DestinationVolumeAllowed(held, scanned, L""), c.expected == DestinationCheck::Accepted);
        CloseHandle(held);
    }
    SetDestinationVolumeFacts(nullptr);
    EXPECT_STREQ(DestinationCheckMessage(DestinationCheck::NotToldApart),
                 L"无法确认保存路径不在正在扫描的无盘符分区上，请选择其他分区");
}

TEST(DestinationChecks, ScannedDrivesOfPartitionAndRecycleBinScans) {
    ScanState state;
    partion_info partitions[] = {Partition(0, L"D:"), Partition(1, L"C:"), Partition(2, L"无盘符分区1:")};
    g_partitions = partitions;
    g_partition_count = 3;

    g_scan_target = 3;
    lstrcpynW(g_scanned_drive, L"C:", 32);
    EXPECT_EQ(ScannedDrives(), (std::vector<std::wstring>{L"C:"}));

    // A recycle-bin scan reads the bins of the chosen drives, though no
    // single partition is "the scanned drive".
    g_scanned_drive[0] = 0;
    g_scan_target = 1;
    g_recycle_drives = {1, 0};
    EXPECT_EQ(ScannedDrives(), (std::vector<std::wstring>{L"C:", L"D:"}));
    EXPECT_EQ(CheckDestination(L"c:\\users", 0, WithFileSystems(ScannedDrives())), DestinationCheck::SameDrive);

    g_recycle_drives.clear();
    EXPECT_TRUE(ScannedDrives().empty());
}

TEST(DestinationChecks, ShortcutsStandForTheirFolder) {
    struct {
        const wchar_t* picked;
        const wchar_t* shown;
    } cases[] = {
        {L"C:\\Users\\me\\Desktop\\Photos.lnk", L"C:\\Users\\me\\Desktop\\Photos"},
        {L"C:\\Users\\me\\Desktop\\Photos.LNK", L"C:\\Users\\me\\Desktop\\Photos"},
        {L"C:\\a\\b.lnk.txt", L"C:\\a\\b.lnk.txt"},
        {L"C:\\a\\lnk", L"C:\\a\\lnk"},
        {L"x.lnk", L"x"},
        {L".lnk", L""},
        {L"lnk", L"lnk"},
        {L"C:\\", L"C:\\"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(TrimShortcutExtension(c.picked), c.shown);
}

namespace {

HWND PathDialog() { return UiDriver::FindThreadWindow(L"选择路径", L"选择路径"); }
HWND SameDriveBox() { return UiDriver::FindThreadWindow(L"MsgboxTipDlg", L"退出"); }

void Type(HWND dialog, const std::wstring& text) {
    static_cast<ui::CEditUI*>(UiDriver::Find(dialog, L"edit_set_path"))->SetText(text);
}

}  // namespace

TEST(DestinationDialog, RefusalsStayOpenAndTheSameDriveWarningLetsTheUserChoose) {
    SetUpSkins();
    ScanState state;
    lstrcpynW(g_scanned_drive, L"C:", 32);
    g_scan_target = 3;
    const std::wstring missing = MissingDrive();
    std::vector<std::wstring> errors;
    bool warned_twice = false;
    UiScript script;
    auto ok_then_read = [&](const std::wstring& text) {
        return [&, text] {
            Type(PathDialog(), text);
            UiDriver::Click(PathDialog(), L"Btn_ok");
            errors.push_back(UiDriver::Text(PathDialog(), L"lbl_error_info"));
        };
    };
    script.Then([] { return PathDialog() != nullptr; }, ok_then_read(L"C:"))
        .Then([] { return true; }, ok_then_read(L"C:/x"))
        .Then([] { return true; }, ok_then_read(missing + L"out"))
        .Then([] { return true; }, ok_then_read(L"C:\\no such folder"))
        .Then([] { return true; },
              [&] {
                  Type(PathDialog(), L"c:\\windows");
                  UiDriver::Click(PathDialog(), L"Btn_ok");  // the warning runs modal inside this click
              })
        .Then([] { return SameDriveBox() != nullptr; },
              [&] { UiDriver::Click(SameDriveBox(), L"Btn_ok"); })  // "重新选择"
        .Then([] { return SameDriveBox() == nullptr && PathDialog() != nullptr; },
              [&] {
                  errors.push_back(UiDriver::Text(PathDialog(), L"lbl_error_info"));
                  UiDriver::Click(PathDialog(), L"Btn_ok");
              })
        .Then([] { return SameDriveBox() != nullptr; },
              [&] {
                  warned_twice = true;
                  UiDriver::Click(SameDriveBox(), L"Btn_cancle");  // "继续恢复"
              });
    script.Start();
    int result = ShowSelectPathDlg(nullptr, 4096);
    ASSERT_FALSE(script.GaveUp());
    EXPECT_EQ(errors, (std::vector<std::wstring>{L"磁盘路径不正确", L"磁盘路径不正确", L"选择的磁盘不正确",
                                                 L"选择的文件夹不存在",
                                                 L"选择的文件夹不存在"}));  // choosing again keeps the last message
    EXPECT_TRUE(warned_twice);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(g_destination, L"c:\\windows");
}

TEST(DestinationDialog, AcceptedFolderBecomesTheDestinationAndCloseCancels) {
    SetUpSkins();
    ScanState state;
    const std::wstring folder = scratch_dir("destination_accepted");
    UiScript accept;
    accept.Then([] { return PathDialog() != nullptr; },
                [&] {
                    Type(PathDialog(), folder);
                    UiDriver::Click(PathDialog(), L"Btn_ok");
                });
    accept.Start();
    EXPECT_EQ(ShowSelectPathDlg(nullptr, 1000), 1);
    EXPECT_EQ(std::wstring(g_destination), folder);

    g_destination[0] = 0;
    UiScript cancel;
    cancel.Then([] { return PathDialog() != nullptr; },
                [&] {
                    Type(PathDialog(), folder);
                    UiDriver::Click(PathDialog(), L"Btnclose");
                });
    cancel.Start();
    EXPECT_EQ(ShowSelectPathDlg(nullptr, 1000), 2);
    EXPECT_STREQ(g_destination, L"");
}

namespace {

std::wstring CurrentFolder(HWND dialog) {
    wchar_t folder[MAX_PATH] = {};
    SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
    return folder;
}

// Writes a folder into the file-name box and presses the OK button, as a
// user who typed it would.
std::wstring Choose(const std::wstring& folder, std::wstring* opened_in = nullptr,
                    FolderPick pick = FolderPick::kDestination) {
    UiScript script;
    script.Then([] { return FindFileDialog() != nullptr; },
                [&] {
                    HWND dialog = FindFileDialog();
                    if (opened_in) *opened_in = CurrentFolder(dialog);
                    if (folder.empty()) {
                        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                        return;
                    }
                    SetDlgItemTextW(dialog, 1148, folder.c_str());
                    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
                })
        // Should the dialog refuse the folder and complain, the script gives
        // up here and closes the complaint instead of hanging.
        .Then([] { return FindFileDialog() == nullptr; }, [] {});
    script.Start();
    std::wstring chosen = ChooseFolder(nullptr, pick);
    EXPECT_FALSE(script.GaveUp());
    return chosen;
}

}  // namespace

TEST(FolderPicker, ReturnsTheFolderAndOpensNextTimeInItsParent) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring home = scratch_dir("folder_picker");
    SetProgramDir(home);
    const std::wstring parent = home + L"\\photos";
    const std::wstring child = parent + L"\\2021 夏天";
    CreateDirectoryW(parent.c_str(), nullptr);
    CreateDirectoryW(child.c_str(), nullptr);

    EXPECT_EQ(Choose(child), child);
    EXPECT_EQ(ReadLastSelectPath(), parent);

    std::wstring opened_in;
    EXPECT_EQ(Choose(L"", &opened_in), L"");  // cancelled: nothing stored
    EXPECT_EQ(opened_in, parent);
    EXPECT_EQ(ReadLastSelectPath(), parent);

    // A drive's root is too short to have a parent and is kept as it is.
    EXPECT_EQ(Choose(L"C:\\"), L"C:\\");
    EXPECT_EQ(ReadLastSelectPath(), L"C:\\");
    SetProgramDir(L"");
    CoUninitialize();
}

// While the results of a scan of the program's own volume are open, a folder
// pick writes nothing beside the program (a new file there can take the
// place of a deleted one the user is about to recover): it is kept in
// memory, read back from there, and written once the results close.
TEST(FolderPicker, NothingIsWrittenBesideTheProgramWhileItsVolumeIsBeingRecovered) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ScanState state;
    const std::wstring home = scratch_dir("folder_picker_kept");
    const std::wstring config = home + L"\\Config.ini";
    SetProgramDir(home);
    const std::wstring parent = home + L"\\photos";
    const std::wstring child = parent + L"\\2021";
    CreateDirectoryW(parent.c_str(), nullptr);
    CreateDirectoryW(child.c_str(), nullptr);
    DeleteFileW(config.c_str());

    g_disk_page_shown = 0;
    lstrcpynW(g_scanned_drive, home.substr(0, 2).c_str(), 3);  // the program's drive
    EXPECT_EQ(Choose(child), child);
    EXPECT_EQ(GetFileAttributesW(config.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadLastSelectPath(), parent);

    // The results close (back to the disk list): the kept pick is written.
    KeepSettingsInMemory(false);
    g_disk_page_shown = 1;
    ASSERT_NE(GetFileAttributesW(config.c_str()), INVALID_FILE_ATTRIBUTES);
    wchar_t stored[MAX_PATH] = {};
    GetPrivateProfileStringW(L"Config", L"SelectPath", L"", stored, MAX_PATH, config.c_str());
    EXPECT_EQ(std::wstring(stored), parent);

    // Results of another volume: written at once.
    DeleteFileW(config.c_str());
    g_disk_page_shown = 0;
    lstrcpynW(g_scanned_drive, L"C:", 3);
    EXPECT_EQ(Choose(parent), parent);
    EXPECT_NE(GetFileAttributesW(config.c_str()), INVALID_FILE_ATTRIBUTES);

    g_disk_page_shown = 1;
    SetProgramDir(L"");
    CoUninitialize();
}

// A folder picked to be scanned on the program's own volume: its scan starts
// next, and nothing is written there before it (no results are open yet).
// Elsewhere, or picked as a destination, it is written at once.
TEST(FolderPicker, AFolderToScanOnTheProgramsVolumeIsKeptInMemory) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ScanState state;
    const std::wstring home = scratch_dir("folder_picker_scan");
    const std::wstring config = home + L"\\Config.ini";
    SetProgramDir(home);
    const std::wstring photos = home + L"\\photos";
    CreateDirectoryW(photos.c_str(), nullptr);
    struct Case {
        const char* what;
        std::wstring folder;
        FolderPick pick;
        bool written;
    };
    const Case cases[] = {
        {"to scan, on the program's volume", photos, FolderPick::kScan, false},
        {"to scan, on another volume", L"C:\\windows", FolderPick::kScan, true},
        {"as the destination", photos, FolderPick::kDestination, true},
    };
    g_disk_page_shown = 1;
    g_scanned_drive[0] = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeepSettingsInMemory(false);
        DeleteFileW(config.c_str());
        EXPECT_EQ(Choose(c.folder, nullptr, c.pick), c.folder);
        EXPECT_EQ(GetFileAttributesW(config.c_str()) != INVALID_FILE_ATTRIBUTES, c.written);
        EXPECT_NE(ReadLastSelectPath(), L"");
    }
    KeepSettingsInMemory(false);
    SetProgramDir(L"");
    CoUninitialize();
}
