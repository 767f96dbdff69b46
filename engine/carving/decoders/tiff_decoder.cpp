/*
 * Measures a TIFF by copying every chunk fed into one growing buffer and re-walking the directory
 * chain from the start whenever enough new bytes arrive. The walk follows each directory, the
 * directories its pointer tags name, and the value arrays, strips, tiles and free ranges they
 * list. size_ becomes the furthest end any of these reaches. A walk that needs unheld bytes
 * records in walk_needs_ how far the copy must reach first. Buffers come from and return to one
 * spare shared under a lock, and the Make or DNG version tag may change the extension.
 */
#include "carving/decoders/tiff_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "carving/decoders/byte_order.h"

namespace {
constexpr uint32_t INITIAL_CAPACITY = 65536;
constexpr uint32_t MAX_CAPACITY = 67108864;
// Real files nest Exif inside SubIFDs a level or two deep; anything deeper is damage.
constexpr uint32_t MAX_IFD_DEPTH = 8;
constexpr uint64_t MIN_FAILED_REPORT = 513;
// A copy of at most this size is kept for the next TIFF when its decoder
// ends: fresh memory for every file's copy, grown step by step, costs more
// than the walk (the system hands it out zeroed page by page).
constexpr uint32_t SPARE_LIMIT = 8u << 20;

std::mutex spare_lock;
std::unique_ptr<uint8_t[]> spare;
uint32_t spare_capacity = 0;

// A buffer of at least `wanted` bytes (the spare when it is large enough);
// capacity receives its size. Null when there is no memory.
std::unique_ptr<uint8_t[]> take_buffer(uint32_t wanted, uint32_t* capacity)
{
    {
        std::lock_guard<std::mutex> hold(spare_lock);
        // The spare is handed out whole, and capacity reports its real size, which may exceed
        // wanted.
        if (spare && spare_capacity >= wanted) {
            *capacity = spare_capacity;
            spare_capacity = 0;
            return std::move(spare);
        }
    }
    *capacity = wanted;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[wanted]);
}

// Keeps the larger of the spare and this buffer, within the limit.
void give_back(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity)
{
    if (!buffer || capacity > SPARE_LIMIT) return;
    std::lock_guard<std::mutex> hold(spare_lock);
    // A spare at least as large is kept and this buffer is freed.
    if (capacity <= spare_capacity) return;
    spare = std::move(buffer);
    spare_capacity = capacity;
}

