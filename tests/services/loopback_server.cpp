#include "services/loopback_server.h"

#include <ws2tcpip.h>
#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string s)
{
    // Casting to unsigned char keeps tolower defined for bytes above 0x7F.
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Sockets are non-blocking; every wait for one also watches the stop event,
// so the server's destruction ends any connection whatever its client does.
bool wait_ready(SOCKET s, bool for_write, HANDLE stop)
{
    // Polls in 50 ms slices; true when the socket is ready, false on the stop or a select error.
    for (;;) {
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
            return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval slice{0, 50000};
        int ready = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, &slice);
        if (ready != 0)
            return ready > 0;
    }
}

// Bytes received, 0 at the peer's end, -1 on an error or a stop.
int receive(SOCKET s, char* buffer, int size, HANDLE stop)
{
    for (;;) {
        int got = recv(s, buffer, size, 0);
        if (got >= 0)
            return got;
        if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_ready(s, false, stop))
            return -1;
    }
}

bool send_all(SOCKET s, const char* data, size_t size, HANDLE stop)
{
    while (size > 0) {
        // At most 1 MiB per call, so the length fits the int that send takes.
        int sent = send(s, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
        if (sent > 0) {
            data += sent;
            size -= sent;
        } else if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_ready(s, true, stop)) {
            return false;
        }
    }
    return true;
}

bool send_text(SOCKET s, const std::string& text, HANDLE stop) { return send_all(s, text.data(), text.size(), stop); }

bool read_request(SOCKET s, HttpRequest& request, HANDLE stop)
{
    std::string data;
    char chunk[65536];
    size_t header_end;
    // Headers and the start of the body may come in one chunk, so everything after header_end + 4
    // begins the body.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        int got = receive(s, chunk, sizeof chunk, stop);
        if (got <= 0)
            return false;
        data.append(chunk, got);
    }
    request.raw = data.substr(0, header_end + 4);
    size_t length = 0;
    // The last Content-Length wins; without one the body is only what arrived with the headers.
    for (const std::string& v : request.header_values("Content-Length"))
        length = std::stoul(v);
    std::string body = data.substr(header_end + 4);
    while (body.size() < length) {
        int got = receive(s, chunk, sizeof chunk, stop);
        // A peer that closes early leaves a short body, but the request is still recorded.
        if (got <= 0)
            break;
        body.append(chunk, got);
    }
    request.body = body;
    return true;
}

}  // namespace

std::vector<std::string> HttpRequest::header_values(const std::string& name) const
{
    std::vector<std::string> values;
    const std::string wanted = lower(name) + ":";
    // Starting at the first CRLF skips the request line; the loop ends at the final CRLF, whose
    // line is empty.
    size_t at = raw.find("\r\n");
    while (at != std::string::npos && at + 2 < raw.size()) {
        size_t end = raw.find("\r\n", at + 2);
        std::string line = raw.substr(at + 2, end - at - 2);
        // Matching the colon too keeps "Cookie" from matching a longer name such as "Cookie2";
        // only leading spaces are removed from the value.
        if (lower(line.substr(0, wanted.size())) == wanted) {
            std::string v = line.substr(wanted.size());
            v.erase(0, v.find_first_not_of(' '));
            values.push_back(v);
        }
        at = end;
    }
    return values;
}

LoopbackServer::LoopbackServer(Script script) : script_(std::move(script))
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, read back by getsockname.
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 64);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Manual reset, so once set the stop is seen by every waiting thread, not just one.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    // The listener is joined first so no connection thread is added while connections_ is joined.
    SetEvent(stop_);
    thread_.join();
    // No connection is accepted any more; each one ends at the stop.
    for (std::thread& connection : connections_)
        connection.join();
    closesocket(listener_);
    CloseHandle(stop_);
    WSACleanup();
}

void LoopbackServer::serve()
{
    u_long non_blocking = 1;
    // Non-blocking, so accept returns WSAEWOULDBLOCK and wait_ready can check the stop between
    // attempts.
    ioctlsocket(listener_, FIONBIO, &non_blocking);
    for (;;) {
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_ready(listener_, false, stop_))
                return;
            continue;
        }
        ioctlsocket(client, FIONBIO, &non_blocking);
        std::lock_guard<std::mutex> hold(mutex_);
        ++accepted_;
        connections_.emplace_back([this, client] {
            handle(client);
            closesocket(client);
        });
        arrived_.notify_all();
    }
}

void LoopbackServer::handle(SOCKET client)
{
    HttpRequest request;
    if (!read_request(client, request, stop_))
        return;
    size_t index;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The index counts requests across all connections in recording order, which is what the
        // script receives.
        index = requests_.size();
        requests_.push_back(request);
    }
    arrived_.notify_all();
    HttpReply reply = script_ ? script_(index, request) : HttpReply{};
    if (reply.kind == HttpReply::CloseWithoutReply)
        return;
    if (reply.kind == HttpReply::HoldUntilStopped) {
        WaitForSingleObject(stop_, INFINITE);
        return;
    }
    if (reply.kind == HttpReply::TrickleHeaders) {
        trickle(client, "HTTP/1.1 200 OK\r\n", "X-Slow: a\r\n");
        return;
    }
    if (reply.kind == HttpReply::TrickleBody) {
        trickle(client, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n", "a");
        return;
    }
    if (reply.release) {
        HANDLE either[] = {reply.release, stop_};
        if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0)
            return;
    }
    // Content-Length is the full size even for CutShort, so the client sees fewer bytes than
    // announced.
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Length: " +
                       std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    text += reply.kind == HttpReply::CutShort ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
    if (!send_text(client, text, stop_))
        return;
    // Ending the send side and draining until the client closes makes the socket close only after
    // the peer is done reading.
    shutdown(client, SD_SEND);
    char drain[256];
    while (receive(client, drain, sizeof drain, stop_) > 0) {
    }
}

void LoopbackServer::trickle(SOCKET client, const std::string& start, const std::string& pattern)
{
    if (!send_text(client, start, stop_))
        return;
    // One byte of the cycled pattern every 50 ms until the stop.
    for (size_t i = 0; WaitForSingleObject(stop_, 50) == WAIT_TIMEOUT; ++i)
        if (!send_all(client, &pattern[i % pattern.size()], 1, stop_))
            return;
}

bool LoopbackServer::wait_for(size_t count, DWORD max_ms)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return arrived_.wait_for(hold, std::chrono::milliseconds(max_ms), [&] { return requests_.size() >= count; });
}

bool LoopbackServer::wait_for_connections(size_t count, DWORD max_ms)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return arrived_.wait_for(hold, std::chrono::milliseconds(max_ms), [&] { return accepted_ >= count; });
}

std::vector<HttpRequest> LoopbackServer::requests()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}
