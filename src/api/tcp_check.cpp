#include "api/tcp_check.hpp"

#include <curl/curl.h>

#include <memory>

namespace wardline {

std::string joinHostPort(const std::string& host, const std::string& port) {
    if (host.find(':') != std::string::npos) {
        return "[" + host + "]:" + port;
    }
    return host + ":" + port;
}

Result<> openTcpConnection(const std::string& host, const std::string& port,
                           std::chrono::milliseconds limit) {
    const std::string address = joinHostPort(host, port);
    auto fail = [&](const std::string& why) {
        return makeError("dial tcp " + address + ": " + why);
    };

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!url || !curl) {
        return fail("not enough memory");
    }
    const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK) {
        return fail("cannot set up the connection");
    }
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_HOST, bracketed.c_str(), 0);
        rc != CURLUE_OK) {
        return fail(std::string("invalid host: ") + curl_url_strerror(rc));
    }
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        return fail("invalid port \"" + port + "\"");
    }
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0); rc != CURLUE_OK) {
        return fail(std::string("invalid port: ") + curl_url_strerror(rc));
    }

    char errorText[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // One limit for name resolution and connection together.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    // A plain TCP connection: never through a proxy.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        return fail(errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(rc));
    }
    return {};  // the connection closes with the handle
}

}  // namespace wardline
