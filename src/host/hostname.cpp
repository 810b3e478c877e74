#include "host/hostname.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wardline {

Result<std::string> getHostname(const std::string& procFile) {
    utsname names{};
    if (::uname(&names) == 0) {
        std::size_t length = ::strnlen(names.nodename, sizeof names.nodename);
        if (length >= 1 && length <= 63) {
            return std::string(names.nodename, length);
        }
    }

    int fd = ::open(procFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return makeError("Failed to get the Hostname");
    }
    char buffer[512];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) {
        return makeError("Failed to get the Hostname");
    }
    std::string name(buffer, static_cast<std::size_t>(n));
    if (name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

}  // namespace wardline
