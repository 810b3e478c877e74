#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace wardline::test {

// build/wardline-devserver.
std::string devserverPath();

// A wardline-devserver started on free loopback ports for one test, stopped (SIGTERM, then
// SIGKILL if it lingers) when the object goes.
class DevServer {
  public:
    // Starts it with `args` plus --listen 127.0.0.1:0, --log-port 0 (unless `args` name
    // them) and a ready file, and waits until it listens. Throws when it does not.
    explicit DevServer(std::vector<std::string> args);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Values from the ready file: api_url, api_port, log_port, ca_file.
    std::string value(const std::string& name) const;
    std::string url() const { return value("api_url"); }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Sends `signal` and waits; returns the exit status (128 + signal if it ended by one).
    int stop(int signal = SIGTERM);
    // Everything it wrote to standard error so far.
    std::string log() const;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::map<std::string, std::string> ready_;
};

// One HTTP exchange through libcurl.
struct Exchange {
    bool transportOk = false;
    std::string error;       // libcurl's text when the transport failed
    std::string statusLine;  // "HTTP/1.1 200 OK", without the line end
    long code = 0;
    std::string body;
};

struct ExchangeOptions {
    std::string method = "GET";
    std::vector<std::string> headers{};  // "Name: value"
    std::string body{};
    std::string caFile{};  // trust only this authority; empty: no TLS
};

Exchange sendRequest(const std::string& url, const ExchangeOptions& options = {});

// True when a TCP connection to 127.0.0.1:`port` opens.
bool tcpConnects(int port);

}  // namespace wardline::test
