#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/exchange.hpp"
#include "api/proxy.hpp"
#include "api/status_text.hpp"
#include "api/url.hpp"

namespace wardline {
namespace {

TEST(Url, AgentIdIsOnePercentEncodedPathSegment) {
    EXPECT_EQ(percentEncodeSegment("4f1c-AZ_az.09~"), "4f1c-AZ_az.09~");
    EXPECT_EQ(percentEncodeSegment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(percentEncodeSegment("\xc3\xa9\r\n"), "%C3%A9%0D%0A");
    EXPECT_EQ(*agentPathSegment("../x"), "..%2Fx");
    for (std::string id : {"", ".", ".."}) {
        EXPECT_FALSE(agentPathSegment(id)) << id;
    }
}

TEST(Url, RequestUrlMustParse) {
    for (std::string ok : {"https://api.example.com/ping", "http://127.0.0.1:8080/base/ping",
                           "http://[::1]:8080/v1/agents/a%2Fb?linking_key=true"}) {
        EXPECT_TRUE(checkRequestUrl(ok)) << ok;
    }
    for (std::string bad : {"https://api.example.com/a%zz", "https://api.example.com/50%",
                            "https://api.example.com/a\nb", "https://api.example.com/\x7f",
                            "https://api.example.com:port/ping", "https://[::1/ping",
                            "127.0.0.1:8443/ping", "ping", ""}) {
        EXPECT_FALSE(checkRequestUrl(bad)) << bad;
    }
}

TEST(Url, SplitGivesDefaultPortsAndBareHosts) {
    auto a = splitUrl("HTTPS://API.Example.com/x");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->scheme, "https");
    EXPECT_EQ(a->host, "api.example.com");
    EXPECT_EQ(a->port, "443");
    auto b = splitUrl("http://[::1]:81/");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->host, "::1");
    EXPECT_EQ(b->port, "81");
}

TEST(StatusText, TakenFromTheStatusLineAsItStands) {
    EXPECT_EQ(statusTextOfLine("HTTP/1.1 200 OK\r\n"), "200 OK");
    EXPECT_EQ(statusTextOfLine("HTTP/1.0 200 OK\r\n"), "200 OK");
    EXPECT_EQ(statusTextOfLine("HTTP/1.1 200 Fine\r\n"), "200 Fine");
    EXPECT_EQ(statusTextOfLine("HTTP/1.1 200\r\n"), "200");
    EXPECT_EQ(statusTextOfLine("HTTP/1.1 200 OK \r\n"), "200 OK ");
    EXPECT_EQ(statusTextOfLine("HTTP/1.1  201 Created\n"), "201 Created");
    EXPECT_EQ(standardReasonPhrase(200), "OK");
    EXPECT_EQ(standardReasonPhrase(204), "No Content");
    EXPECT_EQ(standardReasonPhrase(299), "");
}

TEST(Proxy, ChosenFromTheEnvironmentByScheme) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string url;
        std::string proxy;
    };
    const std::string https = "https://api.example.com/ping";
    const std::string http = "http://api.example.com/ping";
    for (const Case& c : std::vector<Case>{
             {{}, https, ""},
             {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
              https,
              "http://up:1"},
             {{{"https_proxy", "http://low:1"}}, https, "http://low:1"},
             {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}}, https, "http://low:1"},
             {{{"HTTP_PROXY", "http://p:1"}}, https, ""},
             {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, http, "http://up:1"},
             {{{"http_proxy", "http://low:1"}}, http, "http://low:1"},
             {{{"HTTPS_PROXY", "http://p:1"}}, http, ""},
             // NO_PROXY, then no_proxy.
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, https, ""},
             {{{"HTTPS_PROXY", "p:1"}, {"no_proxy", "example.com"}}, https, ""},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "other.org, Example.COM"}}, https, ""},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "api.example.com"}}, https, ""},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}}, https, ""},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}},
              "https://example.com/",
              "p:1"},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*.example.com"}}, https, ""},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "ample.com"}}, https, "p:1"},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com:443"}}, https, ""},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com:8443"}}, https, "p:1"},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.2.3.4/", ""},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.2.3.4/", "p:1"},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "10.2.3.4"}}, "https://10.2.3.4:99/", ""},
             {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "2001:db8::/32"}},
              "https://[2001:db8::5]/",
              ""},
             // The loopback host is never reached through a proxy.
             {{{"HTTPS_PROXY", "p:1"}}, "https://127.0.0.1:8443/", ""},
             {{{"HTTP_PROXY", "p:1"}}, "http://localhost:80/", ""},
             {{{"HTTP_PROXY", "p:1"}}, "http://[::1]:80/", ""},
         }) {
        auto parts = splitUrl(c.url);
        ASSERT_TRUE(parts) << c.url;
        EnvLookup env = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(proxyFor(*parts, env), c.proxy) << c.url;
    }
}

}  // namespace
}  // namespace wardline
