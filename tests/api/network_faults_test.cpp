// How the API exchanges live through servers that misbehave: answers cut off in the middle,
// malformed heads, bodies without end, redirects in a loop and redirects to another host.
// Time limits are short client settings, so no test waits for the run's 60 seconds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/agents.hpp"
#include "api/api_fixture.hpp"
#include "api/groups_status.hpp"
#include "api/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

using namespace std::chrono_literals;

const std::string kRegisterDecodeFailure =
    "Unable to decode the response from the registration API correctly";
const std::string kLookupDecodeFailure = "Failed to decode the response for the agent linking key";
const std::string kUpdateDecodeFailure = "Failed to decode the response for updating the agent";

// The three calls that read a body, each with the message of its decoding failure.
void expectEveryBodyToFailDecoding() {
    auto registered = registerAgent();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, kRegisterDecodeFailure);
    auto agent = GetAgent("ag-1");
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error().message, kLookupDecodeFailure);
    auto updated = updateAgentStatus("ag-1", "Completed");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, kUpdateDecodeFailure);
}

using NetworkFaults = ApiTest;

// The head promises more than comes before the server hangs up, in each framing.
TEST_F(NetworkFaults, ABodyCutOffByTheServerFailsDecoding) {
    const std::string half = R"({"data":{"id":"ag-1","linking_key":"LINK)";
    for (const std::string& raw : {
             "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + half,
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + half,
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + half.substr(0, 16) +
                 "\r\n",
         }) {
        SCOPED_TRACE(raw);
        initHttpClient(clientSettings({}, {}, 5s));
        RawHttpServer server([&](const ReceivedRequest&) {
            return std::optional<Reply>(Reply{raw, true});
        });
        aimAt(server.url());
        expectEveryBodyToFailDecoding();
    }
}

// Heads that are not HTTP, or whose status line does not hold; none of them passes as
// "200 OK".
TEST_F(NetworkFaults, MalformedStatusLinesFailTheExchange) {
    struct Case {
        std::string head;
        std::string status;  // what the client reports; empty: a transport error
    };
    for (const Case& c : std::vector<Case>{
             {"HTTP/1.1 200\r\n", "200"},
             {"HTTP/1.1 200  OK\r\n", "200  OK"},
             {"HTTP/1.1 2000 OK\r\n", ""},
             {"HTTP/1.1 20 OK\r\n", ""},
             {"HTTP/1.1 abc OK\r\n", ""},
             {"HTTP/9.9 200 OK\r\n", ""},
             {"garbage\r\n", ""},
             {"\r\n", ""},
         }) {
        SCOPED_TRACE(c.head);
        initHttpClient(clientSettings({}, {}, 5s));
        const std::string raw = c.head + "Content-Length: " + std::to_string(kAgentJson.size()) +
                                "\r\n\r\n" + kAgentJson;
        RawHttpServer server([&](const ReceivedRequest&) {
            return std::optional<Reply>(Reply{raw, true});
        });
        aimAt(server.url());

        auto response = httpClient().send(HttpRequest{"GET", server.url() + "ping", {}, {}});
        if (c.status.empty()) {
            EXPECT_FALSE(response) << response->status;
        } else {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->status, c.status);
        }
        LogCapture log;
        auto agent = GetAgent("ag-1");
        ASSERT_FALSE(agent);
        EXPECT_EQ(agent.error().message, "Failed to get the linking key for the agent: ag-1");
        auto updated = updateAgentStatus("ag-1", "Completed");
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().message, "Failed to update the Wardline Agent status: ag-1");
        if (!c.status.empty()) {
            EXPECT_EQ(log.text(),
                      "[debug] Failed to get a successful response from updating the agent "
                      "status: " +
                          c.status + "\n");
        }
    }
}

// Only the first line of a head is its status line. A header or a chunked-body trailer that
// looks like a status line must neither turn a failure into "200 OK" nor drop the body.
TEST_F(NetworkFaults, HeaderLinesThatLookLikeAStatusLineAreNotTheStatus) {
    struct Case {
        std::string raw;
        std::string status;
        std::string body;
    };
    const std::string error = "HTTP/1.1 500 Internal Server Error\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
    for (const Case& c : std::vector<Case>{
             {error + "HTTP/1.1: 200 OK\r\nContent-Length: 2\r\n\r\nok",
              "500 Internal Server Error", "ok"},
             {error + "HTTP/x 200 OK: y\r\nContent-Length: 2\r\n\r\nok",
              "500 Internal Server Error", "ok"},
             {error + chunked + "HTTP/1.1: 200 OK\r\n\r\n", "500 Internal Server Error", "ok"},
             {"HTTP/1.1 200 OK\r\n" + chunked + "HTTP/1.1: 204 No Content\r\n\r\n", "200 OK", "ok"},
             // An interim answer is followed by the real one, whose status counts.
             {"HTTP/1.1 100 Continue\r\nHTTP/1.1: 200 OK\r\n\r\n" + error +
                  "Content-Length: 2\r\n\r\nok",
              "500 Internal Server Error", "ok"},
         }) {
        SCOPED_TRACE(c.raw);
        initHttpClient(clientSettings({}, {}, 5s));
        RawHttpServer server([&](const ReceivedRequest&) {
            return std::optional<Reply>(Reply{c.raw, true});
        });
        auto response = httpClient().send(HttpRequest{"GET", server.url() + "ping", {}, {}});
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
        EXPECT_FALSE(response->bodyError) << *response->bodyError;
    }
}

