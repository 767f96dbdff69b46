#pragma once
// FILE records, mapping pairs and the multi-sector fix-up: pure buffer code
// shared by the MFT pass, the $LogFile analysis and the deep finder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint64_t NTFS_SPARSE_LCN = ~0ull;

struct ntfs_run {
    uint64_t lcn;      // NTFS_SPARSE_LCN for a hole
    uint64_t length;   // clusters
};

// One attribute extent: its starting VCN and the runs of its mapping pairs.
struct ntfs_extent {
    uint64_t start_vcn;
    std::vector<ntfs_run> runs;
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

enum : uint16_t { NTFS_RECORD_IN_USE = 0x0001, NTFS_RECORD_DIRECTORY = 0x0002 };

struct ntfs_tree_node {
    uint64_t reference = 0;
    uint64_t base_reference = 0;
    uint16_t record_flags = 0;
    uint32_t kind = 0;                    // found_file_state of the NTFS analyser
    ntfs_file_name_header file_name;      // sizes replaced by the unnamed $DATA's
    uint64_t modification_time = 0;       // $STANDARD_INFORMATION, UTC
    std::wstring name;
    // Sorted by start_vcn; walking it in order gives the runs in VCN order.
    std::vector<ntfs_extent> run_map;
    // Resident unnamed $DATA; its size is the file's real length.
    std::shared_ptr<const std::vector<uint8_t>> resident_data;
    // Set when the sizes came from the extent that starts at VCN 0 (or from
    // resident data): only that extent carries the attribute's sizes.
    bool sizes_from_data = false;
    ntfs_tree_node* parent = nullptr;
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
void add_ntfs_extent(ntfs_tree_node* node, uint64_t start_vcn, std::vector<ntfs_run> runs);

void free_ntfs_node(ntfs_tree_node* node);
// Frees the node and everything below it (without recursion).
void delete_ntfs_subtree(ntfs_tree_node* node);
void clear_ntfs_node_vector(std::vector<ntfs_tree_node*>& nodes);
// Takes the name and data that an extension record adds into its base record's
// node; the caller frees the extension afterwards.
void merge_ntfs_nodes(ntfs_tree_node* base, ntfs_tree_node* extension);
// Ancestors' names from the topmost down to the parent, each followed by '\'.
std::wstring get_ntfs_node_folder_path(const ntfs_tree_node* node);
