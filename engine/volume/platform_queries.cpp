/*
 * Two Windows COM queries. One connects to the storage WMI namespace and lists the numbers of
 * physical disks whose media type marks them as SSDs. The other resolves a folder path through the
 * desktop shell folder to the class id of the object bound to it. Both release every object they
 * acquire on each path and report success as their result.
 */
#include "volume/disk_io.h"

#include "util/engine_util.h"

#include <objbase.h>
#include <shlobj.h>
#include <wbemcli.h>

#include <cwchar>

namespace {

constexpr LONG ssd_media_type = 4;

// Locator and services of the storage management namespace; false with neither.
bool connect_wmi_storage(IWbemLocator** locator, IWbemServices** services)
{
    *locator = nullptr;
    *services = nullptr;
    // Nothing else is held yet when this fails, so returning false needs no cleanup.
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator)))) {
        engine_log(L"CoCreateInstance failuied");
        return false;
    }
    BSTR space = SysAllocString(L"ROOT\\microsoft\\windows\\storage");
    HRESULT hr = (*locator)->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services);
    SysFreeString(space);
    if (FAILED(hr)) {
        engine_log(L"ConnectServer failuied");
    } else if (FAILED(CoSetProxyBlanket(*services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        engine_log(L"CoSetProxyBlanket failuied");
        hr = E_FAIL;
    }
    // Both pointers are reset so a false return never leaves released interfaces with the caller.
    if (FAILED(hr)) {
        if (*services)
            (*services)->Release();
        (*locator)->Release();
        *locator = nullptr;
        *services = nullptr;
        return false;
    }
    return true;
}

// The disk number of one MSFT_PhysicalDisk object when it is an SSD.
bool ssd_disk_number(IWbemClassObject* disk, uint32_t& number)
{
    VARIANT id, media;
    VariantInit(&id);
    VariantInit(&media);
    bool ssd = false;
    // MediaType is fetched only after a non-empty string DeviceId is found. It is converted in
    // place to a 32-bit integer before the compare, whatever variant type it arrived as.
    if (SUCCEEDED(disk->Get(L"DeviceId", 0, &id, nullptr, nullptr)) && id.vt == VT_BSTR && id.bstrVal &&
        id.bstrVal[0] && SUCCEEDED(disk->Get(L"MediaType", 0, &media, nullptr, nullptr)) &&
        SUCCEEDED(VariantChangeType(&media, &media, 0, VT_I4)) && media.lVal == ssd_media_type) {
        // A DeviceId with no leading digits gives 0.
        number = uint32_t(wcstoul(id.bstrVal, nullptr, 10));
        ssd = true;
    }
    VariantClear(&id);
    VariantClear(&media);
    return ssd;
}

} // namespace

// WMI storage query for SSD media (MediaType 4).
bool win32_get_ssd_disk_numbers(std::vector<uint32_t>& numbers)
{
    numbers.clear();
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    if (!connect_wmi_storage(&locator, &services))
        return false;
    IEnumWbemClassObject* disks = nullptr;
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"SELECT * FROM MSFT_PhysicalDisk");
    const HRESULT hr = services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                           nullptr, &disks);
    SysFreeString(language);
    SysFreeString(query);
    if (SUCCEEDED(hr)) {
        IWbemClassObject* disk = nullptr;
        ULONG returned = 0;
        // Ends on the first result other than exactly one object, which covers both end of results
        // and an error.
        while (disks->Next(WBEM_INFINITE, 1, &disk, &returned) == WBEM_S_NO_ERROR && returned == 1) {
            uint32_t number = 0;
            if (ssd_disk_number(disk, number))
                numbers.push_back(number);
            disk->Release();
        }
        disks->Release();
    } else {
        engine_log(L"ExecQuery failuied");
    }
    services->Release();
    locator->Release();
    // True only says the query ran; an empty list then means no SSD was found.
    return SUCCEEDED(hr);
}

// The shell's class id of the folder at path; the result code of the first failing step.
HRESULT get_shell_folder_clsid(const std::wstring& path, CLSID* clsid)
{
    IMalloc* allocator = nullptr;
    HRESULT hr = SHGetMalloc(&allocator);
    if (FAILED(hr))
        return hr;
    IShellFolder* desktop = nullptr;
    hr = SHGetDesktopFolder(&desktop);
    if (SUCCEEDED(hr)) {
        PIDLIST_RELATIVE items = nullptr;
        ULONG eaten = 0, attributes = SFGAO_FOLDER;
        std::wstring display = path;
        // ParseDisplayName takes a non-const string, hence the copy.
        hr = desktop->ParseDisplayName(nullptr, nullptr, display.data(), &eaten, &items, &attributes);
        if (SUCCEEDED(hr)) {
            IPersist* persist = nullptr;
            hr = desktop->BindToObject(items, nullptr, IID_IPersist, reinterpret_cast<void**>(&persist));
            if (SUCCEEDED(hr)) {
                hr = persist->GetClassID(clsid);
                persist->Release();
            }
            // The item id list is freed with the shell allocator fetched first.
            allocator->Free(items);
        }
        desktop->Release();
    }
    allocator->Release();
    return hr;
}

bool win32_get_shell_folder_clsid(const std::wstring& path, CLSID* clsid)
{
    // The shell needs COM on the calling thread; leave a caller's own set-up alone.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool ok = SUCCEEDED(get_shell_folder_clsid(path, clsid));
    // Only a successful initialization, including one where COM was already set up the same way,
    // is balanced here.
    if (SUCCEEDED(init))
        CoUninitialize();
    return ok;
}
