/*
 * Stands in for the machine's storage with disk image files and lettered volumes described in a
 * text manifest, behind the same disk_io table the engine calls. The manifest is parsed into one
 * global image_state. Each table function recognises paths and handles of presented disks and
 * volumes, answers from that state, and passes everything else to the real system call. SetupAPI
 * enumeration lists the disks by index; geometry, device-number, extent, letter and free-space
 * queries come from the manifest; reads go to the image file itself. Per-call failures, bad
 * sectors, short reads and alignment checks can be injected. A state must be installed before any
 * table function runs, since they all use g_state.
 */
#include "volume/image_disk_io.h"

#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace {

constexpr DWORD not_supported = ERROR_NOT_SUPPORTED;
constexpr DWORD fve_locked_volume = 0x80310000;
// A fixed sentinel handed out as the device list; the SetupAPI functions here accept only this
// value.
HDEVINFO const image_device_list = reinterpret_cast<HDEVINFO>(static_cast<uintptr_t>(0x1DE1));

// An injected failure: the error code, answered `times` times (or always when negative).
struct failure {
    DWORD code;
    // Decremented on each use, and 0 means used up. A negative count never runs out;
    // parse_failures sets -1 when no count is given.
    int times;
};

struct image_disk {
    std::wstring file;
    uint32_t number = 0;
    // Sector size of the image. A manifest disk cannot set it to 0; reads divide by it.
    uint32_t sector = 512;
    uint64_t size = 0;  // 0: the file's size
    bool removable = false;
    bool ssd = false;
    // "ex" answers both geometry queries. Any other value makes the extended one unsupported, and
    // "none" makes the legacy one unsupported too.
    std::string geometry = "ex";
    uint32_t reported_bps = 0;  // 0: the sector size
    // Zero means computed: 255 heads, 63 sectors per track and cylinders derived from the size.
    uint64_t cylinders = 0, heads = 0, sectors_per_track = 0;
    // When set, reads must start and end on sector boundaries.
    bool align = false;
    // Sector index mapped to the error code a read touching it fails with.
    std::map<uint64_t, DWORD> bad_sectors;
    // Sectors at which a read spanning them is cut short.
    std::set<uint64_t> short_reads;
    // Keyed by call: "open", "read", "devnum", "hotplug", "geometry", "detail" and "detailsize"
    // for disks; "open", "read", "extents", "devnum" and "free" for volumes.
    std::map<std::string, failure> failures;
};

struct image_volume {
    wchar_t letter = 0;
    std::wstring file;
    UINT type = DRIVE_FIXED;
    uint64_t total = 0, free = 0;
    // Without it the extent query is unsupported. With it and no extents, the query succeeds with
    // a count of 0 ("extents=none").
    bool has_extents = false;
    std::vector<DISK_EXTENT> extents;
    bool has_devnum = false;
    uint32_t dev_disk = 0;
    int32_t dev_partition = 0;
    // A locked volume fails every read with fve_locked_volume, before any injected failure is
    // consulted.
    bool locked = false;
    std::map<std::string, failure> failures;
};

// disks and volumes are filled only while parsing, before installation, so pointers kept in the
// handle maps stay valid. lock guards the maps, failure counts and the sleep count.
struct image_state {
    std::vector<image_disk> disks;
    std::vector<image_volume> volumes;
    DWORD classdevs_error = 0;
    // Error returned once enumeration runs past the last disk; a manifest can change it.
    DWORD enum_end_error = ERROR_NO_MORE_ITEMS;
    bool fast_sleep = false;
    std::mutex lock;
    std::map<HANDLE, image_disk*> disk_handles;
    std::map<HANDLE, image_volume*> volume_handles;
    unsigned sleeps = 0;
};

std::unique_ptr<image_state> g_state;

