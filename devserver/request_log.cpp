#include "request_log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace wardline::devserver {

void logLine(std::string_view message) {
    static std::mutex mutex;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string("[devserver] ") + stamp + " ";
    line.append(message);
    line.push_back('\n');

    std::lock_guard lock(mutex);
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string printable(std::string_view text) {
    std::string result;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            result += escaped;
        } else {
            result.push_back(static_cast<char>(c));
        }
    }
    return result;
}

}  // namespace wardline::devserver
