#pragma once
// The scan and recover slots. An ending worker frees its slot and then stores
// its final progress, as one step under the slot lock, so a host that has read
// a final value can start again at once.
#include <cstdint>
#include <string>
#include <vector>

// final_progress PROGRESS_KEEP leaves the scan progress as it is.
void end_scan_thread(uint32_t final_progress);
void end_recover_thread(uint32_t final_progress);

// Arguments copied by the start exports.
extern std::wstring g_scan_folder;
extern std::vector<uint32_t> g_recycle_indexes;
extern uint64_t g_recover_id;
extern std::wstring g_recover_target;

unsigned long __stdcall ScanDirectoryThreadProc(void*);
unsigned long __stdcall ScanRecycleThreadProc(void*);
unsigned long __stdcall RecoverFileThreadProc(void*);

bool scan_thread_running();
