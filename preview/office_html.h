#pragma once
// Word and Excel documents shown as HTML: the installed office programs,
// driven through automation, save the document as HTML into the temporary
// folder, and the dialog's browser shows the result.
#include <windows.h>

#include <string>

DWORD WINAPI ExcelThreadProc(LPVOID);
DWORD WINAPI WordThreadProc(LPVOID);
void ExcelToHtml();
void WordToHtml();

// <folder>\torvrecover-<pid>-<n>\<file name>_<ticks>.html, in a folder this
// process makes new on first use, inside the folder the main program names
// (kPreviewWorkFolderVariable: its thumbnail folder, on a volume not being
// recovered), else in %TEMP%. Empty when the main program names no place.
std::wstring MakeHtmlOutputPath(const std::wstring& source, DWORD ticks);
// At the preview's end: waits for the conversion a worker still runs (at
// most a while; then it is ended), and deletes the folder MakeHtmlOutputPath
// made, with all the office programs wrote into it. A link or junction in it
// goes itself; what it leads to is never entered.
void RemoveHtmlOutput();
// How long RemoveHtmlOutput waits for a conversion before it ends it.
void SetHtmlConversionWait(DWORD milliseconds);
