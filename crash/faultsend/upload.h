#pragma once
// One multipart/form-data POST over WinINet.
#include <windows.h>

#include "crash/core/crash_report.h"

#include <string>
#include <vector>

// How long the answer may take, from the end of the request to the last
// byte of the response: status line, headers and body together.
constexpr DWORD kResponseDeadlineMs = 30000;

// Sends the fields and the file (as part file_part, under its base name) to
// url, the file's bytes streamed from the file as they are read. True when
// the server answered 200 within the deadline. Only https, and http to the
// loopback host, are spoken; anything else sends nothing.
bool UploadReport(const std::wstring& url, const std::vector<FormField>& fields, const std::wstring& file_part,
                  const std::wstring& file_path, DWORD response_deadline_ms = kResponseDeadlineMs);
