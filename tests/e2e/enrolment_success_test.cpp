#include <sys/stat.h>

#include "e2e/enrolment_fixture.hpp"

namespace wardline::test::e2e {
namespace {

// The file-creation mask this process (and so the installer) runs with.
mode_t currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class E2eSuccess : public Enrolment {
  protected:
    // Every request of a successful run, with the access token as identity.
    std::vector<std::string> successRequests(const std::string& registration,
                                             const std::string& groups) const {
        const std::vector<std::string> identity{"Content-Type: application/json",
                                                "Authorization: " + kToken};
        std::vector<std::string> all;
        for (const auto& one :
             {wireRequest("GET", "/ping", {}),
              wireRequest("POST", "/v1/agents", identity, registration),
              wireRequest("GET", "/v1/agents/reg-41?linking_key=true", identity),
              wireRequest("POST", "/v1/agents/rec-42/groups", identity, groups),
              wireRequest("PATCH", "/v1/agents/rec-42", identity, R"({"status":"Completed"})")}) {
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }

    // The agent's tools were given the linking key, "y", and "start", in that order, after
    // the configuration file was written from the template.
    void expectAgentProvisioned() {
        auto link = toolRun("manage_agents");
        ASSERT_TRUE(link);
        EXPECT_EQ(link->args, (std::vector<std::string>{"-i", kLinkingKey}));
        EXPECT_EQ(link->input, "y");
        auto start = toolRun("ossec-control");
        ASSERT_TRUE(start);
        EXPECT_EQ(start->args, (std::vector<std::string>{"start"}));
        EXPECT_EQ(start->input, "");

        auto written = writtenConfig();
        ASSERT_TRUE(written) << "no agent configuration file when the link tool ran";
        EXPECT_EQ(*written, expectedConfig());
        EXPECT_EQ(written->find("WAZUH_"), std::string::npos);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", 0666 & ~currentUmask());
        EXPECT_EQ(writtenConfigMode(), std::string(mode) + " root");
        EXPECT_EQ(log_.takeConnections(), 1);
    }
};

TEST_F(E2eSuccess, CentosHostIsEnrolled) {
    RunResult r = install(Scenario{});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.err), kSuccessLines);
    EXPECT_EQ(r.out, "");
    const std::string registration = kRegisterLine.substr(std::string("POST /v1/agents ").size());
    EXPECT_EQ(requestLines(api_->requests()),
              successRequests(registration, R"({"groups":["default","RHEL-CentOS"]})"));
    EXPECT_EQ(journal(), (std::vector<std::string>{kPingLine, kRegisterLine, kLookupLine, kLinkLine,
                                                   kStartLine, kGroupsLine, kCompletedLine}));
    expectAgentProvisioned();
}

// Ubuntu with only /usr/lib/os-release, both machine-id files (the one under /var/lib/dbus
// wins, trimmed), a friendly name that is not the host name, Threat Response and another
// hosting type.
TEST_F(E2eSuccess, UbuntuHostIsEnrolled) {
    Scenario s;
    s.host.etcOsRelease.reset();
    s.host.usrLibOsRelease = kUbuntu;
    s.host.dbusMachineId = "  9f86d081884c7d659a2feaa0c55ad015\n";
    s.host.hostname = "ubuntu-box";
    s.options = {"-name", "Front desk #3", "-threat-response", "-type", "Internal"};
    RunResult r = install(s);

    const std::string registration =
        R"({"hardware_id":"9f86d081884c7d659a2feaa0c55ad015","threat_response":true,)"
        R"("friendly_name":"Front desk #3","hosting_type":"Internal","os":"Linux"})";
    const std::string groups = R"({"groups":["default","ubuntu-debian","ThreatResponseAgents"]})";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.err), kSuccessLines);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(requestLines(api_->requests()), successRequests(registration, groups));
    EXPECT_EQ(journal(),
              (std::vector<std::string>{
                  kPingLine, "POST /v1/agents " + registration, kLookupLine, kLinkLine, kStartLine,
                  "POST /v1/agents/rec-42/groups " + groups, kCompletedLine}));
    expectAgentProvisioned();
}

struct OptionCase {
    std::string name;
    std::vector<std::string> options;
    std::string registration;  // the body of the registration request
    std::string groups;        // the body of the add-groups request
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class E2eOptions : public E2eSuccess, public ::testing::WithParamInterface<OptionCase> {};

// What the options change reaches the service, and nothing else changes.
TEST_P(E2eOptions, ReachTheService) {
    Scenario s;
    s.options = GetParam().options;
    RunResult r = install(s);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.err), kSuccessLines);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        journal(),
        (std::vector<std::string>{
            kPingLine, "POST /v1/agents " + GetParam().registration, kLookupLine, kLinkLine,
            kStartLine, "POST /v1/agents/rec-42/groups " + GetParam().groups, kCompletedLine}));
}

const std::string kCentosGroups = R"({"groups":["default","RHEL-CentOS"]})";
const std::string kThreatGroups = R"({"groups":["default","RHEL-CentOS","ThreatResponseAgents"]})";

INSTANTIATE_TEST_SUITE_P(
    Table, E2eOptions,
    ::testing::Values(
        OptionCase{"NameInPlaceOfTheHostName",
                   {"-name", "Front desk #3"},
                   R"({"hardware_id":"4c4c4544004d3510804cb4c04f4b3732","threat_response":false,)"
                   R"("friendly_name":"Front desk #3","hosting_type":"External","os":"Linux"})",
                   kCentosGroups},
        OptionCase{"EmptyNameTakesTheHostName",
                   {"-name="},
                   R"({"hardware_id":"4c4c4544004d3510804cb4c04f4b3732","threat_response":false,)"
                   R"("friendly_name":"web-01","hosting_type":"External","os":"Linux"})",
                   kCentosGroups},
        OptionCase{"ThreatResponse",
                   {"-threat-response"},
                   R"({"hardware_id":"4c4c4544004d3510804cb4c04f4b3732","threat_response":true,)"
                   R"("friendly_name":"web-01","hosting_type":"External","os":"Linux"})",
                   kThreatGroups},
        OptionCase{"ThreatResponseOffAndInternal",
                   {"-threat-response=false", "-type", "Internal"},
                   R"({"hardware_id":"4c4c4544004d3510804cb4c04f4b3732","threat_response":false,)"
                   R"("friendly_name":"web-01","hosting_type":"Internal","os":"Linux"})",
                   kCentosGroups},
        // A successful run has no debug line to add.
        OptionCase{"DebugOnSuccess",
                   {"-debug"},
                   R"({"hardware_id":"4c4c4544004d3510804cb4c04f4b3732","threat_response":false,)"
                   R"("friendly_name":"web-01","hosting_type":"External","os":"Linux"})",
                   kCentosGroups}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wardline::test::e2e
