#include "support/log_capture.hpp"

#include <unistd.h>

#include <stdexcept>

#include "log/logger.hpp"

namespace wardline::test {

LogCapture::LogCapture() : file_(std::tmpfile()) {
    if (file_ == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    logging::InitLogging(true);
    logging::setOutput(fileno(file_));
}

LogCapture::~LogCapture() {
    logging::setOutput(STDERR_FILENO);
    logging::InitLogging(false);
    std::fclose(file_);
}

std::string LogCapture::text() const {
    std::string content;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = pread(fileno(file_), buffer, sizeof buffer, offset)) > 0; offset += n) {
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace wardline::test
