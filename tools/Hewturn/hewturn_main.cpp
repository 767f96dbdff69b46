// Hewturn "kind" "source" "target": the picture converter the thumbnail
// worker starts beside the main program. It writes a thumbnail JPEG of the
// source to the target and ends with one of the codes of thumbnail.h. The
// source is bytes from a damaged disk: a decoder's fault or a picture that
// keeps a decoder busy ends the program with a code, never with a crash
// dialog or a process left running after the worker has stopped waiting.
#include <windows.h>

#include <cstdlib>

#include "thumbnail.h"

namespace {

// The worker waits a minute; this ends well before, so no converter
// outlives its wait.
constexpr DWORD kTimeLimitMs = 50000;

// Ends at once: the thread that faulted or is still busy may hold locks an
// orderly exit would wait for.
void EndNow(UINT code) { TerminateProcess(GetCurrentProcess(), code); }

LONG WINAPI EndOnFault(EXCEPTION_POINTERS*) {
    EndNow(kUnreadableSource);
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI EndAtTimeLimit(void*) {
    Sleep(kTimeLimitMs);
    EndNow(kTimedOut);
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnFault);
    if (HANDLE timer = CreateThread(nullptr, 0, EndAtTimeLimit, nullptr, 0, nullptr)) CloseHandle(timer);
    // The arguments as the C runtime split them, by the rules the worker
    // quotes them by. Not through shell32: that would load the window system
    // (user32, imm32 and the desktop they reach), which a converter has no
    // use for and which can fail to start it when the system is busy.
    const int argc = __argc;
    wchar_t** const argv = __wargv;
    int code = kBadCommandLine;
    if (argv && argc == 4) {
        try {
            code = ConvertToThumbnail(argv[1], argv[2], argv[3]);
        } catch (...) {  // a decoder's exception that got past its library
            code = kUnreadableSource;
        }
    }
    return code;
}
