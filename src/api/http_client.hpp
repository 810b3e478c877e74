#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "api/proxy.hpp"
#include "common/error.hpp"

struct curl_slist;

namespace wardline {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST", "PATCH", ...
    std::string url;
    std::vector<HttpHeader> headers;  // in the order they are sent
    std::optional<std::string> body;  // sent whole, with its Content-Length
};

// The most of an answer's body that is kept, after decompression. The installation API's
// answers are a few hundred bytes; a body that goes past this fails its exchange as a broken
// body (HttpResponse::bodyError) instead of growing without bound.
inline constexpr std::size_t kMaxResponseBodyBytes = 4 * 1024 * 1024;

struct HttpResponse {
    // The status text: the code, one blank and the reason phrase ("200 OK"), as the status
    // line gave it; under HTTP/2 and later the standard phrase of the code.
    std::string status;
    std::string body;  // decompressed
    // Set when the answer's head arrived but its body broke off (time limit, connection lost,
    // bad compression, longer than kMaxResponseBodyBytes); `body` then holds what came.
    std::optional<std::string> bodyError;
};

struct HttpClientSettings {
    // For each whole exchange: connection, TLS, redirects, request and the answer's body.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // The certificate authorities to trust; empty: the host's trusted authorities.
    std::string caFile;
    // Extra name resolutions in libcurl's "host:port:address" form.
    std::vector<std::string> resolve;
    // Where proxy settings are read; empty: the process environment.
    EnvLookup env;
};

// The HTTP client of a run: one libcurl handle, so that consecutive exchanges share a
// connection (and one TLS handshake) while the server keeps it open. A kept connection that the
// server has begun to close while it was idle is let go, and the next exchange opens a new one.
//
// Server certificates are always verified. Responses may come gzip-compressed. Redirects are
// followed, at most ten; the Authorization header goes only to the same host or one of its
// subdomains. The proxy comes from the environment (see proxyFor). A request reaches the
// server at most once: a reused connection that the server closes without answering fails
// the exchange instead of being retried on a fresh one.
class HttpClient {
  public:
    explicit HttpClient(HttpClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends `request` and reads the whole answer. Fails (a transport error) when no complete
    // answer head arrived; a header name or value that could split the request (CR, LF, NUL)
    // fails it before anything is sent.
    Result<HttpResponse> send(const HttpRequest& request);

  private:
    HttpClientSettings settings_;
    void* curl_ = nullptr;  // the libcurl easy handle
    curl_slist* resolve_ = nullptr;
};

// Makes the run's client; called once at start-up, before the command line is read.
void initHttpClient(HttpClientSettings settings = {});

// The run's client (made with the default settings if initHttpClient was not called).
HttpClient& httpClient();

}  // namespace wardline
