// The main program's own preview window: the start of a text document, a
// picture, a thumbnail, or a message; a file that is gone from where it was
// is first recovered into a copy, with its progress shown.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/browser/found_file.h"
#include "app/browser/thumbnails.h"
#include "ui/UIlib.h"

constexpr size_t kPreviewTextBytes = 4096;
constexpr UINT_PTR kCopyTimerId = 8;
constexpr UINT kCopyTimerMs = 1000;
constexpr UINT_PTR kThumbnailTimerId = 10;
constexpr UINT kThumbnailTimerMs = 100;
constexpr int kThumbnailGiveUpTicks = 400;

// The preview text of a file's first bytes: up to the first zero byte,
// without an incomplete UTF-8 sequence at the end (the read may have cut a
// character in two), decoded as UTF-8.
std::wstring PreviewTextFromBytes(const char* bytes, size_t count);

// Width and height from the header of a PNG, GIF, BMP or JPEG picture,
// whatever its name says; false when the bytes are none of these or the
// header is cut short.
bool ReadPictureSize(const uint8_t* bytes, size_t count, SIZE& size);
// The same for a file, read as far as its header needs (a JPEG's frame
// header may follow any amount of metadata).
bool ReadPictureFileSize(const std::wstring& path, SIZE& size);

// The thumbnail worker's queue as the dialog uses it; tests replace it.
struct PreviewThumbnailCalls {
    void (*queue)(FoundFile* file);
    bool (*find)(FoundFile* file, std::wstring& path);
};
// nullptr restores the worker's own functions.
void SetPreviewThumbnailCalls(const PreviewThumbnailCalls* calls);

class CDataPreviewDlg : public ui::WindowImplBase {
public:
    CDataPreviewDlg(const std::wstring& skin, const std::wstring& file_path, FoundFile* file);
    ~CDataPreviewDlg() override;

    void InitWindow() override;
    void LaunchPreview();
    void Notify(ui::TNotifyUI& msg) override;
    void OnPreviewDlgTimer(UINT_PTR id);

protected:
    const wchar_t* GetWindowClassName() const override { return L"关于"; }
    std::wstring GetSkinFile() override { return m_skin; }
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    void StartCopy();
    // The recovery flow for this one file: destination, then the recovery dialog.
    void RecoverThisFile();
    void ShowText(const std::wstring& text);
    void ShowTextFile();
    void ShowPicture(const std::wstring& path);
    void ShowProgress(int percent);
    void HideProgress();
    void WaitForThumbnail();

    std::wstring m_skin;
    std::wstring m_file_path;
    FoundFile* m_file;
    ui::CLabelUI* m_preview_bmp = nullptr;
    ui::CEditUI* m_preview_txt = nullptr;
    ui::CLabelUI* m_file_path_label = nullptr;
    ui::CControlUI* m_hor_bmp = nullptr;
    ui::CControlUI* m_hor_txt = nullptr;
    ui::CButtonUI* m_btn_recover = nullptr;
    ui::CControlUI* m_progress_org = nullptr;
    ui::CControlUI* m_progress_pro = nullptr;
    ui::CLabelUI* m_progress_txt = nullptr;
    int m_ticks = 0;
    // The copy this dialog waits for; its progress is asked by this ticket
    // alone (0: none).
    uint64_t m_copy_ticket = 0;
};
