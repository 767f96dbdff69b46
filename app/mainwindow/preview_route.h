// Where an opened file is shown: Office, PDF and CSV documents in the preview
// program Quillet, everything else in the main program's own preview dialog.
// The operations themselves are members of CMainFrame (main_frame.h); these
// are the pieces they are made of.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "app/browser/found_file.h"

// The main window's timer that forwards a previewed document's recovery to Quillet.
constexpr UINT_PTR kPreviewTimerId = 3;
constexpr UINT kPreviewTimerMs = 100;
constexpr const wchar_t* kPreviewWindowClass = L"DravikPreviewClass";

// The kind switch of Quillet's command line for a lower-case extension, or
// null when the extension does not go to Quillet.
const wchar_t* OfficeKindSwitch(const std::wstring& extension);

// The lower-cased extension of a record ("未知" and the like stay as they are).
std::wstring LowerExtension(const FoundFile& file);

// The file a deleted file is recovered to before it is previewed: in folder
// (the thumbnail folder, which the scan start chooses away from the scanned
// volume), "#temp#<ticks>#_" and the name, then the name again, so that the
// copy keeps the file's extension at its end. The name comes from the disk:
// it is made safe for a file name and, when too long, cut in its stem so that
// the part before the second name stays within 127 characters. Empty when
// there is no folder: then no copy may be written anywhere.
std::wstring PreviewCopyPath(const std::wstring& folder, DWORD ticks, const wchar_t* name);

// `"<program>" <kind> "<shifted path>" <wait>`, the four arguments Quillet
// counts; empty when the path cannot be carried or the line would exceed
// 1023 characters.
std::wstring BuildPreviewCommandLine(const std::wstring& program, const wchar_t* kind, const std::wstring& path,
                                     int wait);

// Quillet beside the running program.
std::wstring PreviewProgramPath();

// The engine's recovery pair as the preview uses it; tests replace it.
struct PreviewRecoverCalls {
    int (*start)(uint64_t id, const wchar_t* target);
    int (*progress)(uint32_t* percent);
};
const PreviewRecoverCalls& PreviewRecover();
// Has the engine recover a deleted file into its preview copy (a path of
// PreviewCopyPath), in turn with the user's recovery runs as the thumbnails
// are: a run waits until the copy has ended, and no copy starts while a run
// goes on. The copy the engine made is among the files emptying the
// thumbnail folder deletes. The start's result, and on 0 in *ticket the
// copy's own progress (SideRecoveryProgress); -1 when refused or without a
// copy path.
int StartPreviewCopy(uint64_t id, const std::wstring& copy, uint64_t* ticket);
// nullptr restores the engine's own functions.
void SetPreviewRecoverCalls(const PreviewRecoverCalls* calls);
// Tests start a stand-in Quillet from another folder; empty restores the default.
void SetPreviewProgramPath(const std::wstring& path);
