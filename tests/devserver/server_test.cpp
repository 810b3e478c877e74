// Runs build/wardline-devserver as a process on free loopback ports and talks to it over
// HTTPS and HTTP, the way the installer does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "devserver/devserver_process.hpp"

namespace wardline::test {
namespace {

using Json = nlohmann::json;

constexpr const char* token = "0123456789abcdef0123456789abcdef";
const std::string authorization = std::string("Authorization: ") + token;
const std::string json = "Content-Type: application/json";

TEST(DevserverProcess, ServesAnEnrolmentOverHttpsWithExactStatusLines) {
    TempDir work;
    std::string tls = (work.path() / "tls").string();
    DevServer server({"--self-signed-out", tls, "--token", token, "--db", ":memory:"});
    std::string ca = server.value("ca_file");
    ASSERT_EQ(ca, tls + "/ca.pem");
    std::string url = server.url();
    ASSERT_TRUE(url.starts_with("https://127.0.0.1:")) << url;
    ASSERT_TRUE(url.ends_with("/"));

    Exchange ping = sendRequest(url + "ping", {.caFile = ca});
    ASSERT_TRUE(ping.transportOk) << ping.error;
    EXPECT_EQ(ping.statusLine, "HTTP/1.1 200 OK");

    Exchange created = sendRequest(
        url + "v1/agents",
        {.method = "POST",
         .headers = {json, authorization},
         .body = R"({"hardware_id":"0123456789abcdef0123456789abcdef","threat_response":true,)"
                 R"("friendly_name":"demo-centos-01","hosting_type":"External","os":"Linux"})",
         .caFile = ca});
    ASSERT_TRUE(created.transportOk) << created.error;
    EXPECT_EQ(created.statusLine, "HTTP/1.1 200 OK");
    std::string id = Json::parse(created.body)["data"]["id"];

    Exchange fetched = sendRequest(url + "v1/agents/" + id + "?linking_key=true",
                                   {.headers = {json, authorization}, .caFile = ca});
    EXPECT_EQ(fetched.statusLine, "HTTP/1.1 200 OK");
    Json data = Json::parse(fetched.body)["data"];
    EXPECT_FALSE(data["linking_key"].get<std::string>().empty());
    EXPECT_EQ(data["threat_response_enabled"], "true");

    Exchange grouped = sendRequest(url + "v1/agents/" + id + "/groups",
                                   {.method = "POST",
                                    .headers = {json, authorization},
                                    .body = R"({"groups":["default","RHEL-CentOS",)"
                                            R"("ThreatResponseAgents"]})",
                                    .caFile = ca});
    EXPECT_EQ(grouped.statusLine, "HTTP/1.1 200 OK");
    Exchange patched = sendRequest(url + "v1/agents/" + id, {.method = "PATCH",
                                                             .headers = {json, authorization},
                                                             .body = R"({"status":"Completed"})",
                                                             .caFile = ca});
    EXPECT_EQ(patched.statusLine, "HTTP/1.1 200 OK");
    Json done = Json::parse(patched.body)["data"];
    EXPECT_EQ(done["status"], "Completed");
    EXPECT_EQ(done["groups"], Json::array({"default", "RHEL-CentOS", "ThreatResponseAgents"}));

    EXPECT_EQ(sendRequest(url + "v1/agents/" + id, {.caFile = ca}).code, 401);
    EXPECT_EQ(
        sendRequest(url + "v1/agents/" + id,
                    {.headers = {std::string("Authorization: Bearer ") + token}, .caFile = ca})
            .code,
        401);
    EXPECT_EQ(sendRequest(url + "v1/agents/999", {.headers = {authorization}, .caFile = ca}).code,
              404);
    EXPECT_EQ(sendRequest(
                  url + "v1/agents",
                  {.method = "POST", .headers = {authorization}, .body = "{not json", .caFile = ca})
                  .code,
              400);

    int logPort = std::stoi(server.value("log_port"));
    EXPECT_TRUE(tcpConnects(logPort));

    EXPECT_EQ(server.stop(), 0);
    std::string log = server.log();
    EXPECT_NE(log.find("\"POST /v1/agents\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /v1/agents/" + id + "?linking_key=true\" 200"), std::string::npos);
    EXPECT_NE(log.find("\"PATCH /v1/agents/" + id + "\" 200"), std::string::npos);
    EXPECT_NE(log.find("401"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos) << "the token reached the log";
    EXPECT_FALSE(tcpConnects(logPort));
}

TEST(DevserverProcess, CertificateIsTrustedOnlyThroughTheWrittenAuthority) {
    TempDir work;
    std::string tls = (work.path() / "tls").string();
    DevServer first({"--self-signed-out", tls, "--token", token, "--db", ":memory:"});

    Exchange untrusted = sendRequest(first.url() + "ping", {.caFile = "/dev/null"});
    EXPECT_FALSE(untrusted.transportOk);
    struct stat info {};
    ASSERT_EQ(stat((tls + "/key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The certificate names localhost as well as the address.
    std::string viaName = "https://localhost:" + first.value("api_port") + "/ping";
    Exchange named = sendRequest(viaName, {.caFile = tls + "/ca.pem"});
    EXPECT_TRUE(named.transportOk) << named.error;
    EXPECT_EQ(first.stop(), 0);

    // A given certificate and key are served as they are.
    DevServer second({"--tls-cert", tls + "/cert.pem", "--tls-key", tls + "/key.pem", "--token",
                      token, "--db", ":memory:", "--no-log-port"});
    EXPECT_TRUE(second.value("ca_file").empty());
    EXPECT_TRUE(second.value("log_port").empty());
    Exchange ping = sendRequest(second.url() + "ping", {.caFile = tls + "/ca.pem"});
    EXPECT_TRUE(ping.transportOk) << ping.error;
    EXPECT_EQ(ping.statusLine, "HTTP/1.1 200 OK");
}

TEST(DevserverProcess, DevModeOverPlainHttpTakesTheConsumerHeaders) {
    DevServer server({"--plain-http", "--dev", "--db", ":memory:", "--base-path", "/api/"});
    std::string url = server.url();
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    ASSERT_TRUE(url.ends_with("/api/"));
    const std::string consumer = "X-Consumer-Custom-Id: 1-1";
    Exchange created = sendRequest(
        url + "v1/agents", {.method = "POST",
                            .headers = {json, consumer, "X-Consumer-Groups: wardline.write"},
                            .body = "{}"});
    ASSERT_EQ(created.statusLine, "HTTP/1.1 200 OK") << created.body;
    std::string id = Json::parse(created.body)["data"]["id"];
    EXPECT_EQ(sendRequest(url + "v1/agents/" + id,
                          {.headers = {consumer, "X-Consumer-Groups: wardline.read"}})
                  .code,
              200);
    EXPECT_EQ(sendRequest(url + "v1/agents/" + id,
                          {.headers = {consumer, "X-Consumer-Groups: wardline.write"}})
                  .code,
              401);
    EXPECT_EQ(sendRequest(url + "v1/agents/" + id, {.headers = {authorization}}).code, 401);
    EXPECT_EQ(sendRequest(url + "ping").code, 200);
    EXPECT_EQ(sendRequest(url.substr(0, url.size() - 4) + "ping").code, 404);
    EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST(DevserverProcess, FileDatabaseCanBeShownWhileServing) {
    TempDir work;
    std::string db = (work.path() / "agents.db").string();
    DevServer server({"--plain-http", "--token", token, "--db", db});
    Exchange created =
        sendRequest(server.url() + "v1/agents", {.method = "POST",
                                                 .headers = {authorization},
                                                 .body = R"({"friendly_name":"shown-host"})"});
    ASSERT_EQ(created.code, 200);
    std::string id = Json::parse(created.body)["data"]["id"];
    sendRequest(server.url() + "v1/agents/" + id,
                {.method = "PATCH", .headers = {authorization}, .body = R"({"status":"Failed"})"});
    Exchange fetched = sendRequest(server.url() + "v1/agents/" + id + "?linking_key=true",
                                   {.headers = {authorization}});
    std::string key = Json::parse(fetched.body)["data"]["linking_key"];

    RunResult shown = run({devserverPath(), "--show-agents", "--db", db});
    ASSERT_EQ(shown.status, 0) << shown.err;
    Json agents = Json::parse(shown.out);
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0]["friendly_name"], "shown-host");
    EXPECT_EQ(agents[0]["status"], "Failed");
    EXPECT_EQ(shown.out.find(key), std::string::npos) << "the linking key was shown";
}

TEST(DevserverProcess, RefusesBadStartsWithAClearLine) {
    RunResult bad = run({devserverPath(), "--bogus"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown option \"--bogus\""), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("--help"), std::string::npos);

    RunResult help = run({devserverPath(), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: wardline-devserver"), std::string::npos);

    DevServer holder({"--plain-http", "--dev", "--db", ":memory:", "--no-log-port"});
    std::string busyPort = holder.value("api_port");
    try {
        DevServer second({"--plain-http", "--dev", "--db", ":memory:", "--no-log-port", "--listen",
                          "127.0.0.1:" + busyPort});
        ADD_FAILURE() << "a second server started on the busy port " << busyPort;
    } catch (const std::runtime_error& ended) {
        EXPECT_NE(std::string(ended.what()).find("cannot listen on 127.0.0.1 port " + busyPort),
                  std::string::npos)
            << ended.what();
    }

    TempDir work;
    RunResult badCert =
        run({devserverPath(), "--dev", "--db", ":memory:", "--listen", "127.0.0.1:0",
             "--no-log-port", "--tls-cert", (work.write("c.pem", "junk")).string(), "--tls-key",
             (work.write("k.pem", "junk")).string()});
    EXPECT_EQ(badCert.status, 1);
    EXPECT_NE(badCert.err.find("cannot load the TLS certificate"), std::string::npos)
        << badCert.err;
}

}  // namespace
}  // namespace wardline::test
