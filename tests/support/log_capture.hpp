#pragma once

#include <string>

namespace wardline::test {

// Turns debug lines on and collects every log line written while the object lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // The lines written so far.
    std::string text() const;

  private:
    int fd_ = -1;
};

}  // namespace wardline::test