bool same_path(const std::wstring& a, const std::wstring& b)
{
    // Ordinal and case-insensitive, so a disk path matches whatever case the caller uses.
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring widen(const std::string& s)
{
    // Two calls: the first measures, the second fills a string of that length.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), out.data(), n);
    return out;
}

// Takes the failure named what when one is left; true with its code set as the last error.
bool take_failure(std::map<std::string, failure>& failures, const char* what)
{
    std::lock_guard<std::mutex> guard(g_state->lock);
    auto it = failures.find(what);
    // A failure that is absent or used up leaves the call to go on normally.
    if (it == failures.end() || it->second.times == 0)
        return false;
    if (it->second.times > 0)
        --it->second.times;
    SetLastError(it->second.code);
    return true;
}

BOOL fail_with(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

image_disk* disk_of(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_state->lock);
    auto it = g_state->disk_handles.find(h);
    return it == g_state->disk_handles.end() ? nullptr : it->second;
}

image_volume* volume_of(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_state->lock);
    auto it = g_state->volume_handles.find(h);
    return it == g_state->volume_handles.end() ? nullptr : it->second;
}

image_volume* volume_of_letter(wchar_t letter)
{
    letter = wchar_t(towupper(letter));
    for (image_volume& v : g_state->volumes)
        if (v.letter == letter)
            return &v;
    return nullptr;
}

// "\\.\E:" (or "\\?\E:") names the volume behind a letter.
image_volume* volume_of_path(const wchar_t* path)
{
    // Exactly six characters, "\\.\" or "\\?\" followed by a letter and a colon; anything else is
    // not a volume path.
    if (wcslen(path) == 6 && (wcsncmp(path, L"\\\\.\\", 4) == 0 || wcsncmp(path, L"\\\\?\\", 4) == 0) && path[5] == L':')
        return volume_of_letter(path[4]);
    return nullptr;
}

// "E:" or "E:\" of a presented volume.
image_volume* volume_of_root(const wchar_t* root)
{
    // Only "E:" or "E:\" qualify; a longer root such as "E:\dir" goes to the real call.
    if (!root || !root[0] || root[1] != L':' || (root[2] && !(root[2] == L'\\' && !root[3])))
        return nullptr;
    return volume_of_letter(root[0]);
}

uint64_t file_size(const std::wstring& file)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

uint64_t disk_size(const image_disk& d) { return d.size ? d.size : file_size(d.file); }

// --- SetupAPI ---------------------------------------------------------------

const GUID disk_interface_class = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// An injected classdevs error wins. Otherwise only the disk interface class asked for with
// DIGCF_DEVICEINTERFACE is accepted.
HDEVINFO WINAPI image_get_class_devs(const GUID* guid, PCWSTR, HWND, DWORD flags)
{
    if (g_state->classdevs_error) {
        SetLastError(g_state->classdevs_error);
        return INVALID_HANDLE_VALUE;
    }
    if (!guid || !IsEqualGUID(*guid, disk_interface_class) || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return image_device_list;
}

BOOL WINAPI image_enum_interfaces(HDEVINFO list, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                                  PSP_DEVICE_INTERFACE_DATA data)
{
    if (list != image_device_list || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail_with(ERROR_INVALID_PARAMETER);
    // An index past the last disk ends enumeration with enum_end_error.
    if (index >= g_state->disks.size())
        return fail_with(g_state->enum_end_error);
    data->InterfaceClassGuid = disk_interface_class;
    data->Flags = SPINT_ACTIVE;
    // Reserved carries the disk index to image_interface_detail.
    data->Reserved = index;
    return TRUE;
}

BOOL WINAPI image_interface_detail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD needed,
                                   PSP_DEVINFO_DATA)
{
    if (list != image_device_list || !data || data->Reserved >= g_state->disks.size())
        return fail_with(ERROR_INVALID_PARAMETER);
    image_disk& d = g_state->disks[data->Reserved];
    // The fixed part up to DevicePath plus the path and its terminator at two bytes each. A
    // 20-character path needs that offset plus 42.
    const DWORD required = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (d.file.size() + 1) * 2);
    // First step of the usual two-call pattern: with no buffer, the required size is returned with
    // ERROR_INSUFFICIENT_BUFFER.
    if (!detail) {
        if (take_failure(d.failures, "detailsize"))
            return FALSE;
        if (needed)
            *needed = required;
        return fail_with(ERROR_INSUFFICIENT_BUFFER);
    }
    // As strict as 64-bit Windows: the fixed part's size of this layout only.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return fail_with(ERROR_INVALID_USER_BUFFER);
    if (take_failure(d.failures, "detail"))
        return FALSE;
    if (size < required) {
        if (needed)
            *needed = required;
        return fail_with(ERROR_INSUFFICIENT_BUFFER);
    }
    // The device path handed out is the image file's own path, so opening it later leads back into
    // image_create_file.
    memcpy(detail->DevicePath, d.file.c_str(), (d.file.size() + 1) * 2);
    return TRUE;
}

