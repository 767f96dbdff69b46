#pragma once
// Files and folders a program made for itself in a place others may write
// to as well (a temporary folder, a folder on a drive's root): what a name
// stood for when the program made it is kept as its identity, and only what
// still has that identity is ever deleted.
#include <windows.h>

#include <cstdint>
#include <string>

// A file or folder as its volume knows it: the volume's serial number and
// the file's index on that volume. Another file put under the same name
// while the first still exists has another one. (A volume may give an index
// again once its file is gone: FAT gives the place of the entry, and Wine
// the host's inode number. The folders this program makes are held, and
// are no other account's to write in, where the volume keeps access lists.)
struct FileIdentity {
    DWORD volume = 0;
    uint64_t index = 0;
    bool known = false;
    bool operator==(const FileIdentity& other) const {
        return known && other.known && volume == other.volume && index == other.index;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

FileIdentity IdentityOfHandle(HANDLE handle);
// The file index alone, without asking the volume for its serial number
// (which may cost a read of the device): for comparing files known to be
// on one volume.
bool FileIndexOfHandle(HANDLE handle, uint64_t& index);
// What the path names itself: a link or junction there is not followed.
FileIdentity IdentityOfPath(const std::wstring& path);

enum class OwnDelete {
    kDeleted,  // it was the one of the identity, and is gone
    kGone,     // nothing has that name any more
    kNotOurs,  // the name stands for something else now: left alone
    kInUse,    // still the one, but open elsewhere without delete sharing, or a folder not empty
};
// Deletes the file, or the empty folder, path names, only when it is the
// one of identity: it is opened, compared and deleted through one handle, so
// nothing put in its place meanwhile is touched.
OwnDelete DeleteOwnFile(const std::wstring& path, const FileIdentity& identity);

// Deletes the plain folder at path (with or without its trailing separator)
// and everything in it that `take` accepts by name and kind, a file or a
// folder as the handle opened on it tells (all when null; it is asked about
// the folder's own entries, not those of folders below), going at most
// `depth` folders down. Every entry is opened as itself and deleted through
// that handle: a link, junction or mount point (or a folder not at its own
// path) is neither entered nor removed, and keeps the folders above it, as
// does a file with more than one name (the others' file as much as the
// program's) and anything left out or in use. True when the folder is gone.
bool RemoveOwnTree(const std::wstring& path, bool (*take)(const std::wstring& name, bool folder) = nullptr,
                   int depth = 16);

// Makes a new empty file (never one that exists) and gives its identity;
// false when the name is taken or the file cannot be made.
bool CreateOwnFile(const std::wstring& path, FileIdentity& identity, const SECURITY_ATTRIBUTES* security = nullptr);

// An access list for folders of copies of other people's files: the
// account the program runs as, Administrators and SYSTEM, inherited by
// everything made inside, and nothing inherited from the folder above.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    // Null when the descriptor could not be made.
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Whether the file or folder of handle is what path names, by its final
// path (every link, junction and mount on the way resolved): a path that
// reaches it through a link somewhere else is not its path. Letters are
// compared without case, short names as their long ones; a trailing
// separator does not count.
bool HandleIsAtPath(HANDLE handle, const std::wstring& path);

// The path of the file or folder of handle as the system resolves it (every
// link, junction and mount on the way followed), without the "\\?\"
// prefix; empty when it cannot be told.
std::wstring FinalPathOfHandle(HANDLE handle);

enum class FolderCreate { kMade, kNameTaken, kFailed };
// Makes the folder name inside the folder parent is a handle of, and opens
// it with access and share in the same step: the create is relative to the
// parent's handle, so the folder is made where the parent is whatever its
// path stands for meanwhile, and made is the folder just made, never one put
// there by someone else. kNameTaken when something has that name already;
// kFailed sets the system's error.
FolderCreate CreateFolderIn(HANDLE parent, const std::wstring& name, ACCESS_MASK access, DWORD share,
                            PSECURITY_DESCRIPTOR security, HANDLE& made);

// Opens the file (not a folder, and a link itself) name inside the folder
// parent is a handle of, relative to that handle; INVALID_HANDLE_VALUE with
// the system's error when it cannot.
HANDLE OpenFileIn(HANDLE parent, const std::wstring& name, ACCESS_MASK access, DWORD share);

// Whether the volume of the file or folder of handle keeps access lists
// (FAT and exFAT keep none: there every account reads every file, whatever
// list it was made with). False when the volume cannot be asked.
bool VolumeKeepsAccessLists(HANDLE handle);
