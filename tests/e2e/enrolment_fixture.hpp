#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/test_pki.hpp"

// End-to-end runs of the real installer: each run gets its own view of the host through
// scripts/sandbox, talks to a loopback fake of the installation API and a loopback log
// collection listener, and drives stand-in agent tools that record what they were given.
namespace wardline::test::e2e {

inline const std::string kToken = "Tk7Qm2Xw9Lp4Rz8Vn3Bc6Hd1Jf5Gs0Ya";
inline const std::string kCentos = "NAME=\"CentOS Linux\"\nVERSION=\"7 (Core)\"\nID=\"centos\"\n";
inline const std::string kUbuntu =
    "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\nID_LIKE=debian\n";
inline const std::string kMachineId = "4c4c4544004d3510804cb4c04f4b3732";
inline const std::string kRegistrationId = "reg-41";
// The service's record names the agent by an id of its own, so that the tests tell apart the
// calls that use the registration id from those that use the record's.
inline const std::string kRecordId = "rec-42";
// Blanks, quotes and shell characters: the link tool must get it as one argument, unaltered.
inline const std::string kLinkingKey = "MDAxIHdlYi0wMSBhbnk= $(id);'q' *";

// The calls of the installation API, as the fake tells them apart.
enum class Call { Ping, Register, Lookup, Groups, Completed, Failed, Unknown };

struct Answer {
    std::string status;  // the status text after "HTTP/1.1 "
    std::string body;
};

// The installation API on loopback, over plain HTTP or (with a PKI) over TLS. Every call
// answers "200 OK" as the service would until a test scripts it otherwise; every request is
// recorded, and a line for it is appended to the run's journal before it is answered.
class FakeApi {
  public:
    // Over TLS when `pki` is given; such a server closes a kept-alive connection after
    // `idleSeconds` without a request.
    FakeApi(std::filesystem::path journal, const TestPki* pki = nullptr, int idleSeconds = 5);
    ~FakeApi();
    FakeApi(const FakeApi&) = delete;
    FakeApi& operator=(const FakeApi&) = delete;

    void answer(Call call, Answer answer);
    // The base URL, ending with "/".
    std::string url() const;
    std::vector<ReceivedRequest> requests() const;

  private:
    struct Tls;
    Answer respond(const ReceivedRequest& request);

    std::filesystem::path journal_;
    mutable std::mutex lock_;
    std::map<Call, Answer> answers_;
    std::unique_ptr<RawHttpServer> plain_;
    std::unique_ptr<Tls> tls_;
};

// The log collection service: a loopback TCP listener. It never reads: connections wait in its
// listen queue until they are counted.
class LogListener {
  public:
    LogListener();
    ~LogListener();
    LogListener(const LogListener&) = delete;
    LogListener& operator=(const LogListener&) = delete;

    int port() const { return port_; }
    // Accepts and closes the connections waiting in the listen queue and says how many there
    // were. Once the installer has ended, every connection it opened waits there.
    int takeConnections();

  private:
    int listenFd_ = -1;
    int port_ = 0;
};

// A loopback port on which nothing listens.
int closedPort();

// The host one run sees.
struct Host {
    std::optional<std::string> etcOsRelease = kCentos;
    std::optional<std::string> usrLibOsRelease;
    std::optional<std::string> etcMachineId = kMachineId + "\n";
    std::optional<std::string> dbusMachineId;
    std::string hostname = "web-01";
};

// One run of the installer: the host, the working directory's data files, the tools'
// behaviour and the command line.
struct Scenario {
    Host host;
    std::string token = kToken;
    std::vector<std::string> options;  // after -action setup-agent -token <token>
    bool devYml = true;
    bool wazuhConf = true;  // the agent configuration template beside dev.yml
    std::string environment = "production";
    std::string configPath = "/var/ossec/etc/ossec.conf";
    bool logServiceDown = false;
    int linkExit = 0;
    int startExit = 0;
    int startSeconds = 0;  // how long the control tool takes to start the agent
    bool trustCa = false;  // the namespace trusts the fixture's test authority
};

// What a stand-in agent tool was given.
struct ToolRun {
    std::vector<std::string> args;  // after the program's path
    std::string input;
};

class Enrolment : public ::testing::Test {
  protected:
    void SetUp() override;

