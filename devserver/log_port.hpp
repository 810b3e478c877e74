#pragma once

#include <string>
#include <thread>

#include "common/error.hpp"

namespace wardline::devserver {

// The log collection port: accepts TCP connections and closes them at once. Agents only need
// to find it open; nothing is read.
class LogPort {
  public:
    LogPort() = default;
    ~LogPort();
    LogPort(const LogPort&) = delete;
    LogPort& operator=(const LogPort&) = delete;

    // Listens on `host`:`port` (0: any free port) and starts accepting on its own thread.
    Result<> start(const std::string& host, int port);
    // The port it listens on.
    int port() const { return port_; }
    // Stops accepting and waits for the thread; safe to call more than once.
    void stop();

  private:
    void run();

    int listenFd_ = -1;
    int wakeFd_ = -1;  // an eventfd that ends the accept loop
    int port_ = 0;
    std::thread thread_;
};

}  // namespace wardline::devserver
