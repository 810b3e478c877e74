#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace wardline {

// `text` as one URL path segment: the characters A-Z a-z 0-9 "-" "." "_" "~" as they are,
// every other byte as "%XX" in upper-case hexadecimal.
std::string percentEncodeSegment(std::string_view text);

// Checks that `url` parses as an absolute URL with a host: no control character, no "%"
// that does not begin a percent escape, a known scheme, a sound host and port.
Result<> checkRequestUrl(std::string_view url);

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without the brackets of an IPv6 literal
    std::string port;    // the scheme's default port when the URL names none
};

// The parts of an absolute URL that proxy choice and redirects look at.
Result<UrlParts> splitUrl(std::string_view url);

}  // namespace wardline