BOOL WINAPI image_destroy_list(HDEVINFO list)
{
    return list == image_device_list ? TRUE : fail_with(ERROR_INVALID_HANDLE);
}

// --- Files and devices ------------------------------------------------------

HANDLE WINAPI image_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                                DWORD flags, HANDLE tmpl)
{
    // Volume paths are checked before disk paths; a volume with no file opens the null device.
    if (image_volume* v = volume_of_path(path)) {
        if (take_failure(v->failures, "open"))
            return INVALID_HANDLE_VALUE;
        // A volume without an image reads as an empty device.
        const std::wstring target = v->file.empty() ? L"NUL" : v->file;
        // Opened for reading whatever access was asked. The handle is recorded so later queries
        // and reads find its volume.
        HANDLE h = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, sa, OPEN_EXISTING,
                               flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            std::lock_guard<std::mutex> guard(g_state->lock);
            g_state->volume_handles[h] = v;
        }
        return h;
    }
    for (image_disk& d : g_state->disks) {
        if (!same_path(d.file, path))
            continue;
        if (take_failure(d.failures, "open"))
            return INVALID_HANDLE_VALUE;
        // Disks are only ever read.
        HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, sa, OPEN_EXISTING, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            std::lock_guard<std::mutex> guard(g_state->lock);
            g_state->disk_handles[h] = &d;
        }
        return h;
    }
    // Anything not presented opens with the caller's own arguments.
    return CreateFileW(path, access, share, sa, disposition, flags, tmpl);
}

BOOL WINAPI image_close_handle(HANDLE h)
{
    {
        std::lock_guard<std::mutex> guard(g_state->lock);
        // Removed from both maps before closing, so a handle value reused by the system is not
        // taken for an image.
        g_state->disk_handles.erase(h);
        g_state->volume_handles.erase(h);
    }
    return CloseHandle(h);
}

// Copies nothing and fails with ERROR_INSUFFICIENT_BUFFER when the output cannot hold the whole
// answer.
BOOL answer(void* out, DWORD out_size, const void* data, DWORD data_size, LPDWORD returned)
{
    if (!out || out_size < data_size)
        return fail_with(ERROR_INSUFFICIENT_BUFFER);
    memcpy(out, data, data_size);
    if (returned)
        *returned = data_size;
    return TRUE;
}

DISK_GEOMETRY legacy_geometry(const image_disk& d, uint32_t bps)
{
    DISK_GEOMETRY g{};
    g.MediaType = d.removable ? RemovableMedia : FixedMedia;
    g.BytesPerSector = bps;
    g.TracksPerCylinder = DWORD(d.heads ? d.heads : 255);
    g.SectorsPerTrack = DWORD(d.sectors_per_track ? d.sectors_per_track : 63);
    // Reported as given; else one less than the whole cylinders, as readers add one.
    const uint64_t per_cylinder = uint64_t(g.TracksPerCylinder) * g.SectorsPerTrack * d.sector;
    const uint64_t whole = disk_size(d) / per_cylinder;
    g.Cylinders.QuadPart = LONGLONG(d.cylinders ? d.cylinders : whole ? whole - 1 : 0);
    return g;
}

