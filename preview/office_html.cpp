#include "preview/office_html.h"

#include <objbase.h>

#include <cwchar>
#include <mutex>
#include <vector>

#include "common/config.h"
#include "common/own_files.h"

#include "preview/dispatch_driver.h"
#include "preview/preview_state.h"
#include "preview/worker_guard.h"

namespace {

// Member ids of the office automation objects.
constexpr DISPID kExcelLibraryPath = 366;
constexpr DISPID kExcelWorkbooks = 572;
constexpr DISPID kWorkbooksOpen = 1923;
constexpr DISPID kWorkbookWorksheets = 494;
constexpr DISPID kSheetsItem = 170;
constexpr DISPID kSheetSaveAs = 1925;
constexpr DISPID kWorkbooksClose = 277;
constexpr DISPID kWordDocuments = 6;
constexpr DISPID kDocumentsAdd = 14;
constexpr DISPID kDocumentSaveAs = 102;
constexpr DISPID kWordQuit = 1105;

constexpr long kExcelHtmlFormat = 44;
constexpr long kWordFilteredHtmlFormat = 10;
// msoAutomationSecurityForceDisable: a recovered document is untrusted, so
// none of its macros (auto-open ones included) may run.
constexpr long kMacrosDisabled = 3;

// No place to write the page where the recovered volume is safe.
const wchar_t kNoPlaceText[] = L"文件无法预览, 您可以恢复到电脑后进行查看";

void DisableMacros(DispatchDriver& application) {
    application.SetProperty(application.IdOfName(L"AutomationSecurity"), Variant::Int32(kMacrosDisabled));
}

std::wstring FileNamePart(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// The folder this process made for its HTML, once made, and held since:
// without delete sharing it can be neither renamed nor replaced, so what is
// emptied and removed through the hold is the folder made.
std::mutex g_output_lock;
std::wstring g_output_folder;
HANDLE g_output_held = nullptr;

// Where the main program lets the preview write: its thumbnail folder, on
// the volume it chose so that nothing lands on a volume being recovered.
// Started on its own, the temporary folder. Empty when the main program has
// no such place.
std::wstring HtmlBaseFolder() {
    wchar_t given[MAX_PATH + 1] = {};
    DWORD n = GetEnvironmentVariableW(kPreviewWorkFolderVariable, given, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) {
        std::wstring folder(given, n);
        if (folder == kNoPreviewWorkFolder) return L"";
        if (folder.back() != L'\\') folder += L'\\';
        return folder;
    }
    if (n > MAX_PATH) return L"";
    wchar_t temp[MAX_PATH + 1] = {};
    if (!GetTempPathW(MAX_PATH, temp)) return L"";
    return temp;
}

void RemoveEntry(const std::wstring& path);

// The names in the folder of handle, read through that handle.
std::vector<std::wstring> NamesIn(HANDLE folder) {
    std::vector<std::wstring> names;
    std::vector<LONGLONG> buffer(8192);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(), DWORD(buffer.size() * sizeof(LONGLONG)))) {
        kind = FileIdBothDirectoryInfo;
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data());
        for (;;) {
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(name);
            if (!entry->NextEntryOffset) break;
            entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const char*>(entry) +
                                                                    entry->NextEntryOffset);
        }
    }
    return names;
}

// Deletes what path names, and what it holds, through one handle opened
// without following a link: what that handle is (not what a listing said a
// moment before) decides whether it is entered. A link or junction, or a
// name that leads somewhere else, goes itself and is never entered. A folder
// entered is held meanwhile without delete sharing, so it is the one
// examined.
void RemoveEntry(const std::wstring& path) {
    HANDLE entry = CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    // A file with another name as well is another's file too: left as it is.
    if (GetFileInformationByHandle(entry, &info) &&
        ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nNumberOfLinks == 1)) {
        const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !HandleIsAtPath(entry, path);
        if (!link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            for (const std::wstring& name : NamesIn(entry)) RemoveEntry(path + L"\\" + name);
        if (!link && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = (info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic));
        }
        FILE_DISPOSITION_INFO disposition{TRUE};
        SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition));
    }
    CloseHandle(entry);
}

