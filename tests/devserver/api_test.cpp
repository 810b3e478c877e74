#include "api.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace wardline::devserver {
namespace {

using Json = nlohmann::json;

constexpr const char* token = "0123456789abcdef0123456789abcdef";

class ApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = AgentStore::open(":memory:");
        ASSERT_TRUE(opened) << opened.error().message;
        store = std::move(*opened);
        api = std::make_unique<Api>(*store, IdentityPolicy{{token}, false}, "/");
    }

    ApiReply call(const std::string& method, const std::string& path, const std::string& body = {},
                  bool linkingKey = false) {
        return api->handle(ApiRequest{method, path, linkingKey, {token, {}, {}}, body});
    }

    std::string registerOne(const std::string& body = R"({"hardware_id":"hw-1",)"
                                                      R"("threat_response":true,"friendly_name":)"
                                                      R"("web-01","hosting_type":"External",)"
                                                      R"("os":"Linux"})") {
        ApiReply reply = call("POST", "/v1/agents", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return Json::parse(reply.body)["data"]["id"].get<std::string>();
    }

    std::unique_ptr<AgentStore> store;
    std::unique_ptr<Api> api;
};

TEST_F(ApiTest, FullEnrolmentKeepsWhatTheInstallerSent) {
    ApiReply created = call("POST", "/v1/agents",
                            R"({"hardware_id":"0123abcd","threat_response":false,)"
                            R"("friendly_name":"demo-centos-01","hosting_type":"External",)"
                            R"("os":"Linux"})");
    ASSERT_EQ(created.status, 200);
    Json registered = Json::parse(created.body);
    std::string id = registered["data"]["id"];
    EXPECT_EQ(id, "001");
    EXPECT_EQ(registered["meta"]["location"], "/v1/agents/001");

    Json fetched = Json::parse(call("GET", "/v1/agents/001", "", true).body)["data"];
    EXPECT_EQ(fetched["id"], "001");
    EXPECT_EQ(fetched["status"], "Pending");
    EXPECT_EQ(fetched["threat_response_enabled"], "false");
    EXPECT_FALSE(fetched["linking_key"].get<std::string>().empty());
    EXPECT_EQ(fetched["hardware_id"], "0123abcd");
    EXPECT_EQ(fetched["friendly_name"], "demo-centos-01");
    EXPECT_EQ(fetched["hosting_type"], "External");
    EXPECT_EQ(fetched["os"], "Linux");

    ASSERT_EQ(
        call("POST", "/v1/agents/001/groups", R"({"groups":["default","RHEL-CentOS"]})").status,
        200);
    ApiReply patched = call("PATCH", "/v1/agents/001", R"({"status":"Completed"})");
    ASSERT_EQ(patched.status, 200);
    Json done = Json::parse(patched.body)["data"];
    EXPECT_EQ(done["status"], "Completed");
    EXPECT_EQ(done["groups"], Json::array({"default", "RHEL-CentOS"}));
    // The key travels only when asked for.
    EXPECT_EQ(done["linking_key"], "");
}

TEST_F(ApiTest, AgentRecordHasTheSixTextsTheInstallerDecodes) {
    std::string id = registerOne();
    Json data = Json::parse(call("GET", "/v1/agents/" + id, "", true).body)["data"];
    for (const char* member :
         {"id", "status", "threat_response_enabled", "linking_key", "created_at", "updated_at"}) {
        ASSERT_TRUE(data.contains(member)) << member;
        EXPECT_TRUE(data[member].is_string()) << member;
    }
    EXPECT_EQ(data["threat_response_enabled"], "true");
    EXPECT_TRUE(data["created_at"].get<std::string>().ends_with("Z"));
}

TEST_F(ApiTest, EachAgentGetsItsOwnIdAndKey) {
    std::string first = registerOne();
    std::string second = registerOne();
    EXPECT_EQ(first, "001");
    EXPECT_EQ(second, "002");
    auto key = [&](const std::string& id) {
        return Json::parse(call("GET", "/v1/agents/" + id, "", true).body)["data"]["linking_key"]
            .get<std::string>();
    };
    EXPECT_NE(key(first), key(second));
}

TEST_F(ApiTest, GroupsAccumulateInFirstAddedOrderWithoutRepeats) {
    std::string id = registerOne();
    call("POST", "/v1/agents/" + id + "/groups", R"({"groups":["default","RHEL-CentOS"]})");
    ApiReply reply = call("POST", "/v1/agents/" + id + "/groups",
                          R"({"groups":["ThreatResponseAgents","default"]})");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(Json::parse(reply.body)["data"]["groups"],
              Json::array({"default", "RHEL-CentOS", "ThreatResponseAgents"}));
}

