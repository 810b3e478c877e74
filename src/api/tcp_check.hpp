#pragma once

#include <chrono>
#include <string>

#include "common/error.hpp"

namespace wardline {

// The address of a TCP endpoint: "host:port", or "[host]:port" when the host holds a ":"
// anywhere (the form of an IPv6 literal).
std::string joinHostPort(const std::string& host, const std::string& port);

// Opens a TCP connection to `host` and `port`, with `limit` for name resolution and
// connection together, and closes it at once without sending anything.
Result<> openTcpConnection(const std::string& host, const std::string& port,
                           std::chrono::milliseconds limit);

}  // namespace wardline
