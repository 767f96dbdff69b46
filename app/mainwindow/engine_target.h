// The file the engine made for a recovery, as the engine itself tells it.
// The engine names its target by a path; once its copy has ended and it has
// let go of the file, anything may bear that name. What the program renames
// or deletes there afterwards is judged by the identity taken from the
// engine's own handle while it held the file.
#pragma once
#include <windows.h>

#include <string>

#include "common/own_files.h"

// The engine calls this (found by name in the main program) the moment it
// has made a target, with its handle to it and the path it was given.
extern "C" __declspec(dllexport) void WINAPI delver_target_made(HANDLE target, const wchar_t* path);

// The same, for engines that tests or benchmarks put in place.
void NoteEngineTarget(HANDLE target, const wchar_t* path);
// The identity of the file the engine made at path (the path as it was given
// to the engine), taken once: unknown when the engine told of none there.
FileIdentity TakeEngineTarget(const std::wstring& path);
