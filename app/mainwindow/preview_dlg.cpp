/*
 * Previews one found file in a dialog. Text documents show their first bytes decoded as UTF-8.
 * Pictures are shown from the file or from a thumbnail, once their header size has been checked.
 * Other files get a message. A file that is not deleted is read in place; a deleted one is first
 * copied out through a side recovery tracked by m_copy_ticket, or, for pictures that are not shown
 * directly, waits for a worker thumbnail. Both waits are polled on WM_TIMER. g_preview_file_path
 * holds the path that LaunchPreview and ShowTextFile read.
 */
#include "app/mainwindow/preview_dlg.h"

#include <cstring>
#include <vector>

#include "app/browser/thumbnails.h"
#include "app/mainwindow/destination.h"
#include "app/mainwindow/dravik_globals.h"
#include "app/mainwindow/preview_route.h"
#include "app/mainwindow/recovery.h"
#include "common/event_reporter.h"
#include "common/file_window.h"
#include "common/text_util.h"
#include "ui/ui_render.h"

namespace {

// Messages shown in the text pane in place of a preview.
const wchar_t* const kCannotPreview = L"文件无法预览, 您可以恢复到电脑后进行查看";
const wchar_t* const kFormatNotSupported = L"目前暂不支持此文件格式的预览, 您可以恢复到电脑后进行查看";
const wchar_t* const kNoThumbnail = L"目前暂不支持此文件的预览, 您可以恢复到电脑后进行查看";
const wchar_t* const kTooLarge = L"文件大于100M，目前暂时不支持";

// By default thumbnails come from the thumbnail worker; SetPreviewThumbnailCalls can replace this
// pair.
const PreviewThumbnailCalls kWorkerThumbnails{&QueueThumbnail, &FindThumbnail};
const PreviewThumbnailCalls* g_thumbnail_calls = &kWorkerThumbnails;

// Compared exactly, so callers pass the lower-cased extension from LowerExtension.
bool IsDirectPicture(const std::wstring& extension) {
    for (const wchar_t* direct : {L"png", L"bmp", L"jpg", L"gif", L"jpe", L"jpeg"})
        if (extension == direct) return true;
    return false;
}

// A directory at the path counts as missing.
bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Reads up to limit bytes from the start of a file; false when it cannot be opened.
bool ReadFileStart(const std::wstring& path, DWORD limit, std::vector<char>& bytes, uint64_t& file_size) {
    // The share flags let the file be opened while another handle still has it open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    file_size = uint64_t(size.QuadPart);
    // Example: a 10-byte file with limit kPreviewTextBytes gives want = 10, assuming the limit is
    // larger; a larger file is cut to the limit.
    DWORD want = file_size < limit ? DWORD(file_size) : limit;
    bytes.assign(want, 0);
    DWORD total = 0;
    while (total < want) {
        DWORD got = 0;
        // Stops on error or end of file; the vector is shrunk to what was read, and a short read
        // still returns true.
        if (!ReadFile(file, bytes.data() + total, want - total, &got, nullptr) || got == 0) break;
        total += got;
    }
    bytes.resize(total);
    CloseHandle(file);
    return true;
}

// The bytes of a picture by offset.
class PictureBytes {
public:
    virtual ~PictureBytes() = default;
    // The n bytes at pos (n at most FileWindow::kWindowBytes), or null when
    // the picture ends before them.
    virtual const uint8_t* At(uint64_t pos, size_t n) = 0;
};

class BufferBytes : public PictureBytes {
public:
    BufferBytes(const uint8_t* bytes, size_t count) : bytes_(bytes), count_(count) {}
    // Written as pos <= count_ and n <= count_ - pos so that pos + n cannot overflow; with count_
    // 24, At(0, 24) succeeds and At(1, 24) is null.
    const uint8_t* At(uint64_t pos, size_t n) override {
        return pos <= count_ && n <= count_ - pos ? bytes_ + pos : nullptr;
    }

private:
    const uint8_t* bytes_;
    size_t count_;
};

class FileBytes : public PictureBytes {
public:
    explicit FileBytes(const std::wstring& path) : window_(path) {}
    // Reads go through a FileWindow, so the whole file is never loaded to read a header.
    const uint8_t* At(uint64_t pos, size_t n) override { return window_.At(pos, n); }

private:
    FileWindow window_;
};

// Big-endian and little-endian readers of 16- and 32-bit fields.
uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }
uint32_t Le16(const uint8_t* p) { return (uint32_t(p[1]) << 8) | p[0]; }
uint32_t Le32(const uint8_t* p) { return (Le16(p + 2) << 16) | Le16(p); }