BOOL disk_ioctl(image_disk& d, DWORD code, void* out, DWORD out_size, LPDWORD returned)
{
    // A reported sector size of its own applies to the extended answer only.
    const uint32_t bps = d.reported_bps ? d.reported_bps : d.sector;
    switch (code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        if (take_failure(d.failures, "devnum"))
            return FALSE;
        // A disk reports partition number 0.
        STORAGE_DEVICE_NUMBER n{FILE_DEVICE_DISK, d.number, 0};
        return answer(out, out_size, &n, sizeof(n), returned);
    }
    case IOCTL_STORAGE_GET_HOTPLUG_INFO: {
        if (take_failure(d.failures, "hotplug"))
            return FALSE;
        // The media-removable and media-hotplug flags both follow the removable setting.
        STORAGE_HOTPLUG_INFO h{sizeof(STORAGE_HOTPLUG_INFO), BOOLEAN(d.removable), BOOLEAN(d.removable), 0, 0};
        return answer(out, out_size, &h, sizeof(h), returned);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        // An unsupported geometry is reported before any injected failure is taken, so that
        // failure stays unused.
        if (d.geometry != "ex" || take_failure(d.failures, "geometry"))
            return d.geometry != "ex" ? fail_with(not_supported) : FALSE;
        DISK_GEOMETRY_EX g{};
        g.Geometry = legacy_geometry(d, bps);
        g.DiskSize.QuadPart = LONGLONG(disk_size(d));
        return answer(out, out_size, &g, sizeof(g), returned);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        if (d.geometry == "none" || take_failure(d.failures, "geometry"))
            return d.geometry == "none" ? fail_with(not_supported) : FALSE;
        DISK_GEOMETRY g = legacy_geometry(d, d.sector);
        return answer(out, out_size, &g, sizeof(g), returned);
    }
    default:
        // Any other control code is unsupported on a disk.
        return fail_with(not_supported);
    }
}

BOOL volume_ioctl(image_volume& v, DWORD code, void* out, DWORD out_size, LPDWORD returned)
{
    switch (code) {
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        if (take_failure(v.failures, "extents"))
            return FALSE;
        if (!v.has_extents)
            return fail_with(not_supported);
        const DWORD count = DWORD(v.extents.size());
        // Sized for at least one extent, as the structure itself holds one.
        const DWORD size = DWORD(offsetof(VOLUME_DISK_EXTENTS, Extents) + std::max<DWORD>(count, 1) * sizeof(DISK_EXTENT));
        // Room for less than the header and one extent fails without writing anything.
        if (!out || out_size < offsetof(VOLUME_DISK_EXTENTS, Extents) + sizeof(DISK_EXTENT))
            return fail_with(ERROR_INSUFFICIENT_BUFFER);
        auto* answer_out = static_cast<VOLUME_DISK_EXTENTS*>(out);
        // The count is written before the size check. A caller with room for one extent thus
        // learns the real count along with ERROR_MORE_DATA, which add_multi_extent_volume relies
        // on.
        answer_out->NumberOfDiskExtents = count;
        if (out_size < size)
            return fail_with(ERROR_MORE_DATA);
        // Like Wine for a volume it cannot place: success, no extent, the rest untouched.
        if (count)
            memcpy(answer_out->Extents, v.extents.data(), count * sizeof(DISK_EXTENT));
        // A success with no extent still reports the one-extent size as returned.
        if (returned)
            *returned = size;
        return TRUE;
    }
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        if (take_failure(v.failures, "devnum"))
            return FALSE;
        if (!v.has_devnum)
            return fail_with(not_supported);
        // A partition of -1 from the manifest keeps its bits through the cast, so a reader of
        // int32 sees -1 again.
        STORAGE_DEVICE_NUMBER n{FILE_DEVICE_DISK, v.dev_disk, DWORD(v.dev_partition)};
        return answer(out, out_size, &n, sizeof(n), returned);
    }
    default:
        return fail_with(not_supported);
    }
}

BOOL WINAPI image_device_io_control(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                    LPDWORD returned, LPOVERLAPPED ov)
{
    // Disk handles first, then volume handles; any other handle goes to the real call with its
    // input buffer.
    if (image_disk* d = disk_of(h))
        return disk_ioctl(*d, code, out, out_size, returned);
    if (image_volume* v = volume_of(h))
        return volume_ioctl(*v, code, out, out_size, returned);
    return DeviceIoControl(h, code, in, in_size, out, out_size, returned, ov);
}

uint64_t read_position(HANDLE h, LPOVERLAPPED ov)
{
    // An overlapped read names its offset; otherwise the file pointer's current position is the
    // offset.
    if (ov)
        return (uint64_t(ov->OffsetHigh) << 32) | ov->Offset;
    LARGE_INTEGER zero{}, now{};
    SetFilePointerEx(h, zero, &now, FILE_CURRENT);
    return uint64_t(now.QuadPart);
}