    // Serves the API over TLS with a certificate of a fresh test authority.
    void useTls(int idleSeconds = 5);

    RunResult install(const Scenario& scenario);

    // What happened in order: "METHOD target body" for each request, "run TOOL" for each tool.
    std::vector<std::string> journal() const;
    std::optional<ToolRun> toolRun(const std::string& tool) const;
    // The agent configuration file as the link tool found it, if it found one.
    std::optional<std::string> writtenConfig() const;
    // Its permission bits and owner, as stat prints them ("644 root").
    std::string writtenConfigMode() const;

    // A request as it reaches the plain-HTTP service, as requestLines shows it: the HTTP
    // client's Host, Accept and Accept-Encoding first, then the installer's `headers`, then
    // the body's length and the body when there is one.
    std::vector<std::string> wireRequest(const std::string& method, const std::string& target,
                                         const std::vector<std::string>& headers,
                                         const std::string& body = "") const;

    // The template of this repository with the log collection host and port filled in.
    std::string expectedConfig() const;

    TempDir dir_;
    std::filesystem::path record_;
    std::optional<TestPki> pki_;
    std::unique_ptr<FakeApi> api_;
    LogListener log_;
};

// The standard error of a successful run on a CentOS host, line by line.
inline const std::vector<std::string> kSuccessLines = {
    "[info] Verifying Operating System is supported",
    "[info] Operating system is supported",
    "[info] Checking connections",
    "[info] Connection checks successful",
    "[info] Registering the Wardline Agent",
    "[info] Wardline Agent registered successfully",
    "[info] Writing the Wardline Agent config file",
    "[info] Wardline Agent config file written successfully",
    "[info] Linking the Wardline Agent to the manager",
    "manage_agents: a line on standard error",  // the link tool's own error output
    "[info] Wardline Agent linked successfully",
    "[info] Starting the Wardline Agent...",
    "[info] Wardline Agent started successfully",
    "[info] Success! Your Wardline Agent is configured and working",
};

// Journal lines of a default run on a CentOS host.
inline const std::string kPingLine = "GET /ping";
inline const std::string kRegisterLine =
    R"(POST /v1/agents {"hardware_id":")" + kMachineId +
    R"(","threat_response":false,"friendly_name":"web-01","hosting_type":"External","os":"Linux"})";
inline const std::string kLookupLine = "GET /v1/agents/" + kRegistrationId + "?linking_key=true";
inline const std::string kLinkLine = "run manage_agents";
inline const std::string kStartLine = "run ossec-control";
inline const std::string kGroupsLine =
    "POST /v1/agents/" + kRecordId + R"(/groups {"groups":["default","RHEL-CentOS"]})";
inline const std::string kCompletedLine =
    "PATCH /v1/agents/" + kRecordId + R"( {"status":"Completed"})";
inline const std::string kFailedLine =
    "PATCH /v1/agents/" + kRegistrationId + R"( {"status":"Failed"})";

// Each request as lines: "METHOD target", then "  Name: value" for each header in the order
// sent, then "  body: ..." when it has one.
std::vector<std::string> requestLines(const std::vector<ReceivedRequest>& requests);

// The lines of `text`, each without its line feed.
std::vector<std::string> linesOf(const std::string& text);

// Without the lines that begin with "[debug] ".
std::vector<std::string> withoutDebug(const std::vector<std::string>& lines);

// `expected` with every line that ends in "*" replaced by the line of `actual` at the same
// place when that line begins with the text before the "*".
std::vector<std::string> matchWildcards(std::vector<std::string> expected,
                                        const std::vector<std::string>& actual);

}  // namespace wardline::test::e2e
