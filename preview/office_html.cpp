#include "preview/office_html.h"

#include <objbase.h>

#include <cwchar>
#include <mutex>

#include "common/config.h"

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

// The folder this process made for its HTML, once made.
std::mutex g_output_lock;
std::wstring g_output_folder;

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

// Deletes a folder this process made and everything in it, entering no link.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // The link itself goes, never what it points to.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(path.c_str());
                else DeleteFileW(path.c_str());
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path + L"\\");
            } else {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::wstring MakeHtmlOutputPath(const std::wstring& source, DWORD ticks) {
    std::lock_guard<std::mutex> hold(g_output_lock);
    if (g_output_folder.empty()) {
        const std::wstring base = HtmlBaseFolder();
        if (base.empty()) return L"";
        // A folder of this process's own, new: the office programs write the
        // page and a folder of its pictures beside it, and all of it goes
        // when the preview ends.
        const std::wstring prefix = base + L"torvrecover-" + std::to_wstring(GetCurrentProcessId()) + L"-";
        for (unsigned n = 1; n <= 100 && g_output_folder.empty(); ++n) {
            const std::wstring folder = prefix + std::to_wstring(n);
            if (CreateDirectoryW(folder.c_str(), nullptr)) g_output_folder = folder + L"\\";
            else if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
        }
        if (g_output_folder.empty()) return L"";
    }
    wchar_t path[1024];
    swprintf(path, 1024, L"%ls%ls_%d.html", g_output_folder.c_str(), FileNamePart(source).c_str(), static_cast<int>(ticks));
    return path;
}

void RemoveHtmlOutput() {
    std::lock_guard<std::mutex> hold(g_output_lock);
    if (g_output_folder.empty()) return;
    RemoveTree(g_output_folder);
    g_output_folder.clear();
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
    RunGuarded(ExcelToHtml, L"无法打开ecxel");
    return 0;
}

DWORD WINAPI WordThreadProc(LPVOID) {
    RunGuarded(WordToHtml, L"无法打开word");
    return 0;
}
