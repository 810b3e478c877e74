#include "log/logger.hpp"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/system_error.hpp"
#include "log/startup_format.hpp"

namespace wardline::logging {
namespace {

struct Logger {
    std::atomic<int> level{static_cast<int>(Level::Info)};
    std::mutex lock;
    bool initialised = false;  // guarded by lock
    int fd = STDERR_FILENO;    // guarded by lock
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

Logger& logger() {
    static Logger instance;
    return instance;
}

// Taken at static initialisation so that the start-up form counts from process start.
[[maybe_unused]] const auto& kLoggerAtStart = logger();

bool isTerminal(int fd) {
    termios attributes{};
    return tcgetattr(fd, &attributes) == 0;
}

// One write of the whole line; a short write is finished off rather than lost.
int writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

void InitLogging(bool debug) {
    Logger& l = logger();
    l.level.store(static_cast<int>(debug ? Level::Debug : Level::Info));
    std::lock_guard guard(l.lock);
    l.initialised = true;
    l.fd = STDERR_FILENO;
}

void setOutput(int fd) {
    Logger& l = logger();
    std::lock_guard guard(l.lock);
    l.fd = fd;
}

void write(Level level, std::string_view message) {
    Logger& l = logger();
    if (static_cast<int>(level) > l.level.load()) {
        return;
    }
    Entry entry{
        static_cast<int>(level), std::string(message), std::chrono::system_clock::now(), {}};
    std::lock_guard guard(l.lock);
    std::string line;
    if (l.initialised) {
        line = Formatter{}.Format(entry).value_or(std::string());
    } else if (isTerminal(l.fd)) {
        auto elapsed = std::chrono::steady_clock::now() - l.started;
        line = formatStartupTerminal(
            entry,
            static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
    } else {
        line = formatStartupText(entry);
    }
    if (int err = writeAll(l.fd, line); err != 0) {
        std::string notice = "Failed to write to log, write: " + systemErrorText(err) + "\n";
        (void)writeAll(STDERR_FILENO, notice);
    }
}

void Fatal(std::string_view message) {
    write(Level::Fatal, message);
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace wardline::logging
