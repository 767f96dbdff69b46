// File icons of the list rows and tiles: the shell's icon of each extension,
// turned once into a 32-bit bitmap with transparency and kept in memory
// (ui::AddMemoryImage), where the views find it by name. Nothing is written:
// beside the program lies the drive being recovered, as often as not.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include <string>

// The extension as it may name a file: it comes from a name on the scanned
// disk, so separators and the stream colon are dropped, other invalid
// characters become '_' and a device name ("nul") gets a '_' after it.
std::wstring CleanFileExtension(const wchar_t* extension);

// Picture name of the extension's icon, made when missing; empty when the
// icon cannot be made.
std::wstring ExtensionIconImage(const wchar_t* extension);

// Icons kept at once: names from a damaged disk give endless garbage
// extensions. The least recently asked for gives way and is made again when
// asked for. This many at least, and never fewer than the list and the tile
// view show at once (their pools grow with the screen), or icons of rows on
// screen would give way and be drawn blank.
constexpr size_t kMaxExtensionIcons = 256;
size_t ExtensionIconCap();

// text is "." + extension, name a memory picture name. True when the icon is
// kept under name afterwards.
bool GetExtensionIconFile(const std::wstring& text, const std::wstring& name);
// The shell's large icon for a name like text, or nullptr (also for "").
HICON GetExtensionIcon(const std::wstring& text);
// A new 32-bit top-down bitmap of the icon (its own size when size is null),
// with alpha taken from the mask when the icon carries none.
HBITMAP IconToAlphaBitmap(HICON icon, const SIZE* size = nullptr);

// The shell query behind GetExtensionIcon; tests count the calls.
using ShellFileInfoFunction = DWORD_PTR(WINAPI*)(LPCWSTR, DWORD, SHFILEINFOW*, UINT, UINT);
void SetShellFileInfoFunction(ShellFileInfoFunction function);
