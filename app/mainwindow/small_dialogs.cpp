/*
 * Implements the main window's small dialogs and the WMI steps that unlock an encrypted volume.
 * CBitLockerDlg checks the typed password, then asks its IVolumeUnlocker to connect to ROOT\CIMV2,
 * find the volume's DeviceID by drive letter and run UnlockWithPassphrase in the encryption
 * namespace; WmiVolumeUnlocker does this with two WmiConnection objects. CSelectReCycleDlg lists
 * lettered partitions with a recycle folder and writes the checked ones to g_recycle_drives.
 * CpopmenuDlg sits beside the main window and turns its items into messages posted to it.
 */
#include "app/mainwindow/small_dialogs.h"

#include <wbemcli.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "app/mainwindow/dravik_globals.h"
#include "common/dravik_messages.h"

namespace {

// The unlock button stays disabled, and Unlock does nothing, below 8 characters.
constexpr size_t kMinPasswordLength = 8;
// Caps g_recycle_drives at one entry per letter A to Z.
constexpr size_t kMaxRecycleDrives = 26;


// SecureZeroMemory overwrites the characters first, because clear alone leaves the old text in the
// buffer.
void Wipe(std::wstring& secret) {
    if (!secret.empty()) SecureZeroMemory(secret.data(), secret.size() * sizeof(wchar_t));
    secret.clear();
}

// One WMI namespace, connected with the call-level blanket the volume
// classes need.
class WmiConnection {
public:
    ~WmiConnection() { Release(); }

    // Release first, so a second Connect drops the old interfaces. Each step returns its own
    // WmiResult at the first failure. Interfaces already obtained stay held until Release or the
    // destructor.
    WmiResult Connect(const wchar_t* wmi_namespace) {
        Release();
        if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    reinterpret_cast<void**>(&m_locator))))
            return WmiResult::LocatorFailed;
        BSTR space = SysAllocString(wmi_namespace);
        HRESULT hr = m_locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &m_services);
        SysFreeString(space);
        if (FAILED(hr)) return WmiResult::ConnectFailed;
        if (FAILED(CoSetProxyBlanket(m_services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                     RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
            return WmiResult::BlanketFailed;
        return WmiResult::Ok;
    }

    IWbemServices* Services() const { return m_services; }

    // Both pointers are nulled after release, so a repeated Release or the destructor does nothing
    // more.
    void Release() {
        if (m_services) m_services->Release();
        if (m_locator) m_locator->Release();
        m_services = nullptr;
        m_locator = nullptr;
    }

private:
    IWbemLocator* m_locator = nullptr;
    IWbemServices* m_services = nullptr;
};

class WmiVolumeUnlocker : public IVolumeUnlocker {
public:
    WmiResult ConnectVolumes() override { return m_volumes.Connect(L"ROOT\\CIMV2"); }

    // device_id is cleared first, so a query with no rows gives Ok and an empty id. The result is
    // QueryFailed before ConnectVolumes succeeds. Only the first row is read, and its DeviceID is
    // taken only when it is a non-null string.
    WmiResult QueryVolumeDeviceId(const std::wstring& wql, std::wstring& device_id) override {
        device_id.clear();
        if (!m_volumes.Services()) return WmiResult::QueryFailed;
        IEnumWbemClassObject* rows = nullptr;
        BSTR language = SysAllocString(L"WQL");
        BSTR query = SysAllocString(wql.c_str());
        HRESULT hr = m_volumes.Services()->ExecQuery(
            language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
        SysFreeString(language);
        SysFreeString(query);
        if (FAILED(hr)) return WmiResult::QueryFailed;
        IWbemClassObject* volume = nullptr;
        ULONG returned = 0;
        if (rows->Next(WBEM_INFINITE, 1, &volume, &returned) == WBEM_S_NO_ERROR && returned == 1) {
            VARIANT id;
            VariantInit(&id);
            if (SUCCEEDED(volume->Get(L"DeviceID", 0, &id, nullptr, nullptr)) && id.vt == VT_BSTR && id.bstrVal)
                device_id = id.bstrVal;
            VariantClear(&id);
            volume->Release();
        }
        rows->Release();
        return WmiResult::Ok;
    }

    // Reconnects on every call, replacing any earlier m_encryption connection. result stays
    // MethodFailed unless every step succeeds: fetch the class, get the method's input signature,
    // spawn an instance, put Passphrase, run ExecMethod on object_path, and convert ReturnValue to
    // VT_UI4.
    WmiResult UnlockWithPassphrase(const std::wstring& object_path, const std::wstring& passphrase,
                                   uint32_t& return_value) override {
        WmiResult connected = m_encryption.Connect(L"ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption");
        if (connected != WmiResult::Ok) return connected;
        IWbemServices* services = m_encryption.Services();
        IWbemClassObject* volume_class = nullptr;
        IWbemClassObject* in_class = nullptr;
        IWbemClassObject* in_params = nullptr;
        IWbemClassObject* out_params = nullptr;
        WmiResult result = WmiResult::MethodFailed;
        BSTR class_name = SysAllocString(L"Win32_EncryptableVolume");
        BSTR method = SysAllocString(L"UnlockWithPassphrase");
        BSTR path = SysAllocString(object_path.c_str());
        VARIANT secret;
        VariantInit(&secret);
        if (SUCCEEDED(services->GetObject(class_name, 0, nullptr, &volume_class, nullptr)) &&
            SUCCEEDED(volume_class->GetMethod(method, 0, &in_class, nullptr)) &&
            SUCCEEDED(in_class->SpawnInstance(0, &in_params))) {
            secret.vt = VT_BSTR;
            // SysAllocStringLen copies exactly size() characters.
            secret.bstrVal = SysAllocStringLen(passphrase.data(), UINT(passphrase.size()));
            if (secret.bstrVal && SUCCEEDED(in_params->Put(L"Passphrase", 0, &secret, 0)) &&
                SUCCEEDED(services->ExecMethod(path, method, 0, nullptr, in_params, &out_params, nullptr)) &&
                out_params) {
                VARIANT value;
                VariantInit(&value);
                if (SUCCEEDED(out_params->Get(L"ReturnValue", 0, &value, nullptr, nullptr)) &&
                    SUCCEEDED(VariantChangeType(&value, &value, 0, VT_UI4))) {
                    return_value = value.ulVal;
                    result = WmiResult::Ok;
                }
                VariantClear(&value);
            }
        }
        // Zeroes the passphrase copy before VariantClear frees it; SysStringByteLen gives its
        // length in bytes.
        if (secret.vt == VT_BSTR && secret.bstrVal) SecureZeroMemory(secret.bstrVal, SysStringByteLen(secret.bstrVal));
        VariantClear(&secret);
        // Releases in the reverse order of acquisition; objects never obtained are still null and
        // are skipped.
        for (IWbemClassObject* object : {out_params, in_params, in_class, volume_class})
            if (object) object->Release();
        SysFreeString(class_name);
        SysFreeString(method);
        SysFreeString(path);
        return result;
    }

    // Drops both connections; the next call reconnects from scratch.
    void Release() override {
        m_volumes.Release();
        m_encryption.Release();
    }

private:
    WmiConnection m_volumes;
    WmiConnection m_encryption;
};

}  // namespace

std::unique_ptr<IVolumeUnlocker> MakeWmiVolumeUnlocker() { return std::make_unique<WmiVolumeUnlocker>(); }

// Close(2) on close or cancel, Close(1) on OK.
void CAboutDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btnclose" || name == L"btncancel") Close(2);
    else if (name == L"Btnok") Close(1);
}

