#include "api/http_client.hpp"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "api/status_text.hpp"
#include "api/url.hpp"

namespace wardline {
namespace {

// One request and its answer, without redirects.
struct Hop {
    std::string statusLineText;  // of the latest status line
    bool atHeadStart = true;     // the next header line is a status line
    bool headComplete = false;   // the final (non-1xx) answer head has ended
    std::string body;
    bool bodyTooLarge = false;  // the body passed kMaxResponseBodyBytes and was cut off
    int sends = 0;              // how often libcurl was about to send the request
    long code = 0;
    std::string status;
    std::string location;  // where a redirect points, absolute
    std::optional<std::string> bodyError;
};

constexpr int kMaxRedirects = 10;

void initCurlOnce() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    (void)list.release();
    list.reset(grown);
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto low = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return low(x) == low(y);
    });
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

Result<> checkHeader(const HttpHeader& header) {
    if (header.name.empty() || !std::ranges::all_of(header.name, isTokenChar)) {
        return makeError("the header name \"" + header.name +
                         "\" is not a valid token; the request was not sent");
    }
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return makeError("the value of the header \"" + header.name +
                         "\" holds a carriage return, line feed or NUL character; the request was "
                         "not sent");
    }
    return {};
}

// Whether `host` is `parent` or one of its subdomains.
bool isDomainOrSubdomain(const std::string& host, const std::string& parent) {
    if (host == parent) {
        return true;
    }
    if (host.find(':') != std::string::npos) {  // an IPv6 literal has no subdomains
        return false;
    }
    return host.size() > parent.size() && host.ends_with(parent) &&
           host[host.size() - parent.size() - 1] == '.';
}

bool isFollowedRedirect(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Sees every line of each answer head, and the trailers of a chunked body. Only the first line
// of a head is a status line: a header or trailer that merely begins with "HTTP/" must never
// stand in for the status.
extern "C" size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::string_view line(data, size * count);
    if (hop->atHeadStart) {
        hop->statusLineText = statusTextOfLine(line);
        hop->atHeadStart = false;
        hop->body.clear();
    } else if (!hop->headComplete && (line == "\r\n" || line == "\n")) {
        if (!hop->statusLineText.empty() && hop->statusLineText[0] == '1') {
            hop->atHeadStart = true;  // an interim answer: the real one follows
        } else {
            hop->headComplete = true;
        }
    }
    return size * count;
}

// Keeps the body, up to kMaxResponseBodyBytes; one byte more stops the transfer, so that an
// answer without end cannot fill the installer's memory.
extern "C" size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t n = size * count;
    const std::size_t room = kMaxResponseBodyBytes - hop->body.size();
    hop->body.append(data, std::min(n, room));
    if (n > room) {
        hop->bodyTooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Called each time libcurl is about to send the request on a connection. libcurl sends a
// request again on a fresh connection when a reused one closed without an answer; the server
// may have acted on the first copy, so the second is never let through.
extern "C" int onBeforeSend(void* user, char*, char*, int, int) {
    auto* hop = static_cast<Hop*>(user);
    ++hop->sends;
    return hop->sends > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Whether the connection that the last exchange left open has anything to read. Between two
// exchanges an HTTP connection is idle, and a server writes on an idle connection only when it
// closes it: an end of stream, a TLS closing message, or a last answer such as "408 Request
// Timeout". libcurl sees the end of a plain connection itself, but takes one with unread bytes
// for a live one and would send the next request into it; since a request is never sent twice,
// that exchange would then fail although the service is up. (The kept connections are those of
// the handle's last exchange: only that one is checked.)
bool keptConnectionIsClosing(CURL* c) {
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) {
        return false;
    }
    pollfd pending{fd, POLLIN, 0};
    return ::poll(&pending, 1, 0) > 0 && pending.revents != 0;
}

Result<Hop> perform(CURL* c, const HttpClientSettings& settings, curl_slist* resolve,
                    const std::string& method, const std::string& url,
                    const std::vector<HttpHeader>& headers, const std::optional<std::string>& body,
                    std::chrono::milliseconds limit) {
    auto parts = splitUrl(url);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    std::string proxy = proxyFor(*parts, settings.env);

    Slist headerList;
    bool ok = true;
    bool hasContentType = false;
    for (const HttpHeader& h : headers) {
        hasContentType = hasContentType || equalsIgnoringCase(h.name, "Content-Type");
        // "Name;" is libcurl's way to send a header with an empty value.
        ok = ok && append(headerList, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    // No "Expect: 100-continue" round trip, and no form content type made up for a body.
    ok = ok && append(headerList, "Expect:");
    if (!hasContentType) {
        ok = ok && append(headerList, "Content-Type:");
    }
    if (!ok) {
        return makeError("not enough memory to build the request");
    }

    Hop hop;
    char errorText[CURL_ERROR_SIZE] = "";
    // A reset clears the options of the previous exchange but keeps its open connections.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, limit.count())));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, settings.caFile.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, settings.caFile.c_str());
        curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    }
    if (resolve != nullptr) {
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
    }
    // The proxy is chosen here; "" keeps libcurl from reading the environment itself.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST" && body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, onBeforeSend);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &hop);

    CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

    std::string failure;
    if (rc != CURLE_OK) {
        if (hop.bodyTooLarge) {
            failure = "the answer's body is larger than " + std::to_string(kMaxResponseBodyBytes) +
                      " bytes";
        } else if (rc == CURLE_ABORTED_BY_CALLBACK && hop.sends > 1) {
            failure =
                "the server closed the connection without answering; the request is not sent "
                "again";
        } else {
            failure = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(rc);
        }
        if (!hop.headComplete) {
            return makeError(failure);
        }
        hop.bodyError = failure;
    }

    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.code);
    long version = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) {
        hop.status = hop.statusLineText;
    } else {
        // HTTP/2 and later carry no reason phrase.
        hop.status = std::to_string(hop.code) + " " + std::string(standardReasonPhrase(hop.code));
    }
    char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        hop.location = location;
    }
    return hop;
}

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {
    if (!settings_.env) {
        settings_.env = [](const char* name) -> const char* { return std::getenv(name); };
    }
    for (const std::string& entry : settings_.resolve) {
        if (curl_slist* grown = curl_slist_append(resolve_, entry.c_str())) {
            resolve_ = grown;
        }
    }
}

