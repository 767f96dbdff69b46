#include "crash/faultsend/upload.h"

#include "common/text_util.h"

#include <windows.h>
#include <wininet.h>
#include <cstdlib>

namespace {

constexpr DWORD kNetworkTimeoutMs = 30000;

unsigned next_random() { return unsigned(rand()); }

bool read_whole_file(const std::wstring& path, std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 0xFFFFFFFFLL;
    if (ok) {
        bytes.resize(size_t(size.QuadPart));
        DWORD got = 0;
        ok = bytes.empty() || (ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr) && got == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

std::wstring base_name(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool is_loopback(const std::wstring& host) { return host == L"127.0.0.1" || host == L"localhost"; }

struct InternetHandle {
    HINTERNET h = nullptr;
    ~InternetHandle()
    {
        if (h)
            InternetCloseHandle(h);
    }
};

}  // namespace

bool UploadReport(const std::wstring& url, const std::vector<FormField>& fields, const std::wstring& file_part,
                  const std::wstring& file_path)
{
    wchar_t scheme[16] = {}, host[256] = {}, path[256] = {}, query[256] = {};
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = std::size(scheme);
    parts.lpszHostName = host;
    parts.dwHostNameLength = std::size(host);
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = std::size(path);
    parts.lpszExtraInfo = query;
    parts.dwExtraInfoLength = std::size(query);
    if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts))
        return false;
    const std::wstring scheme_text = scheme;
    bool secure = scheme_text == L"https";
    // The dump may hold the user's data: plain http only to this machine.
    if (!secure && !(scheme_text == L"http" && is_loopback(host)))
        return false;

    const std::wstring file_name = base_name(file_path);
    if (file_part.empty() || file_name.empty())
        return false;
    std::string file_bytes;
    if (!read_whole_file(file_path, file_bytes))
        return false;

    srand(GetTickCount() ^ (GetCurrentProcessId() << 16));
    std::string boundary = MakeBoundary(next_random);
    for (int tries = 0; tries < 16 && BoundaryOccursIn(boundary, fields, file_bytes); ++tries)
        boundary = MakeBoundary(next_random);
    if (BoundaryOccursIn(boundary, fields, file_bytes))
        return false;
    std::string body = BuildMultipartBody(boundary, fields, WideToUtf8(file_part), WideToUtf8(file_name), file_bytes);

    InternetHandle session{InternetOpenW(L"Breakpad/1.0 (Windows)", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)};
    if (!session.h)
        return false;
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
        DWORD ms = kNetworkTimeoutMs;
        InternetSetOptionW(session.h, option, &ms, sizeof ms);
    }
    InternetHandle connection{
        InternetConnectW(session.h, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
    if (!connection.h)
        return false;
    DWORD flags = INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
    const std::wstring target = std::wstring(path) + query;
    InternetHandle request{HttpOpenRequestW(connection.h, L"POST", target.c_str(), nullptr, nullptr, nullptr, flags, 0)};
    if (!request.h)
        return false;
    std::wstring content_type = L"Content-Type: multipart/form-data; boundary=" + Utf8ToWide(boundary);
    HttpAddRequestHeadersW(request.h, content_type.c_str(), DWORD(-1), HTTP_ADDREQ_FLAG_ADD);
    if (!HttpSendRequestW(request.h, nullptr, 0, body.data(), DWORD(body.size())))
        return false;

    wchar_t status[8] = {};
    DWORD status_size = sizeof status;
    bool ok = HttpQueryInfoW(request.h, HTTP_QUERY_STATUS_CODE, status, &status_size, nullptr) &&
              wcstol(status, nullptr, 10) == 200;
    char drain[4096];
    DWORD got = 0;
    while (InternetReadFile(request.h, drain, sizeof drain, &got) && got > 0) {
    }
    return ok;
}