// With no injected unlocker, the constructor builds the WMI one, so m_unlocker is never null.
CBitLockerDlg::CBitLockerDlg(const std::wstring& skin, const std::wstring& name,
                             std::unique_ptr<IVolumeUnlocker> unlocker)
    : m_skin(skin), m_unlocker(unlocker ? std::move(unlocker) : MakeWmiVolumeUnlocker()), m_name(name) {}

CBitLockerDlg::~CBitLockerDlg() { m_unlocker->Release(); }

// Any control can be missing from the skin, and the cast needs the Edit interface; a missing one
// leaves a null pointer, and every use checks for it.
void CBitLockerDlg::InitWindow() {
    m_error_tip = m_pm.FindControl(L"lbl_error_tip");
    ui::CControlUI* edit = m_pm.FindControl(L"edit_psw");
    m_edit_psw = edit ? static_cast<ui::CEditUI*>(edit->GetInterface(L"Edit")) : nullptr;
    m_btn_unlocker = m_pm.FindControl(L"Btn_unlocker");
    m_btn_psw_see = m_pm.FindControl(L"Btn_psw_see");
    m_password_visible = 0;
}

void CBitLockerDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType == L"textchanged") {
        // Checked on every keystroke: the button is enabled from 8 characters, and old error text
        // is cleared.
        if (m_btn_unlocker && m_edit_psw) m_btn_unlocker->SetEnabled(m_edit_psw->GetText().size() >= kMinPasswordLength);
        ShowError(L"");
        return;
    }
    if (msg.sType == L"return") {
        Unlock();
        return;
    }
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btn_psw_see") {
        // Setting password to false shows the typed text, and the eye images follow the new state.
        bool show = !m_password_visible;
        if (m_edit_psw) m_edit_psw->SetAttribute(L"password", show ? L"false" : L"true");
        if (m_btn_psw_see) {
            m_btn_psw_see->SetAttribute(L"normalimage", show ? L"skin/eye-open.png" : L"skin/eye_close_normal.png");
            const wchar_t* hover = show ? L"skin/eye-open-hover.png" : L"skin/eye_close_hover.png";
            m_btn_psw_see->SetAttribute(L"hotimage", hover);
            m_btn_psw_see->SetAttribute(L"pushedimage", hover);
        }
        m_password_visible = show ? 1 : 0;
    } else if (name == L"Btn_unlocker") {
        Unlock();
    } else if (name == L"Btnclose" || name == L"btncancel") {
        Close(2);
    } else if (name == L"Btnok") {
        Close(1);
    }
}

