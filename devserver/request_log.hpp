#pragma once

#include <string>
#include <string_view>

namespace wardline::devserver {

// Writes "[devserver] <UTC time> <message>" as one line on standard error. Safe from any
// thread.
void logLine(std::string_view message);

// `text` with control characters, quotes, backslashes and bytes outside ASCII written as
// \xHH, so text from a request cannot forge or break a log line.
std::string printable(std::string_view text);

}  // namespace wardline::devserver
