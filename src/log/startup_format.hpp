#pragma once

#include <string>

#include "log/formatter.hpp"

namespace wardline::logging {

// The line forms the logger uses before InitLogging has run.

// When standard error is not a terminal: time="..." level=... msg="...", one line.
std::string formatStartupText(const Entry& entry);

// When standard error is a terminal: a coloured four-letter level, the whole seconds since the
// process started, and the message in a field of 44 characters.
std::string formatStartupTerminal(const Entry& entry, long secondsSinceStart);

}  // namespace wardline::logging
