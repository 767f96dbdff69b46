#pragma once
// Kinds shown by outside programs started as children of the preview
// program: a PowerPoint slide show and a PDF viewer, both moved into the
// dialog, and the HEIC converter, which writes a JPEG into a new file of
// this program's own in the temporary folder; the dialog draws it only when
// the conversion succeeded, and the file goes once the picture is read or
// the preview ends.
#include <windows.h>

#include <string>

DWORD WINAPI PptThreadProc(LPVOID dialog);
DWORD WINAPI PdfThreadProc(LPVOID dialog);
DWORD WINAPI ConvertHeicToJpeg(LPVOID);
void ShowPptSlideShow(HWND dialog);
void OpenPdfViewer(HWND dialog);

// PathCombine: "..\\x.exe" against a program path names x.exe beside it.
std::wstring CombinePath(const std::wstring& base, const wchar_t* relative);
std::wstring OwnProgramPath();

// Where a viewer window goes inside a client area of client_w × client_h.
RECT SlideShowPlacement(int client_w, int client_h);
RECT PdfViewerPlacement(int viewer_w, int client_w, int client_h);

// Keeps the child so that closing the dialog ends it; a child recorded after
// the dialog has ended is ended at once. Ending it also deletes the
// converter's JPEG.
void RecordChildProcess(HANDLE process);
void EndChildProcess();
// Deletes the file made for the converter's JPEG (when it is still that
// file), once its picture is in memory or will never be shown.
void DeleteConvertedJpeg();
