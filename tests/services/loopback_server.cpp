#include "services/loopback_server.h"

#include <ws2tcpip.h>
#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool read_request(SOCKET s, HttpRequest& request)
{
    std::string data;
    char chunk[65536];
    size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        int got = recv(s, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        data.append(chunk, got);
    }
    request.raw = data.substr(0, header_end + 4);
    size_t length = 0;
    for (const std::string& v : request.header_values("Content-Length"))
        length = std::stoul(v);
    std::string body = data.substr(header_end + 4);
    while (body.size() < length) {
        int got = recv(s, chunk, sizeof chunk, 0);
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
    size_t at = raw.find("\r\n");
    while (at != std::string::npos && at + 2 < raw.size()) {
        size_t end = raw.find("\r\n", at + 2);
        std::string line = raw.substr(at + 2, end - at - 2);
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
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 64);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    SetEvent(stop_);
    closesocket(listener_);
    thread_.join();
    CloseHandle(stop_);
    WSACleanup();
}

void LoopbackServer::serve()
{
    for (;;) {
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return;
        // A client that falls silent, or stops reading a long answer, must
        // not stall the next test.
        DWORD limit_ms = 10000;
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
        handle(client);
        closesocket(client);
    }
}

void LoopbackServer::handle(SOCKET client)
{
    HttpRequest request;
    if (!read_request(client, request))
        return;
    size_t index;
    {
        std::lock_guard<std::mutex> hold(mutex_);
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
    if (reply.release)
        WaitForSingleObject(reply.release, INFINITE);
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Length: " +
                       std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    send(client, text.data(), static_cast<int>(text.size()), 0);
    shutdown(client, SD_SEND);
    char drain[256];
    while (recv(client, drain, sizeof drain, 0) > 0) {
    }
}

void LoopbackServer::trickle(SOCKET client, const std::string& start, const std::string& pattern)
{
    if (send(client, start.data(), static_cast<int>(start.size()), 0) != static_cast<int>(start.size()))
        return;
    for (size_t i = 0; WaitForSingleObject(stop_, 50) == WAIT_TIMEOUT; ++i)
        if (send(client, &pattern[i % pattern.size()], 1, 0) != 1)
            return;
}

bool LoopbackServer::wait_for(size_t count, DWORD max_ms)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return arrived_.wait_for(hold, std::chrono::milliseconds(max_ms), [&] { return requests_.size() >= count; });
}

std::vector<HttpRequest> LoopbackServer::requests()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}
