#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace wardline {

// Parses one os-release line into its key and value. Empty lines, lines whose first byte is
// "#" and lines without "=" are errors, which tell the caller to skip the line. The key and the
// value lose their outer spaces (U+0020 only); the value then loses its enclosing quotes and
// the escapes \" \$ \\ and \` are resolved.
Result<std::pair<std::string, std::string>> osParseLine(std::string_view line);

}  // namespace wardline