// Resets m_unlocked, so only this attempt can close the dialog. A password that is too short is
// wiped silently. The steps short-circuit, so only the first failure shows its error. The copy is
// wiped and the interfaces are released after every attempt, so a retry reconnects.
void CBitLockerDlg::Unlock() {
    m_unlocked = 0;
    if (!m_edit_psw) return;
    std::wstring password = m_edit_psw->GetText();
    if (password.size() < kMinPasswordLength) {
        Wipe(password);
        return;
    }
    bool unlocked = ConnectWmi() && GetVolumeDeviceId() && CallUnlockWithPassphrase(password);
    Wipe(password);
    m_unlocker->Release();
    // Closes with 1 only when all steps passed and the method returned 0.
    if (unlocked && m_unlocked) Close(1);
}

bool CBitLockerDlg::ConnectWmi() {
    // LocatorFailed and any other result return false without setting the error tip.
    switch (m_unlocker->ConnectVolumes()) {
    case WmiResult::Ok: return true;
    case WmiResult::ConnectFailed: ShowError(L"ConnectServer 返回值不正确"); return false;
    case WmiResult::BlanketFailed: ShowError(L"CoSetProxyBlanket1 返回值不正确"); return false;
    default: return false;
    }
}

bool CBitLockerDlg::GetVolumeDeviceId() {
    // "C:" gives C. An empty name passes a NUL character, which VolumeQuery turns into '?'.
    wchar_t letter = m_name.empty() ? L'\0' : m_name[0];
    if (m_unlocker->QueryVolumeDeviceId(VolumeQuery(letter), m_device_id) != WmiResult::Ok) {
        ShowError(L"ExecQuery 返回值不正确");
        return false;
    }
    return true;
}

bool CBitLockerDlg::CallUnlockWithPassphrase(const std::wstring& password) {
    // Non-zero to start with, so the check below fails unless the unlocker writes 0.
    uint32_t return_value = 1;
    switch (m_unlocker->UnlockWithPassphrase(EncryptableVolumePath(m_device_id), password, return_value)) {
    case WmiResult::Ok: break;
    case WmiResult::LocatorFailed: ShowError(L"CoCreateInstance 返回值不正确"); return false;
    case WmiResult::ConnectFailed: ShowError(L"ConnectServer 返回值不正确"); return false;
    case WmiResult::BlanketFailed: ShowError(L"CoSetProxyBlanket 返回值不正确"); return false;
    default: ShowError(L"ExecMethod 返回值不正确"); return false;
    }
    // Any non-zero ReturnValue is reported as a wrong password.
    if (return_value != 0) {
        ShowError(L"密码不正确");
        return false;
    }
    m_unlocked = 1;
    return true;
}

void CBitLockerDlg::ShowError(const wchar_t* text) {
    if (m_error_tip) m_error_tip->SetText(text);
}

// Example: L'd' yields ...DriveLetter = 'd:'; a digit or a quote yields '?:' instead.
std::wstring CBitLockerDlg::VolumeQuery(wchar_t letter) {
    // Only a drive letter may reach the query text.
    if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) letter = L'?';
    wchar_t wql[96];
    swprintf(wql, std::size(wql), L"SELECT * FROM Win32_Volume WHERE DriveLetter = '%c:'", letter);
    return wql;
}

std::wstring CBitLockerDlg::EncryptableVolumePath(const std::wstring& device_id) {
    std::wstring key;
    for (wchar_t c : device_id) {
        if (c == L'\\' || c == L'\'') key += L'\\';
        key += c;
    }
    return L"Win32_EncryptableVolume.DeviceID='" + key + L"'";
}