// Walks the markers to the frame header, however much lies before it.
bool ReadJpegSize(PictureBytes& bytes, SIZE& size) {
    // Starts after the two-byte start marker already checked by ReadPictureSize.
    uint64_t pos = 2;
    for (const uint8_t* at; (at = bytes.At(pos, 4)) != nullptr;) {
        if (at[0] != 0xFF) return false;
        uint8_t marker = at[1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // These markers carry no length field, so only the two marker bytes are skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        uint32_t length = Be16(at + 2);
        // The length counts its own two bytes, so less than 2 cannot be a valid segment.
        if (length < 2) return false;
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            const uint8_t* header = bytes.At(pos, 9);
            if (!header) return false;
            // In a frame header, height sits at offset 5 and width at offset 7 from the marker,
            // both big-endian; SIZE takes width first.
            size = SIZE{LONG(Be16(header + 7)), LONG(Be16(header + 5))};
            return true;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the data
        // Moves past the marker and its segment: a segment of length 16 at pos 2 moves pos to 20.
        pos += 2 + length;
    }
    return false;
}

// Formats are tried in order: PNG, GIF, BMP, then JPEG. Each test first needs its header bytes to
// be present, so a short file simply fails the test.
bool ReadPictureSize(PictureBytes& picture, SIZE& size) {
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const uint8_t* bytes = nullptr;
    if ((bytes = picture.At(0, 24)) && memcmp(bytes, kPng, sizeof(kPng)) == 0 && memcmp(bytes + 12, "IHDR", 4) == 0) {
        uint32_t w = Be32(bytes + 16), h = Be32(bytes + 20);
        // Dimensions above the LONG range are rejected rather than wrapped to negative values.
        if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
        size = SIZE{LONG(w), LONG(h)};
        return true;
    }
    if ((bytes = picture.At(0, 10)) && (memcmp(bytes, "GIF87a", 6) == 0 || memcmp(bytes, "GIF89a", 6) == 0)) {
        size = SIZE{LONG(Le16(bytes + 6)), LONG(Le16(bytes + 8))};
        return true;
    }
    if ((bytes = picture.At(0, 26)) && bytes[0] == 'B' && bytes[1] == 'M') {
        // A 12-byte header holds 16-bit dimensions. Headers of 40 bytes or more hold signed 32-bit
        // ones, where a negative height marks a top-down bitmap and is made positive. INT32_MIN is
        // refused because it cannot be negated.
        uint32_t header = Le32(bytes + 14);
        if (header == 12) {
            size = SIZE{LONG(Le16(bytes + 18)), LONG(Le16(bytes + 20))};
            return true;
        }
        if (header < 40) return false;
        int32_t w = int32_t(Le32(bytes + 18)), h = int32_t(Le32(bytes + 22));
        if (w <= 0 || h == INT32_MIN) return false;
        size = SIZE{LONG(w), LONG(h < 0 ? -h : h)};
        return true;
    }
    if ((bytes = picture.At(0, 4)) && bytes[0] == 0xFF && bytes[1] == 0xD8) return ReadJpegSize(picture, size);
    return false;
}

}  // namespace