TEST_F(ApiTest, UnreadableBodiesAre400AndStoreNothing) {
    std::string id = registerOne();
    struct Case {
        const char* method;
        std::string path;
        const char* body;
    };
    const Case cases[] = {
        {"POST", "/v1/agents", ""},
        {"POST", "/v1/agents", "not json"},
        {"POST", "/v1/agents", "[1,2]"},
        {"POST", "/v1/agents", "null"},
        {"POST", "/v1/agents", R"({"hardware_id":5})"},
        {"POST", "/v1/agents", R"({"threat_response":"true"})"},
        {"POST", "/v1/agents", R"({"os":"Linux")"},
        {"POST", "/v1/agents/" + id + "/groups", R"({"groups":"default"})"},
        {"POST", "/v1/agents/" + id + "/groups", R"({"groups":["default",7]})"},
        {"POST", "/v1/agents/" + id + "/groups", R"({"groups":[""]})"},
        {"POST", "/v1/agents/" + id + "/groups", R"({})"},
        {"PATCH", "/v1/agents/" + id, R"({"status":1})"},
        {"PATCH", "/v1/agents/" + id, R"({"status":""})"},
        {"PATCH", "/v1/agents/" + id, R"({})"},
    };
    for (const Case& c : cases) {
        ApiReply reply = call(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 400) << c.method << " " << c.path << " " << c.body;
        EXPECT_TRUE(Json::parse(reply.body).contains("error"));
    }
    auto all = store->all();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().status, "Pending");
    EXPECT_TRUE(all->front().groups.empty());
}

TEST_F(ApiTest, UnknownAgentsAndPathsAre404AndWrongMethods405) {
    registerOne();
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
    };
    const Case cases[] = {
        {"GET", "/v1/agents/002", "", 404},
        {"GET", "/v1/agents/", "", 404},
        {"GET", "/v1/agents/1", "", 404},
        {"GET", "/v1/agents/001' OR '1'='1", "", 404},
        {"PATCH", "/v1/agents/002", R"({"status":"Completed"})", 404},
        {"POST", "/v1/agents/002/groups", R"({"groups":["default"]})", 404},
        {"GET", "/v1/agents/001/other", "", 404},
        {"GET", "/v2/agents", "", 404},
        {"GET", "/pingx", "", 404},
        {"POST", "/ping", "", 405},
        {"GET", "/v1/agents", "", 405},
        {"DELETE", "/v1/agents/001", "", 405},
        {"GET", "/v1/agents/001/groups", "", 405},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.method, c.path, c.body).status, c.status) << c.method << " " << c.path;
    }
}

TEST_F(ApiTest, IdentityIsCheckedBeforeAnythingButPing) {
    std::string id = registerOne();
    auto as = [&](Credentials credentials, const std::string& method, const std::string& path,
                  const std::string& body = {}) {
        return api->handle(ApiRequest{method, path, true, std::move(credentials), body});
    };
    EXPECT_EQ(as({}, "GET", "/ping").status, 200);
    EXPECT_EQ(as({"wrong"}, "GET", "/ping").status, 200);
    for (const Credentials& bad : {Credentials{}, Credentials{"Bearer " + std::string(token)},
                                   Credentials{std::string(token) + " "},
                                   Credentials{{}, "1-1", "wardline.read,wardline.write"}}) {
        EXPECT_EQ(as(bad, "GET", "/v1/agents/" + id).status, 401);
        EXPECT_EQ(as(bad, "POST", "/v1/agents", "{}").status, 401);
        EXPECT_EQ(as(bad, "PATCH", "/v1/agents/" + id, R"({"status":"x"})").status, 401);
        EXPECT_EQ(as(bad, "GET", "/v1/agents/999").status, 401);
    }
    // A refused caller learns nothing: the 401 body carries no agent data.
    EXPECT_EQ(as({}, "GET", "/v1/agents/" + id).body.find("linking_key"), std::string::npos);
}

TEST(ApiBasePath, RoutesLiveBelowTheBasePathOnly) {
    auto store = AgentStore::open(":memory:");
    ASSERT_TRUE(store);
    Api api(**store, IdentityPolicy{{token}, false}, "/api/wardline/");
    auto get = [&](const std::string& path) {
        return api.handle(ApiRequest{"GET", path, false, {token, {}, {}}, {}}).status;
    };
    EXPECT_EQ(get("/api/wardline/ping"), 200);
    EXPECT_EQ(get("/ping"), 404);
    EXPECT_EQ(get("/api/wardlineping"), 404);
    ApiReply created =
        api.handle(ApiRequest{"POST", "/api/wardline/v1/agents", false, {token, {}, {}}, "{}"});
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(Json::parse(created.body)["meta"]["location"], "/api/wardline/v1/agents/001");
    EXPECT_EQ(get("/api/wardline/v1/agents/001"), 200);
}

TEST(ShowAgents, LeavesTheLinkingKeyOut) {
    AgentRecord agent{
        .id = "001", .status = "Completed", .groups = {"default"}, .linkingKey = "c2VjcmV0"};
    std::string shown = showAgents({agent});
    EXPECT_EQ(shown.find("c2VjcmV0"), std::string::npos);
    EXPECT_EQ(shown.find("linking_key"), std::string::npos);
    Json parsed = Json::parse(shown);
    EXPECT_EQ(parsed[0]["status"], "Completed");
    EXPECT_EQ(parsed[0]["groups"], Json::array({"default"}));
}

}  // namespace
}  // namespace wardline::devserver
