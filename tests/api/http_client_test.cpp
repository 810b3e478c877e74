#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "api/agents.hpp"
#include "api/api_fixture.hpp"
#include "api/checks.hpp"
#include "api/groups_status.hpp"
#include "api/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_pki.hpp"

namespace wardline::test {
namespace {

using namespace std::chrono_literals;

EnvLookup fakeEnv(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(HttpClient, RequestsThatTheServerMayHaveSeenAreNeverSentTwice) {
    // The server answers the probe on a kept-alive connection, then reads the registration and
    // closes without answering. libcurl by itself would send the registration again on a
    // fresh connection; the service would then create a second agent.
    initHttpClient();
    RawHttpServer server([](const ReceivedRequest& r) -> std::optional<Reply> {
        if (r.target == "/ping") {
            return Reply{httpResponse("200 OK", "pong")};
        }
        return std::nullopt;
    });
    config = Config{};
    config.ApiUrl = server.url();
    config.ApiToken = kToken;
    LogCapture log;
    CheckApiConnection();
    auto registered = registerAgent();
    ASSERT_FALSE(registered);
    EXPECT_EQ(log.text(),
              "[debug] Failed to get a successful response from the registration API: the server "
              "closed the connection without answering; the request is not sent again\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
}

TEST(HttpClient, AnAnswerThatAsksToCloseIsFollowedByAFreshConnection) {
    initHttpClient();
    RawHttpServer server([](const ReceivedRequest&) {
        return std::optional<Reply>(
            Reply{httpResponse("200 OK", kAgentJson, {"Connection: close"}), true});
    });
    config = Config{};
    config.ApiUrl = server.url();
    config.ApiToken = kToken;
    ASSERT_TRUE(GetAgent("ag-1"));
    ASSERT_TRUE(updateAgentStatus("ag-1", "Completed"));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests().size(), 2u);
}

class Redirects : public ::testing::Test {
  protected:
    Redirects()
        : server_([this](const ReceivedRequest& r) { return answer(r); }),
          client_(clientSettings({host("api.test"), host("sub.api.test"), host("other.test")})) {}

    std::string host(const std::string& name) const {
        return name + ":" + std::to_string(server_.port()) + ":127.0.0.1";
    }
    std::string at(const std::string& name, const std::string& path) const {
        return "http://" + name + ":" + std::to_string(server_.port()) + path;
    }

    std::optional<Reply> answer(const ReceivedRequest& r) {
        auto redirect = [](const std::string& status, const std::string& location) {
            return Reply{httpResponse(status, "moved", {"Location: " + location})};
        };
        const std::string& t = r.target;
        if (t == "/307") {
            return redirect("307 Temporary Redirect", "/landed");
        }
        if (t == "/303") {
            return redirect("303 See Other", "/landed");
        }
        if (t == "/to-sub") {
            return redirect("302 Found", at("sub.api.test", "/landed"));
        }
        if (t == "/to-other") {
            return redirect("302 Found", at("other.test", "/back"));
        }
        if (t == "/back") {
            return redirect("302 Found", at("api.test", "/landed"));
        }
        if (t.starts_with("/hop/")) {
            int n = std::stoi(t.substr(5));
            if (n > 0) {
                return redirect("301 Moved Permanently", "/hop/" + std::to_string(n - 1));
            }
        }
        if (t == "/no-location") {
            return Reply{httpResponse("302 Found", "")};
        }
        return Reply{httpResponse("200 OK", "landed")};
    }

    HttpRequest post(const std::string& path) const {
        return HttpRequest{"POST",
                           at("api.test", path),
                           {{"Content-Type", "application/json"}, {"Authorization", kToken}},
                           std::string(R"({"status":"x"})")};
    }

    RawHttpServer server_;
    HttpClient client_;
};

TEST_F(Redirects, SameHostKeepsMethodBodyAndAuthorizationOnA307) {
    auto response = client_.send(post("/307"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, "200 OK");
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/landed");
    EXPECT_EQ(requests[1].body, R"({"status":"x"})");
    EXPECT_EQ(requests[1].header("Authorization"), kToken);
}

TEST_F(Redirects, SeeOtherTurnsTheRequestIntoABodilessGet) {
    ASSERT_TRUE(client_.send(post("/303")));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_FALSE(requests[1].header("Content-Length"));
    EXPECT_EQ(requests[1].header("Authorization"), kToken);
}

TEST_F(Redirects, AuthorizationGoesOnlyToTheSameHostOrItsSubdomains) {
    ASSERT_TRUE(client_.send(post("/to-sub")));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Host"), "sub.api.test:" + std::to_string(server_.port()));
    EXPECT_EQ(requests[1].header("Authorization"), kToken);

    ASSERT_TRUE(client_.send(post("/to-other")));
    requests = server_.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].header("Host"), "other.test:" + std::to_string(server_.port()));
    EXPECT_FALSE(requests[3].header("Authorization"));
    // Once dropped, it stays dropped, even back on the first host.
    EXPECT_EQ(requests[4].header("Host"), "api.test:" + std::to_string(server_.port()));
    EXPECT_FALSE(requests[4].header("Authorization"));
    EXPECT_EQ(requests[4].header("Content-Type"), "application/json");
}

TEST_F(Redirects, AtMostTenAreFollowed) {
    auto ten = client_.send(HttpRequest{"GET", at("api.test", "/hop/10"), {}, std::nullopt});
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->status, "200 OK");
    auto eleven = client_.send(HttpRequest{"GET", at("api.test", "/hop/11"), {}, std::nullopt});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().message, "stopped after 10 redirects");
    // A redirect status without a Location is the final answer.
    auto last = client_.send(HttpRequest{"GET", at("api.test", "/no-location"), {}, std::nullopt});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, "302 Found");
}