// Stops at the first zero byte. Example: 'a', E4, B8 steps lead back to 2; the lead byte E4 needs
// 3 bytes but only 2 remain, so length drops to 1 and only "a" is decoded. 'a', E4, B8, AD keeps
// all 4 bytes.
std::wstring PreviewTextFromBytes(const char* bytes, size_t count) {
    size_t length = 0;
    while (length < count && bytes[length] != 0) ++length;
    // Step back over the continuation bytes of the last character; when its
    // lead byte announces more bytes than follow, the read cut it.
    size_t lead = length;
    while (lead > 0 && length - lead < 4 && (uint8_t(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        uint8_t first = uint8_t(bytes[lead - 1]);
        size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (length - (lead - 1) < need) length = lead - 1;
    }
    return Utf8ToWide(std::string(bytes, length));
}

bool ReadPictureSize(const uint8_t* bytes, size_t count, SIZE& size) {
    BufferBytes buffer(bytes, count);
    return ReadPictureSize(buffer, size);
}

bool ReadPictureFileSize(const std::wstring& path, SIZE& size) {
    FileBytes bytes(path);
    return ReadPictureSize(bytes, size);
}

void SetPreviewThumbnailCalls(const PreviewThumbnailCalls* calls) {
    // Passing null restores the worker calls.
    g_thumbnail_calls = calls ? calls : &kWorkerThumbnails;
}

CDataPreviewDlg::CDataPreviewDlg(const std::wstring& skin, const std::wstring& file_path, FoundFile* file)
    : m_skin(skin), m_file_path(file_path), m_file(file) {}

// A copy still made for the preview is wanted no more once it closes.
CDataPreviewDlg::~CDataPreviewDlg() {
    StopSideRecovery(m_copy_ticket);
    ForgetSideRecovery(m_copy_ticket);
}

void CDataPreviewDlg::InitWindow() {
    // Resets the thumbnail tick count used by the progress bar and give-up limit.
    m_ticks = 0;
    auto find = [this](const wchar_t* name) { return m_pm.FindControl(name); };
    m_preview_bmp = static_cast<ui::CLabelUI*>(find(L"lbl_preview_bmp"));
    m_preview_txt = static_cast<ui::CEditUI*>(find(L"edit_preview_txt"));
    m_file_path_label = static_cast<ui::CLabelUI*>(find(L"lbl_file_path"));
    m_hor_bmp = find(L"hor_bmp");
    m_hor_txt = find(L"hor_txt");
    m_btn_recover = static_cast<ui::CButtonUI*>(find(L"Btn_recover"));
    m_progress_org = find(L"lbl_progress_preview_org");
    m_progress_pro = find(L"lbl_progress_preview_pro");
    m_progress_txt = static_cast<ui::CLabelUI*>(find(L"lbl_progress_preview_txt"));
    // The dialog closes at once if the skin lacks any control it uses or no file was given.
    if (!m_preview_bmp || !m_preview_txt || !m_file_path_label || !m_hor_bmp || !m_hor_txt || !m_btn_recover ||
        !m_progress_org || !m_progress_pro || !m_progress_txt || !m_file) {
        Close(IDCANCEL);
        return;
    }
    m_btn_recover->SetEnabled(false);
    m_file_path_label->SetText(m_file_path);
    m_hor_txt->SetVisible(false);
    m_hor_bmp->SetVisible(false);
    EventReporter().ReportEvent(PreviewType, "preview_ext_name", "succ",
                                PreviewTypeData(WideToUtf8(m_file->extension ? m_file->extension : L"")));

    // Files over kSideCopySizeLimit are never copied; the Recover button stays disabled.
    if (m_file->size > kSideCopySizeLimit) {
        ShowText(kTooLarge);
        return;
    }
    // Deleted files must be copied out before reading, except pictures shown through a thumbnail,
    // which need no copy.
    if (IsDeletedState(m_file->state)) {
        std::wstring extension = LowerExtension(*m_file);
        if (GetFileCategory(extension) == L"图片" && !IsDirectPicture(extension)) {
            WaitForThumbnail();
            return;
        }
        StartCopy();
        return;
    }
    // Folder path and name are joined with no separator added.
    g_preview_file_path = std::wstring(m_file->folder_path ? m_file->folder_path : L"") + m_file->name;
    // Files that are not deleted need no copy, so the bar jumps straight to 90.
    ShowProgress(90);
    LaunchPreview();
    m_btn_recover->SetEnabled(true);
}

void CDataPreviewDlg::StartCopy() {
    g_preview_file_path = PreviewCopyPath(g_thumbnail_folder, GetTickCount(), m_file->name);
    Sleep(1);
    // Without a folder away from the scanned volume no copy may be written;
    // that ends like a recovery slot that is taken.
    if (StartPreviewCopy(m_file->id, g_preview_file_path, &m_copy_ticket) != 0) {
        ShowText(kCannotPreview);
        HideProgress();
        m_btn_recover->SetEnabled(true);
        return;
    }
    // From here OnPreviewDlgTimer polls the copy until it ends or fails.
    SetTimer(m_hWnd, kCopyTimerId, kCopyTimerMs, nullptr);
}

void CDataPreviewDlg::LaunchPreview() {
    std::wstring extension = LowerExtension(*m_file);
    std::wstring category = GetFileCategory(extension);
    std::wstring thumbnail;
    if (category == L"文档") {
        ShowTextFile();
    } else if (category == L"图片" && IsDirectPicture(extension)) {
        if (FileExists(g_preview_file_path)) ShowPicture(g_preview_file_path);
        else ShowText(kCannotPreview);
    } else if (category == L"图片") {
        // When no thumbnail exists yet, this returns before enabling the button or hiding
        // progress; the thumbnail timer calls LaunchPreview again once one is found.
        if (!g_thumbnail_calls->find(m_file, thumbnail)) {
            WaitForThumbnail();
            return;
        }
        ShowPicture(thumbnail);
    } else {
        ShowText(kFormatNotSupported);
    }
    m_btn_recover->SetEnabled(true);
    HideProgress();
}

void CDataPreviewDlg::Notify(ui::TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"Btnclose" || name == L"btncancel") Close(IDCANCEL);
    else if (name == L"Btn_recover") RecoverThisFile();
}

void CDataPreviewDlg::RecoverThisFile() {
    // Empties the shared destination before asking for a path; only a result of 1 from the path
    // dialog starts recovery and reporting.
    g_destination[0] = L'\0';
    if (ShowSelectPathDlg(m_hWnd, m_file->size) != 1) return;
    ShowDataRecoveringDlg(m_hWnd, FileSelection{{m_file, uint32_t(m_file->id)}});
    std::string extension = WideToUtf8(m_file->extension ? m_file->extension : L"");
    EventReporter().ReportEvent(RecoverType, "recover_ext_name", "succ", FrequencyListData("ext_name", {{extension, 1}}));
    EventReporter().ReportEvent(ScanType, "recover_scan_type", "succ",
                                FrequencyListData("recover_scan_type", {{std::to_string(m_file->state), 1}}));
}

LRESULT CDataPreviewDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    // Only WM_TIMER is handled here; other messages are passed back as unhandled.
    if (uMsg != WM_TIMER) {
        bHandled = false;
        return 0;
    }
    OnPreviewDlgTimer(wParam);
    return 0;
}

