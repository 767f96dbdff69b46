#include "common/http_client.h"

#include "services/loopback_server.h"
#include "services/report_env.h"

#include <gtest/gtest.h>

namespace {

// Fields are sorted by name and each ends with ';'; empty ones such as model, sessionid and userid
// still appear, and imei is kTestMachineId in lower case.
std::string expected_cookie()
{
    return std::string("apkid=com.Zelvora.ostrel_") + kTestVersion + "_" + kTestChannel +
           ";appcode=1;appver=" + kTestVersion + ";branch=base;channel=" + kTestChannel +
           ";imei=abcdef0123456789abcdef0123456789;lang=zh_CN;model=;os=windows;osver=" + GetOsVersionString() +
           ";sessionid=;userid=;";
}

// A header sent twice fails here, for instance a retry that adds its headers to those already set;
// the raw request is printed.
void expect_each_header_once(const HttpRequest& r)
{
    for (const char* name : {"Accept-Charset", "Accept-Language", "Cache-Control", "Connection", "User-Agent", "Cookie"})
        EXPECT_EQ(r.header_values(name).size(), 1u) << name << " in\n" << r.raw;
}

}  // namespace

TEST(ReportRequest, QueryCookieAndBodyAsOnTheWire)
{
    LoopbackServer server;
    ReportEnv env("http_request", server.url());
    std::string response;
    ParamMap event = {{"class", "Launch"}, {"action", "launch"}, {"result", "succ"},
                      {"data", "x y"},     {"position", "1"},    {"time_create", "2021-3-7 9:5:3"}};
    ASSERT_EQ(PostApiAction(kHttpPost, "site", "reportEvent", event, response), 0);
    EXPECT_EQ(response, "ok");
    ASSERT_EQ(server.requests().size(), 1u);
    const HttpRequest r = server.requests()[0];
    // Only a and c go into the query, sorted by name; every field plus a and c lands in the body
    // as tab-indented JSON with sorted keys.
    EXPECT_EQ(r.request_line(), "POST /caller?a=reportEvent&c=site HTTP/1.1");
    EXPECT_EQ(r.body,
              "{\n\t\"a\":\t\"reportEvent\",\n\t\"action\":\t\"launch\",\n\t\"c\":\t\"site\",\n\t\"class\":\t\"Launch\","
              "\n\t\"data\":\t\"x y\",\n\t\"position\":\t\"1\",\n\t\"result\":\t\"succ\",\n\t\"time_create\":\t\"2021-3-7 "
              "9:5:3\"\n}");
    ASSERT_EQ(r.header_values("Cookie").size(), 1u);
    EXPECT_EQ(r.header_values("Cookie")[0], expected_cookie());
    EXPECT_EQ(r.header_values("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
    EXPECT_EQ(r.header_values("User-Agent")[0],
              "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/56.0.2924.90 "
              "Safari/537.36 2345Explorer/9.3.2.17331");
    expect_each_header_once(r);
}

TEST(ReportRequest, NothingIsSentWithoutAnEndpoint)
{
    LoopbackServer server;
    // Both an empty endpoint and a plain http endpoint off the loopback address end as
    // CURLE_URL_MALFORMAT before any connection is made.
    ReportEnv env("http_no_endpoint", "");
    std::string response;
    EXPECT_EQ(PostApiAction(kHttpPost, "site", "reportEvent", {{"action", "launch"}}, response), CURLE_URL_MALFORMAT);
    ReportEnv plain_http("http_plain_remote", "http://192.0.2.1:80");
    EXPECT_EQ(PostApiAction(kHttpPost, "site", "reportEvent", {{"action", "launch"}}, response), CURLE_URL_MALFORMAT);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RetryRebuildsTheHeadersOnce)
{
    // Index 0 is closed without an answer, so the retry, index 1, gets the default "ok".
    LoopbackServer server([](size_t index, const HttpRequest&) {
        HttpReply reply;
        if (index == 0)
            reply.kind = HttpReply::CloseWithoutReply;
        return reply;
    });
    CHttpClient client("", 6, 2, 60);
    client.AddCookie("k", "v");
    std::string response;
    EXPECT_EQ(client.PostWithRetry("body", server.url() + "/caller", response), 0);
    EXPECT_EQ(response, "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const HttpRequest& r : requests) {
        expect_each_header_once(r);
        EXPECT_EQ(r.header_values("Cookie")[0], "k=v;");
        EXPECT_EQ(r.body, "body");
    }
}

TEST(HttpClient, EmptyReplyAndGetQuery)
{
    LoopbackServer server([](size_t, const HttpRequest&) {
        HttpReply reply;
        reply.body = "";
        return reply;
    });
    CHttpClient client("", 6, 2, 60);
    std::string response;
    EXPECT_EQ(client.Post("x", server.url() + "/caller", response), 0);
    EXPECT_EQ(response, "");

    std::string get_response;
    // Parameters go in unsorted and come out sorted; in "2 3&x" the space becomes %20 and '&'
    // becomes %26, so it cannot start a new field.
    EXPECT_EQ(SendApiRequest(kHttpGet, server.url() + "/caller", {{"b", "2 3&x"}, {"a", "1"}}, {}, get_response), 0);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].request_line(), "GET /caller?a=1&b=2%203%26x HTTP/1.1");
}

