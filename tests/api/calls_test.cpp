#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/agents.hpp"
#include "api/api_fixture.hpp"
#include "api/checks.hpp"
#include "api/groups_status.hpp"
#include "support/log_capture.hpp"

namespace wardline::test {
namespace {

using Calls = ApiTest;

Agent agentWithId(const std::string& id) {
    Agent agent;
    agent.Data.Id = id;
    return agent;
}

TEST_F(Calls, FiveExchangesShareOneConnectionAndSendExactBodies) {
    RawHttpServer server(serviceReply);
    aimAt(server.url());
    config.ThreatResponse = true;
    config.FriendlyName = "web \"01\" <edge>";

    CheckApiConnection();
    auto registered = registerAgent();
    ASSERT_TRUE(registered) << registered.error().message;
    EXPECT_EQ(registered->Data.Id, "ag-1");
    EXPECT_EQ(registered->Meta.Location, "/v1/agents/ag-1");
    auto agent = GetAgent(registered->Data.Id);
    ASSERT_TRUE(agent) << agent.error().message;
    EXPECT_EQ(agent->Data.LinkingKey, "LINK-KEY");
    EXPECT_EQ(agent->Data.ThreatResponseEnabled, "false");
    auto grouped = AddGroups(config.ApiToken, *agent,
                             AgentGroups{{"default", "RHEL-CentOS", "ThreatResponseAgents"}});
    ASSERT_TRUE(grouped) << grouped.error().message;
    auto updated = updateAgentStatus(agent->Data.Id, "Completed");
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(updated->Data.Status, "Pending");

    EXPECT_EQ(server.connections(), 1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    struct Expected {
        std::string method;
        std::string target;
        std::string body;
    };
    std::vector<Expected> expected{
        {"GET", "/ping", ""},
        {"POST", "/v1/agents",
         R"({"hardware_id":"hw-1234","threat_response":true,)"
         R"("friendly_name":"web \"01\" \u003cedge\u003e","hosting_type":"External","os":"Linux"})"},
        {"GET", "/v1/agents/ag-1?linking_key=true", ""},
        {"POST", "/v1/agents/ag-1/groups",
         R"({"groups":["default","RHEL-CentOS","ThreatResponseAgents"]})"},
        {"PATCH", "/v1/agents/ag-1", R"({"status":"Completed"})"},
    };
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(requests[k].method, expected[k].method);
        EXPECT_EQ(requests[k].target, expected[k].target);
        EXPECT_EQ(requests[k].body, expected[k].body);
        if (!expected[k].body.empty()) {
            EXPECT_EQ(requests[k].header("Content-Length"),
                      std::to_string(expected[k].body.size()));
        } else {
            EXPECT_FALSE(requests[k].header("Content-Length")) << requests[k].target;
        }
        EXPECT_EQ(requests[k].header("Accept-Encoding"), "gzip");
    }
}

TEST_F(Calls, IdentityHeadersFollowTheEnvironment) {
    for (std::string environment : {"dev", "Dev", "DEV", "production", ""}) {
        SCOPED_TRACE("environment \"" + environment + "\"");
        initHttpClient();
        RawHttpServer server(serviceReply);
        aimAt(server.url(), environment);
        CheckApiConnection();
        ASSERT_TRUE(registerAgent());
        ASSERT_TRUE(GetAgent("ag-1"));
        ASSERT_TRUE(AddGroups("token-handed-to-add-groups-00000", agentWithId("ag-1"),
                              AgentGroups{{"default"}}));
        ASSERT_TRUE(updateAgentStatus("ag-1", "Completed"));

        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 5u);
        const ReceivedRequest& probe = requests[0];
        EXPECT_FALSE(probe.header("Content-Type"));
        EXPECT_FALSE(probe.header("Authorization"));
        EXPECT_FALSE(probe.header("X-Consumer-Custom-Id"));
        EXPECT_FALSE(probe.header("X-Consumer-Groups"));

        const std::vector<std::string> groups{"wardline.write", "wardline.read", "wardline.write",
                                              "wardline.write"};
        const std::vector<std::string> tokens{kToken, kToken, "token-handed-to-add-groups-00000",
                                              kToken};
        for (std::size_t k = 1; k < requests.size(); ++k) {
            const ReceivedRequest& r = requests[k];
            SCOPED_TRACE(r.method + " " + r.target);
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            if (environment == "dev") {
                EXPECT_FALSE(r.header("Authorization"));
                EXPECT_EQ(r.header("X-Consumer-Custom-Id"), "1-1");
                EXPECT_EQ(r.header("X-Consumer-Groups"), groups[k - 1]);
                std::vector<std::string> order;
                for (const auto& [name, value] : r.headers) {
                    if (name.starts_with("X-Consumer")) {
                        order.push_back(name);
                    }
                }
                EXPECT_EQ(order,
                          (std::vector<std::string>{"X-Consumer-Custom-Id", "X-Consumer-Groups"}));
            } else {
                EXPECT_EQ(r.header("Authorization"), tokens[k - 1]);
                EXPECT_FALSE(r.header("X-Consumer-Custom-Id"));
                EXPECT_FALSE(r.header("X-Consumer-Groups"));
            }
        }
    }
}