// The conversion's worker thread, noted when it starts; the preview's end
// waits for it before the folder goes.
HANDLE g_conversion = nullptr;
DWORD g_conversion_wait_ms = 15000;

void NoteConversionThread() {
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                         SYNCHRONIZE | THREAD_TERMINATE, FALSE, 0))
        return;
    std::lock_guard<std::mutex> hold(g_output_lock);
    if (g_conversion) CloseHandle(g_conversion);
    g_conversion = self;
}

// The office program may still be saving the page and its pictures: what
// it wrote after the folder was emptied, or held open meanwhile, would stay.
// It is this preview's own conversion, and the preview is over: it gets a
// while to end, and is ended after that.
void EndConversion() {
    HANDLE conversion;
    DWORD wait_ms;
    {
        std::lock_guard<std::mutex> hold(g_output_lock);
        conversion = g_conversion;
        g_conversion = nullptr;
        wait_ms = g_conversion_wait_ms;
    }
    if (!conversion) return;
    if (WaitForSingleObject(conversion, wait_ms) == WAIT_TIMEOUT) {
        TerminateThread(conversion, 1);
        WaitForSingleObject(conversion, wait_ms);
    }
    CloseHandle(conversion);
}

}  // namespace

std::wstring MakeHtmlOutputPath(const std::wstring& source, DWORD ticks) {
    std::lock_guard<std::mutex> hold(g_output_lock);
    if (g_output_folder.empty()) {
        const std::wstring base = HtmlBaseFolder();
        if (base.empty()) return L"";
        // A folder of this process's own, made new inside the base and held
        // in one step: the office programs write the page and a folder of
        // its pictures beside it, and all of it goes when the preview ends.
        HANDLE parent = CreateFileW(base.c_str(), FILE_TRAVERSE | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (parent == INVALID_HANDLE_VALUE) return L"";
        const std::wstring prefix = L"torvrecover-" + std::to_wstring(GetCurrentProcessId()) + L"-";
        for (unsigned n = 1; n <= 100 && g_output_folder.empty(); ++n) {
            const std::wstring name = prefix + std::to_wstring(n);
            HANDLE held = nullptr;
            const FolderCreate made =
                CreateFolderIn(parent, name, DELETE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, held);
            if (made == FolderCreate::kNameTaken) continue;
            if (made == FolderCreate::kFailed) break;
            g_output_held = held;
            g_output_folder = base + name + L"\\";
        }
        CloseHandle(parent);
        if (g_output_folder.empty()) return L"";
    }
    wchar_t path[1024];
    swprintf(path, 1024, L"%ls%ls_%d.html", g_output_folder.c_str(), FileNamePart(source).c_str(), static_cast<int>(ticks));
    return path;
}

void RemoveHtmlOutput() {
    EndConversion();
    std::lock_guard<std::mutex> hold(g_output_lock);
    if (g_output_folder.empty()) return;
    // Emptied and removed through the hold: never a folder put in its place.
    for (const std::wstring& name : NamesIn(g_output_held)) RemoveEntry(g_output_folder + name);
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(g_output_held, FileDispositionInfo, &disposition, sizeof(disposition));
    CloseHandle(g_output_held);
    g_output_held = nullptr;
    g_output_folder.clear();
}

void SetHtmlConversionWait(DWORD milliseconds) {
    std::lock_guard<std::mutex> hold(g_output_lock);
    g_conversion_wait_ms = milliseconds;
}

void ExcelToHtml() {
    CoInitialize(nullptr);
    DispatchDriver excel;
    if (FAILED(excel.Create(L"Excel.Application"))) {
        g_preview.Fail(L"没有安装office的ecxel应用程序");
        return;
    }
    DisableMacros(excel);
    excel.Invoke(kExcelLibraryPath, DISPATCH_PROPERTYGET);
    DispatchDriver books = excel.GetDispatch(kExcelWorkbooks);
    // Open(Filename, UpdateLinks, ReadOnly, ...): read-only, the rest left out.
    std::vector<Variant> open_args{Variant::Text(g_preview.file_path)};
    for (int i = 0; i < 14; ++i) open_args.push_back(i == 1 ? Variant::Bool(true) : Variant::Missing());
    DispatchDriver book = books.CallForObject(kWorkbooksOpen, std::move(open_args));
    DispatchDriver sheets = book.GetDispatch(kWorkbookWorksheets);
    DispatchDriver first_sheet = sheets.GetDispatch(kSheetsItem, {Variant::Int16(1)});

    g_preview.html_path = MakeHtmlOutputPath(g_preview.file_path, GetTickCount());
    if (g_preview.html_path.empty()) {
        books.Invoke(kWorkbooksClose, DISPATCH_METHOD);
        g_preview.Fail(kNoPlaceText);
        return;
    }
    std::vector<Variant> save_args{Variant::Text(g_preview.html_path), Variant::Int32(kExcelHtmlFormat)};
    for (int i = 0; i < 8; ++i) save_args.push_back(Variant::Missing());
    first_sheet.Invoke(kSheetSaveAs, DISPATCH_METHOD, std::move(save_args));
    books.Invoke(kWorkbooksClose, DISPATCH_METHOD);
    g_preview.SetDone();
}

void WordToHtml() {
    CoInitialize(nullptr);
    DispatchDriver word;
    if (FAILED(word.Create(L"word.Application"))) {
        g_preview.Fail(L"没有安装office的word应用程序");
        return;
    }
    DisableMacros(word);
    DispatchDriver documents = word.GetDispatch(kWordDocuments);
    // Add(Template, NewTemplate, DocumentType, Visible): a new document made
    // from the file, which itself stays untouched.
    Variant template_path = Variant::Text(g_preview.file_path);
    Variant new_template = Variant::Bool(false);
    Variant document_type = Variant::Int32(0);
    Variant visible = Variant::Bool(true);
    DispatchDriver document = documents.CallForObject(
        kDocumentsAdd, {Variant::Ref(template_path), Variant::Ref(new_template), Variant::Ref(document_type),
                        Variant::Ref(visible)});

    g_preview.html_path = MakeHtmlOutputPath(g_preview.file_path, GetTickCount());
    Variant save_changes = Variant::Bool(false);
    Variant format = Variant::Int32(0);
    Variant route = Variant::Int32(0);
    if (g_preview.html_path.empty()) {
        word.Invoke(kWordQuit, DISPATCH_METHOD,
                    {Variant::Ref(save_changes), Variant::Ref(format), Variant::Ref(route)});
        g_preview.Fail(kNoPlaceText);
        return;
    }
    std::vector<Variant> save_args{Variant::Text(g_preview.html_path), Variant::Int32(kWordFilteredHtmlFormat),
                                   Variant::Int16(0), Variant::Text(L""), Variant::Int16(0), Variant::Text(L"")};
    for (int i = 0; i < 5; ++i) save_args.push_back(Variant::Int16(0));
    document.Invoke(kDocumentSaveAs, DISPATCH_METHOD, std::move(save_args));

    word.Invoke(kWordQuit, DISPATCH_METHOD,
                {Variant::Ref(save_changes), Variant::Ref(format), Variant::Ref(route)});
    g_preview.SetDone();
}

DWORD WINAPI ExcelThreadProc(LPVOID) {
    NoteConversionThread();
    RunGuarded(ExcelToHtml, L"无法打开ecxel");
    return 0;
}

DWORD WINAPI WordThreadProc(LPVOID) {
    NoteConversionThread();
    RunGuarded(WordToHtml, L"无法打开word");
    return 0;
}
