#include "thumbnail.h"

#include <windows.h>

#include <FreeImage.h>

#include <optional>

#include "allocation_guard.h"
#include "common/picture_limits.h"
#include "common/thumbnail_size.h"
#include "heif_picture.h"
#include "common/header_sizes.h"
#include "common/own_files.h"
#include "source_file.h"

namespace {

constexpr int kJpegQuality = 85;

struct Bitmap {
    FIBITMAP* dib = nullptr;
    Bitmap() = default;
    explicit Bitmap(FIBITMAP* d) : dib(d) {}
    ~Bitmap() { Reset(nullptr); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    // Takes next in place of the held bitmap; a null next keeps the old one.
    bool Replace(FIBITMAP* next) {
        if (!next) return false;
        Reset(next);
        return true;
    }
    void Reset(FIBITMAP* next) {
        if (dib && dib != next) FreeImage_Unload(dib);
        dib = next;
    }
};

struct Memory {
    FIMEMORY* stream = FreeImage_OpenMemory();
    ~Memory() { FreeImage_CloseMemory(stream); }
};

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

void InitialiseFreeImage() {
    static bool done = false;
    if (done) return;
    FreeImage_Initialise(TRUE);
    done = true;
}

// Content first; camera raw files are TIFF inside, so their name sends them
// to the raw reader, which gives their embedded preview. A name alone
// decides only when the content says nothing.
FREE_IMAGE_FORMAT DetectFormat(SourceFile& source, const std::wstring& path) {
    FREE_IMAGE_FORMAT by_content = FreeImage_GetFileTypeFromHandle(source.Io(), source.IoHandle(), 0);
    source.Rewind();
    FREE_IMAGE_FORMAT by_name = FreeImage_GetFIFFromFilenameU(path.c_str());
    if (by_name == FIF_RAW && (by_content == FIF_TIFF || by_content == FIF_UNKNOWN)) return FIF_RAW;
    if (by_content != FIF_UNKNOWN) return by_content;
    if (by_name != FIF_UNKNOWN) return by_name;
    return FIF_RAW;
}

ReadAt ReaderOf(const SourceFile& source) {
    return [&source](uint64_t offset, void* buffer, size_t n) { return source.ReadAt(offset, buffer, n); };
}

// The picture's size as its header gives it, where that can be had without
// decoding. Formats without either are bounded at their bitmap's allocation.
std::optional<HeaderSize> ReadHeaderSize(SourceFile& source, FREE_IMAGE_FORMAT format, bool* readable) {
    *readable = true;
    const ReadAt read = ReaderOf(source);
    std::optional<HeaderSize> size;
    switch (format) {
    case FIF_JPEG:
        size = JpegFrameSize(read, source.Size());
        break;
    case FIF_GIF:
        size = GifFrameSize(read, source.Size());
        break;
    case FIF_J2K:
        size = J2kCodestreamSize(read, source.Size());
        break;
    case FIF_JP2:
        size = Jp2CodestreamSize(read, source.Size());
        break;
    default:
        if (FreeImage_FIFSupportsNoPixels(format)) {
            source.Rewind();
            Bitmap header(FreeImage_LoadFromHandle(format, source.Io(), source.IoHandle(), FIF_LOAD_NOPIXELS));
            if (header.dib) size = HeaderSize{FreeImage_GetWidth(header.dib), FreeImage_GetHeight(header.dib), 0};
        } else {
            source.Rewind();
            return std::nullopt;
        }
        break;
    }
    source.Rewind();
    *readable = size.has_value();
    // The JPEG 2000 decoder keeps every component whole; FreeImage shows one to four.
    if (size && (format == FIF_J2K || format == FIF_JP2) && (size->components == 0 || size->components > 4))
        *readable = false;
    return size;
}

// EXIF orientation 1..8, or 1 when the picture carries none (or a malformed one).
int ExifOrientation(FIBITMAP* dib) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, dib, "Orientation", &tag) || !tag) return 1;
    if (FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) < 1 || !FreeImage_GetTagValue(tag))
        return 1;
    const WORD value = *static_cast<const WORD*>(FreeImage_GetTagValue(tag));
    return value >= 1 && value <= 8 ? value : 1;
}

