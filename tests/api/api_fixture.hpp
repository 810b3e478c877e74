#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/http_client.hpp"
#include "config/config.hpp"
#include "support/http_server.hpp"

namespace wardline::test {

inline constexpr char kToken[] = "0123456789abcdef0123456789ABCDEF";

inline const std::string kAgentJson =
    R"({"data":{"id":"ag-1","status":"Pending","threat_response_enabled":"false",)"
    R"("linking_key":"LINK-KEY","created_at":"2024-01-01","updated_at":"2024-01-02"}})";

// Client settings for tests: loopback names resolved as given, proxies from `env` only.
inline HttpClientSettings clientSettings(
    std::vector<std::string> resolve = {}, EnvLookup env = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(20), std::string caFile = {}) {
    HttpClientSettings settings;
    settings.timeout = timeout;
    settings.caFile = std::move(caFile);
    settings.resolve = std::move(resolve);
    settings.env = std::move(env);
    return settings;
}

// The installation API as the installer relies on it, every answer "200 OK".
inline std::optional<Reply> serviceReply(const ReceivedRequest& r) {
    if (r.method == "GET" && r.target == "/ping") {
        return Reply{httpResponse("200 OK", "pong")};
    }
    if (r.method == "POST" && r.target == "/v1/agents") {
        return Reply{httpResponse("200 OK",
                                  R"({"data":{"id":"ag-1"},"meta":{"location":"/v1/agents/ag-1"}})",
                                  {"Content-Type: application/json"})};
    }
    if (r.method == "GET" && r.target.starts_with("/v1/agents/") &&
        r.target.ends_with("?linking_key=true")) {
        return Reply{httpResponse("200 OK", kAgentJson)};
    }
    if (r.method == "POST" && r.target.ends_with("/groups")) {
        return Reply{httpResponse("200 OK", "")};
    }
    if (r.method == "PATCH") {
        return Reply{httpResponse("200 OK", kAgentJson)};
    }
    return Reply{httpResponse("404 Not Found", "no such call")};
}

// A fresh run's client for each test, and a configuration aimed at the test's server.
class ApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HttpClientSettings settings;
        settings.timeout = std::chrono::seconds(20);
        initHttpClient(settings);
        config = Config{};
    }

    static void aimAt(const std::string& apiUrl, const std::string& environment = "production") {
        config.ApiUrl = apiUrl;
        config.Environment = environment;
        config.ApiToken = kToken;
        config.LogUrl = "127.0.0.1";
        config.LogPort = "1514";
        config.HardwareId = "hw-1234";
        config.ThreatResponse = false;
        config.FriendlyName = "web01";
        config.HostingType = "External";
        config.OperatingSystem = "Linux";
    }
};

}  // namespace wardline::test
