#pragma once
// One multipart/form-data POST over WinINet.
#include "crash/core/crash_report.h"

#include <string>
#include <vector>

// Sends the fields and the file (as part file_part, under its base name) to
// url. True when the server answered 200. Only https, and http to the
// loopback host, are spoken; anything else sends nothing.
bool UploadReport(const std::wstring& url, const std::vector<FormField>& fields, const std::wstring& file_part,
                  const std::wstring& file_path);