int LoadFreeImagePicture(SourceFile& source, const std::wstring& path, Bitmap* picture, int* orientation) {
    InitialiseFreeImage();
    const FREE_IMAGE_FORMAT format = DetectFormat(source, path);
    if (!FreeImage_FIFSupportsReading(format)) return kUnreadableSource;
    bool readable = true;
    std::optional<HeaderSize> size = ReadHeaderSize(source, format, &readable);
    if (!readable) return kUnreadableSource;
    if (size && size->width * size->height > kMaxPicturePixels) return kTooLarge;

    // A JPEG is decoded straight at 1/2, 1/4 or 1/8 of its size, the
    // smallest that still covers the thumbnail. The raw reader gives the
    // embedded preview, already turned by its EXIF orientation.
    int flags = 0;
    if (format == FIF_JPEG) flags = kThumbnailSide << 16;
    if (format == FIF_RAW) flags = RAW_PREVIEW;
    ResetAllocationRefusal();
    picture->Reset(FreeImage_LoadFromHandle(format, source.Io(), source.IoHandle(), flags));
    if (!picture->dib || !FreeImage_HasPixels(picture->dib))
        return AllocationRefused() ? kTooLarge : kUnreadableSource;
    *orientation = 1;
    if (format == FIF_TIFF) {
        *orientation = TiffOrientation(ReaderOf(source), source.Size()).value_or(1);
    } else if (format != FIF_RAW) {
        *orientation = ExifOrientation(picture->dib);
    }
    return kWritten;
}

// Turns the picture upright as EXIF orientation says (FreeImage turns
// positive angles counter-clockwise).
bool ApplyOrientation(Bitmap* picture, int orientation) {
    switch (orientation) {
    case 2:
        return FreeImage_FlipHorizontal(picture->dib);
    case 3:
        return picture->Replace(FreeImage_Rotate(picture->dib, 180));
    case 4:
        return FreeImage_FlipVertical(picture->dib);
    case 5:
        return picture->Replace(FreeImage_Rotate(picture->dib, 90)) && FreeImage_FlipVertical(picture->dib);
    case 6:
        return picture->Replace(FreeImage_Rotate(picture->dib, -90));
    case 7:
        return picture->Replace(FreeImage_Rotate(picture->dib, -90)) && FreeImage_FlipVertical(picture->dib);
    case 8:
        return picture->Replace(FreeImage_Rotate(picture->dib, 90));
    default:
        return true;
    }
}

// A 32-bit picture whose alpha is zero everywhere (as many BMPs are) has
// no transparency, only an unused byte.
bool AlphaUnused(FIBITMAP* dib) {
    const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    for (unsigned y = 0; y < h; ++y) {
        const BYTE* line = FreeImage_GetScanLine(dib, int(y));
        for (unsigned x = 0; x < w; ++x)
            if (line[x * 4 + FI_RGBA_ALPHA] != 0) return false;
    }
    return true;
}

// 24-bit colour, transparent parts laid on white as the tile's box is.
bool MakeOpaqueColour(Bitmap* picture) {
    FIBITMAP* dib = picture->dib;
    const unsigned bpp = FreeImage_GetBPP(dib);
    const bool composite = (bpp == 32 && !AlphaUnused(dib)) || (bpp <= 8 && FreeImage_IsTransparent(dib));
    if (composite) {
        RGBQUAD white{255, 255, 255, 0};
        FIBITMAP* source = dib;
        Bitmap deep;
        if (bpp != 32 && bpp != 8) {
            deep.Reset(FreeImage_ConvertTo32Bits(dib));
            if (!deep.dib) return false;
            source = deep.dib;
        }
        return picture->Replace(FreeImage_Composite(source, FALSE, &white, nullptr));
    }
    if (bpp == 24) return true;
    return picture->Replace(FreeImage_ConvertTo24Bits(dib));
}

// 8 bits per sample: deep pictures brought down, floating-point ones tone-mapped.
bool MakeStandardType(Bitmap* picture) {
    switch (FreeImage_GetImageType(picture->dib)) {
    case FIT_BITMAP:
        return true;
    case FIT_RGB16:
        return picture->Replace(FreeImage_ConvertTo24Bits(picture->dib));
    case FIT_RGBA16:
        return picture->Replace(FreeImage_ConvertTo32Bits(picture->dib));
    case FIT_RGBF:
    case FIT_RGBAF:
        return picture->Replace(FreeImage_ToneMapping(picture->dib, FITMO_DRAGO03, 0, 0));
    default:
        return picture->Replace(FreeImage_ConvertToStandardType(picture->dib, TRUE));
    }
}

// orientation is the EXIF value the picture is to be turned by.
int MakeThumbnail(Bitmap* picture, int orientation) {
    // The scaler takes these types as they are and the small copy is
    // brought to 8 bits; others are brought to 8 bits first.
    switch (FreeImage_GetImageType(picture->dib)) {
    case FIT_BITMAP:
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
        break;
    default:
        if (!MakeStandardType(picture)) return kUnreadableSource;
        break;
    }
    if (!picture->Replace(FreeImage_MakeThumbnail(picture->dib, kThumbnailSide, FALSE))) return kUnreadableSource;
    // Turned last, in 24 bits, which the rotation takes in every case.
    if (!MakeStandardType(picture) || !MakeOpaqueColour(picture) || !ApplyOrientation(picture, orientation))
        return kUnreadableSource;
    return kWritten;
}