BOOL WINAPI image_read_file(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED ov)
{
    if (image_volume* v = volume_of(h)) {
        if (v->locked)
            return fail_with(fve_locked_volume);
        if (take_failure(v->failures, "read"))
            return FALSE;
    } else if (image_disk* d = disk_of(h)) {
        const uint64_t pos = read_position(h, ov);
        // Real disks refuse reads that are not whole sectors; image files do not.
        if (d->align && (pos % d->sector || size % d->sector))
            return fail_with(ERROR_INVALID_PARAMETER);
        if (take_failure(d->failures, "read"))
            return FALSE;
        // Sectors touched, end exclusive: 1536 bytes at byte 1024 on 512-byte sectors touch
        // sectors 2 to 4 (end 5).
        const uint64_t first = pos / d->sector, end = (pos + size + d->sector - 1) / d->sector;
        auto bad = d->bad_sectors.lower_bound(first);
        // The first bad sector at or after the start decides. If it lies in the range, the whole
        // read fails with its code.
        if (bad != d->bad_sectors.end() && bad->first < end)
            return fail_with(bad->second);
        // A read across a short-read sector stops where that sector begins.
        auto cut = d->short_reads.lower_bound(first);
        if (cut != d->short_reads.end() && *cut < end)
            size = DWORD(*cut * d->sector - pos);
    }
    return ReadFile(h, buffer, size, got, ov);
}

// --- Letters ----------------------------------------------------------------

DWORD WINAPI image_logical_drives()
{
    // One bit per presented letter, bit 0 for A; letters of the machine are not included.
    DWORD mask = 0;
    for (const image_volume& v : g_state->volumes)
        mask |= 1u << (v.letter - L'A');
    return mask;
}

UINT WINAPI image_drive_type(LPCWSTR root)
{
    // Roots of letters not presented go to the real GetDriveTypeW.
    if (image_volume* v = volume_of_root(root))
        return v->type;
    return GetDriveTypeW(root);
}

BOOL WINAPI image_free_space(LPCWSTR root, PULARGE_INTEGER caller_free, PULARGE_INTEGER total, PULARGE_INTEGER free_total)
{
    image_volume* v = volume_of_root(root);
    if (!v)
        return GetDiskFreeSpaceExW(root, caller_free, total, free_total);
    if (take_failure(v->failures, "free"))
        return FALSE;
    // The free space available to the caller and the total free space are both the volume's free
    // value.
    if (caller_free)
        caller_free->QuadPart = v->free;
    if (total)
        total->QuadPart = v->total;
    if (free_total)
        free_total->QuadPart = v->free;
    return TRUE;
}

void WINAPI image_sleep(DWORD ms)
{
    {
        std::lock_guard<std::mutex> guard(g_state->lock);
        // Counted even when fast_sleep skips the wait, so image_disk_io_sleep_count shows how many
        // waits were asked for.
        ++g_state->sleeps;
    }
    if (!g_state->fast_sleep)
        Sleep(ms);
}

bool image_ssd_disk_numbers(std::vector<uint32_t>& numbers)
{
    // Cleared first, then filled with the numbers of the disks marked ssd.
    numbers.clear();
    for (const image_disk& d : g_state->disks)
        if (d.ssd)
            numbers.push_back(d.number);
    return true;
}

bool image_shell_folder_clsid(const std::wstring& path, CLSID* clsid)
{
    // Shell folders are not presented; the query goes to the real table.
    return win32_disk_io().get_shell_folder_clsid(path, clsid);
}

// --- Manifest ---------------------------------------------------------------

