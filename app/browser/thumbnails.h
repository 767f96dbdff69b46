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
// Stops the worker and waits for it, forgets every picture and empties the folder.
void StopThumbnailWorker();
void QueueThumbnail(FoundFile* file);
bool FindThumbnail(FoundFile* file, std::wstring& path);
void ClearThumbnailFolder();
// Deletes the files (not the folders) directly in folder, which ends in '\'.
void DeleteFilesInFolder(const std::wstring& folder);
// Runs Hewturn beside the program: kind "heic" or "iamge", waits at most a
// minute. -1 when it cannot be started, else 0; only the target file tells
// whether it worked.
int RunImageConverter(const wchar_t* kind, const std::wstring& source, const std::wstring& target);

// The engine recovers one file at a time. A recovery run of the user's holds
// the worker off: once Hold returns true, the worker has no recovery running
// and starts none until Release (deleted pictures keep their placeholder).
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
