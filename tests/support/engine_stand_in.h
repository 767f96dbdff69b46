// For engines that tests put in place of the real one: tells the program of
// the target a stand-in has just made, as the real engine does from its own
// handle the moment it has made it.
#pragma once
#include <windows.h>

#include "app/mainwindow/engine_target.h"

inline void TellTargetMade(const wchar_t* target) {
    HANDLE h = CreateFileW(target, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    NoteEngineTarget(h, target);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}