// A server that sends one answer head and then body bytes without end: as fast as it can, or a
// few bytes at a time. It stops when the client hangs up, when it is destroyed, or at a byte
// budget far beyond anything the client should take.
class EndlessBodyServer {
  public:
    struct Pace {
        std::size_t chunk;                // body bytes per send
        std::chrono::milliseconds pause;  // between sends
    };
    static constexpr std::size_t kBudget = 512u * 1024 * 1024;

    explicit EndlessBodyServer(std::string head, Pace pace) : head_(std::move(head)), pace_(pace) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listenFd_, 4) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot start the endless body server");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessBodyServer() {
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Body bytes the client took before it hung up (or the server stopped).
    std::size_t sent() const { return sent_.load(); }
    bool finished() const { return finished_.load(); }

  private:
    // Waits for `fd` to be ready for `events`, a tenth of a second at a time, until stopped.
    bool waitFor(int fd, short events) const {
        while (!stop_) {
            pollfd p{fd, events, 0};
            int ready = ::poll(&p, 1, 100);
            if (ready > 0) {
                return true;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
        return false;
    }

    void serve() {
        if (!waitFor(listenFd_, POLLIN)) {
            finished_ = true;
            return;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string request;
        char buffer[4096];
        while (fd >= 0 && request.find("\r\n\r\n") == std::string::npos && waitFor(fd, POLLIN)) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        if (fd >= 0 && sendAll(fd, head_)) {
            const std::string body(pace_.chunk, ' ');
            while (!stop_ && sent_ < kBudget && sendAll(fd, body)) {
                sent_ += body.size();
                if (pace_.pause.count() > 0) {
                    std::this_thread::sleep_for(pace_.pause);
                }
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        finished_ = true;
    }

    bool sendAll(int fd, const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (!waitFor(fd, POLLOUT)) {
                return false;
            }
            ssize_t n =
                ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string head_;
    Pace pace_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

const std::string kOpenEndedHead =
    "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"data\":{\"id\":\"";

// At full speed the body reaches the client's cap long before the time limit: the client stops
// reading there, so its memory stays bounded, and the call fails as a decoding failure. The
// server's count shows that the client hung up: only the cap and the sockets' buffers were
// ever sent.
TEST_F(NetworkFaults, AnEndlessBodyIsCutOffAtTheCap) {
    initHttpClient(clientSettings({}, {}, 20s));
    {
        EndlessBodyServer server(kOpenEndedHead, {65536, 0ms});
        aimAt(server.url());
        auto agent = GetAgent("ag-1");
        ASSERT_FALSE(agent);
        EXPECT_EQ(agent.error().message, kLookupDecodeFailure);
        EXPECT_LT(server.sent(), kMaxResponseBodyBytes + 64u * 1024 * 1024);
    }
    {
        EndlessBodyServer server(kOpenEndedHead, {65536, 0ms});
        auto response = httpClient().send(HttpRequest{"GET", server.url() + "ping", {}, {}});
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, "200 OK");
        EXPECT_EQ(response->body.size(), kMaxResponseBodyBytes);
        ASSERT_TRUE(response->bodyError);
        EXPECT_EQ(*response->bodyError, "the answer's body is larger than " +
                                            std::to_string(kMaxResponseBodyBytes) + " bytes");
    }
}

// A body that trickles in never reaches the cap; the time limit ends it.
TEST_F(NetworkFaults, AnEndlessTrickleIsCutOffAtTheTimeLimit) {
    initHttpClient(clientSettings({}, {}, 1s));
    EndlessBodyServer server(kOpenEndedHead, {16, 20ms});
    aimAt(server.url());
    auto agent = GetAgent("ag-1");
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error().message, kLookupDecodeFailure);
    EXPECT_GT(server.sent(), 0u);
}

// The cap counts the body after decompression: a small compressed answer that unpacks to far
// more than the cap is cut off as well. One byte under the cap is read whole.
TEST_F(NetworkFaults, TheCapHoldsForCompressedBodiesAndAllowsAnythingBelowIt) {
    auto gzip = [](const std::string& text) {
        RunResult zipped = run({"/bin/gzip", "-c", "-1"}, {.input = text});
        EXPECT_EQ(zipped.status, 0) << zipped.err;
        return zipped.out;
    };
    const std::string start = R"({"data":{"id":"ag-1","linking_key":")";
    const std::string end = R"("}})";
    auto agentOfSize = [&](std::size_t size) {
        return start + std::string(size - start.size() - end.size(), 'k') + end;
    };
    for (std::size_t size : {kMaxResponseBodyBytes, kMaxResponseBodyBytes + 1}) {
        SCOPED_TRACE(size);
        const std::string zipped = gzip(agentOfSize(size));
        ASSERT_LT(zipped.size(), 64u * 1024);
        for (bool compressed : {true, false}) {
            initHttpClient(clientSettings({}, {}, 20s));
            std::vector<std::string> headers;
            if (compressed) {
                headers.push_back("Content-Encoding: gzip");
            }
            const std::string raw =
                httpResponse("200 OK", compressed ? zipped : agentOfSize(size), headers);
            RawHttpServer server([&](const ReceivedRequest&) {
                return std::optional<Reply>(Reply{raw, true});
            });
            aimAt(server.url());
            auto agent = GetAgent("ag-1");
            if (size <= kMaxResponseBodyBytes) {
                ASSERT_TRUE(agent) << agent.error().message;
                EXPECT_EQ(agent->Data.LinkingKey.size(), size - start.size() - end.size());
            } else {
                ASSERT_FALSE(agent);
                EXPECT_EQ(agent.error().message, kLookupDecodeFailure);
            }
        }
    }
}

