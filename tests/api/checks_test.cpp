#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "api/api_fixture.hpp"
#include "api/checks.hpp"
#include "api/tcp_check.hpp"
#include "log/logger.hpp"

namespace wardline::test {
namespace {

using namespace std::chrono_literals;

class Checks : public ApiTest {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ApiTest::SetUp();
    }
};

// A loopback port with nothing listening on it.
std::string closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return std::to_string(ntohs(a.sin_port));
}

TEST_F(Checks, ProbePassesOnTwoHundredOkOnly) {
    RawHttpServer server(serviceReply);
    aimAt(server.url());
    CheckApiConnection();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/ping");
}

TEST_F(Checks, ProbeFailureEndsTheRunWithTheReceivedStatus) {
    RawHttpServer server([](const ReceivedRequest&) {
        return std::optional<Reply>(Reply{httpResponse("401 Unauthorized", "credentials, please")});
    });
    aimAt(server.url());
    logging::InitLogging(true);
    EXPECT_EXIT(CheckApiConnection(), ::testing::ExitedWithCode(1),
                "^\\[debug\\] Unable to connect to the installation API: 401 Unauthorized\n"
                "\\[fatal\\] Unable to connect to the installation API\n$");
}

TEST_F(Checks, ProbeTransportErrorEndsTheRun) {
    aimAt("http://127.0.0.1:" + closedPort() + "/");
    logging::InitLogging(true);
    EXPECT_EXIT(CheckApiConnection(), ::testing::ExitedWithCode(1),
                "^\\[debug\\] Unable to connect to the installation API: .*[Cc]onnect.*\n"
                "\\[fatal\\] Unable to connect to the installation API\n$");
}

TEST_F(Checks, ProbeThatCannotBeBuiltEndsTheRun) {
    aimAt("http://127.0.0.1:1/%zz/");
    logging::InitLogging(true);
    EXPECT_EXIT(CheckApiConnection(), ::testing::ExitedWithCode(1),
                "^\\[debug\\] Unable to build the request to the installation API: invalid URL "
                "escape.*\n\\[fatal\\] Unable to connect to the installation API\n$");
    logging::InitLogging(false);
    EXPECT_EXIT(CheckApiConnection(), ::testing::ExitedWithCode(1),
                "^\\[fatal\\] Unable to connect to the installation API\n$");
}

TEST_F(Checks, LogPortPassesWhenAConnectionOpens) {
    // The listener accepts and never says anything; that is enough.
    RawHttpServer listener([](const ReceivedRequest&) { return std::optional<Reply>(Reply{""}); });
    aimAt("http://127.0.0.1:1/");
    config.LogUrl = "127.0.0.1";
    config.LogPort = std::to_string(listener.port());
    CheckLogPort();
    config.LogUrl = "localhost";
    CheckLogPort();
    EXPECT_EQ(listener.requests().size(), 0u);
}

TEST_F(Checks, LogPortFailureEndsTheRun) {
    config.LogUrl = "127.0.0.1";
    config.LogPort = closedPort();
    logging::InitLogging(true);
    // The death test runs in a fresh process, which picks a port of its own.
    EXPECT_EXIT(CheckLogPort(), ::testing::ExitedWithCode(1),
                "^\\[debug\\] Unable to connect to the Log Collection service: dial tcp "
                "127\\.0\\.0\\.1:[0-9]+: .*\n"
                "\\[fatal\\] Unable to connect to the Log Collection service\n$");
}

TEST(LogAddress, HostsHoldingAColonAreBracketedWhole) {
    EXPECT_EQ(joinHostPort("logs.example.com", "1514"), "logs.example.com:1514");
    EXPECT_EQ(joinHostPort("10.0.0.5", "1514"), "10.0.0.5:1514");
    EXPECT_EQ(joinHostPort("::1", "1514"), "[::1]:1514");
    EXPECT_EQ(joinHostPort("[::1]", "1514"), "[[::1]]:1514");
    EXPECT_EQ(joinHostPort("logs.example.com:1514", "1514"), "[logs.example.com:1514]:1514");
    EXPECT_EQ(joinHostPort("tcp://logs", "1514"), "[tcp://logs]:1514");
}

TEST(LogAddress, MalformedAddressesFailWithoutAConnection) {
    for (auto [host, port] : std::vector<std::pair<std::string, std::string>>{
             {"[::1]", "1514"},
             {"127.0.0.1:1514", "1514"},
             {"tcp://127.0.0.1", "1514"},
             {"127.0.0.1/path", "1514"},
             {"127.0.0.1", ""},
             {"127.0.0.1", "port"},
             {"127.0.0.1", "99999"},
         }) {
        auto opened = openTcpConnection(host, port, 1s);
        ASSERT_FALSE(opened) << host << " " << port;
        EXPECT_TRUE(
            opened.error().message.starts_with("dial tcp " + joinHostPort(host, port) + ": "))
            << opened.error().message;
    }
}

TEST(LogAddress, IpV6LiteralsConnectInBrackets) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        GTEST_SKIP() << "no IPv6 loopback on this host";
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    auto opened = openTcpConnection("::1", std::to_string(ntohs(a.sin6_port)), 1s);
    ::close(fd);
    EXPECT_TRUE(opened) << opened.error().message;
}

}  // namespace
}  // namespace wardline::test
