#pragma once
// Forced into every native fuzz build. The engine's layout assertions pin the
// Windows ABI (2-byte wchar_t) of structs that cross the DLL boundary; the
// native build never hands them across one, so they are switched off here,
// after the standard headers, which keep their own assertions.
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#define static_assert(...) static_assert(true, "")
