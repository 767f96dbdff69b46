#pragma once
// Recovery of one found file by id to a new target file.
#include <windows.h>
#include <cstdint>
#include <string>

#include "found/found_file_table.h"

// Moves the single extent of a FAT file whose first cluster lost its high
// word to the carved start, or the probed start, that fits.
void relocate_file_start(file_table_record& record, HANDLE device, uint64_t end);

// 0 the 4096-byte block is of no known type, 1 of the expected one (a ZIP
// block for the ZIP-based documents, a compound file for the older Office
// formats), 2 of another type. Extensions compare without ASCII case.
int check_file_type(const uint8_t* block, const std::wstring& expected_extension);

// The target path in the form that names exactly that file: absolute with the
// \\?\ prefix, so reserved names (NUL.docx) and long paths stay plain files.
std::wstring to_extended_path(const std::wstring& path);

// Tests: writes that would take a target past this many bytes fail as on a
// full disk (0 = no limit).
void set_target_write_limit(uint64_t bytes);
// Tests: the bytes a recovery may hold to write in file order (0 = as
// memory allows, at most 256 MiB).
void set_recovery_store_limit(uint64_t bytes);
// Tests and benches: the writes recoveries have made to their targets so far.
uint64_t target_write_count();
// Tests: the call that writes the targets (nullptr: WriteFile).
using target_write_call = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
void set_target_write_call(target_write_call call);