// A drive or share path, with or without the "\\?\" prefix; device paths
// (\\.\, \\?\GLOBALROOT, reserved names like CON) are no picture files.
bool IsFilePath(const std::wstring& full) {
    std::wstring rest = full;
    if (StartsWith(rest, L"\\\\?\\")) {
        rest = rest.substr(4);
        if (StartsWith(rest, L"UNC\\")) return rest.size() > 4;
    } else if (StartsWith(rest, L"\\\\")) {
        return !StartsWith(rest, L"\\\\.\\") && rest.size() > 2;
    }
    return rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
}

// An empty file of one name, and nothing else (a folder, a link, a device).
bool IsEmptyPlainFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           info.nNumberOfLinks == 1 && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
}

// Writes the whole thumbnail into target, or leaves nothing of it there.
// The target is a file this program makes new, or an empty file its caller
// made for it (the thumbnail worker makes the target itself, so that what
// it later shows or deletes is the file it made). Whatever else has the
// name (the source itself, a file with content, a folder, a link) is left
// alone: it is opened without following a link, for sole access. A target
// that could not be written whole is deleted through the open handle when
// this program made it, and left empty when it was given.
int WriteTarget(const std::wstring& target, const BYTE* data, DWORD size) {
    // Made new, else opened as it is: never made where a link to nothing leads.
    constexpr DWORD kAccess = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE out = CreateFileW(target.c_str(), kAccess, 0, nullptr, CREATE_NEW, kFlags, nullptr);
    const bool made = out != INVALID_HANDLE_VALUE;
    if (!made && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
        out = CreateFileW(target.c_str(), kAccess, 0, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (out == INVALID_HANDLE_VALUE) return kWriteFailed;
    // A link the system follows all the same (one of the host under Wine,
    // which shows it as a plain file) leads elsewhere: what is opened must
    // be at the target's own path, where the system can tell that path.
    const bool here = FinalPathOfHandle(out).empty() || HandleIsAtPath(out, target);
    if (!here || (!made && !IsEmptyPlainFile(out))) {
        if (made) {
            FILE_DISPOSITION_INFO disposition{TRUE};
            SetFileInformationByHandle(out, FileDispositionInfo, &disposition, sizeof(disposition));
        }
        CloseHandle(out);
        return kWriteFailed;
    }
    DWORD written = 0;
    bool ok = GetFileType(out) == FILE_TYPE_DISK && WriteFile(out, data, size, &written, nullptr) && written == size;
    if (!ok) {
        if (made) {
            FILE_DISPOSITION_INFO disposition{TRUE};
            SetFileInformationByHandle(out, FileDispositionInfo, &disposition, sizeof(disposition));
        } else {
            LARGE_INTEGER start{};
            SetFilePointerEx(out, start, nullptr, FILE_BEGIN);
            SetEndOfFile(out);
        }
    }
    ok = CloseHandle(out) && ok;
    return ok ? kWritten : kWriteFailed;
}

int EncodeAndWrite(FIBITMAP* thumbnail, const std::wstring& target) {
    Memory jpeg;
    // Baseline, sequential, and without the source's markers: the
    // orientation is already applied and must not be applied again.
    if (!jpeg.stream || !FreeImage_SaveToMemory(FIF_JPEG, thumbnail, jpeg.stream, kJpegQuality | JPEG_BASELINE))
        return kWriteFailed;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(jpeg.stream, &data, &size) || size == 0) return kWriteFailed;
    return WriteTarget(target, data, size);
}

// An absolute path with the "\\?\" prefix, so that paths longer than
// MAX_PATH open; "" for what is no file on a drive or a share.
std::wstring ExtendedLengthPath(const std::wstring& path) {
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return L"";
    if (StartsWith(path, L"\\\\?\\")) return IsFilePath(path) ? path : L"";
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return L"";
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return L"";
    full.resize(n);
    if (!IsFilePath(full)) return L"";
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace

int ConvertToThumbnail(const std::wstring& kind, const std::wstring& source_path, const std::wstring& target_path) {
    if (kind != L"heic" && kind != L"iamge") return kUnsupportedKind;
    const std::wstring target = ExtendedLengthPath(target_path);
    if (target.empty()) return kWriteFailed;
    SourceFile source(ExtendedLengthPath(source_path));
    if (!source.IsOpen()) return kUnreadableSource;

    // HEIF by its content, whichever kind the caller guessed from the name.
    uint8_t head[256];
    const size_t got = source.ReadAt(0, head, sizeof head);
    Bitmap picture;
    int orientation = 1;  // libheif turns HEIF pictures itself
    int code = kUnreadableSource;
    if (LooksLikeHeif(head, got)) {
        InitialiseFreeImage();
        picture.Reset(LoadHeif(source, &code));
    } else {
        code = LoadFreeImagePicture(source, source_path, &picture, &orientation);
    }
    if (code != kWritten) return code;
    code = MakeThumbnail(&picture, orientation);
    if (code != kWritten) return code;
    return EncodeAndWrite(picture.dib, target);
}
