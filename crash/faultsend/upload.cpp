/*
 * Sends one crash dump as a multipart/form-data POST through WinINet. UploadReport opens the dump
 * and has choose_boundary read it once to find a boundary that appears in neither the fields nor
 * the file. It then sends the head, the file (read again in 64 KiB pieces by for_each_piece) and
 * the tail under a length fixed in advance. The response is read on a detached thread that shares
 * an Exchange through a shared_ptr, so whichever of the caller and the thread finishes last closes
 * the handles. The caller waits on the Exchange's event for no longer than the response deadline.
 */
#include "crash/faultsend/upload.h"

#include "common/text_util.h"

#include <wininet.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Applied to the connect, send and receive timeouts of each request.
constexpr DWORD kNetworkTimeoutMs = 30000;
constexpr DWORD kPieceBytes = 64 * 1024;
// Each try whose boundary is absent from the fields costs one full read of the dump.
constexpr int kBoundaryTries = 16;

unsigned next_random() { return unsigned(rand()); }

std::wstring base_name(const std::wstring& path)
{
    // Both separators are accepted; a path ending in one yields an empty name, which UploadReport
    // refuses.
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Exact string comparison, so other spellings of the loopback host do not match.
bool is_loopback(const std::wstring& host) { return host == L"127.0.0.1" || host == L"localhost"; }

struct FileHandle {
    HANDLE h;
    ~FileHandle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

// Hands the file's bytes from its start to use, a piece at a time; false
// when the file does not read back as size bytes or use refuses a piece.
bool for_each_piece(HANDLE file, uint64_t size, const std::function<bool(const char*, DWORD)>& use)
{
    LARGE_INTEGER start{};
    // Rewinding makes every call start at byte zero, so one handle can be read in full twice.
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return false;
    std::vector<char> piece(kPieceBytes);
    for (uint64_t left = size; left > 0;) {
        DWORD want = DWORD(std::min<uint64_t>(left, piece.size())), got = 0;
        // A short read counts as failure, so a file that shrank after its size was taken ends the
        // walk instead of looping.
        if (!ReadFile(file, piece.data(), want, &got, nullptr) || got != want || !use(piece.data(), got))
            return false;
        left -= got;
    }
    return true;
}

// A boundary found neither in the fields nor in the file.
bool choose_boundary(HANDLE file, uint64_t size, const std::vector<FormField>& fields, std::string& boundary)
{
    for (int tries = 0; tries < kBoundaryTries; ++tries) {
        boundary = MakeBoundary(next_random);
        // Empty file bytes limit this check to the fields; the file is searched piece by piece
        // below.
        if (BoundaryOccursIn(boundary, fields, ""))
            continue;
        PieceSearch search(boundary);
        // A read failure abandons the choice altogether rather than trying another boundary.
        if (!for_each_piece(file, size, [&](const char* data, DWORD count) {
                search.Feed(data, count);
                return true;
            }))
            return false;
        if (!search.Found())
            return true;
    }
    // After kBoundaryTries collisions, 16, nothing is uploaded.
    return false;
}

bool write_all(HINTERNET request, const char* data, DWORD size)
{
    while (size > 0) {
        DWORD written = 0;
        // A call that succeeds but writes zero bytes would loop forever, so it is treated as a
        // failure.
        if (!InternetWriteFile(request, data, size, &written) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The handles of one upload. The response is read on a thread of its own,
// which may outlive the caller when the server holds its answer back: the
// last of the two closes them.
struct Exchange {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    // Manual-reset, so the event stays signalled once read_response sets it.
    HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ULONGLONG deadline = 0;
    // Atomic because the reader thread writes it and the caller reads it.
    std::atomic<bool> accepted{false};
    ~Exchange()
    {
        // The request is closed first, then the connection, then the session: each child handle
        // before its parent.
        for (HINTERNET h : {request, connection, session})
            if (h)
                InternetCloseHandle(h);
        if (answered)
            CloseHandle(answered);
    }
};

// Status line and headers, then the body, read and dropped up to the
// deadline. Only 200 counts.
void read_response(const std::shared_ptr<Exchange>& exchange)
{
    // Completes the send begun by HttpSendRequestExW and receives the status line and headers; on
    // failure accepted stays false.
    if (HttpEndRequestW(exchange->request, nullptr, 0, 0)) {
        wchar_t status[8] = {};
        // The size is in bytes; eight wide characters hold a three-digit code and its terminator.
        DWORD status_size = sizeof status;
        exchange->accepted = HttpQueryInfoW(exchange->request, HTTP_QUERY_STATUS_CODE, status, &status_size, nullptr) &&
                             wcstol(status, nullptr, 10) == 200;
        char drain[4096];
        DWORD got = 0;
        // Draining ends at end of body, on a read error or at the deadline, and never changes
        // accepted.
        while (GetTickCount64() < exchange->deadline &&
               InternetReadFile(exchange->request, drain, sizeof drain, &got) && got > 0) {
        }
    }
    // Signalled on every path, so a failed request does not hold the caller for the whole
    // deadline.
    SetEvent(exchange->answered);
}

}  // namespace

bool UploadReport(const std::wstring& url, const std::vector<FormField>& fields, const std::wstring& file_part,
                  const std::wstring& file_path, DWORD response_deadline_ms)
{
    wchar_t scheme[16] = {}, host[256] = {}, path[256] = {}, query[256] = {};
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    // Lengths are in characters; a component longer than its buffer makes InternetCrackUrlW fail.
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
    // Nobody may write to the dump while it is read twice: once for the
    // boundary, once into the request.
    FileHandle file{CreateFileW(file_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    LARGE_INTEGER file_size{};
    // The size is taken once here, and both the boundary search and the send read exactly this
    // many bytes.
    if (file.h == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.h, &file_size))
        return false;
    const uint64_t size = uint64_t(file_size.QuadPart);

    srand(GetTickCount() ^ (GetCurrentProcessId() << 16));
    std::string boundary;
    if (!choose_boundary(file.h, size, fields, boundary))
        return false;
    const std::string head = MultipartHead(boundary, fields, WideToUtf8(file_part), WideToUtf8(file_name));
    const std::string tail = MultipartTail(boundary);
    // Must fit in a DWORD because the request length is passed through the 32-bit dwBufferTotal.
    const uint64_t total = head.size() + size + tail.size();
    if (total > MAXDWORD)
        return false;

    auto exchange = std::make_shared<Exchange>();
    exchange->session = InternetOpenW(L"Breakpad/1.0 (Windows)", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    // answered was created by Exchange's constructor, so its failure is detected here.
    if (!exchange->session || !exchange->answered)
        return false;
    exchange->connection =
        InternetConnectW(exchange->session, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (!exchange->connection)
        return false;
    // Without automatic redirects, a 3xx answer is reported as not accepted rather than followed.
    DWORD flags = INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
    // InternetCrackUrlW split off the query; the request target needs both parts again.
    const std::wstring target = std::wstring(path) + query;
    exchange->request =
        HttpOpenRequestW(exchange->connection, L"POST", target.c_str(), nullptr, nullptr, nullptr, flags, 0);
    if (!exchange->request)
        return false;
    // On the request itself: Wine's connections do not take them from the session.
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
        DWORD ms = kNetworkTimeoutMs;
        InternetSetOptionW(exchange->request, option, &ms, sizeof ms);
    }
    std::wstring content_type = L"Content-Type: multipart/form-data; boundary=" + Utf8ToWide(boundary);
    // A length of DWORD(-1) lets the call measure the header as a null-terminated string.
    HttpAddRequestHeadersW(exchange->request, content_type.c_str(), DWORD(-1), HTTP_ADDREQ_FLAG_ADD);

    INTERNET_BUFFERSW length{};
    length.dwStructSize = sizeof length;
    length.dwBufferTotal = DWORD(total);
    // Head, file pieces and tail are sent in order; any failure returns false, and the handles
    // close when this last reference to exchange goes.
    if (!HttpSendRequestExW(exchange->request, &length, nullptr, 0, 0) ||
        !write_all(exchange->request, head.data(), DWORD(head.size())) ||
        !for_each_piece(file.h, size,
                        [&](const char* data, DWORD count) { return write_all(exchange->request, data, count); }) ||
        !write_all(exchange->request, tail.data(), DWORD(tail.size())))
        return false;

    // Set before the thread starts, so read_response always sees it.
    exchange->deadline = GetTickCount64() + response_deadline_ms;
    std::thread([exchange] { read_response(exchange); }).detach();
    // On timeout this returns false while the detached thread keeps its reference and closes the
    // handles later; accepted is read only after the event is signalled.
    return WaitForSingleObject(exchange->answered, response_deadline_ms) == WAIT_OBJECT_0 && exchange->accepted;
}
