#include "support/log_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "log/logger.hpp"

namespace wardline::test {

LogCapture::LogCapture() {
    char name[] = "/tmp/wardline-log-XXXXXX";
    fd_ = ::mkostemp(name, O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot make a log file");
    }
    ::unlink(name);
    logging::InitLogging(true);
    logging::setOutput(fd_);
}

LogCapture::~LogCapture() {
    logging::setOutput(STDERR_FILENO);
    ::close(fd_);
}

std::string LogCapture::text() const {
    std::string out;
    char chunk[4096];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd_, chunk, sizeof chunk, offset)) > 0; offset += n) {
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace wardline::test
