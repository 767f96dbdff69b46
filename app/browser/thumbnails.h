// The thumbnail worker: one thread that makes a displayable picture in the
// thumbnail folder for each queued picture record (recovering deleted ones
// through the engine, converting other formats to JPEG with Hewturn) and
// publishes its path; timer 2 of the main window then refreshes the tiles.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/thumbnail_size.h"

struct FoundFile;

// Empties the thumbnail folder and starts the worker (at scan start).
void StartThumbnailWorker();
// Stops the worker, forgets every picture and empties the folder. A
// converter still running is ended, and the copy of a picture the engine is
// still writing is stopped (StopSideRecovery). Neither it nor a preview's
// copy is waited for: each is deleted once it ends, and no other recovery
// of a thumbnail, a preview or a user's run starts before. The windows of
// the calling thread keep painting while the worker leaves, and the main
// window takes no input.
void StopThumbnailWorker();
void QueueThumbnail(FoundFile* file);
// The tiles are no longer shown: the queued pictures are forgotten, and the
// copy the worker makes for one of them is stopped.
void DropQueuedThumbnails();

// Deleted pictures are copied for a tile, and deleted documents for a
// preview, only up to this size: a larger file is no picture or document
// to copy whole for a look.
constexpr uint64_t kSideCopySizeLimit = 104857600;  // 100 MiB
bool FindThumbnail(FoundFile* file, std::wstring& path);
// Deletes the files this program made in the thumbnail folder (see
// NoteThumbnailFolderFile) that are still the files it made, and nothing
// else. One still open elsewhere (a preview program showing its copy) is
// tried again at the next emptying, and when its folder is closed.
void ClearThumbnailFolder();
// Runs Hewturn beside the program: kind "heic" or "iamge", waits at most a
// minute. The target is made new here first, noted in the thumbnail folder,
// and the converter writes into it. 0 when the converter wrote it and the
// name still stands for it; else not 0: -1 when target names something
// already (that is left as it is), the converter could not be started (or
// the worker is stopping), or the name stands for another file now; else
// the converter's exit code. Unless 0, the file made here is deleted (and
// nothing else is).
int RunImageConverter(const wchar_t* kind, const std::wstring& source, const std::wstring& target);

// The thumbnail folder of a scan: a new folder of this program's own under
// parent (the "dravick" folder the scan start chose, made when missing),
// named so that no other folder is taken over. The parent must be a plain
// folder at its own path, not a link to another place. Both are held open
// while in use, so that neither can be renamed or replaced by a link, and
// the folders this program makes can be used by no other account (their
// access list names this account, Administrators and SYSTEM). Ends in '\';
// empty when parent is empty or no such folder can be made. The folder made
// before is closed first.
std::wstring MakeThumbnailFolder(const std::wstring& parent);
// Once the worker has stopped (and the preview program has ended): empties
// the thumbnail folder, removes what the preview program left in it and the
// folder MakeThumbnailFolder made, and forgets it; g_thumbnail_folder becomes
// empty. A folder that cannot go yet (a copy the engine still writes, a file
// another program holds open) is tried again on a thread of its own until
// it is gone, or for a few seconds after the engine's last copy ended.
void CloseThumbnailFolder();
// Removes the thumbnail folders that runs of this program which no longer
// run left in parent (a "dravick" folder): folders are named with the
// process id and start time of their program, and only what this program
// names itself is deleted, entering no link. MakeThumbnailFolder does the
// same for its parent.
void RemoveLeftoverThumbnailFolders(const std::wstring& parent);
// At the program's end: waits at most wait_ms for the closed folders still
// tried again (the engine's copy in them to end), then tries once more. What
// is left then the next start removes.
void FinishThumbnailFolders(unsigned long wait_ms);
// Notes a file this program has just made in the thumbnail folder (its own
// create, or that of the engine or converter it ran, succeeded): emptying the
// folder deletes it as long as the name still stands for that file. False
// when nothing has that name.
bool NoteThumbnailFolderFile(const std::wstring& path);
// Deletes a noted file now, if the name still stands for it, and forgets it.
void DeleteThumbnailFolderFile(const std::wstring& path);

// The engine recovers one file at a time. A recovery run of the user's holds
// off the recoveries of thumbnails and preview copies: once Hold returns
// true, none of them runs and none starts until Release (deleted pictures
// keep their placeholder, previews of deleted files show their message).
// Hold waits for a running one to end, so call it off the UI thread; when
// `cancel` becomes true meanwhile it gives the hold up and returns false
// (nothing to release then).
bool HoldThumbnailRecoveries(const std::atomic<bool>* cancel = nullptr);
void ReleaseThumbnailRecoveries();

// bmp, png, jpg, gif, jpeg and jpe: shown as they are, never converted.
bool IsDirectPicture(const wchar_t* extension);

// Records queued and not yet taken by the worker.
size_t PendingThumbnailCount();

// The engine's recovery pair as the worker calls it; tests put in a fake.
struct ThumbnailRecovery {
    int (*start)(uint64_t id, const wchar_t* target);
    int (*progress)(uint32_t* progress);
};
// Null members select the engine's exports.
void SetThumbnailRecovery(const ThumbnailRecovery& recovery);

// Starts a recovery for a thumbnail or a preview copy through calls, unless a
// user's run holds them off, the last such recovery has not been seen to end,
// or target names something already (-1, and the engine is not asked); else
// the start's result. On 0, *ticket names the recovery for
// SideRecoveryProgress; until the recovery is seen to end, a hold waits for
// it. Once it has ended, the file the engine made at target is noted in the
// thumbnail folder (see NoteThumbnailFolderFile).
int StartSideRecovery(const ThumbnailRecovery& calls, uint64_t id, const wchar_t* target, uint64_t* ticket);
// The progress of the recovery of ticket, as the engine's progress call
// answers it: the engine's own value while it runs, and from the moment
// anyone saw it end, that end (100, or not 0 and the code above 100), even
// when the engine has started another recovery since. An unknown ticket
// answers -1.
int SideRecoveryProgress(uint64_t ticket, uint32_t* progress);
// The owner of ticket asks no more: its end is not kept for it.
void ForgetSideRecovery(uint64_t ticket);
// Stops the copy of ticket, when it still runs, the way a cancel stops a
// user's recovery (the engine has no call for it): its target is locked
// whole through a handle of the program's own once the engine has made it,
// which fails the engine's next write on Windows. Whoever next sees it end
// deletes it.
void StopSideRecovery(uint64_t ticket);
// Whether a thumbnail's or a preview's copy still runs (its end, when seen
// now, is taken as always).
bool SideRecoveryRunning();
