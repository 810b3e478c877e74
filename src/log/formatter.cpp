#include "log/formatter.hpp"

#include <array>

namespace wardline::logging {

std::string_view levelName(int level) {
    static constexpr std::array<std::string_view, 7> kNames{"panic", "fatal", "error", "warning",
                                                            "info",  "debug", "trace"};
    if (level < 0 || level >= static_cast<int>(kNames.size())) {
        return "unknown";
    }
    return kNames[static_cast<std::size_t>(level)];
}

Result<std::string> Formatter::Format(const Entry& entry) const {
    std::string_view name = levelName(entry.level);
    std::string line;
    line.reserve(name.size() + entry.message.size() + 4);
    line.append("[").append(name).append("] ").append(entry.message).append("\n");
    return line;
}

}  // namespace wardline::logging
