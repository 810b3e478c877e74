#pragma once

#include <concepts>
#include <string_view>

#include "log/formatter.hpp"
#include "log/printf.hpp"

namespace wardline::logging {

// Sets the level to debug when `debug` is true, else info; switches to the "[level] message"
// line form and writes to standard error from then on.
void InitLogging(bool debug);

// Writes one line of `level` with `message` if the current level lets it through.
void write(Level level, std::string_view message);

// An info line; written at either level.
inline void Info(std::string_view message) {
    write(Level::Info, message);
}

// A debug line; %s and %v in `format` take the texts of `args` in turn.
template <std::convertible_to<std::string_view>... Args>
void Debug(std::string_view format, const Args&... args) {
    write(Level::Debug, formatMessage(format, {std::string_view(args)...}));
}

// A fatal line; the process then ends at once with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// Sends log lines to another descriptor. Tests use this to make writes fail.
void setOutput(int fd);

}  // namespace wardline::logging
