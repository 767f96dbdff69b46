#pragma once
// The scan and recover slots. An ending worker frees its slot and then stores
// its final progress, as one step under the slot lock, so a host that has read
// a final value can start again at once.
#include <windows.h>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "found/scan_state.h"
#include "util/engine_util.h"

// Runs a scan thread's work. An allocation that fails inside an analyser must
// end the scan with a code, not end the process.
template <typename Body>
int run_scan_body(Body body, uint32_t* final_progress)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // What was reported stays in the table; the host sees the code.
        engine_log(L"scan out of memory, ended with code %u", unsigned(SCAN_OUT_OF_MEMORY));
        *final_progress = SCAN_OUT_OF_MEMORY;
        return -1;
    }
}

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

// Work that runs on the caller's thread (file_type_parse_test) holds the scan
// slot like a scan thread: starts are refused meanwhile and pause, resume and
// stop act on it. False when the slot is taken. The flag word is cleared and
// the pause event reset as at a scan start.
bool claim_scan_slot_for_caller();
// Frees the slot; stop_scan waits for this. final_progress as end_scan_thread.
void release_scan_slot_of_caller(uint32_t final_progress);

// Takes the free recover slot for a recovery on the calling thread (the
// synchronous test entry) and sets the recover progress to 0; false when the
// slot is taken. end_recover_thread frees it.
bool take_recover_slot_for_caller();

// Tests: the call that gives stop_scan its own reference to the scan thread.
using duplicate_handle_call = BOOL(WINAPI*)(HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD);
void set_duplicate_handle_call(duplicate_handle_call call);