TEST_F(Calls, OnlyTwoHundredOkPasses) {
    for (std::string status : {"201 Created", "204 No Content", "200 Fine", "200", "200 ok",
                               "500 Internal Server Error"}) {
        SCOPED_TRACE(status);
        initHttpClient();
        RawHttpServer server([&](const ReceivedRequest&) {
            std::string raw = status == "204 No Content" ? "HTTP/1.1 204 No Content\r\n\r\n"
                                                         : httpResponse(status, kAgentJson);
            return std::optional<Reply>(Reply{raw});
        });
        aimAt(server.url());
        LogCapture log;

        auto registered = registerAgent();
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error().message,
                  "Failed to retrieve a succesful response from the registration API");
        auto agent = GetAgent("ag-1");
        ASSERT_FALSE(agent);
        EXPECT_EQ(agent.error().message, "Failed to get the linking key for the agent: ag-1");
        auto grouped = AddGroups(kToken, agentWithId("ag-1"), AgentGroups{{"default"}});
        ASSERT_FALSE(grouped);
        EXPECT_EQ(grouped.error().message,
                  "Failed to get a successful response when adding the groups to the agent");
        auto updated = updateAgentStatus("ag-1", "Failed");
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().message, "Failed to update the Wardline Agent status: ag-1");

        EXPECT_EQ(
            log.text(),
            "[debug] Failed to get a successful response from the registration API: " + status +
                "\n[debug] Failed to get a successful response when adding the groups to the "
                "agent: " +
                status +
                "\n[debug] Failed to get a successful response from updating the agent "
                "status: " +
                status + "\n");
    }
}

TEST_F(Calls, ResponseBodiesAreDecodedByTheRules) {
    struct Case {
        std::string body;
        bool lookupOk;
        std::string linkingKey;
    };
    for (const Case& c : std::vector<Case>{
             {"null", true, ""},
             {kAgentJson + " and then some text", true, "LINK-KEY"},
             {R"({"Data":{"Linking_Key":"mixed-case"},"unknown":[1,2]})", true, "mixed-case"},
             {R"({"data":{"linking_key":12345}})", false, ""},
             {R"({"data":{"threat_response_enabled":true}})", false, ""},
             {"", false, ""},
             {"not json", false, ""},
             {R"({"data":{"linking_key":"cut)", false, ""},
         }) {
        SCOPED_TRACE(c.body);
        initHttpClient();
        RawHttpServer server([&](const ReceivedRequest&) {
            return std::optional<Reply>(Reply{httpResponse("200 OK", c.body)});
        });
        aimAt(server.url());
        auto agent = GetAgent("ag-1");
        auto updated = updateAgentStatus("ag-1", "Completed");
        // The add-groups answer is never read: any body passes.
        EXPECT_TRUE(AddGroups(kToken, agentWithId("ag-1"), AgentGroups{{"default"}}));
        ASSERT_EQ(agent.has_value(), c.lookupOk);
        ASSERT_EQ(updated.has_value(), c.lookupOk);
        if (c.lookupOk) {
            EXPECT_EQ(agent->Data.LinkingKey, c.linkingKey);
        } else {
            EXPECT_EQ(agent.error().message,
                      "Failed to decode the response for the agent linking key");
            EXPECT_EQ(updated.error().message,
                      "Failed to decode the response for updating the agent");
        }
    }
}

TEST_F(Calls, RegistrationWithoutAnAgentIdFailsAndNothingFollows) {
    for (std::string body : {"{}", "null", R"({"data":{}})", R"({"data":{"id":""}})",
                             R"({"data":null,"meta":{"location":"x"}})"}) {
        SCOPED_TRACE(body);
        initHttpClient();
        RawHttpServer server([&](const ReceivedRequest&) {
            return std::optional<Reply>(Reply{httpResponse("200 OK", body)});
        });
        aimAt(server.url());
        auto registered = registerAgent();
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error().message, "The registration API returned no agent id");
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(Calls, RegistrationAnswerOfTheWrongShapeFailsToDecode) {
    for (std::string body :
         {R"({"data":{"id":5}})", R"({"data":"ag-1"})", R"({"meta":[]})", "", "<html></html>"}) {
        SCOPED_TRACE(body);
        initHttpClient();
        RawHttpServer server([&](const ReceivedRequest&) {
            return std::optional<Reply>(Reply{httpResponse("200 OK", body)});
        });
        aimAt(server.url());
        auto registered = registerAgent();
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error().message,
                  "Unable to decode the response from the registration API correctly");
    }
}

