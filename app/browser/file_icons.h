// File icons of the list rows and tiles: the shell's icon of each extension,
// turned once into a 32-bit bitmap with transparency in the icon cache
// folder (g_icon_folder) and shown from there by path.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <string>

// The extension as it may name a file: it comes from a name on the scanned
// disk, so separators and the stream colon are dropped, other invalid
// characters become '_' and a device name ("nul") gets a '_' after it.
std::wstring CleanFileExtension(const wchar_t* extension);

// Path of the extension's icon file, made when missing; empty when there is
// no cache folder or the icon cannot be made.
std::wstring ExtensionIconFile(const wchar_t* extension);

// text is "." + extension. True when the icon file exists afterwards.
bool GetExtensionIconFile(const std::wstring& text, const std::wstring& path);
// The shell's large icon for a name like text, or nullptr (also for "").
HICON GetExtensionIcon(const std::wstring& text);
// A new 32-bit top-down bitmap of the icon (its own size when size is null),
// with alpha taken from the mask when the icon carries none.
HBITMAP IconToAlphaBitmap(HICON icon, const SIZE* size = nullptr);
// Writes the bitmap in the format the path's extension names (.bmp, 32 bits
// with alpha). A failed save leaves no file.
bool SaveBitmapFile(HBITMAP bitmap, const std::wstring& path);

// The shell query behind GetExtensionIcon; tests count the calls.
using ShellFileInfoFunction = DWORD_PTR(WINAPI*)(LPCWSTR, DWORD, SHFILEINFOW*, UINT, UINT);
void SetShellFileInfoFunction(ShellFileInfoFunction function);