HttpClient::~HttpClient() {
    if (curl_ != nullptr) {
        curl_easy_cleanup(static_cast<CURL*>(curl_));
    }
    curl_slist_free_all(resolve_);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    // libcurl and its TLS library are set up at the first exchange, not when the client is
    // made: a run that ends before any exchange (help, an option error) does not pay for it.
    if (curl_ == nullptr) {
        initCurlOnce();
        curl_ = curl_easy_init();
    }
    if (curl_ == nullptr) {
        return makeError("the HTTP client could not be set up");
    }
    for (const HttpHeader& h : request.headers) {
        if (auto checked = checkHeader(h); !checked) {
            return std::unexpected(checked.error());
        }
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + settings_.timeout;

    std::string method = request.method;
    std::string url = request.url;
    std::optional<std::string> body = request.body;
    std::vector<HttpHeader> headers = request.headers;
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return makeError("the exchange ran over its time limit");
        }
        // libcurl would choose a closing connection again from its cache, even after opening a
        // fresh one beside it, so a new handle takes the place of the one that holds it.
        if (keptConnectionIsClosing(static_cast<CURL*>(curl_))) {
            curl_easy_cleanup(static_cast<CURL*>(curl_));
            curl_ = curl_easy_init();
            if (curl_ == nullptr) {
                return makeError("the HTTP client could not be set up");
            }
        }
        auto hop = perform(static_cast<CURL*>(curl_), settings_, resolve_, method, url, headers,
                           body, left);
        if (!hop) {
            return std::unexpected(hop.error());
        }
        if (!isFollowedRedirect(hop->code) || hop->location.empty()) {
            return HttpResponse{std::move(hop->status), std::move(hop->body),
                                std::move(hop->bodyError)};
        }
        if (hop->bodyError) {
            return makeError(*hop->bodyError);
        }
        if (redirects == kMaxRedirects) {
            return makeError("stopped after " + std::to_string(kMaxRedirects) + " redirects");
        }
        auto from = splitUrl(url);
        auto to = splitUrl(hop->location);
        if (!to) {
            return makeError("the redirect location cannot be used: " + to.error().message);
        }
        if (!from || !isDomainOrSubdomain(to->host, from->host)) {
            std::erase_if(headers, [](const HttpHeader& h) {
                return equalsIgnoringCase(h.name, "Authorization");
            });
        }
        if (hop->code == 301 || hop->code == 302 || hop->code == 303) {
            if (method != "GET" && method != "HEAD") {
                method = "GET";
            }
            body.reset();
        }
        url = hop->location;
    }
}

namespace {

std::unique_ptr<HttpClient>& runClient() {
    static std::unique_ptr<HttpClient> client;
    return client;
}

}  // namespace

void initHttpClient(HttpClientSettings settings) {
    runClient() = std::make_unique<HttpClient>(std::move(settings));
}

HttpClient& httpClient() {
    if (!runClient()) {
        initHttpClient();
    }
    return *runClient();
}

}  // namespace wardline
