#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace wardline::test {

// One request as it reached the server, bytes as they came.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;
    int connection = 0;  // 1 for the first connection the server accepted, and so on

    // The value of the first header `name` (any letter case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server does with a request.
struct Reply {
    std::string raw;     // sent as it stands; "" sends nothing
    bool close = false;  // close the connection afterwards
};

// A reply of nullopt closes the connection without answering.
using Handler = std::function<std::optional<Reply>(const ReceivedRequest&)>;

// An HTTP/1.1 server on a loopback address (127.0.0.1 unless told otherwise) for tests,
// byte-exact in both directions: it records every request and answers with whatever raw bytes
// the handler gives. Connections stay open unless the reply closes them. Stopped (and every
// connection closed) when the object goes.
class RawHttpServer {
  public:
    explicit RawHttpServer(Handler handler, std::string address = "127.0.0.1");
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    // "http://<address>:<port>/"
    std::string url() const;
    int connections() const { return accepted_.load(); }
    std::vector<ReceivedRequest> requests() const;

  private:
    void serve();

    Handler handler_;
    std::string address_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> accepted_{0};
    mutable std::mutex lock_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// A complete answer: "HTTP/1.1 <status>", the extra header lines, Content-Length and the body.
std::string httpResponse(std::string_view status, std::string_view body,
                         const std::vector<std::string>& extraHeaders = {});

}  // namespace wardline::test
