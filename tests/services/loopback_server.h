#pragma once
// A small HTTP server on 127.0.0.1 with a system-chosen port, for tests only.
// Every connection is served on a thread of its own, so a client that stops
// reading one answer never holds up the next request; it records every raw
// request and answers as the test's script says. Nothing it does waits past
// its destruction, which ends every connection still open.
#include <winsock2.h>
#include <windows.h>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpRequest {
    std::string raw;      // request line and headers, as received
    std::string body;     // Content-Length bytes after the headers
    std::string request_line() const { return raw.substr(0, raw.find("\r\n")); }
    // Every value of a header (name compared without case).
    std::vector<std::string> header_values(const std::string& name) const;
};

struct HttpReply {
    // TrickleHeaders and TrickleBody send one byte at a time, twenty a
    // second, of endless header lines or an endless body, until the server
    // stops. CutShort announces the whole body but closes the connection
    // after its first half.
    enum Kind { Answer, CloseWithoutReply, HoldUntilStopped, TrickleHeaders, TrickleBody, CutShort } kind = Answer;
    int status = 200;
    std::string body = "ok";
    HANDLE release = nullptr;  // when set, the answer waits until this event is signalled
};

class LoopbackServer {
public:
    using Script = std::function<HttpReply(size_t index, const HttpRequest&)>;
    explicit LoopbackServer(Script script = {});
    ~LoopbackServer();

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Waits until at least count requests arrived, or max_ms passed.
    bool wait_for(size_t count, DWORD max_ms);
    // Waits until at least count connections were accepted (whether or not a
    // request came on them), or max_ms passed.
    bool wait_for_connections(size_t count, DWORD max_ms);
    std::vector<HttpRequest> requests();

private:
    void serve();
    void handle(SOCKET client);
    void trickle(SOCKET client, const std::string& start, const std::string& pattern);

    Script script_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    HANDLE stop_ = nullptr;
    std::thread thread_;
    std::vector<std::thread> connections_;  // under mutex_
    size_t accepted_ = 0;                   // under mutex_
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<HttpRequest> requests_;
};
