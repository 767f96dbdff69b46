/*
 * Guards worker-thread work twice over: a try/catch turns a C++ exception into g_preview.Fail, and
 * a vectored handler, installed once per process, turns a hardware fault into Fail and ExitThread.
 * The thread-local text both marks a thread as guarded and carries its message.
 */
#include "preview/worker_guard.h"

#include <windows.h>

#include <mutex>

#include "preview/preview_state.h"

namespace {

thread_local const wchar_t* t_fault_text = nullptr;

bool IsHardwareFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
        return true;
    default:
        return false;
    }
}

// Only faults of a guarded thread are taken; everything else goes on to the
// handlers that would have seen it anyway.
LONG CALLBACK GuardedFaultHandler(EXCEPTION_POINTERS* info) {
    const wchar_t* text = t_fault_text;
    // A thread outside RunGuarded has a null text, so its faults pass through untouched.
    if (!text || !IsHardwareFault(info->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    t_fault_text = nullptr;
    g_preview.Fail(text);
    // The thread never returns to RunGuarded, so the text was cleared above.
    ExitThread(0);
}

}  // namespace

void RunGuarded(void (*work)(), const wchar_t* fault_text) {
    static std::once_flag installed;
    std::call_once(installed, [] { AddVectoredExceptionHandler(1, GuardedFaultHandler); });
    t_fault_text = fault_text;
    try {
        work();
    } catch (...) {
        g_preview.Fail(fault_text);
    }
    t_fault_text = nullptr;
}
