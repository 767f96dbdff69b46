#pragma once
// FILE records, mapping pairs and the multi-sector fix-up: pure buffer code
// shared by the MFT pass, the $LogFile analysis and the deep finder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr uint64_t NTFS_SPARSE_LCN = ~0ull;
// Clusters of a node's data that no extent maps, as when the extension record
// holding them is lost: their bytes are unknown, not zeros.
constexpr uint64_t NTFS_MISSING_LCN = ~0ull - 1;

struct ntfs_run {
    uint64_t lcn;      // NTFS_SPARSE_LCN for a hole
    uint64_t length;   // clusters
};

// One attribute extent as the run map hands it out: its starting VCN and the
// runs of its mapping pairs.
struct ntfs_extent {
    uint64_t start_vcn;
    std::span<const ntfs_run> runs;
};

// The run maps of every extent of a node, in VCN order. A node per record has
// to stay small: the usual map (one extent at VCN 0 with one run) lives in the
// object itself, anything larger in one heap block of 16-byte entries, each
// extent a header entry (VCN, run count) followed by its runs.
class ntfs_run_map {
public:
    ntfs_run_map() : one_{} {}
    ntfs_run_map(const ntfs_run_map&) = delete;
    ntfs_run_map& operator=(const ntfs_run_map&) = delete;
    ~ntfs_run_map() { release(); }

    class iterator {
    public:
        using value_type = ntfs_extent;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        ntfs_extent operator*() const;
        iterator& operator++();
        iterator operator++(int) { iterator before = *this; ++*this; return before; }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        friend class ntfs_run_map;
        iterator(const ntfs_run* at, bool single) : at_(at), single_(single) {}
        const ntfs_run* at_ = nullptr;
        bool single_ = false;   // the map held in the object: a run without header
    };

    size_t size() const { return extents_; }
    bool empty() const { return extents_ == 0; }
    iterator begin() const;
    iterator end() const;
    // Walks the headers: meant for the first few extents.
    ntfs_extent operator[](size_t index) const;
    // Adds an extent unless one starts at the same VCN; false when memory ran out.
    bool add(uint64_t start_vcn, std::span<const ntfs_run> runs);
    // Makes this empty map hold what `other` holds, sharing its block (which
    // any change to either map then leaves to the other): files guessed alike
    // hold their runs once. Maps and their blocks belong to one thread.
    void share(const ntfs_run_map& other);

private:
    bool single() const { return extents_ == 1 && entry_count_ == 0; }
    void release();

    union {
        ntfs_run one_;
        ntfs_run* heap_;   // the entry before it counts the maps that hold the block
    };
    uint32_t entry_count_ = 0;   // entries in the heap block; 0 for the map held in the object
    uint32_t extents_ = 0;
};

// The runs of every extent placed at the extent's start VCN, in file order
// from VCN 0: clusters that lie before an extent and that no earlier extent
// maps become one run at NTFS_MISSING_LCN; clusters of an extent that an
// earlier one already maps are left out. Whatever reads a node's data through
// its run map reads it through this.
std::vector<ntfs_run> place_ntfs_runs(const ntfs_run_map& map);

// A node's name in one heap block (length, characters, terminating zero).
class ntfs_name {
public:
    ntfs_name() = default;
    ntfs_name(std::wstring_view text) { assign(text); }
    ntfs_name(const wchar_t* text) { assign(text); }
    ntfs_name(const ntfs_name& other) { assign(other.view()); }
    ntfs_name& operator=(const ntfs_name& other);
    ntfs_name& operator=(std::wstring_view text);
    ntfs_name& operator=(const wchar_t* text) { return *this = std::wstring_view(text); }
    ~ntfs_name() { delete[] block_; }

    std::wstring_view view() const { return block_ ? std::wstring_view(block_ + 2, size()) : std::wstring_view(); }
    operator std::wstring_view() const { return view(); }
    std::wstring str() const { return std::wstring(view()); }
    const wchar_t* c_str() const { return block_ ? block_ + 2 : L""; }
    size_t size() const;
    bool empty() const { return size() == 0; }
    wchar_t operator[](size_t i) const { return block_[2 + i]; }
    friend bool operator==(const ntfs_name& a, std::wstring_view b) { return a.view() == b; }

private:
    void assign(std::wstring_view text);
    wchar_t* block_ = nullptr;   // two characters of length, then the name
};