bool parse_failures(const std::string& value, std::map<std::string, failure>& out)
{
    // Comma-separated "name:code" or "name:code*times". "read:5*2" fails the next two reads with
    // error 5; without '*' the failure never runs out.
    std::stringstream list(value);
    std::string item;
    while (std::getline(list, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            return false;
        // Base 0, so a hexadecimal code with 0x is accepted; strtoul stops at '*'.
        failure f{DWORD(strtoul(item.c_str() + colon + 1, nullptr, 0)), -1};
        const size_t star = item.find('*');
        if (star != std::string::npos)
            f.times = atoi(item.c_str() + star + 1);
        out[item.substr(0, colon)] = f;
    }
    return true;
}

// Base 0: decimal, 0x for hexadecimal, a leading 0 for octal.
uint64_t number(const std::string& s) { return strtoull(s.c_str(), nullptr, 0); }

bool parse_disk(std::stringstream& words, image_disk& d, std::string& error)
{
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        // Words are key=value; a word without '=' gets an empty value.
        const std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (key == "file") d.file = widen(value);
        else if (key == "number") d.number = uint32_t(number(value));
        else if (key == "sector") d.sector = uint32_t(number(value));
        else if (key == "size") d.size = value == "auto" ? 0 : number(value);
        else if (key == "removable") d.removable = number(value) != 0;
        else if (key == "ssd") d.ssd = number(value) != 0;
        else if (key == "geometry") d.geometry = value;
        else if (key == "bps") d.reported_bps = uint32_t(number(value));
        else if (key == "chs") {
            // cylinders/heads/sectors per track, all three required.
            if (sscanf(value.c_str(), "%llu/%llu/%llu", reinterpret_cast<unsigned long long*>(&d.cylinders),
                       reinterpret_cast<unsigned long long*>(&d.heads),
                       reinterpret_cast<unsigned long long*>(&d.sectors_per_track)) != 3)
                return error = "bad chs " + value, false;
        } else if (key == "align") d.align = number(value) != 0;
        else if (key == "readerr") {
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                const size_t colon = item.find(':');
                if (colon == std::string::npos)
                    return error = "bad readerr " + item, false;
                // Comma-separated "sector:code" pairs; a repeated sector keeps its last code.
                d.bad_sectors[number(item.substr(0, colon))] = DWORD(strtoul(item.c_str() + colon + 1, nullptr, 0));
            }
        } else if (key == "shortread") {
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                d.short_reads.insert(number(item));
        } else if (key == "fail") {
            if (!parse_failures(value, d.failures))
                return error = "bad fail " + value, false;
        } else {
            return error = "unknown disk key " + key, false;
        }
    }
    // A disk needs a file and a nonzero sector size, since reads and geometry divide by it.
    if (d.file.empty() || d.sector == 0)
        return error = "disk needs a file and a sector size", false;
    return true;
}

bool parse_volume(std::stringstream& words, image_volume& v, std::string& error)
{
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
        // A letter must be a single alphabetic character and is stored uppercase. Any other value
        // falls through the chain to the unknown-key error.
        if (key == "letter" && value.size() == 1 && isalpha(static_cast<unsigned char>(value[0])))
            v.letter = wchar_t(toupper(static_cast<unsigned char>(value[0])));
        else if (key == "file") v.file = widen(value);
        else if (key == "type") v.type = UINT(number(value));
        else if (key == "total") v.total = number(value);
        else if (key == "free") v.free = number(value);
        else if (key == "locked") v.locked = number(value) != 0;
        else if (key == "devnum") {
            unsigned long long disk = 0;
            long long part = 0;
            // "disk:partition"; the partition may be negative.
            if (sscanf(value.c_str(), "%llu:%lld", &disk, &part) != 2)
                return error = "bad devnum " + value, false;
            v.has_devnum = true;
            v.dev_disk = uint32_t(disk);
            v.dev_partition = int32_t(part);
        } else if (key == "extents") {
            v.has_extents = true;
            // "none" turns on the extent answer with no extent.
            if (value == "none")
                continue;
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                unsigned long long disk = 0, offset = 0, length = 0;
                if (sscanf(item.c_str(), "%llu:%llu:%llu", &disk, &offset, &length) != 3)
                    return error = "bad extent " + item, false;
                DISK_EXTENT e{};
                e.DiskNumber = DWORD(disk);
                e.StartingOffset.QuadPart = LONGLONG(offset);
                e.ExtentLength.QuadPart = LONGLONG(length);
                v.extents.push_back(e);
            }
        } else if (key == "fail") {
            if (!parse_failures(value, v.failures))
                return error = "bad fail " + value, false;
        } else {
            return error = "unknown volume key " + key, false;
        }
    }
    // A volume without a letter would not appear in the drive mask, so it is refused.
    if (!v.letter)
        return error = "volume needs a letter", false;
    return true;
}

