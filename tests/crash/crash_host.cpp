// A stand-in for the main program: installs the crash handler and the usage
// reporter, records the id of the thread that will crash, then crashes as
// argv[1] says ("av" access violation, "so" stack overflow, "throw" an
// uncaught C++ exception, "abort").
#include "common/config.h"
#include "common/dump_manager.h"
#include "common/event_reporter.h"

#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <cwchar>

namespace {

volatile int* volatile g_null = nullptr;

// Deep enough to overflow any stack; the compiler cannot see that it never ends.
__attribute__((noinline)) int recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    return depth < 0 ? 0 : recurse(depth + 1) + frame[0];
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    CDumpManager dumps;
    dumps.InitDumpManager(5, 10080);
    if (!dumps.InstallFilter())
        return 3;
    EventReporter().Start();

    FILE* f = _wfopen((ProgramDir() + L"\\crash_thread.txt").c_str(), L"w");
    if (!f)
        return 4;
    fprintf(f, "%lu", GetCurrentThreadId());
    fclose(f);

    if (wcscmp(argv[1], L"av") == 0)
        *g_null = 1;
    else if (wcscmp(argv[1], L"so") == 0)
        return recurse(0);
    else if (wcscmp(argv[1], L"throw") == 0)
        throw std::runtime_error("uncaught");
    else if (wcscmp(argv[1], L"abort") == 0)
        abort();
    return 5;
}