TEST_F(Calls, GzipAnswersAreDecompressed) {
    static const char kGzipped[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x49\x2c\x49\x54\xb2\xaa\x56\xca"
        "\x4c\x51\xb2\x52\x4a\xaf\xd2\x35\x54\xd2\x51\xca\xc9\xcc\xcb\xce\xcc\x4b\x8f\xcf\x4e"
        "\xad\x04\x0a\x56\x65\x16\x14\xa4\xa6\x28\xd5\xd6\x02\x00\xf5\x14\xc5\xe4\x2d\x00\x00"
        "\x00";
    RawHttpServer server([](const ReceivedRequest&) {
        return std::optional<Reply>(
            Reply{httpResponse("200 OK", std::string_view(kGzipped, sizeof kGzipped - 1),
                               {"Content-Encoding: gzip"})});
    });
    aimAt(server.url());
    auto agent = GetAgent("gz-1");
    ASSERT_TRUE(agent) << agent.error().message;
    EXPECT_EQ(agent->Data.Id, "gz-1");
    EXPECT_EQ(agent->Data.LinkingKey, "zipped");

    RawHttpServer broken([](const ReceivedRequest&) {
        return std::optional<Reply>(
            Reply{httpResponse("200 OK", "not gzip at all", {"Content-Encoding: gzip"})});
    });
    aimAt(broken.url());
    auto bad = GetAgent("gz-1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Failed to decode the response for the agent linking key");
}

TEST_F(Calls, AgentIdsStayInsideTheirPathSegment) {
    RawHttpServer server(serviceReply);
    aimAt(server.url());
    const std::string id = "x/../../admin?all=1#frag %zz";
    ASSERT_TRUE(GetAgent(id));
    ASSERT_TRUE(AddGroups(kToken, agentWithId(id), AgentGroups{{"default"}}));
    ASSERT_TRUE(updateAgentStatus(id, "Completed"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string encoded = "x%2F..%2F..%2Fadmin%3Fall%3D1%23frag%20%25zz";
    EXPECT_EQ(requests[0].target, "/v1/agents/" + encoded + "?linking_key=true");
    EXPECT_EQ(requests[1].target, "/v1/agents/" + encoded + "/groups");
    EXPECT_EQ(requests[2].target, "/v1/agents/" + encoded);
}

TEST_F(Calls, IdsThatNameNoAgentAreNeverSent) {
    RawHttpServer server(serviceReply);
    aimAt(server.url());
    LogCapture log;
    for (std::string id : {"", ".", ".."}) {
        SCOPED_TRACE("id \"" + id + "\"");
        auto agent = GetAgent(id);
        ASSERT_FALSE(agent);
        EXPECT_EQ(agent.error().message, "Failed to build the request for the agent linking key");
        auto grouped = AddGroups(kToken, agentWithId(id), AgentGroups{{"default"}});
        ASSERT_FALSE(grouped);
        EXPECT_EQ(grouped.error().message, "Failed to build the add groups request");
        auto updated = updateAgentStatus(id, "Failed");
        ASSERT_FALSE(updated);
        EXPECT_TRUE(
            updated.error().message.starts_with("Failed to build the update agent status request"));
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_NE(
        log.text().find("[debug] Failed to build the add groups request: the agent id is empty\n"),
        std::string::npos);
}

TEST_F(Calls, AnApiUrlThatDoesNotParseSendsNothing) {
    RawHttpServer server(serviceReply);
    aimAt(server.url() + "bad%zzescape/");
    LogCapture log;
    auto registered = registerAgent();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message,
              "Unable to create the Wardline Agent registration request");
    auto agent = GetAgent("ag-1");
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error().message, "Failed to build the request for the agent linking key");
    auto grouped = AddGroups(kToken, agentWithId("ag-1"), AgentGroups{{"default"}});
    ASSERT_FALSE(grouped);
    EXPECT_EQ(grouped.error().message, "Failed to build the add groups request");
    EXPECT_FALSE(updateAgentStatus("ag-1", "Failed"));
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(log.text().starts_with(
        "[debug] Failed to build the add groups request: invalid URL escape \"%zz\""))
        << log.text();
}

TEST_F(Calls, ApiUrlIsJoinedToThePathAsItStands) {
    RawHttpServer server(serviceReply);
    aimAt(server.url() + "base");
    LogCapture log;
    ASSERT_FALSE(registerAgent());  // "/basev1/agents" is no call of the service
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/basev1/agents");
}

TEST_F(Calls, ATokenThatCouldSplitTheRequestIsNeverSent) {
    RawHttpServer server(serviceReply);
    aimAt(server.url());
    LogCapture log;
    for (std::string token : {std::string("0123456789abcdef\r\nX-Evil: yes12"),
                              std::string("0123456789abcdef0123456789abc\ndef"),
                              std::string("0123456789abcdef\0"
                                          "0123456789abcde",
                                          32)}) {
        config.ApiToken = token;
        auto registered = registerAgent();
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error().message,
                  "Failed to retrieve a succesful response from the registration API");
        EXPECT_FALSE(AddGroups(token, agentWithId("ag-1"), AgentGroups{{"default"}}));
        EXPECT_FALSE(updateAgentStatus("ag-1", "Failed"));
        EXPECT_FALSE(GetAgent("ag-1"));
        EXPECT_EQ(log.text().find("0123456789abcdef"), std::string::npos) << log.text();
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_NE(log.text().find("carriage return, line feed or NUL"), std::string::npos);
}

}  // namespace
}  // namespace wardline::test
