#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

namespace wardline::test {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Takes one complete request off the front of `buffer`, if there is one.
std::optional<ReceivedRequest> takeRequest(std::string& buffer) {
    auto headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return std::nullopt;
    }
    ReceivedRequest request;
    std::string_view head(buffer.data(), headEnd);
    auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    auto firstBlank = requestLine.find(' ');
    auto secondBlank = requestLine.find(' ', firstBlank + 1);
    request.method = std::string(requestLine.substr(0, firstBlank));
    request.target = std::string(requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1));
    std::size_t length = 0;
    while (lineEnd != std::string_view::npos) {
        std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line = head.substr(
            start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        auto colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
        if (lower(name) == "content-length") {
            length = std::stoul(std::string(value));
        }
        request.headers.emplace_back(name, std::string(value));
    }
    if (buffer.size() < headEnd + 4 + length) {
        return std::nullopt;
    }
    request.body = buffer.substr(headEnd + 4, length);
    buffer.erase(0, headEnd + 4 + length);
    return request;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (lower(n) == lower(name)) {
            return v;
        }
    }
    return std::nullopt;
}

RawHttpServer::RawHttpServer(Handler handler, std::string address)
    : handler_(std::move(handler)), address_(std::move(address)) {
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = 0;
    if (::inet_pton(AF_INET, address_.c_str(), &bound.sin_addr) != 1 ||
        (ntohl(bound.sin_addr.s_addr) >> 24) != 127) {
        throw std::runtime_error("the test server listens on loopback addresses only");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t size = sizeof bound;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&bound), size) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot start the test server");
    }
    port_ = ntohs(bound.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    char stop = 's';
    (void)!::write(wakeFds_[1], &stop, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string RawHttpServer::url() const {
    return "http://" + address_ + ":" + std::to_string(port_) + "/";
}

std::vector<ReceivedRequest> RawHttpServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void RawHttpServer::serve() {
    struct Connection {
        int number;
        std::string buffer;
    };
    std::map<int, Connection> open;
    while (true) {
        std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto& [fd, c] : open) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                open[fd] = Connection{++accepted_, {}};
            }
        }
        for (std::size_t k = 2; k < fds.size(); ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            int fd = fds[k].fd;
            Connection& connection = open[fd];
            char chunk[65536];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            bool closeIt = n <= 0;
            if (n > 0) {
                connection.buffer.append(chunk, static_cast<std::size_t>(n));
            }
            while (!closeIt) {
                auto request = takeRequest(connection.buffer);
                if (!request) {
                    break;
                }
                request->connection = connection.number;
                {
                    std::lock_guard guard(lock_);
                    requests_.push_back(*request);
                }
                std::optional<Reply> reply = handler_(*request);
                if (!reply) {
                    closeIt = true;
                    break;
                }
                sendAll(fd, reply->raw);
                closeIt = reply->close;
            }
            if (closeIt) {
                ::close(fd);
                open.erase(fd);
            }
        }
    }
    for (const auto& [fd, c] : open) {
        ::close(fd);
    }
}

std::string httpResponse(std::string_view status, std::string_view body,
                         const std::vector<std::string>& extraHeaders) {
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
    for (const std::string& h : extraHeaders) {
        out += h + "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

}  // namespace wardline::test
