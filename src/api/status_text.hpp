#pragma once

#include <string>
#include <string_view>

namespace wardline {

// The standard reason phrase of an HTTP status code, or "" for a code without one.
std::string_view standardReasonPhrase(long code);

// The status text of an HTTP/1.x status line ("HTTP/1.1 200 OK\r\n" gives "200 OK"): what
// follows the protocol version and its blank, line ending removed, nothing else changed.
std::string statusTextOfLine(std::string_view line);

}  // namespace wardline
