#include "app/mainwindow/engine_target.h"

#include <mutex>

#include "api/delver.h"

namespace {

// The engine recovers one file at a time, and whoever started a copy reads
// its end before another starts: the last target made is the one asked about.
std::mutex g_lock;
std::wstring g_path;
FileIdentity g_identity;

}  // namespace

static_assert(sizeof(DELVER_TARGET_MADE_HOOK) > 1, "the engine finds the hook by this name");

extern "C" __declspec(dllexport) void WINAPI delver_target_made(HANDLE target, const wchar_t* path) {
    NoteEngineTarget(target, path);
}

void NoteEngineTarget(HANDLE target, const wchar_t* path) {
    const FileIdentity identity = IdentityOfHandle(target);
    std::lock_guard<std::mutex> hold(g_lock);
    g_path = path ? path : L"";
    g_identity = identity;
}

FileIdentity TakeEngineTarget(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(g_lock);
    FileIdentity identity;
    if (g_identity.known && g_path == path) identity = g_identity;
    g_path.clear();
    g_identity = FileIdentity{};
    return identity;
}
