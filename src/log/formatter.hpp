#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace wardline::logging {

enum class Level : int {
    Panic = 0,
    Fatal = 1,
    Error = 2,
    Warning = 3,
    Info = 4,
    Debug = 5,
    Trace = 6,
};

// The name a level is written with; "unknown" for a number outside the table.
std::string_view levelName(int level);

// What the logger hands to a line formatter for one line.
struct Entry {
    int level = static_cast<int>(Level::Info);
    std::string message;
    std::chrono::system_clock::time_point time;
    std::map<std::string, std::string> fields;
};

// The installer's line form: "[level] message\n", nothing else.
struct Formatter {
    Result<std::string> Format(const Entry& entry) const;
};

}  // namespace wardline::logging