TEST(HttpClient, ProxyComesFromTheEnvironment) {
    RawHttpServer proxy([](const ReceivedRequest&) {
        return std::optional<Reply>(Reply{httpResponse("200 OK", "via proxy")});
    });
    RawHttpServer direct([](const ReceivedRequest&) {
        return std::optional<Reply>(Reply{httpResponse("200 OK", "direct")});
    });
    const std::string directHost = "api.test:" + std::to_string(direct.port()) + ":127.0.0.1";
    const std::string target = "http://api.test:" + std::to_string(direct.port()) + "/ping";
    HttpRequest request{"GET", target, {}, std::nullopt};

    HttpClient proxied(clientSettings(
        {directHost},
        fakeEnv({{"HTTP_PROXY", proxy.url()}, {"http_proxy", "http://127.0.0.1:1"}})));
    auto viaProxy = proxied.send(request);
    ASSERT_TRUE(viaProxy) << viaProxy.error().message;
    EXPECT_EQ(viaProxy->body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, target);

    HttpClient lowerCase(clientSettings({directHost}, fakeEnv({{"http_proxy", proxy.url()}})));
    ASSERT_TRUE(lowerCase.send(request));
    EXPECT_EQ(proxy.requests().size(), 2u);

    for (auto env :
         {fakeEnv({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "other.example, api.test"}}),
          fakeEnv({{"HTTP_PROXY", proxy.url()}, {"no_proxy", "*"}}),
          fakeEnv({{"HTTPS_PROXY", proxy.url()}})}) {
        HttpClient client(clientSettings({directHost}, env));
        auto answer = client.send(request);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->body, "direct");
    }
    EXPECT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(direct.requests().size(), 3u);
}

TEST(HttpClient, TheTimeLimitCoversTheWholeExchange) {
    initHttpClient(clientSettings({}, {}, 500ms));
    RawHttpServer silent([](const ReceivedRequest&) { return std::optional<Reply>(Reply{""}); });
    auto silence = httpClient().send(HttpRequest{"GET", silent.url() + "ping", {}, std::nullopt});
    ASSERT_FALSE(silence);
    EXPECT_NE(silence.error().message.find("timed out"), std::string::npos)
        << silence.error().message;

    // The head arrives, the body never ends.
    RawHttpServer stalling([](const ReceivedRequest&) {
        return std::optional<Reply>(
            Reply{"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"data\":{\"id\":\"ag-1\"}}"});
    });
    config = Config{};
    config.ApiUrl = stalling.url();
    config.ApiToken = kToken;
    auto agent = GetAgent("ag-1");
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error().message, "Failed to decode the response for the agent linking key");
    auto updated = updateAgentStatus("ag-1", "Completed");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, "Failed to decode the response for updating the agent");
    // The add-groups answer is judged by its status alone.
    EXPECT_TRUE(AddGroups(kToken,
                          Agent{AgentData{.Id = "ag-1",
                                          .Status = {},
                                          .ThreatResponseEnabled = {},
                                          .LinkingKey = {},
                                          .CreatedAt = {},
                                          .UpdatedAt = {}}},
                          AgentGroups{{"default"}}));
}

class Tls : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<httplib::SSLServer>(pki_.serverCert().c_str(),
                                                       pki_.serverKey().c_str());
        ASSERT_TRUE(server_->is_valid());
        server_->Get("/ping", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("pong", "text/plain");
        });
        server_->Post("/v1/agents", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Authorization") == kToken
                                ? R"({"data":{"id":"tls-1"}})"
                                : "{}",
                            "application/json");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        config = Config{};
        config.ApiUrl = "https://127.0.0.1:" + std::to_string(port_) + "/";
        config.ApiToken = kToken;
        config.Environment = "production";
    }
    void TearDown() override {
        // A fresh client lets go of the kept-alive connection, so that the server stops at once.
        initHttpClient();
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    TestPki pki_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(Tls, AServerCertifiedByATrustedAuthorityIsAccepted) {
    initHttpClient(clientSettings({}, {}, 20s, pki_.caCert().string()));
    CheckApiConnection();
    auto registered = registerAgent();
    ASSERT_TRUE(registered) << registered.error().message;
    EXPECT_EQ(registered->Data.Id, "tls-1");
}

// Servers close kept-alive connections that stay idle for a while, as one may while the agent's
// tools run between two calls. Over TLS the server's closing message then waits unread on the
// idle connection; the calls that follow must go out once each, on a fresh connection, and
// succeed.
TEST_F(Tls, AConnectionTheServerClosedWhileIdleIsNotUsedAgain) {
    server_->set_keep_alive_timeout(1);
    initHttpClient(clientSettings({}, {}, 20s, pki_.caCert().string()));
    CheckApiConnection();
    std::this_thread::sleep_for(1500ms);
    for (int call = 0; call < 2; ++call) {
        auto registered = registerAgent();
        ASSERT_TRUE(registered) << "call " << call << ": " << registered.error().message;
        EXPECT_EQ(registered->Data.Id, "tls-1");
    }
}

TEST_F(Tls, AServerCertifiedByAnyOtherAuthorityIsRefused) {
    initHttpClient(clientSettings({}, {}, 20s, pki_.otherCaCert().string()));
    auto response = httpClient().send(HttpRequest{"GET", config.ApiUrl + "ping", {}, std::nullopt});
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("certificate"), std::string::npos)
        << response.error().message;
    LogCapture log;
    EXPECT_FALSE(registerAgent());
    EXPECT_NE(log.text().find("certificate"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace wardline::test
