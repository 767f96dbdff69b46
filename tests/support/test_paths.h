#pragma once
// Paths for tests running under wine: fixtures are made on the build machine
// (Linux paths) and opened by the Windows program through the Z: drive.
#include <string>
#include <vector>

// Windows form of a Linux path ("/a/b" -> "Z:\a\b").
std::wstring windows_path(const std::string& unix_path);
// Windows path of a file in the fixture folder (FIXTURES environment variable).
std::wstring fixture_path(const std::string& name);
// Linux path of the fixture folder.
std::string fixture_dir();
// A fresh empty folder for one test (Windows path), under the test's working folder.
std::wstring scratch_dir(const std::string& name);
// The names of the entries of a folder (Windows path), without "." and "..",
// in the order the folder lists them.
std::vector<std::wstring> folder_entries(const std::wstring& folder);
