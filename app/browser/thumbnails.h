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
// converter still running is ended; a picture the engine is still copying
// is waited for (the engine cannot stop a recovery), while the windows of
// the calling thread keep painting and the main window takes no input.
void StopThumbnailWorker();
void QueueThumbnail(FoundFile* file);
bool FindThumbnail(FoundFile* file, std::wstring& path);
// Deletes the files this program wrote into the thumbnail folder (see
// NoteThumbnailFolderFile) and nothing else.
void ClearThumbnailFolder();
// Runs Hewturn beside the program: kind "heic" or "iamge", waits at most a
// minute. -1 when it cannot be started (or the worker is stopping), else 0;
// only the target file tells whether it worked. A converter that had to be
// ended leaves no target.
int RunImageConverter(const wchar_t* kind, const std::wstring& source, const std::wstring& target);

// The thumbnail folder of a scan: a new folder of this program's own under
// parent (the "dravick" folder the scan start chose, made when missing),
// named so that no other folder is taken over. Parent must be a plain folder,
// not a link to another place. Held open while in use, so that it cannot be
// renamed or replaced by a link. Ends in '\'; empty when parent is empty or
// no such folder can be made. The folder made before is closed first.
std::wstring MakeThumbnailFolder(const std::wstring& parent);
// Once the worker has stopped: empties the thumbnail folder, removes the
// folder MakeThumbnailFolder made (when nothing else is left in it) and
// forgets it; g_thumbnail_folder becomes empty.
void CloseThumbnailFolder();
// Notes a file this program is about to write into the thumbnail folder:
// emptying the folder deletes these and nothing else.
void NoteThumbnailFolderFile(const std::wstring& path);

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
// user's run holds them off (-1, and the engine is not asked); else the
// start's result. Until calls.progress reports its end, a hold waits for it.
int StartSideRecovery(const ThumbnailRecovery& calls, uint64_t id, const wchar_t* target);