TEST(HttpClient, CookieValuesCannotInjectHeadersOrFields)
{
    LoopbackServer server;
    CHttpClient client("", 6, 2, 60);
    // CR and LF are dropped and ';', '=' and ',' percent-encoded, so "a\r\nX-Evil: 1;b=c,d"
    // becomes "aX-Evil: 1%3Bb%3Dc%2Cd"; the space in "WIN10 X64" passes through.
    client.AddCookie("channel", "a\r\nX-Evil: 1;b=c,d");
    client.AddCookie("osver", "WIN10 X64");
    std::string response;
    ASSERT_EQ(client.Post("", server.url(), response), 0);
    const HttpRequest r = server.requests().at(0);
    EXPECT_TRUE(r.header_values("X-Evil").empty()) << r.raw;
    EXPECT_EQ(r.header_values("Cookie").at(0), "channel=aX-Evil: 1%3Bb%3Dc%2Cd;osver=WIN10 X64;");
}

TEST(HttpClient, SystemProxyTunnelsToTheEndpoint)
{
    LoopbackServer target;
    // The proxy refuses every tunnel, so any request at the target would mean the proxy was
    // bypassed.
    LoopbackServer proxy([](size_t, const HttpRequest&) {
        HttpReply reply;
        reply.status = 403;
        return reply;
    });
    ReportEnv env("http_proxy", target.url());
    const DWORD on = 1;
    HKEY key;
    RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
    std::wstring server = L"http=127.0.0.1:" + std::to_wstring(proxy.port()) + L";https=127.0.0.1:1";
    // REG_SZ size is in bytes and counts the terminating null: (size + 1) wide characters of 2
    // bytes.
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   DWORD((server.size() + 1) * 2));
    RegCloseKey(key);

    std::string response;
    EXPECT_NE(PostApiAction(kHttpPost, "site", "reportEvent", {}, response), 0) << "the stub proxy refuses";
    ASSERT_FALSE(proxy.requests().empty());
    // The endpoint is plain http, yet the client asks the http proxy entry for a CONNECT tunnel to
    // the target's port.
    EXPECT_EQ(proxy.requests()[0].request_line(), "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1");
    EXPECT_TRUE(target.requests().empty());
}