void CDataPreviewDlg::OnPreviewDlgTimer(UINT_PTR id) {
    if (id == kCopyTimerId) {
        // The copy's own end, also when a recovery run of the user's started
        // after it and before this tick.
        uint32_t percent = 0;
        int result = SideRecoveryProgress(m_copy_ticket, &percent);
        if (result != 0) {
            ShowText(kCannotPreview);
            KillTimer(m_hWnd, kCopyTimerId);
        } else if (percent == 100) {
            KillTimer(m_hWnd, kCopyTimerId);
            if (FileExists(g_preview_file_path)) LaunchPreview();
            else ShowText(kCannotPreview);
        } else {
            // Copy progress is scaled into 0..90, for example 50 percent shows 45.
            ShowProgress(int(0.9 * percent));
        }
    } else if (id == kThumbnailTimerId) {
        ++m_ticks;
        // Every 20 ticks the bar moves one step past 90, capped at 99: tick 20 shows 91, tick 180
        // shows 99.
        if (m_ticks % 20 == 0) ShowProgress(std::min(90 + m_ticks / 20, 99));
        std::wstring thumbnail;
        if (g_thumbnail_calls->find(m_file, thumbnail)) {
            KillTimer(m_hWnd, kThumbnailTimerId);
            LaunchPreview();
        } else if (m_ticks > kThumbnailGiveUpTicks) {
            KillTimer(m_hWnd, kThumbnailTimerId);
            ShowText(kNoThumbnail);
        }
    }
}

void CDataPreviewDlg::WaitForThumbnail() {
    // Asks the worker for the thumbnail, then polls for it with find on each timer tick.
    g_thumbnail_calls->queue(m_file);
    SetTimer(m_hWnd, kThumbnailTimerId, kThumbnailTimerMs, nullptr);
}

void CDataPreviewDlg::ShowText(const std::wstring& text) {
    m_hor_bmp->SetVisible(false);
    m_hor_txt->SetVisible(true);
    // The text box breaks lines only at CR LF.
    std::wstring shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone LF gets a CR before it: "a\nb" becomes "a\r\nb", while "a\r\nb" is left
        // unchanged.
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) shown.push_back(L'\r');
        shown.push_back(text[i]);
    }
    m_preview_txt->SetText(shown);
}

void CDataPreviewDlg::ShowTextFile() {
    std::vector<char> bytes;
    uint64_t size = 0;
    if (!ReadFileStart(g_preview_file_path, kPreviewTextBytes, bytes, size)) {
        ShowText(L"文档打开错误");
        return;
    }
    // An empty file gets its own message rather than a blank pane.
    if (size == 0) {
        ShowText(L"文档大小是0");
        return;
    }
    ShowText(PreviewTextFromBytes(bytes.data(), bytes.size()));
}

void CDataPreviewDlg::ShowPicture(const std::wstring& path) {
    // The picture comes from the disk: its size is checked from its header
    // before anything decodes it.
    SIZE size{};
    // Both dimensions must fall within 1..ui::kMaxImageSide; otherwise the text message replaces
    // the picture.
    if (!ReadPictureFileSize(path, size) || size.cx <= 0 || size.cy <= 0 || size.cx > LONG(ui::kMaxImageSide) ||
        size.cy > LONG(ui::kMaxImageSide)) {
        ShowText(kCannotPreview);
        return;
    }
    m_hor_txt->SetVisible(false);
    m_hor_bmp->SetVisible(true);
    m_preview_bmp->SetAttribute(L"bkimage", path);
}

void CDataPreviewDlg::ShowProgress(int percent) {
    m_progress_txt->SetText(std::to_wstring(percent) + L"%");
    // The two bars share 200 px: 45 percent gives 90 px of progress and 110 px remaining.
    m_progress_pro->SetAttribute(L"width", std::to_wstring(2 * percent));
    m_progress_org->SetAttribute(L"width", std::to_wstring(200 - 2 * percent));
}

void CDataPreviewDlg::HideProgress() {
    // Hides the bar and its percentage text together once a preview or a message is final.
    m_progress_org->SetVisible(false);
    m_progress_pro->SetVisible(false);
    m_progress_txt->SetVisible(false);
}
