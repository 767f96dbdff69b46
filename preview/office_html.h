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

// %TEMP%torvrecover\<file name>_<ticks>.html; the folder is made when missing.
std::wstring MakeHtmlOutputPath(const std::wstring& source, DWORD ticks);
