#pragma once
// HTTP requests of the usage events: a request object over libcurl, a task
// with the system proxy and retries, and the builder of the report requests.
#include <curl/curl.h>
#include <map>
#include <string>

using ParamMap = std::map<std::string, std::string>;

class CHttpClient {
public:
    CHttpClient(const std::string& proxy, long connect_timeout, int retry_count, long dns_cache_timeout);
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    void SetDefaultHeaders();
    void SetHeader(const std::string& name, const std::string& value);
    void AddCookie(const std::string& name, const std::string& value);
    void AddCookies(const ParamMap& cookies);
    void SetProxy(const std::string& proxy);

    int Get(const std::string& url, std::string& response);
    int Post(const std::string& body, const std::string& url, std::string& response);
    // Up to the retry count of attempts, until one succeeds or its response
    // was cut at kMaxResponseBytes; the response is the last attempt's.
    int GetWithRetry(const std::string& url, std::string& response);
    int PostWithRetry(const std::string& body, const std::string& url, std::string& response);

private:
    void ApplyHeaders();
    void ApplyTransferOptions();

    CURL* curl_ = nullptr;
    long dns_cache_timeout_;
    long connect_timeout_;
    int retry_count_;
    long total_timeout_ = 3;
    ParamMap headers_;
    ParamMap cookies_;
    curl_slist* header_list_ = nullptr;
    std::string proxy_;
    bool use_proxy_ = false;
    bool last_response_cut_ = false;
};

class CHttpRequestTask {
public:
    void SetUrl(const std::string& url) { url_ = url; }
    void SetMethod(int method) { method_ = method; }
    void SetBody(const std::string& body) { body_ = body; }
    void AddHeader(const std::string& name, const std::string& value) { headers_.emplace(name, value); }
    std::string HandleTask();
    int ResultCode() const { return result_code_; }

private:
    int result_code_ = 0;
    std::string response_;
    std::string body_;
    std::string url_;
    int method_ = 1;
    ParamMap headers_;
};

// The most of a response that is kept: the report endpoints answer a few bytes.
inline constexpr size_t kMaxResponseBytes = 64 * 1024;

inline constexpr int kHttpGet = 1;
inline constexpr int kHttpPost = 2;

// A cookie value as it may travel: line breaks and other control characters
// are dropped, and the separators ';', '=' and ',' are percent-encoded.
std::string CookieSafe(const std::string& value);

void FillCommonParams(ParamMap& params);
int SendApiRequest(int method, const std::string& url, const ParamMap& params, const ParamMap& common,
                   std::string& response);
// Sends to the report endpoint's "/caller"; without an endpoint nothing is
// sent and CURLE_URL_MALFORMAT comes back.
int PostApiAction(int method, const std::string& c, const std::string& a, ParamMap params, std::string& response);
