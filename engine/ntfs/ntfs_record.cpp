/*
 * Turns raw MFT FILE records into ntfs_tree_node objects and supplies the buffer helpers they
 * need. A record must first pass apply_fixup, which checks and restores its sector ends.
 * parse_mft_record then walks its attributes, keeping the $STANDARD_INFORMATION time, the
 * preferred $FILE_NAME and the unnamed $DATA, either as resident bytes or as runs decoded by
 * parse_run_list and filed in the node's run_map. Extension records are parsed the same way and
 * later folded into their base node by merge_ntfs_nodes. The run map keeps one extent inline or a
 * reference-counted heap block, and place_ntfs_runs flattens it into file order.
 */
#include "ntfs/ntfs_record.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "util/engine_util.h"

namespace {

// memcpy reads a field at any offset without alignment or aliasing trouble; the value is in host
// byte order.
uint16_t get_u16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
uint32_t get_u32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
uint64_t get_u64(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }

const std::array<uint32_t, 256>& crc_table()
{
    // Built once on first use; initialising a function-local static is thread-safe in C++11 and
    // later.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

// Offsets inside a $FILE_NAME value: parent 0, modification time 16, allocated size 40, real size
// 48, attributes 56, reparse 60, name length 64, name space 65. The caller must supply at least
// NTFS_FILE_NAME_HEADER_SIZE bytes, as parse_mft_record checks.
ntfs_file_name_header read_file_name_header(const uint8_t* p)
{
    ntfs_file_name_header h;
    h.parent_reference = get_u64(p);
    h.modification_time = get_u64(p + 16);
    h.allocated_size = get_u64(p + 40);
    h.real_size = get_u64(p + 48);
    h.attributes = get_u32(p + 56);
    h.reparse = get_u32(p + 60);
    h.name_length = p[64];
    h.name_space = p[65];
    return h;
}

// A name from the disk becomes one safe path component; one that sanitises
// to nothing (the root's ".") still needs a name.
void sanitize_disk_name(std::wstring& name)
{
    // An empty input stays empty, so callers can still tell a record that had no name.
    bool had_name = !name.empty();
    replace_invalid_name_chars(name);
    if (name.empty() && had_name)
        name = L"_";
}

namespace {

// Name spaces 1 and 3 carry the long name, which is preferred over DOS (2) and POSIX (0) names.
bool is_win32_name_space(uint8_t name_space) { return name_space == 1 || name_space == 3; }

// Takes a $FILE_NAME header and name while keeping sizes the node already has.
void take_file_name(ntfs_tree_node* node, const ntfs_node_file_name& header, std::wstring_view name)
{
    // Sizes already set, whether by $DATA or by an earlier name, survive, so a $FILE_NAME met
    // after $DATA cannot overwrite the data attribute's sizes.
    uint64_t allocated = node->file_name.allocated_size;
    uint64_t real = node->file_name.real_size;
    node->file_name = header;
    if (allocated != 0 || real != 0 || node->sizes_from_data) {
        node->file_name.allocated_size = allocated;
        node->file_name.real_size = real;
    }
    node->name = name;
}

// Length and value offset of a resident attribute at a, checked against the
// attribute's own length; false when they do not fit.
bool resident_value(const uint8_t* a, uint32_t attr_length, uint32_t used, uint32_t& value_length,
                    uint16_t& value_offset)
{
    // A nonzero byte 8 marks a non-resident attribute, and 24 bytes is the resident header.
    // Example: offset 0x18 with value length 72 ends at 96, which fits an attribute length of 96.
    if (a[8] != 0 || attr_length < 24)
        return false;
    value_length = get_u32(a + 0x10);
    value_offset = get_u16(a + 0x14);
    return value_length < used && uint64_t(value_offset) + value_length <= attr_length;
}

}  // namespace

// The register starts at 0 and is inverted at the end, unlike the usual CRC-32 that starts from
// all ones.
uint32_t ntfs_crc4(const uint8_t* data, size_t length)
{
    const auto& t = crc_table();
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The update sequence array sits at the offset in bytes 4–5 and holds the count in bytes 6–7.
// Entry 0 is the sequence number; entry i holds the true last two bytes of sector i. Example: a
// 1024-byte record with count 3 restores bytes 510–511 and 1022–1023.
int apply_fixup(uint8_t* buffer, size_t length)
{
    if (length < 8)
        return -1;
    size_t offset = get_u16(buffer + 4);
    size_t count = get_u16(buffer + 6);
    if (count == 0 || offset + 2 * count > length)
        return -1;
    // In the checksum form, the array area is zeroed in a copy and the CRC of the whole buffer
    // must equal the word stored at the offset. The buffer itself is left unchanged.
    if (offset + 8 <= length && get_u32(buffer + offset + 4) == 0x34435243u) {
        std::vector<uint8_t> copy(buffer, buffer + length);
        memset(copy.data() + offset, 0, 2 * count);
        return ntfs_crc4(copy.data(), length) == get_u32(buffer + offset) ? 0 : -1;
    }
    uint16_t usn = get_u16(buffer + offset);
    for (size_t i = 1; i < count; ++i) {
        // Sectors past the buffer's end are not checked, so a buffer shorter than count sectors
        // passes with only the sectors it holds restored.
        if (512 * i > length)
            return 0;
        uint8_t* end = buffer + 512 * i - 2;
        uint8_t* saved = buffer + offset + 2 * i;
        uint16_t found = get_u16(end);
        // The bytes are swapped before the comparison. After a mismatch, earlier sectors are
        // already restored and this one is swapped too.
        memcpy(end, saved, 2);
        memcpy(saved, &found, 2);
        if (found != usn)
            return -1;
    }
    return 0;
}

// Sequence number in the top 16 bits, 48-bit record number below it.
uint64_t make_file_ref(uint16_t sequence, uint16_t record_high, uint32_t record_low)
{
    return (uint64_t(sequence) << 48) | (uint64_t(record_high) << 32) | record_low;
}

// Each pair starts with a header byte: the low nibble gives the length-field size and the high
// nibble the offset-field size. Example: bytes 21 10 00 04 give a run of 0x10 clusters at LCN
// 0x400.
int parse_run_list(const uint8_t* data, size_t length, std::vector<ntfs_run>& runs)
{
    runs.clear();
    size_t p = 0;
    uint64_t previous = 0;
    bool seen_offset = false;
    while (p < length) {
        uint8_t h = data[p];
        // Returns the number of bytes consumed, including the terminating zero.
        if (h == 0)
            return int(p + 1);
        size_t l = h & 0x0F, o = h >> 4;
        // Fields wider than 8 bytes cannot hold a 64-bit value.
        if (l > 8 || o > 8 || p + 1 + l + o > length) {
            runs.clear();
            engine_log(L"ntfs runlist data format error");
            return -1;
        }
        uint64_t run_length = 0;
        for (size_t i = 0; i < l; ++i)
            run_length |= uint64_t(data[p + 1 + i]) << (8 * i);
        uint64_t lcn = NTFS_SPARSE_LCN;
        // An offset size of 0 is a hole; previous is kept, so the next delta counts from the last
        // real run.
        if (o != 0) {
            uint64_t field = 0;
            for (size_t i = 0; i < o; ++i)
                field |= uint64_t(data[p + 1 + l + i]) << (8 * i);
            // The first offset is taken as an absolute unsigned LCN. Later offsets are signed
            // deltas from the previous run.
            if (!seen_offset) {
                lcn = field;
                seen_offset = true;
            } else {
                // Sign extension, for example: o = 1 and byte 0xF0 give a field of -16, so lcn =
                // previous - 16. Wrapping unsigned addition does the subtraction.
                if (o < 8 && (field >> (8 * o - 1)) & 1)
                    field |= ~0ull << (8 * o);
                lcn = previous + field;
            }
            previous = lcn;
        }
        runs.push_back({lcn, run_length});
        p += 1 + l + o;
    }
    // Running out of data before the zero terminator counts as malformed.
    engine_log(L"ntfs runlist data format error2");
    runs.clear();
    return -1;
}

ntfs_extent ntfs_run_map::iterator::operator*() const
{
    // The inline map is one run at VCN 0. In a heap entry, the header's lcn holds the VCN and its
    // length holds the run count.
    if (single_)
        return {0, std::span<const ntfs_run>(at_, 1)};
    return {at_->lcn, std::span<const ntfs_run>(at_ + 1, size_t(at_->length))};
}

ntfs_run_map::iterator& ntfs_run_map::iterator::operator++()
{
    // Steps over the header and its runs to the next header.
    at_ += single_ ? 1 : 1 + at_->length;
    return *this;
}

ntfs_run_map::iterator ntfs_run_map::begin() const
{
    if (empty())
        return iterator();
    return single() ? iterator(&one_, true) : iterator(heap_, false);
}

ntfs_run_map::iterator ntfs_run_map::end() const
{
    if (empty())
        return iterator();
    return single() ? iterator(&one_ + 1, true) : iterator(heap_ + entry_count_, false);
}

ntfs_extent ntfs_run_map::operator[](size_t index) const
{
    iterator it = begin();
    for (size_t i = 0; i < index; ++i)
        ++it;
    return *it;
}

void ntfs_run_map::release()
{
    // The entry before heap_ counts the maps sharing the block, and the allocation starts there.
    // Only the last holder deletes it.
    if (!empty() && !single() && --heap_[-1].lcn == 0)
        delete[] (heap_ - 1);
    one_ = {};
    entry_count_ = 0;
    extents_ = 0;
}

bool ntfs_run_map::add(uint64_t start_vcn, std::span<const ntfs_run> runs)
{
    // Only a first extent at VCN 0 with exactly one run stays inline; any other shape goes to the
    // heap.
    if (empty() && start_vcn == 0 && runs.size() == 1) {
        one_ = runs[0];
        extents_ = 1;
        return true;
    }
    iterator at = begin();
    // Finds the first extent at or past start_vcn, keeping VCN order. An extent at the same VCN
    // wins, and the new runs are dropped.
    for (; at != end() && (*at).start_vcn < start_vcn; ++at) {
    }
    if (at != end() && (*at).start_vcn == start_vcn)
        return true;
    // The held map becomes a header and its run; the new extent goes in at its VCN.
    size_t old_entries = single() ? 2 : entry_count_;
    // Keeps count + 1 within the 32-bit entry_count_.
    if (runs.size() >= UINT32_MAX - old_entries - 1)
        return false;
    size_t count = old_entries + 1 + runs.size();
    ntfs_run* block = new (std::nothrow) ntfs_run[count + 1];
    if (!block)
        return false;
    // The new block starts with one holder. It is filled from the old map before release(), which
    // may free the old block.
    block[0] = {1, 0};
    ++block;
    ntfs_run* out = block;
    auto copy_extent = [&](const ntfs_extent& e) {
        *out++ = {e.start_vcn, e.runs.size()};
        out = std::copy(e.runs.begin(), e.runs.end(), out);
    };
    for (iterator it = begin(); it != at; ++it)
        copy_extent(*it);
    copy_extent({start_vcn, runs});
    for (iterator it = at; it != end(); ++it)
        copy_extent(*it);
    // Read before release() zeroes extents_.
    uint32_t extents = extents_ + 1;
    release();
    heap_ = block;
    entry_count_ = uint32_t(count);
    extents_ = extents;
    return true;
}

// The inline map is copied; a heap block gains a holder instead. A later add() on either map
// builds a new block and drops only its own reference.
void ntfs_run_map::share(const ntfs_run_map& other)
{
    if (&other == this)
        return;
    release();
    if (other.single()) {
        one_ = other.one_;
    } else if (!other.empty()) {
        heap_ = other.heap_;
        ++heap_[-1].lcn;
        entry_count_ = other.entry_count_;
    }
    extents_ = other.extents_;
}

namespace {

// The LCN of a run's cluster `skip` clusters in. One that would pass the last
// cluster a 64-bit number can name lies on no volume: its bytes are unknown.
uint64_t lcn_after(const ntfs_run& run, uint64_t skip)
{
    // Holes stay holes. The MISSING test also stops lcn + skip from wrapping or landing on either
    // sentinel value.
    if (run.lcn == NTFS_SPARSE_LCN)
        return NTFS_SPARSE_LCN;
    if (run.lcn >= NTFS_MISSING_LCN || skip >= NTFS_MISSING_LCN - run.lcn)
        return NTFS_MISSING_LCN;
    return run.lcn + skip;
}

}  // namespace

// Example: extents at VCN 0 (10 clusters) and VCN 15 (5) give 10, MISSING 5, then 5. If the second
// starts at VCN 8 instead, skip = 2 drops its first 2 clusters and places 3.
std::vector<ntfs_run> place_ntfs_runs(const ntfs_run_map& map)
{
    std::vector<ntfs_run> placed;
    uint64_t vcn = 0;   // the first VCN not placed yet
    for (const ntfs_extent& extent : map) {
        if (extent.start_vcn > vcn) {
            placed.push_back({NTFS_MISSING_LCN, extent.start_vcn - vcn});
            vcn = extent.start_vcn;
        }
        uint64_t skip = vcn - extent.start_vcn;   // clusters that earlier extents already placed
        for (const ntfs_run& run : extent.runs) {
            if (skip >= run.length) {
                skip -= run.length;
                continue;
            }
            // No VCN beyond what 64 bits can count.
            const uint64_t length = std::min<uint64_t>(run.length - skip, ~0ull - vcn);
            // Zero only once vcn has reached the top of the 64-bit range.
            if (length == 0)
                return placed;
            placed.push_back({lcn_after(run, skip), length});
            vcn += length;
            skip = 0;
        }
    }
    return placed;
}

size_t ntfs_name::size() const
{
    // The length spans two 16-bit halves in the first two characters, masked so a wider wchar_t
    // reads the same value.
    return block_ ? (size_t(uint16_t(block_[0])) | size_t(uint16_t(block_[1])) << 16) : 0;
}

void ntfs_name::assign(std::wstring_view text)
{
    wchar_t* block = nullptr;
    if (!text.empty()) {
        // Empty text leaves no block, and text longer than UINT32_MAX characters is cut.
        size_t length = std::min<size_t>(text.size(), UINT32_MAX);
        block = new wchar_t[length + 3];
        block[0] = wchar_t(length & 0xFFFF);
        block[1] = wchar_t(length >> 16);
        std::copy_n(text.data(), length, block + 2);
        block[2 + length] = 0;
    }
    // The new block is built before the old one is deleted, so text viewing this name's own block
    // is still valid while it is copied.
    delete[] block_;
    block_ = block;
}

ntfs_name& ntfs_name::operator=(const ntfs_name& other)
{
    if (this != &other)
        assign(other.view());
    return *this;
}

ntfs_name& ntfs_name::operator=(std::wstring_view text)
{
    assign(text);
    return *this;
}

void add_ntfs_extent(ntfs_tree_node* node, uint64_t start_vcn, std::span<const ntfs_run> runs)
{
    // On failure the node keeps its earlier extents, and the clusters of the lost extent are
    // treated like any unmapped gap.
    if (!node->run_map.add(start_vcn, runs))
        engine_log(L"ntfs run map alloc error");
}

ntfs_tree_node* parse_mft_record(const uint8_t* r, size_t n)
{
    if (n < 54 || memcmp(r, "FILE", 4) != 0)
        return nullptr;
    // Header fields: sequence 0x10, first attribute 0x14, flags 0x16, bytes used 0x18, bytes
    // allocated 0x1C, base reference 0x20, record number 0x2A (high) and 0x2C (low).
    uint32_t used = get_u32(r + 0x18);
    uint32_t allocated = get_u32(r + 0x1C);
    if (used == 0 || used > n || allocated > n)
        return nullptr;

    auto node = std::make_unique<ntfs_tree_node>();
    node->base_reference = get_u64(r + 0x20);
    node->record_flags = get_u16(r + 0x16);
    uint16_t sequence = get_u16(r + 0x10);
    // A record not in use gets kind 1, and its sequence is taken one back, the value its
    // references carried while it was in use.
    if (!(node->record_flags & NTFS_RECORD_IN_USE)) {
        node->kind = 1;
        sequence = uint16_t(sequence - 1);
    }
    node->reference = make_file_ref(sequence, get_u16(r + 0x2A), get_u32(r + 0x2C));

    uint64_t off = get_u16(r + 0x14);
    if (off >= used)
        return nullptr;
    std::vector<ntfs_run> runs;
    // 0xFFFFFFFF ends the attribute list. A zero length also stops the walk, which would otherwise
    // never advance.
    while (off + 3 < used) {
        const uint8_t* a = r + off;
        uint32_t type = get_u32(a);
        if (type == 0xFFFFFFFFu)
            break;
        if (off + 16 > used)
            return nullptr;
        uint32_t length = get_u32(a + 4);
        if (length == 0)
            break;
        // Every attribute must end inside the used part of the record.
        if (length >= used || off + length + 3 > used)
            return nullptr;
        uint8_t name_length = a[9];
        bool non_resident = a[8] != 0;
        uint32_t value_length = 0;
        uint16_t value_offset = 0;
        // Only the unnamed $DATA (0x80) is kept; named streams are skipped.
        if (type == 0x80 && name_length == 0) {
            if (!non_resident) {
                if (!resident_value(a, length, used, value_length, value_offset))
                    return nullptr;
                if (value_length != 0) {
                    node->resident_data =
                        std::make_shared<const std::vector<uint8_t>>(a + value_offset, a + value_offset + value_length);
                    node->file_name.allocated_size = value_length;
                    node->file_name.real_size = value_length;
                    node->sizes_from_data = true;
                }
            } else {
                if (length < 64)
                    return nullptr;
                // The mapping pairs run from the offset at 0x20 to the attribute's end.
                uint16_t pairs = get_u16(a + 0x20);
                if (pairs >= used || uint32_t(pairs) + 1 > length)
                    return nullptr;
                if (parse_run_list(a + pairs, length - pairs, runs) < 0)
                    return nullptr;
                uint64_t start_vcn = get_u64(a + 0x10);
                // Only the extent at VCN 0 carries the attribute's sizes; the
                // others hold zeros there.
                if (start_vcn == 0) {
                    // Non-resident data never holds more bytes than are allocated to it.
                    node->file_name.allocated_size = get_u64(a + 0x28);
                    node->file_name.real_size = std::min(get_u64(a + 0x30), node->file_name.allocated_size);
                    node->sizes_from_data = true;
                }
                // A list holding only its terminator adds no extent.
                if (!runs.empty())
                    add_ntfs_extent(node.get(), start_vcn, runs);
            }
        } else if (type == 0x10) {
            // $STANDARD_INFORMATION (0x10): the modification time sits 8 bytes into the value.
            if (!resident_value(a, length, used, value_length, value_offset) || value_length < 36)
                return nullptr;
            node->modification_time = get_u64(a + value_offset + 8);
        } else if (type == 0x30 && name_length == 0 && !is_win32_name_space(node->file_name.name_space)) {
            if (!resident_value(a, length, used, value_length, value_offset) ||
                value_length < NTFS_FILE_NAME_HEADER_SIZE)
                return nullptr;
            const uint8_t* v = a + value_offset;
            ntfs_file_name_header header = read_file_name_header(v);
            // The UTF-16 name must fit inside the value.
            if (2u * header.name_length + NTFS_FILE_NAME_HEADER_SIZE > value_length)
                return nullptr;
            if (is_win32_name_space(header.name_space) || header.name_length >= node->name.size()) {
                std::wstring name(header.name_length, L'\0');
                memcpy(name.data(), v + NTFS_FILE_NAME_HEADER_SIZE, 2u * header.name_length);
                sanitize_disk_name(name);
                take_file_name(node.get(), header, name);
            }
        }
        off += length;
    }
    // The caller owns the node and frees it with free_ntfs_node or delete_ntfs_subtree.
    return node.release();
}

void free_ntfs_node(ntfs_tree_node* node)
{
    delete node;
}

void delete_ntfs_subtree(ntfs_tree_node* node)
{
    if (!node)
        return;
    // An explicit stack avoids deep recursion, and children are queued before their parent is
    // freed.
    std::vector<ntfs_tree_node*> pending{node};
    while (!pending.empty()) {
        ntfs_tree_node* n = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), n->children.begin(), n->children.end());
        free_ntfs_node(n);
    }
}

void clear_ntfs_node_vector(std::vector<ntfs_tree_node*>& nodes)
{
    for (ntfs_tree_node* n : nodes)
        free_ntfs_node(n);
    nodes.clear();
}

void merge_ntfs_nodes(ntfs_tree_node* base, ntfs_tree_node* extension)
{
    // Extension data is ignored when the base has resident data. Sizes move only when the
    // extension held the VCN-0 extent.
    bool take_name = is_win32_name_space(extension->file_name.name_space) ||
                     (!is_win32_name_space(base->file_name.name_space) && extension->name.size() > base->name.size());
    if (take_name && !extension->name.empty())
        take_file_name(base, extension->file_name, extension->name);
    if (base->resident_data)
        return;
    if (extension->sizes_from_data) {
        base->file_name.allocated_size = extension->file_name.allocated_size;
        base->file_name.real_size = extension->file_name.real_size;
        base->sizes_from_data = true;
    }
    for (const ntfs_extent& extent : extension->run_map)
        add_ntfs_extent(base, extent.start_vcn, extent.runs);
}

std::wstring get_ntfs_node_folder_path(const ntfs_tree_node* node)
{
    // Empty for null, a parentless node and the self-parented root.
    if (!node || !node->parent || node->parent == node)
        return L"";
    std::vector<const ntfs_tree_node*> chain;
    for (const ntfs_tree_node* p = node->parent; p; p = p->parent) {
        chain.push_back(p);
        // The root points to itself; a chain longer than any sane tree is a cycle.
        if (p->parent == p || chain.size() > 100000)
            break;
    }
    std::wstring path;
    // Reversed so the topmost ancestor comes first. Example: a chain B, A, R yields "R\A\B\", root
    // name included.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += (*it)->name.view();
        path += L'\\';
    }
    return path;
}
