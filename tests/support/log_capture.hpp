#pragma once

#include <cstdio>
#include <string>

namespace wardline::test {

// Turns on debug lines in the "[level] message" form and collects them in a temporary file
// until the object goes; then log lines go to standard error again.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every log line written so far.
    std::string text() const;

  private:
    std::FILE* file_;
};

}  // namespace wardline::test