// Two paths that send the client to each other, and one that sends it to itself: the eleventh
// redirect is not followed.
TEST_F(NetworkFaults, RedirectLoopsStopAfterTen) {
    RawHttpServer server([](const ReceivedRequest& r) {
        std::string next = r.target == "/v1/agents" ? "/v1/loop" : "/v1/agents";
        if (r.target.starts_with("/v1/agents/")) {
            next = r.target;  // itself
        }
        return std::optional<Reply>(
            Reply{httpResponse("307 Temporary Redirect", "", {"Location: " + next})});
    });
    aimAt(server.url());
    LogCapture log;
    auto registered = registerAgent();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message,
              "Failed to retrieve a succesful response from the registration API");
    EXPECT_EQ(log.text(),
              "[debug] Failed to get a successful response from the registration API: stopped "
              "after 10 redirects\n");
    EXPECT_EQ(server.requests().size(), 11u);

    auto agent = GetAgent("ag-1");
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error().message, "Failed to get the linking key for the agent: ag-1");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 22u);
    for (std::size_t k = 11; k < requests.size(); ++k) {
        EXPECT_EQ(requests[k].target, "/v1/agents/ag-1?linking_key=true");
    }
}

// A second loopback address is another host: a redirect there loses the Authorization header,
// while the body of a 307 and the other headers go along.
TEST_F(NetworkFaults, ARedirectToAnotherAddressCarriesNoAuthorization) {
    std::unique_ptr<RawHttpServer> other;
    try {
        other = std::make_unique<RawHttpServer>(
            [](const ReceivedRequest&) {
                return std::optional<Reply>(Reply{httpResponse("200 OK", kAgentJson)});
            },
            "127.0.0.2");
    } catch (const std::exception&) {
        GTEST_SKIP() << "127.0.0.2 cannot be bound on this host";
    }
    const std::string elsewhere = other->url();
    RawHttpServer first([&](const ReceivedRequest& r) {
        if (r.target.starts_with("/same/")) {
            return std::optional<Reply>(Reply{httpResponse("200 OK", kAgentJson)});
        }
        std::string status = r.method == "PATCH" ? "307 Temporary Redirect" : "302 Found";
        std::string location = r.target.ends_with("linking_key=true")
                                   ? "/same" + r.target  // the same host keeps it
                                   : elsewhere + "moved";
        return std::optional<Reply>(Reply{httpResponse(status, "", {"Location: " + location})});
    });
    aimAt(first.url());
    auto updated = updateAgentStatus("ag-1", "Completed");
    ASSERT_TRUE(updated) << updated.error().message;
    auto agent = GetAgent("ag-1");
    ASSERT_TRUE(agent) << agent.error().message;

    auto there = other->requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].method, "PATCH");
    EXPECT_EQ(there[0].body, R"({"status":"Completed"})");
    EXPECT_EQ(there[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(there[0].header("Authorization"));
    auto here = first.requests();
    ASSERT_EQ(here.size(), 3u);
    EXPECT_EQ(here[0].header("Authorization"), kToken);
    EXPECT_EQ(here[2].target, "/same/v1/agents/ag-1?linking_key=true");
    EXPECT_EQ(here[2].header("Authorization"), kToken);
}

}  // namespace
}  // namespace wardline::test
