/*
 * Sends the program's report requests over libcurl. CHttpClient owns one easy handle and reuses
 * it: each Get or Post rebuilds the header list from its header and cookie maps, sets the transfer
 * options, and collects the reply through a sink capped at kMaxResponseBytes, while the retry
 * wrappers repeat a transfer up to the retry count. CHttpRequestTask builds a fresh client per
 * call, with the system proxy and its own entries sent as cookies. SendApiRequest and
 * PostApiAction turn parameter maps into a query string or a JSON body, add the common device
 * fields, and send them through a task.
 */
#include "common/http_client.h"

#include "common/config.h"
#include "common/machine_id.h"
#include "common/text_util.h"

#include <cjson/cJSON.h>
#include <algorithm>
#include <mutex>

namespace {

// curl_global_init may not run from several threads at once, so call_once runs it exactly once, in
// whichever thread builds the first client, before any handle is made.
void global_init_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where one transfer's response goes. A peer may send without end; the rest is
// refused, which ends the transfer (CURLE_WRITE_ERROR) with what fitted kept
// and the response marked as cut.
struct ResponseSink {
    std::string* text;
    bool cut = false;
};

// libcurl calls this for each piece of the body, and answering fewer bytes than it was given makes
// it abort the transfer. Example: with 65,530 bytes kept and 10 arriving, room is 6, so 6 are
// appended, the sink is marked cut and 0 is returned. The min keeps room from wrapping if the text
// is already over the limit.
size_t append_to_response(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<ResponseSink*>(target);
    const size_t bytes = size * count;
    const size_t room = kMaxResponseBytes - std::min(sink->text->size(), kMaxResponseBytes);
    sink->text->append(data, std::min(bytes, room));
    if (bytes <= room)
        return bytes;
    sink->cut = true;
    return 0;
}

// Drops every byte below 0x20, and 0x7f, so CR and LF cannot start a new header line; the unsigned
// cast keeps UTF-8 bytes above 0x7f.
std::string without_line_breaks(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    return out;
}

// Query values stay readable; only what would end or split the URL is encoded.
std::string query_safe(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        // Example: "a b&c" becomes "a%20b%26c", since space is 0x20 (hex digits 2 and 0) and '&'
        // is 0x26. '%' and '+' are encoded too, so the server cannot read them as escapes or
        // spaces.
        if (c <= 0x20 || c == 0x7f || c == '&' || c == '#' || c == '%' || c == '+') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string CookieSafe(const std::string& value)
{
    std::string out;
    // Control bytes go first, then the separators: "a;b=c" becomes "a%3Bb%3Dc". A '%' already in
    // the value is left as it is.
    for (char c : without_line_breaks(value)) {
        switch (c) {
        case ';': out += "%3B"; break;
        case '=': out += "%3D"; break;
        case ',': out += "%2C"; break;
        default: out += c;
        }
    }
    return out;
}

CHttpClient::CHttpClient(const std::string& proxy, long connect_timeout, int retry_count, long dns_cache_timeout)
    : dns_cache_timeout_(dns_cache_timeout), connect_timeout_(connect_timeout), retry_count_(retry_count),
      proxy_(proxy)
{
    // curl_easy_init may fail and leave curl_ null; Get and Post then return 1 without any
    // transfer.
    global_init_once();
    curl_ = curl_easy_init();
    SetDefaultHeaders();
}

CHttpClient::~CHttpClient()
{
    curl_slist_free_all(header_list_);
    if (curl_)
        curl_easy_cleanup(curl_);
}

void CHttpClient::SetDefaultHeaders()
{
    // SetHeader uses emplace, which keeps the first value given for a name, so a later SetHeader
    // with one of these names does not replace the default.
    SetHeader("Accept-Charset", "utf-8;q=0.7,*;q=0.3");
    SetHeader("Accept-Language", "en-US,en;q=0.9");
    SetHeader("Cache-Control", "no-cache");
    SetHeader("Connection", "close");
    SetHeader("User-Agent",
              "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/56.0.2924.90 "
              "Safari/537.36 2345Explorer/9.3.2.17331");
}

void CHttpClient::SetHeader(const std::string& name, const std::string& value) { headers_.emplace(name, value); }
void CHttpClient::AddCookie(const std::string& name, const std::string& value) { cookies_.emplace(name, value); }

void CHttpClient::AddCookies(const ParamMap& cookies)
{
    for (const auto& [name, value] : cookies)
        AddCookie(name, value);
}

void CHttpClient::SetProxy(const std::string& proxy)
{
    proxy_ = proxy;
    use_proxy_ = true;
}

void CHttpClient::ApplyHeaders()
{
    // Cookies are joined as name=value; pairs in the map's sorted name order, each side passed
    // through CookieSafe. Because SetHeader does not overwrite, every later transfer on this
    // client sends the Cookie header built on the first transfer that had cookies.
    std::string cookie;
    for (const auto& [name, value] : cookies_)
        cookie += CookieSafe(name) + "=" + CookieSafe(value) + ";";
    if (!cookie.empty())
        SetHeader("Cookie", cookie);
    // Rebuilt for every transfer, so a retry sends each header once.
    curl_slist_free_all(header_list_);
    header_list_ = nullptr;
    for (const auto& [name, value] : headers_)
        header_list_ = curl_slist_append(header_list_, (without_line_breaks(name) + ": " + without_line_breaks(value)).c_str());
    // The handle keeps a pointer to the list rather than a copy, so header_list_ must live until
    // the next rebuild or the destructor.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_list_);
}

void CHttpClient::ApplyTransferOptions()
{
    // total_timeout_ has no setter and stays 3 seconds. NOSIGNAL stops libcurl from using signals
    // for its timeouts.
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, connect_timeout_);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, total_timeout_);
    curl_easy_setopt(curl_, CURLOPT_DNS_CACHE_TIMEOUT, dns_cache_timeout_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_HEADER, 0L);
    // The identifier and the usage data travel here: the peer is verified,
    // and nothing but HTTP(S) is spoken.
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    // A proxy is used only after SetProxy. The proxy passed to the constructor is stored, but
    // use_proxy_ stays false until SetProxy is called. HTTPPROXYTUNNEL sends even plain HTTP
    // through CONNECT.
    if (use_proxy_ && !proxy_.empty()) {
        curl_easy_setopt(curl_, CURLOPT_PROXY, proxy_.c_str());
        curl_easy_setopt(curl_, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(curl_, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
}

int CHttpClient::Get(const std::string& url, std::string& response)
{
    // Cleared first so the caller never reads the flag of an earlier transfer, including when the
    // handle is missing.
    last_response_cut_ = false;
    if (!curl_)
        return 1;
    CURLcode rc = curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    if (rc != CURLE_OK)
        return rc;
    ApplyHeaders();
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    // The sink lives in this stack frame, which lasts until curl_easy_perform returns. Get appends
    // to response, so any text the caller already had stays in front.
    ResponseSink sink{&response};
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_to_response);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
    ApplyTransferOptions();
    rc = curl_easy_perform(curl_);
    last_response_cut_ = sink.cut;
    return rc;
}

int CHttpClient::Post(const std::string& body, const std::string& url, std::string& response)
{
    last_response_cut_ = false;
    if (!curl_)
        return 1;
    ApplyHeaders();
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    // POSTFIELDS keeps the pointer, not a copy, so body must outlive curl_easy_perform, which it
    // does within this call. The explicit size allows an empty body.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    ApplyTransferOptions();
    // A redirect may not leave TLS and may not bounce for ever.
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // The reply is collected separately and copied over response only when something arrived, so
    // an empty reply or an early failure leaves the caller's text untouched.
    std::string received;
    ResponseSink sink{&received};
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_to_response);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    if (rc != CURLE_OK)
        return rc;
    rc = curl_easy_perform(curl_);
    last_response_cut_ = sink.cut;
    if (!received.empty())
        response = received;
    return rc;
}

// Each attempt starts from an empty response, so a failed attempt leaves
// nothing of its own in the one that counts. A response cut at the limit was
// answered: sending the request again would repeat what it did (a reported
// event twice) and be cut the same way.
int CHttpClient::GetWithRetry(const std::string& url, std::string& response)
{
    // With a retry count of 0 or less, no attempt runs: 1 is returned and response is unchanged.
    // Only the final attempt's text is appended to response.
    int rc = 1;
    std::string attempt_response;
    for (int attempt = 0; attempt < retry_count_; ++attempt) {
        attempt_response.clear();
        rc = Get(url, attempt_response);
        if (rc == 0 || last_response_cut_)
            break;
    }
    response += attempt_response;
    return rc;
}

// Works like GetWithRetry, except that the last attempt's text replaces response, and only when
// that text is not empty.
int CHttpClient::PostWithRetry(const std::string& body, const std::string& url, std::string& response)
{
    int rc = 1;
    std::string attempt_response;
    for (int attempt = 0; attempt < retry_count_; ++attempt) {
        attempt_response.clear();
        rc = Post(body, url, attempt_response);
        if (rc == 0 || last_response_cut_)
            break;
    }
    if (!attempt_response.empty())
        response = attempt_response;
    return rc;
}

std::string CHttpRequestTask::HandleTask()
{
    // Connect timeout of 6 seconds, two attempts, DNS entries cached for 60 seconds. The proxy
    // argument is empty, so without a system proxy the transfer goes direct.
    CHttpClient client("", 6, 2, 60);
    std::string proxy;
    if (GetSystemProxy(proxy) == 0)
        client.SetProxy(ParseHttpProxy(proxy));
    // The task's headers_ travel as cookies, not as HTTP headers.
    if (!headers_.empty())
        client.AddCookies(headers_);
    std::string response;
    // Any method other than kHttpGet is sent as a POST.
    result_code_ = method_ == kHttpGet ? client.GetWithRetry(url_, response) : client.PostWithRetry(body_, url_, response);
    response_ = response;
    return response_;
}

// Fills the device and build fields that every report carries; SendApiRequest sends them as
// cookies. apkid joins a fixed prefix, the version and the channel with underscores.
void FillCommonParams(ParamMap& params)
{
    ChannelAndVersion cv = GetChannelAndVersion();
    std::string imei = WideToUtf8(GetMachineId());
    // The cast to unsigned char keeps tolower defined for bytes above 0x7f.
    for (char& c : imei)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    params["userid"] = "";
    params["sessionid"] = "";
    params["os"] = "windows";
    params["osver"] = GetOsVersionString();
    params["model"] = "";
    params["appver"] = cv.version;
    params["appcode"] = "1";
    params["channel"] = cv.channel;
    params["imei"] = imei;
    params["apkid"] = "com.Zelvora.ostrel_" + cv.version + "_" + cv.channel;
    params["lang"] = "zh_CN";
    params["branch"] = "base";
}

// For GET, every parameter goes into the query in the map's sorted order. For any other method,
// only a and c go into the query, and all parameters, those two included, go into a JSON object of
// string values that becomes the body. Example: a GET with {a:1, c:x} gives url?a=1&c=x.
int SendApiRequest(int method, const std::string& url, const ParamMap& params, const ParamMap& common,
                   std::string& response)
{
    CHttpRequestTask task;
    task.SetMethod(method);
    for (const auto& [name, value] : common)
        task.AddHeader(name, value);
    std::string full = url;
    // The '?' is added whenever params is non-empty, so a POST whose params hold neither a nor c
    // ends in a bare '?'.
    if (!params.empty())
        full += "?";
    if (method == kHttpGet) {
        bool first = true;
        for (const auto& [name, value] : params) {
            full += (first ? "" : "&") + query_safe(name) + "=" + query_safe(value);
            first = false;
        }
    } else {
        auto a = params.find("a");
        auto c = params.find("c");
        if (a != params.end())
            full += "a=" + query_safe(a->second);
        if (c != params.end())
            full += std::string(a != params.end() ? "&" : "") + "c=" + query_safe(c->second);
        cJSON* body = cJSON_CreateObject();
        for (const auto& [name, value] : params)
            cJSON_AddStringToObject(body, name.c_str(), value.c_str());
        // cJSON_Print may return null, and the body is then empty. SetBody copies the printed text
        // into a std::string before cJSON_free releases it.
        char* printed = cJSON_Print(body);
        task.SetBody(printed ? printed : "");
        cJSON_free(printed);
        cJSON_Delete(body);
    }
    task.SetUrl(full);
    response = task.HandleTask();
    return task.ResultCode();
}

int PostApiAction(int method, const std::string& c, const std::string& a, ParamMap params, std::string& response)
{
    // The endpoint is read on every call, and an empty value stops here before any request is
    // built.
    std::string endpoint = ReadReportEndpoint();
    if (endpoint.empty())
        return CURLE_URL_MALFORMAT;
    // a and c overwrite any caller entries of those names; params is a copy taken by value, so the
    // caller's map is unchanged.
    params["a"] = a;
    params["c"] = c;
    ParamMap common;
    FillCommonParams(common);
    return SendApiRequest(method, endpoint + "/caller", params, common, response);
}