// Bytes per value of the TIFF field types 1 to 12.
constexpr uint32_t FIELD_SIZE[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

enum : uint16_t {
    TAG_MAKE = 271,
    TAG_MODEL = 272,
    TAG_STRIP_OFFSETS = 273,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_FREE_OFFSETS = 288,
    TAG_FREE_BYTE_COUNTS = 289,
    TAG_TILE_OFFSETS = 324,
    TAG_TILE_BYTE_COUNTS = 325,
    TAG_SUB_IFDS = 330,
    TAG_GLOBAL_PARAMETERS_IFD = 400,
    TAG_EXIF_IFD = 34665,
    TAG_GPS_IFD = 34853,
    TAG_INTEROPERABILITY_IFD = 40965,
    TAG_DNG_VERSION = 50706,
};

bool is_pointer_tag(uint16_t tag)
{
    return tag == TAG_SUB_IFDS || tag == TAG_GLOBAL_PARAMETERS_IFD || tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD ||
           tag == TAG_INTEROPERABILITY_IFD;
}

// 0 strips, 1 free space, 2 tiles; -1 for other tags.
int offsets_kind(uint16_t tag)
{
    return tag == TAG_STRIP_OFFSETS ? 0 : tag == TAG_FREE_OFFSETS ? 1 : tag == TAG_TILE_OFFSETS ? 2 : -1;
}
int byte_counts_kind(uint16_t tag)
{
    return tag == TAG_STRIP_BYTE_COUNTS ? 0 : tag == TAG_FREE_BYTE_COUNTS ? 1 : tag == TAG_TILE_BYTE_COUNTS ? 2 : -1;
}

bool equals_nocase(const std::string& a, const char* b)
{
    // Lengths must match exactly; only ASCII letters are folded.
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

struct make_extension { const char* make; const wchar_t* extension; };
const make_extension MAKE_EXTENSIONS[] = {
    {"Canon", L".cr2"},    {"Nikon", L".nef"},   {"NIKON CORPORATION", L".nef"}, {"Sony", L".arw"},
    {"Pentax", L".dng"},   {"Leica", L".dng"},   {"Olympus", L".orf"},           {"Samsung", L".srw"},
    {"Phase One", L".iiq"}, {"Sigma", L".x3f"},  {"Fujifilm", L".raf"},          {"Konica", L".mrw"},
    {"Minolta", L".mrw"},  {"Mamiya", L".mos"},  {"Casio", L".dng"},             {"Ricoh", L".dng"},
    {"Epson", L".erf"},    {"Sinar", L".tif"},   {"YI", L".tif"},                {"Motorola", L".tif"},
    {"AgfaPhoto", L".tif"}, {"Kodak", L".dcr"},
};
}  // namespace

tiff_decoder::tiff_decoder(uint64_t start, const std::wstring& extension, const uint8_t* data, uint32_t length)
    : start_(start), extension_(extension)
{
    buffer_ = take_buffer(INITIAL_CAPACITY, &capacity_);
    if (!buffer_) {
        capacity_ = 0;
        finished = 1;
        return;
    }
    // A start that cannot be copied has already finished at size 0.
    if (!append(data, length)) return;
    walk_chain();
    // Releasing at once lets the spare serve the next TIFF rather than waiting for destruction.
    if (finished) release_buffer();
}

tiff_decoder::~tiff_decoder() { release_buffer(); }

void tiff_decoder::release_buffer()
{
    give_back(std::move(buffer_), capacity_);
    capacity_ = 0;
}

uint32_t tiff_decoder::feed(const uint8_t* data, uint32_t length)
{
    if (finished) return 1;
    if (!append(data, length)) return 1;
    // The walk reruns only once the copy reaches what the last walk was missing; a strip ending at
    // offset 200000 waits until that many bytes are held.
    if (used_ >= walk_needs_) walk_chain();
    if (finished) release_buffer();
    return finished ? 1 : 0;
}

// False (and finished with the last walk's size) when the copy cannot grow.
bool tiff_decoder::append(const uint8_t* data, uint32_t length)
{
    if (static_cast<uint64_t>(used_) + length > capacity_) {
        uint64_t capacity = capacity_;
        while (capacity < static_cast<uint64_t>(used_) + length) capacity *= 2;
        if (capacity > MAX_CAPACITY) {
            finished = 1;
            release_buffer();
            return false;
        }
        uint32_t grown_capacity = 0;
        std::unique_ptr<uint8_t[]> grown = take_buffer(static_cast<uint32_t>(capacity), &grown_capacity);
        if (!grown) {
            finished = 1;
            release_buffer();
            return false;
        }
        std::memcpy(grown.get(), buffer_.get(), used_);
        give_back(std::move(buffer_), capacity_);
        buffer_ = std::move(grown);
        capacity_ = grown_capacity;
    }
    std::memcpy(buffer_.get() + used_, data, length);
    used_ += length;
    return true;
}

uint16_t tiff_decoder::u16(uint64_t offset) const
{
    const uint8_t* p = buffer_.get() + offset;
    return big_endian_ ? read_be16(p) : read_le16(p);
}

uint32_t tiff_decoder::u32(uint64_t offset) const
{
    const uint8_t* p = buffer_.get() + offset;
    return big_endian_ ? read_be32(p) : read_le32(p);
}

bool tiff_decoder::held(uint64_t offset, uint64_t length)
{
    if (offset <= used_ && length <= used_ - offset) return true;
    // walk_needs_ saturates instead of wrapping, so an impossible offset is never reached.
    walk_needs_ = offset > UINT64_MAX - length ? UINT64_MAX : offset + length;
    return false;
}

void tiff_decoder::extend_to(uint64_t end) { size_ = std::max(size_, end); }

void tiff_decoder::walk_chain()
{
    if (!held(0, 8)) return;
    // Each walk starts over from the header, so size_ and visited are rebuilt rather than carried
    // over from a walk that stopped short.
    size_ = 0;
    // Byte order is big-endian only for "MM"; anything else is read little-endian.
    big_endian_ = buffer_[0] == 'M' && buffer_[1] == 'M';
    uint64_t offset = u32(4);
    std::set<uint64_t> visited;
    while (offset != 0) {
        const walk_result result = walk_ifd(offset, 0, &visited);
        if (result == walk_result::need_more) return;
        if (result == walk_result::failed) {
            failed = 1;
            finished = 1;
            return;
        }
        // walk_ifd has checked that these bytes are held; the next directory's offset follows the
        // last entry, and 0 ends the chain.
        offset = u32(offset + 2 + 12ULL * u16(offset));
    }
    finished = 1;
}

tiff_decoder::walk_result tiff_decoder::walk_ifd(uint64_t offset, uint32_t depth, std::set<uint64_t>* visited)
{
    // A directory reached twice, or nested past any real layout, is a loop in damaged data.
    if (depth > MAX_IFD_DEPTH || visited->count(offset) != 0) return walk_result::failed;
    if (!held(offset, 2)) return walk_result::need_more;
    const uint32_t entry_count = u16(offset);
    if (!held(offset, 2 + 12ULL * entry_count + 4)) return walk_result::need_more;
    visited->insert(offset);
    // The count field, the entries and the 4-byte next offset: 10 entries span 2 + 120 + 4 = 126
    // bytes.
    extend_to(offset + 6 + 12ULL * entry_count);

    struct values { uint64_t at; uint32_t count; uint32_t field_size; };
    std::vector<values> offsets[3], byte_counts[3];
    std::string make;
    bool make_read = false;

    for (uint32_t i = 0; i < entry_count; ++i) {
        const uint64_t entry = offset + 2 + 12ULL * i;
        const uint16_t tag = u16(entry);
        const uint16_t type = u16(entry + 2);
        const uint32_t count = u32(entry + 4);
        const uint32_t value = u32(entry + 8);
        if (type == 0 || type > 12 || count == 0) return walk_result::failed;
        const uint32_t field_size = FIELD_SIZE[type];
        const uint64_t total = static_cast<uint64_t>(field_size) * count;
        // Values of up to four bytes sit in the entry itself.
        const uint64_t values_at = total <= 4 ? entry + 8 : value;
        if (total > 4) {
            if (!held(values_at, total)) return walk_result::need_more;
            extend_to(values_at + total);
        }
        if (is_pointer_tag(tag)) {
            // Each 4-byte value names one nested directory. The first nested walk that does not
            // complete stops this one with the same result.
            if (field_size != 4) return walk_result::failed;
            for (uint32_t k = 0; k < count; ++k) {
                const walk_result nested = walk_ifd(u32(values_at + 4ULL * k), depth + 1, visited);
                if (nested != walk_result::complete) return nested;
            }
        } else if (offsets_kind(tag) >= 0 || byte_counts_kind(tag) >= 0) {
            if (field_size != 2 && field_size != 4) return walk_result::failed;
            const int kind = offsets_kind(tag);
            (kind >= 0 ? offsets[kind] : byte_counts[byte_counts_kind(tag)]).push_back({values_at, count, field_size});
        } else if (tag == TAG_MAKE || tag == TAG_MODEL) {
            if (field_size != 1) return walk_result::failed;
            if (tag == TAG_MAKE) {
                const char* text = reinterpret_cast<const char*>(buffer_.get() + values_at);
                // Cameras store the Make with its terminating NUL; only the text before it counts.
                make.assign(text, std::find(text, text + count, '\0'));
                make_read = true;
            }
        } else if (tag == TAG_DNG_VERSION) {
            if (field_size != 1 || count != 4) return walk_result::failed;
            extension_ = L".dng";
        }
    }

    for (int kind = 0; kind < 3; ++kind) {
        uint64_t offset_count = 0, byte_count_count = 0;
        for (const auto& v : offsets[kind]) offset_count += v.count;
        for (const auto& v : byte_counts[kind]) byte_count_count += v.count;
        if (offset_count != byte_count_count) return walk_result::failed;
        auto value_at = [this](const values& v, uint32_t k) -> uint64_t {
            return v.field_size == 2 ? u16(v.at + 2ULL * k) : u32(v.at + 4ULL * k);
        };
        // Pair the i-th offset with the i-th byte count across the entries of this kind.
        size_t oi = 0, bi = 0;
        uint32_t ok = 0, bk = 0;
        for (uint64_t n = 0; n < offset_count; ++n) {
            // Counts are never zero, so these loops just move to the next entry once one is used
            // up.
            while (ok == offsets[kind][oi].count) { ++oi; ok = 0; }
            while (bk == byte_counts[kind][bi].count) { ++bi; bk = 0; }
            // Strip offsets 100 and 500 with byte counts 400 and 300 extend size_ to 500 and then
            // to 800.
            extend_to(value_at(offsets[kind][oi], ok++) + value_at(byte_counts[kind][bi], bk++));
        }
    }
    // A DNG version tag in this directory has set .dng already, so the camera table only changes a
    // plain .tif.
    if (make_read && extension_ == L".tif") choose_raw_extension(make);
    return walk_result::complete;
}

void tiff_decoder::choose_raw_extension(const std::string& make)
{
    for (const auto& m : MAKE_EXTENSIONS) {
        // The first case-insensitive exact match wins, so a Make of "NIKON CORPORATION" gives
        // .nef; with no match the extension is kept.
        if (equals_nocase(make, m.make)) {
            extension_ = m.extension;
            return;
        }
    }
}

void tiff_decoder::get_result(carve_result* result)
{
    result->start = start_;
    result->size = size_;
    // A failed walk shorter than 513 bytes reports an empty extension.
    result->extension = failed && size_ < MIN_FAILED_REPORT ? std::wstring() : extension_;
}