TEST(HttpClient, SilentServerEndsWithATimeOutAfterTwoAttempts)
{
    LoopbackServer server([](size_t, const HttpRequest&) {
        HttpReply reply;
        reply.kind = HttpReply::HoldUntilStopped;
        return reply;
    });
    CHttpClient client("", 6, 2, 60);
    std::string response;
    // One retry after the time-out means two accepted connections; up to 30 seconds are allowed
    // for the second.
    EXPECT_EQ(client.PostWithRetry("x", server.url(), response), CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(server.wait_for_connections(2, 30000)) << "a time-out is tried again";
}

TEST(HttpClient, ALongResponseIsCutAtTheLimit)
{
    const std::string body(8 * 1024 * 1024, 'r');
    LoopbackServer server([&](size_t, const HttpRequest&) {
        HttpReply reply;
        reply.body = body;
        return reply;
    });
    CHttpClient client("", 6, 2, 60);
    std::string posted, got;
    // Both methods stop at the limit with CURLE_WRITE_ERROR and keep exactly the first
    // kMaxResponseBytes bytes.
    EXPECT_EQ(client.Post("x", server.url(), posted), CURLE_WRITE_ERROR);
    EXPECT_EQ(client.Get(server.url(), got), CURLE_WRITE_ERROR);
    for (const std::string* response : {&posted, &got}) {
        EXPECT_EQ(response->size(), kMaxResponseBytes);
        EXPECT_TRUE(*response == body.substr(0, kMaxResponseBytes));
    }
}

// A failed attempt leaves nothing in the response of the attempt that counts:
// not the half of a body it got before its connection was lost.
TEST(HttpClient, EachRetryStartsFromAnEmptyResponse)
{
    struct Case {
        const char* what;
        int method;
        const char* cut_body;  // the first attempt's, of which half arrives
        const char* good_body;
    } cases[] = {
        {"GET", kHttpGet, "partial-partial-", "good"},
        {"POST answered with nothing", kHttpPost, "stale-stale-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server([&](size_t index, const HttpRequest&) {
            HttpReply reply;
            // The first answer announces the full body but sends half, 8 of the 16 bytes of
            // "partial-partial-"; the second answers in full.
            reply.kind = index == 0 ? HttpReply::CutShort : HttpReply::Answer;
            reply.body = index == 0 ? c.cut_body : c.good_body;
            return reply;
        });
        CHttpClient client("", 6, 2, 60);
        std::string response;
        const int rc = c.method == kHttpGet ? client.GetWithRetry(server.url(), response)
                                            : client.PostWithRetry("x", server.url(), response);
        EXPECT_EQ(rc, 0);
        // The POST case has an empty good body, so any byte left over from the cut attempt shows.
        EXPECT_EQ(response, c.good_body);
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

// A response past the limit was answered: it is not asked for again, so an
// event is reported once, and what fitted is the response.
TEST(HttpClient, AResponsePastTheLimitIsNotRequestedAgain)
{
    const std::string body(1024 * 1024, 'r');
    for (int method : {kHttpGet, kHttpPost}) {
        SCOPED_TRACE(method == kHttpGet ? "GET" : "a reported event");
        LoopbackServer server([&](size_t, const HttpRequest&) {
            HttpReply reply;
            reply.body = body;
            return reply;
        });
        ReportEnv env("http_capped", server.url());
        std::string response;
        int rc;
        if (method == kHttpGet) {
            CHttpClient client("", 6, 2, 60);
            rc = client.GetWithRetry(server.url(), response);
        } else {
            rc = PostApiAction(kHttpPost, "site", "reportEvent", {{"action", "launch"}}, response);
        }
        // An over-limit answer ends as CURLE_WRITE_ERROR, yet unlike a cut connection it is not
        // retried.
        EXPECT_EQ(rc, CURLE_WRITE_ERROR);
        EXPECT_TRUE(response == body.substr(0, kMaxResponseBytes)) << response.size() << " bytes";
        // A second attempt would have been recorded before its answer reached
        // the client, so before the call returned.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// A client that stops reading a long answer holds only its own connection:
// the next request is answered at once, not after the first gives up.
TEST(LoopbackServer, AStalledConnectionDoesNotHoldUpTheNext)
{
    // Far more than the loopback socket buffers hold, so its send blocks.
    const std::string big(64 * 1024 * 1024, 'b');
    LoopbackServer server([&](size_t, const HttpRequest& r) {
        HttpReply reply;
        if (r.request_line().find("/big") != std::string::npos)
            reply.body = big;
        return reply;
    });
    // The raw socket asks for /big and never reads, so the thread answering it stays blocked in
    // its send.
    SOCKET stalled = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(server.port()));
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(stalled, request.data(), int(request.size()), 0), int(request.size()));
    // The small request is sent only once /big is recorded, so the first connection is already
    // stalled.
    ASSERT_TRUE(server.wait_for(1, 30000));

    CHttpClient client("", 6, 2, 60);
    std::string response;
    EXPECT_EQ(client.Get(server.url() + "/small", response), 0);
    EXPECT_EQ(response, "ok");
    closesocket(stalled);
}