// What the analyser uses of the first 66 bytes of a $FILE_NAME value (its
// other three times are not kept: a node per record has to stay small).
struct ntfs_file_name_header {
    uint64_t parent_reference = 0;
    uint64_t modification_time = 0;
    uint64_t allocated_size = 0;
    uint64_t real_size = 0;
    uint32_t attributes = 0;
    uint32_t reparse = 0;
    uint8_t name_length = 0;
    uint8_t name_space = 0;   // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
};
constexpr size_t NTFS_FILE_NAME_HEADER_SIZE = 66;
ntfs_file_name_header read_file_name_header(const uint8_t* bytes);

// What a node keeps of its chosen $FILE_NAME.
struct ntfs_node_file_name {
    uint64_t parent_reference = 0;
    uint64_t allocated_size = 0;
    uint64_t real_size = 0;
    uint8_t name_length = 0;
    uint8_t name_space = 0;

    ntfs_node_file_name() = default;
    ntfs_node_file_name(const ntfs_file_name_header& h)
        : parent_reference(h.parent_reference), allocated_size(h.allocated_size), real_size(h.real_size),
          name_length(h.name_length), name_space(h.name_space)
    {
    }
};

enum : uint16_t { NTFS_RECORD_IN_USE = 0x0001, NTFS_RECORD_DIRECTORY = 0x0002 };

// One per FILE record, up to a million and more per volume: the fields are
// ordered to leave no padding.
struct ntfs_tree_node {
    uint64_t reference = 0;
    uint64_t base_reference = 0;
    uint64_t modification_time = 0;       // $STANDARD_INFORMATION, UTC
    ntfs_tree_node* parent = nullptr;
    ntfs_node_file_name file_name;        // sizes replaced by the unnamed $DATA's
    uint32_t kind = 0;                    // found_file_state of the NTFS analyser
    uint16_t record_flags = 0;
    // Set when the sizes came from the extent that starts at VCN 0 (or from
    // resident data): only that extent carries the attribute's sizes.
    bool sizes_from_data = false;
    ntfs_name name;
    // Walking it in order gives the runs in VCN order.
    ntfs_run_map run_map;
    // Resident unnamed $DATA; its size is the file's real length.
    std::shared_ptr<const std::vector<uint8_t>> resident_data;
    std::vector<ntfs_tree_node*> children;   // owned

    bool is_directory() const { return (record_flags & NTFS_RECORD_DIRECTORY) != 0; }
    uint64_t real_size() const { return resident_data ? resident_data->size() : file_name.real_size; }
};

// 0 when the record or log page may be used (its sector ends restored), -1 when not.
int apply_fixup(uint8_t* buffer, size_t length);
// The checksum of the "CRC4" form: reflected CRC-32 with the register starting at 0.
uint32_t ntfs_crc4(const uint8_t* data, size_t length);

uint64_t make_file_ref(uint16_t sequence, uint16_t record_high, uint32_t record_low);
inline uint64_t file_ref_record(uint64_t reference) { return reference & 0x0000FFFFFFFFFFFFull; }
inline uint16_t file_ref_sequence(uint64_t reference) { return uint16_t(reference >> 48); }

// Bytes consumed including the terminating zero, or -1 (runs emptied).
int parse_run_list(const uint8_t* data, size_t length, std::vector<ntfs_run>& runs);

// The buffer must have passed apply_fixup. Null for a record that cannot be used.
ntfs_tree_node* parse_mft_record(const uint8_t* record, size_t length);

// A name from the disk made into one safe path component.
void sanitize_disk_name(std::wstring& name);

// Adds the run map of an attribute extent unless one starts at the same VCN.
void add_ntfs_extent(ntfs_tree_node* node, uint64_t start_vcn, std::span<const ntfs_run> runs);

void free_ntfs_node(ntfs_tree_node* node);
// Frees the node and everything below it (without recursion).
void delete_ntfs_subtree(ntfs_tree_node* node);
void clear_ntfs_node_vector(std::vector<ntfs_tree_node*>& nodes);
// Takes the name and data that an extension record adds into its base record's
// node; the caller frees the extension afterwards.
void merge_ntfs_nodes(ntfs_tree_node* base, ntfs_tree_node* extension);
// Ancestors' names from the topmost down to the parent, each followed by '\'.
std::wstring get_ntfs_node_folder_path(const ntfs_tree_node* node);
