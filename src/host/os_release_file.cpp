#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/system_error.hpp"
#include "host/os_release.hpp"

namespace wardline {
namespace {

Error fileError(const char* op, const std::string& file, const std::string& reason) {
    return Error{std::string(op) + " " + file + ": " + reason};
}

// Closes the descriptor however the reading ends; a failure to close changes nothing.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<std::vector<std::string>> osParseFile(const std::string& filename) {
    int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(fileError("open", filename, systemErrorText(errno)));
    }
    FdCloser closer{fd};

    const auto tooLong = [&] {
        return std::unexpected(
            fileError("read", filename,
                      "line longer than " + std::to_string(kOsReleaseLineLimit) + " bytes"));
    };
    const auto finishLine = [](std::vector<std::string>& lines, std::string& line) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        line.clear();
    };

    std::vector<std::string> lines;
    std::string current;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(fileError("read", filename, systemErrorText(errno)));
        }
        if (n == 0) {
            break;
        }
        const char* p = buffer;
        const char* end = buffer + n;
        while (p < end) {
            const char* feed =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = feed ? feed : end;
            current.append(p, static_cast<std::size_t>(stop - p));
            // The limit counts every byte before the line feed, a carriage return included.
            if (current.size() > kOsReleaseLineLimit) {
                return tooLong();
            }
            if (!feed) {
                break;
            }
            finishLine(lines, current);
            p = feed + 1;
        }
    }
    // Text after the last line feed is one more line, even when it is a lone carriage return.
    if (!current.empty()) {
        finishLine(lines, current);
    }
    return lines;
}

}  // namespace wardline
