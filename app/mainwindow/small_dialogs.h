// The main window's small dialogs: about, the unlock of an encrypted
// partition, the drive choice of a recycle-bin scan and the drop-down menu.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ui/UIlib.h"

class CAboutDlg : public ui::WindowImplBase {
public:
    explicit CAboutDlg(const std::wstring& skin) : m_skin(skin) {}
    void Notify(ui::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"关于"; }
    std::wstring GetSkinFile() override { return m_skin; }

private:
    std::wstring m_skin;
};

// How far a WMI step got.
enum class WmiResult {
    Ok,
    LocatorFailed,  // the locator could not be created
    ConnectFailed,  // ConnectServer
    BlanketFailed,  // CoSetProxyBlanket
    QueryFailed,    // ExecQuery
    MethodFailed,   // the class, its method or ExecMethod
};

// The volume calls of the unlock dialog. The real one speaks WMI; tests give
// their own.
class IVolumeUnlocker {
public:
    virtual ~IVolumeUnlocker() = default;
    // Connects to ROOT\CIMV2.
    virtual WmiResult ConnectVolumes() = 0;
    // DeviceID of the first volume the query gives; empty when it gives none.
    virtual WmiResult QueryVolumeDeviceId(const std::wstring& wql, std::wstring& device_id) = 0;
    // Connects to the volume encryption namespace and runs UnlockWithPassphrase
    // on the object; return_value is the method's "ReturnValue".
    virtual WmiResult UnlockWithPassphrase(const std::wstring& object_path, const std::wstring& passphrase,
                                           uint32_t& return_value) = 0;
    // Lets go of every interface taken.
    virtual void Release() = 0;
};

std::unique_ptr<IVolumeUnlocker> MakeWmiVolumeUnlocker();

class CBitLockerDlg : public ui::WindowImplBase {
public:
    // name: the partition's drive ("C:"). Without an unlocker the dialog talks to WMI.
    CBitLockerDlg(const std::wstring& skin, const std::wstring& name,
                  std::unique_ptr<IVolumeUnlocker> unlocker = nullptr);
    ~CBitLockerDlg() override;

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    void Unlock();

    // "SELECT * FROM Win32_Volume WHERE DriveLetter = 'C:'" for the drive's letter.
    static std::wstring VolumeQuery(wchar_t letter);
    // The object path of a volume for the unlock method, its key quoted as WMI wants.
    static std::wstring EncryptableVolumePath(const std::wstring& device_id);

protected:
    const wchar_t* GetWindowClassName() const override { return L"关于"; }
    std::wstring GetSkinFile() override { return m_skin; }

private:
    bool ConnectWmi();
    bool GetVolumeDeviceId();
    bool CallUnlockWithPassphrase(const std::wstring& password);
    void ShowError(const wchar_t* text);

    std::wstring m_skin;
    std::unique_ptr<IVolumeUnlocker> m_unlocker;
    std::wstring m_device_id;
    std::wstring m_name;
    ui::CControlUI* m_error_tip = nullptr;
    ui::CEditUI* m_edit_psw = nullptr;
    ui::CControlUI* m_btn_unlocker = nullptr;
    ui::CControlUI* m_btn_psw_see = nullptr;
    int m_unlocked = 0;
    int m_password_visible = 0;
};

class CSelectReCycleDlg : public ui::WindowImplBase {
public:
    explicit CSelectReCycleDlg(const std::wstring& skin) : m_skin(skin) {}

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    // g_recycle_drives = the partition indexes of the checked rows, in row order.
    void CollectCheckedDrives();

protected:
    const wchar_t* GetWindowClassName() const override { return L"选择磁盘"; }
    std::wstring GetSkinFile() override { return m_skin; }

private:
    struct Row {
        unsigned int partition_index;
        ui::CCheckBoxUI* check_box;
        ui::CButtonUI* button;
    };
    void ColourRow(const Row& row, bool checked);

    std::wstring m_skin;
    ui::CContainerUI* m_list = nullptr;
    std::map<int, Row> m_rows;
};

class CpopmenuDlg : public ui::WindowImplBase {
public:
    explicit CpopmenuDlg(const std::wstring& skin) : m_skin(skin) {}

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override { return L"popmenuDlgDlg"; }
    std::wstring GetSkinFile() override { return m_skin; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    std::wstring m_skin;
};
