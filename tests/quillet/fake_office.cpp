// Test-only in-process automation server standing in for the office
// programs ("Excel.Application", "word.Application"). Every call is
// appended to the file FAKE_OFFICE_LOG as one line:
//   <object> <dispid> <flags> <argument>...
// arguments in declared order, each its VARTYPE in decimal, "=value" for
// integers and booleans, "&" before an argument passed by reference.
// FAKE_OFFICE_LIBRARY is the LibraryPath answered; FAKE_OFFICE_MODE
// "open_fails" makes opening a document fail with DISP_E_EXCEPTION and
// "crash" makes it fault. SaveAs writes a small HTML file to its path; in
// mode "slow_save" it holds the page open as an office program does while
// it saves, sets the event named FAKE_OFFICE_SAVING, waits for the event
// named FAKE_OFFICE_GATE, and then writes the page's folder of pictures;
// in mode "hung_save" it sets the one and waits for the other before it
// writes anything.
#include <windows.h>
#include <oaidl.h>

#include <string>

namespace {

// {6E0C3F5A-8D2B-4C61-9A7E-2F4B1D9C0A11} and {6E0C3F5A-8D2B-4C61-9A7E-2F4B1D9C0A12}
const CLSID kFakeExcel = {0x6e0c3f5a, 0x8d2b, 0x4c61, {0x9a, 0x7e, 0x2f, 0x4b, 0x1d, 0x9c, 0x0a, 0x11}};
const CLSID kFakeWord = {0x6e0c3f5a, 0x8d2b, 0x4c61, {0x9a, 0x7e, 0x2f, 0x4b, 0x1d, 0x9c, 0x0a, 0x12}};
// Dispatch id that GetIDsOfNames hands out for AutomationSecurity; the Excel and Word objects then
// accept a call with it and do nothing.
constexpr DISPID kAutomationSecurity = 9001;

// An unset variable (n is 0) and one too long for the 1024-character buffer (n is then the needed
// size) both give an empty string, so callers treat a value that is too long as unset.
std::wstring Env(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

// Opens the log, appends one line and closes it on each call, sharing read and write access, so
// the test can read the file while server objects still live. OPEN_ALWAYS creates the file on the
// first call.
void Log(const std::string& line) {
    std::wstring path = Env(L"FAKE_OFFICE_LOG");
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// VT_BYREF|VT_VARIANT becomes "&" plus the description of the variant it points to. Any other
// argument becomes its VARTYPE number, with "=value" added only for VT_I2, VT_I4 and VT_BOOL: a
// VT_BOOL holding VARIANT_TRUE reads "11=-1", a VT_I4 of 44 reads "3=44" and a BSTR is just "8".
std::string Describe(const VARIANT& v) {
    if (v.vt == (VT_BYREF | VT_VARIANT)) return "&" + Describe(*v.pvarVal);
    std::string text = std::to_string(v.vt);
    if (v.vt == VT_I2) text += "=" + std::to_string(v.iVal);
    if (v.vt == VT_I4) text += "=" + std::to_string(v.lVal);
    if (v.vt == VT_BOOL) text += "=" + std::to_string(v.boolVal);
    return text;
}

// Kind's order must match kKindNames, which Invoke indexes by the enum's integer value to name the
// object in each log line.
enum class Kind { Excel, Workbooks, Workbook, Worksheets, Sheet, Word, Documents, Document };
const char* const kKindNames[] = {"excel", "workbooks", "workbook", "worksheets", "sheet", "word", "documents",
                                  "document"};

// Replaces any file at the BSTR path with the fixed page; a path of another type writes nothing,
// though the caller still returns S_OK. sizeof(html) - 1 leaves out the terminating NUL.
void WriteHtml(const VARIANT& path) {
    if (path.vt != VT_BSTR) return;
    HANDLE file = CreateFileW(path.bstrVal, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const char html[] = "<html><body>converted</body></html>";
    DWORD written = 0;
    WriteFile(file, html, sizeof(html) - 1, &written, nullptr);
    CloseHandle(file);
}

// Gives a null handle when the event cannot be opened; SlowSave then skips that signal or wait and
// carries on.
HANDLE OpenNamedEvent(const wchar_t* variable) {
    return OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Env(variable).c_str());
}

// With open_first true the page is created and held open before the wait, readable by others but
// not writable or deletable. With it false nothing is on disk until the gate event is set.
void SlowSave(const VARIANT& path, bool open_first) {
    if (path.vt != VT_BSTR) return;
    const std::wstring page = path.bstrVal;
    HANDLE saving = OpenNamedEvent(L"FAKE_OFFICE_SAVING"), gate = OpenNamedEvent(L"FAKE_OFFICE_GATE");
    HANDLE file = INVALID_HANDLE_VALUE;
    if (open_first)
        file = CreateFileW(page.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (saving) SetEvent(saving);
    if (gate) WaitForSingleObject(gate, INFINITE);
    if (!open_first)
        file = CreateFileW(page.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    const char html[] = "<html><body><img src=x_files/image001.png></body></html>";
    DWORD written = 0;
    WriteFile(file, html, sizeof(html) - 1, &written, nullptr);
    // Drops the last five characters and appends "_files", so a path ending x_1000.html gives the
    // folder x_1000_files.
    const std::wstring pictures = page.substr(0, page.size() - 5) + L"_files";
    CreateDirectoryW(pictures.c_str(), nullptr);
    CloseHandle(CreateFileW((pictures + L"\\image001.png").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    // The page handle is closed only after the picture file is made, so the page stays held open
    // for the whole picture write.
    CloseHandle(file);
    if (saving) CloseHandle(saving);
    if (gate) CloseHandle(gate);
}

// One class serves every object of both hierarchies, excel, workbooks, workbook, worksheets, sheet
// and word, documents, document. kind_ decides which dispatch ids answer and which Kind each
// returned child gets.
class FakeObject final : public IDispatch {
public:
    explicit FakeObject(Kind kind) : kind_(kind) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }
    // Reports no type information, so callers must reach members through GetIDsOfNames or fixed
    // dispatch ids.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Only a lookup of exactly one name, AutomationSecurity, succeeds, and it is logged before the
    // call that uses the id.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (count == 1 && std::wstring(names[0]) == L"AutomationSecurity") {
            Log("name AutomationSecurity");
            ids[0] = kAutomationSecurity;
            return S_OK;
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT*) override {
        std::string line = std::string(kKindNames[static_cast<int>(kind_)]) + " " + std::to_string(id) + " " +
                           std::to_string(flags);
        // rgvarg holds the arguments last-first, so counting i down from cArgs - 1 logs them in
        // declared order.
        for (UINT i = params->cArgs; i-- > 0;) line += " " + Describe(params->rgvarg[i]);
        Log(line);
        // For the same reason rgvarg[cArgs - 1] is the first declared argument, the save path for
        // SaveAs; first is null when there are no arguments.
        const VARIANT* first = params->cArgs ? &params->rgvarg[params->cArgs - 1] : nullptr;
        switch (kind_) {
        case Kind::Excel:
            if (id == kAutomationSecurity) return S_OK;
            if (id == 366) return Text(result, Env(L"FAKE_OFFICE_LIBRARY"));
            if (id == 572) return Object(result, Kind::Workbooks);
            break;
        case Kind::Workbooks:
            if (id == 1923) {
                std::wstring mode = Env(L"FAKE_OFFICE_MODE");
                // The server runs in-process, so this null write faults inside the caller's own
                // thread. The volatile qualifiers keep the store from being removed.
                if (mode == L"crash") {
                    volatile int* volatile nowhere = nullptr;
                    *nowhere = 1;
                }
                if (mode == L"open_fails") {
                    // Clears the caller's EXCEPINFO before failing. The Word open failure under
                    // Documents returns the same code without touching it.
                    if (exception) *exception = EXCEPINFO{};
                    return DISP_E_EXCEPTION;
                }
                return Object(result, Kind::Workbook);
            }
            if (id == 277) return S_OK;
            break;
        case Kind::Workbook:
            if (id == 494) return Object(result, Kind::Worksheets);
            break;
        case Kind::Worksheets:
            if (id == 170) return Object(result, Kind::Sheet);
            break;
        case Kind::Sheet:
        case Kind::Document:
            // Sheet and Document share this branch because both save alike; the id checked depends
            // on kind_, 1925 for a sheet and 102 for a document. With no argument nothing is
            // written, yet S_OK is returned.
            if ((kind_ == Kind::Sheet && id == 1925) || (kind_ == Kind::Document && id == 102)) {
                const std::wstring mode = Env(L"FAKE_OFFICE_MODE");
                if (first && (mode == L"slow_save" || mode == L"hung_save")) SlowSave(*first, mode == L"slow_save");
                else if (first) WriteHtml(*first);
                return S_OK;
            }
            break;
        case Kind::Word:
            if (id == kAutomationSecurity || id == 1105) return S_OK;
            if (id == 6) return Object(result, Kind::Documents);
            break;
        case Kind::Documents:
            if (id == 14) {
                if (Env(L"FAKE_OFFICE_MODE") == L"open_fails") return DISP_E_EXCEPTION;
                return Object(result, Kind::Document);
            }
            break;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    // The new BSTR is owned by the caller; with no result VARIANT nothing is allocated and the
    // call still succeeds.
    static HRESULT Text(VARIANT* result, const std::wstring& text) {
        if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(text.c_str());
        }
        return S_OK;
    }
    // The child's starting reference of 1 passes to the caller through the VARIANT. Without a
    // result VARIANT the child cannot be handed back, so the call fails.
    static HRESULT Object(VARIANT* result, Kind kind) {
        if (!result) return E_INVALIDARG;
        result->vt = VT_DISPATCH;
        result->pdispVal = new FakeObject(kind);
        return S_OK;
    }

    // Starts at 1 for the creator's reference, which CreateInstance, DllGetClassObject and the
    // Object helper each depend on.
    LONG refs_ = 1;
    Kind kind_;
};

class Factory final : public IClassFactory {
public:
    explicit Factory(Kind kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }
    // The starting reference is released right after QueryInterface, so the object lives only on
    // the reference QueryInterface added. When the interface is refused, the object is deleted and
    // *out is null.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        FakeObject* object = new FakeObject(kind_);
        HRESULT result = object->QueryInterface(iid, out);
        object->Release();
        return result;
    }
    // Lock counts are not kept, since DllCanUnloadNow never lets the DLL go anyway.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    LONG refs_ = 1;
    Kind kind_;
};

}  // namespace

// Each of the two class ids selects the root Kind its factory will make; any other id is refused.
// The factory is handed out with the same QueryInterface-then-Release pattern as CreateInstance.
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    Kind kind;
    if (clsid == kFakeExcel) {
        kind = Kind::Excel;
    } else if (clsid == kFakeWord) {
        kind = Kind::Word;
    } else {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    Factory* factory = new Factory(kind);
    HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
}

// No count of live objects or locks is kept, so the DLL always answers that it cannot be unloaded.
extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return S_FALSE;
}
