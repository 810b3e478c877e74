#pragma once

#include <string>
#include <string_view>

namespace wardline::logging {

// Quotes a text the way the installer's messages show values: in double quotes, with double
// quotes, backslashes and non-printable characters escaped by a backslash (\n, \t, \x01,
// \u2028, ...). Bytes that are not valid UTF-8 are written as \xNN.
std::string quote(std::string_view text);

}  // namespace wardline::logging
