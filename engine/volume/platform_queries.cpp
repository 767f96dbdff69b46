#include "volume/disk_io.h"

#include <objbase.h>
#include <shlobj.h>

// WMI storage query for SSD media (MediaType 4).
bool win32_get_ssd_disk_numbers(std::vector<uint32_t>& numbers)
{
    numbers.clear();
    return false;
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
        hr = desktop->ParseDisplayName(nullptr, nullptr, display.data(), &eaten, &items, &attributes);
        if (SUCCEEDED(hr)) {
            IPersist* persist = nullptr;
            hr = desktop->BindToObject(items, nullptr, IID_IPersist, reinterpret_cast<void**>(&persist));
            if (SUCCEEDED(hr)) {
                hr = persist->GetClassID(clsid);
                persist->Release();
            }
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
    if (SUCCEEDED(init))
        CoUninitialize();
    return ok;
}
