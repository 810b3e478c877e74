#pragma once

#include <functional>
#include <string>

#include "api/url.hpp"

namespace wardline {

using EnvLookup = std::function<const char*(const char*)>;

// The proxy that a request to `url` goes through, or "" to connect directly. "https" URLs
// take HTTPS_PROXY, else https_proxy; "http" URLs take HTTP_PROXY, else http_proxy.
// NO_PROXY, else no_proxy, lists the hosts reached directly: "*" for all; an IP address or
// a CIDR block; a domain, which also covers its subdomains ("example.com"), or only its
// subdomains with a leading "." or "*."; any of them may carry ":port". The loopback host
// itself ("localhost", 127.0.0.0/8, ::1) is always reached directly.
std::string proxyFor(const UrlParts& url, const EnvLookup& env);

}  // namespace wardline
