#pragma once
// The exported interface of delver.dll, shared by the library and its hosts.
#include <cstdint>
#include <string>

#include "found/found_file.h"
#include "volume/partion_record.h"

#ifdef DELVER_BUILDING
#define DELVER_API extern "C" __declspec(dllexport)
#else
#define DELVER_API extern "C" __declspec(dllimport)
#endif

// Partition family
DELVER_API int fetch_all_partion_info(partion_info** partitions);
DELVER_API int get_unknown_disk_partion_type();
DELVER_API int get_unknown_file_sys_data(unsigned char* data);
DELVER_API int is_bitlocker_partion_decrypted(unsigned int index);

// Scan family
DELVER_API int start_scan_partion(unsigned int index, scan_file_callback callback);
DELVER_API int start_scan_directory(const wchar_t* folder, scan_file_callback callback);
DELVER_API int start_scan_recycle(unsigned int* indexes, unsigned int count, scan_file_callback callback);
DELVER_API int pause_scan();
DELVER_API int resume_scan();
DELVER_API int stop_scan();
DELVER_API int get_scan_progress(uint32_t* progress);

// Recovery family
DELVER_API int start_recover_file(uint64_t id, const wchar_t* target);
// A program that exports a function of this name, void WINAPI (HANDLE
// target, const wchar_t* path), is called with the engine's handle the
// moment a recovery has made its target (path as given to start_recover_file).
#define DELVER_TARGET_MADE_HOOK "delver_target_made"
DELVER_API int get_recover_progress(uint32_t* progress);
DELVER_API uint32_t get_disk_read_error_code();

// Test entry points, called by no deliverable
DELVER_API uint64_t get_can_recover_file_count();
DELVER_API int get_file_name(uint64_t id, wchar_t* buffer, unsigned int length);
DELVER_API int get_file_info(uint64_t id, uint32_t* state, uint32_t* folder);
DELVER_API int file_type_parse_test(std::wstring& path, unsigned int share);
DELVER_API void output_decoder_info();
DELVER_API int RecoverFileIDTest(uint64_t id, std::wstring& target, std::wstring& device);