// Rows are partitions with a recycle folder whose name starts with an upper-case letter, sorted by
// name; stable_sort keeps partition order among equal names. Row k's box and button both carry tag
// k, which m_rows maps back to the partition index.
void CSelectReCycleDlg::InitWindow() {
    ui::CControlUI* list = m_pm.FindControl(L"cycle_hor_layout_disk_list");
    m_list = list ? static_cast<ui::CContainerUI*>(list->GetInterface(L"Container")) : nullptr;
    if (!m_list) return;
    std::vector<const partion_info*> candidates;
    for (int i = 0; g_partitions && i < g_partition_count; ++i) {
        const partion_info& p = g_partitions[i];
        if (p.has_recycle_folder && p.name[0] >= L'A' && p.name[0] <= L'Z') candidates.push_back(&p);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const partion_info* a, const partion_info* b) {
        return wcsncmp(a->name, b->name, std::size(a->name)) < 0;
    });
    // The height depends on the total partition count, not on how many rows pass the filter.
    if (g_partition_count > 11) m_list->SetAttribute(L"height", L"300");
    for (int k = 0; k < int(candidates.size()); ++k) {
        const partion_info& p = *candidates[k];
        auto* row = new ui::CHorizontalLayoutUI;
        row->SetFixedWidth(80);
        row->SetFixedHeight(30);
        auto* check = new ui::CCheckBoxUI;
        check->SetName(L"chk_disk");
        check->SetFixedWidth(20);
        check->SetFixedHeight(20);
        check->SetAttribute(L"normalimage", L"skin/index-radio.png");
        check->SetAttribute(L"selectedimage", L"skin/index-radio-sel.png");
        check->SetTag(UINT_PTR(k));
        auto* spacer = new ui::CControlUI;
        spacer->SetFixedWidth(8);
        auto* button = new ui::CButtonUI;
        button->SetName(L"btn_disk");
        button->SetFixedWidth(80);
        button->SetFixedHeight(20);
        button->SetTag(UINT_PTR(k));
        button->SetAttribute(L"padding", L"-8,0,20,0");
        button->SetAttribute(L"font", L"2");
        button->SetAttribute(L"textpadding", L"-36,0,0,0");
        // wcsnlen bounds the copy in case name fills its array without a terminator.
        std::wstring text = std::wstring(p.name, wcsnlen(p.name, std::size(p.name))) + L"盘";
        button->SetText(text);
        button->SetToolTip(text);
        row->Add(check);
        row->Add(spacer);
        row->Add(button);
        m_list->Add(row);
        m_rows[k] = Row{p.index, check, button};
    }
}

void CSelectReCycleDlg::ColourRow(const Row& row, bool checked) {
    row.button->SetAttribute(L"bkcolor", checked ? L"0x081111AA" : L"0x001111AA");
}

void CSelectReCycleDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"chk_disk" || name == L"btn_disk") {
        // The tag is the row position set in InitWindow; an unknown tag is ignored.
        auto row = m_rows.find(int(msg.pSender->GetTag()));
        if (row == m_rows.end()) return;
        // The box changes its state after this click.
        bool checked = !row->second.check_box->GetCheck();
        // A click on the label toggles the box here, while the box toggles itself. Either way, the
        // row is coloured for the state it is about to have.
        if (name == L"btn_disk") row->second.check_box->SetCheck(checked, false);
        ColourRow(row->second, checked);
    } else if (name == L"Btnclose") {
        Close(2);
    } else if (name == L"Btn_ok") {
        // Runs before closing, so g_recycle_drives is filled when the dialog returns 1.
        CollectCheckedDrives();
        Close(1);
    }
}

// Starts from empty. std::map walks keys in ascending order, which is the sorted row order, and
// drives past the 26th are dropped.
void CSelectReCycleDlg::CollectCheckedDrives() {
    g_recycle_drives.clear();
    for (const auto& [key, row] : m_rows)
        if (row.check_box->GetCheck() && g_recycle_drives.size() < kMaxRecycleDrives)
            g_recycle_drives.push_back(row.partition_index);
}

// Places the 188 by 252 menu 209 pixels in from the main window's right edge and 58 below its top;
// if GetWindowInfo fails, the menu stays where it is.
void CpopmenuDlg::InitWindow() {
    WINDOWINFO info{};
    info.cbSize = sizeof info;
    if (GetWindowInfo(g_main_hwnd, &info))
        MoveWindow(m_hWnd, info.rcWindow.right - 209, info.rcWindow.top + 58, 188, 252, TRUE);
}

// Items post their message and close the menu; close and cancel only close it; any other click is
// ignored.
void CpopmenuDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    UINT message = 0;
    if (name == L"Btn_about") message = WM_SHOW_ABOUT;
    else if (name == L"Btn_use_course") message = WM_OPEN_GUIDE_PAGE;
    else if (name == L"Btn_link") message = WM_OPEN_HOME_PAGE;
    else if (name != L"BtnClose" && name != L"btncancel") return;
    // Posted, not sent, so the menu does not wait for the main window to handle it.
    if (message) ::PostMessageW(g_main_hwnd, message, 0, 0);
    Close(2);
}

LRESULT CpopmenuDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // A click anywhere else takes the focus away and dismisses the menu.
    if (uMsg == WM_KILLFOCUS) Close(2);
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