bool parse_manifest(const std::string& text, image_state& state, std::string& error)
{
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Everything from '#' on is a comment; blank lines are skipped.
        line = line.substr(0, line.find('#'));
        std::stringstream words(line);
        std::string kind;
        if (!(words >> kind))
            continue;
        if (kind == "disk") {
            image_disk d;
            // A disk is numbered by its position unless it gives number=.
            d.number = uint32_t(state.disks.size());
            if (!parse_disk(words, d, error))
                return false;
            state.disks.push_back(d);
        } else if (kind == "volume") {
            image_volume v;
            if (!parse_volume(words, v, error))
                return false;
            state.volumes.push_back(v);
        } else if (kind == "setupapi") {
            std::string word;
            while (words >> word) {
                const size_t eq = word.find('=');
                const std::string key = word.substr(0, eq);
                // Values are error codes; a key without a value sets 0, which for classdevs means
                // no injected error.
                const DWORD value = eq == std::string::npos ? 0 : DWORD(strtoul(word.c_str() + eq + 1, nullptr, 0));
                if (key == "classdevs") state.classdevs_error = value;
                else if (key == "end") state.enum_end_error = value;
                else return error = "unknown setupapi key " + key, false;
            }
        } else if (kind == "option") {
            std::string word;
            while (words >> word) {
                if (word == "fast_sleep") state.fast_sleep = true;
                else return error = "unknown option " + word, false;
            }
        } else {
            return error = "unknown line " + kind, false;
        }
    }
    return true;
}

// Entries follow the order of disk_io's members; calls that are not presented are the system's
// own.
const disk_io image_table = {
    image_get_class_devs, image_enum_interfaces, image_interface_detail, image_destroy_list,
    image_create_file, image_device_io_control, image_read_file, GetOverlappedResult, SetFilePointer,
    SetFilePointerEx, CancelIo, image_close_handle,
    image_logical_drives, image_drive_type, image_free_space, GetVolumePathNameW, GetVolumeNameForVolumeMountPointW,
    image_sleep,
    image_ssd_disk_numbers, image_shell_folder_clsid,
    true,
};

std::string narrow_env(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    if (!value)
        return {};
    // Length -1 counts the terminator, so one less character is kept.
    int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), n, nullptr, nullptr);
    return out;
}

const disk_io* install_image_state(std::unique_ptr<image_state> state, const std::string& manifest, std::string* error)
{
    std::string message;
    // On a parse error the earlier state, if any, stays installed and nullptr is returned.
    if (!parse_manifest(manifest, *state, message)) {
        if (error)
            *error = message;
        return nullptr;
    }
    // Handles of an earlier table stay plain files; tests build one table at a time.
    g_state = std::move(state);
    return &image_table;
}

std::string read_text_file(const std::string& path)
{
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    // Reads until a read fails or returns nothing; a file that cannot be opened gives empty text,
    // which parses to no lines.
    while (ReadFile(h, chunk, sizeof(chunk), &got, nullptr) && got)
        text.append(chunk, got);
    CloseHandle(h);
    return text;
}

} // namespace

const disk_io* make_image_disk_io(const std::string& manifest, std::string* error)
{
    // Each call starts from an empty state, so only the manifest's disks and volumes are
    // presented.
    return install_image_state(std::make_unique<image_state>(), manifest, error);
}

unsigned image_disk_io_sleep_count()
{
    // 0 before any state is installed.
    return g_state ? g_state->sleeps : 0;
}

const disk_io* image_disk_io_from_environment()
{
    // DELVER_DISK_IMAGES lists image paths separated by ';', each becoming a disk with default
    // settings. Disks from the manifest follow them.
    const std::string images = narrow_env(L"DELVER_DISK_IMAGES");
    const std::string manifest_path = narrow_env(L"DELVER_DISK_MANIFEST");
    // Neither variable set means no image table is wanted.
    if (images.empty() && manifest_path.empty())
        return nullptr;
    auto state = std::make_unique<image_state>();
    std::stringstream list(images);
    std::string path;
    while (std::getline(list, path, ';')) {
        if (path.empty())
            continue;
        image_disk d;
        d.file = widen(path);
        d.number = uint32_t(state->disks.size());
        state->disks.push_back(d);
    }
    const std::string manifest = manifest_path.empty() ? std::string() : read_text_file(manifest_path);
    // A manifest that cannot be understood presents no disk rather than the machine's own.
    const disk_io* table = install_image_state(std::move(state), manifest, nullptr);
    // An empty manifest parses cleanly, so the fallback presents no disk and no volume.
    return table ? table : make_image_disk_io("");
}
