#include <algorithm>
#include <functional>

#include "e2e/enrolment_fixture.hpp"

namespace wardline::test::e2e {
namespace {

using Lines = std::vector<std::string>;

Lines join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The standard error of a successful run up to the end of each stage.
const Lines kThroughConnections(kSuccessLines.begin(), kSuccessLines.begin() + 4);
const Lines kThroughRecord(kSuccessLines.begin(), kSuccessLines.begin() + 6);
const Lines kThroughConfig(kSuccessLines.begin(), kSuccessLines.begin() + 8);
const Lines kThroughLink(kSuccessLines.begin(), kSuccessLines.begin() + 11);
const Lines kThroughStart(kSuccessLines.begin(), kSuccessLines.begin() + 13);
const std::string kRegistering = "[info] Registering the Wardline Agent";

const std::string kFailedReportRefused =
    "[debug] Failed to get a successful response from updating the agent status: 500 Internal "
    "Server Error";

struct StageFailure {
    std::string name;
    int stage;
    std::function<void(Scenario&, FakeApi&)> inject;
    Lines err;      // with -debug; without it the same less the debug lines
    Lines journal;  // requests and tool runs, in order
};

void PrintTo(const StageFailure& failure, std::ostream* os) {
    *os << failure.name;
}

const Answer kServerError{"500 Internal Server Error", R"({"error":"internal"})"};

const std::vector<StageFailure> kStageFailures = {
    {"Stage1_TokenOf31Bytes",
     1,
     [](Scenario& s, FakeApi&) { s.token = kToken.substr(0, 31); },
     {"[fatal] Invalid access token provided"},
     {}},
    {"Stage2_NoDataFile",
     2,
     [](Scenario& s, FakeApi&) { s.devYml = false; },
     {"[fatal] Could not initialise configuration"},
     {}},
    {"Stage4_UnsupportedDistribution",
     4,
     [](Scenario& s, FakeApi&) { s.host.etcOsRelease = "NAME=\"Debian GNU/Linux\"\nID=debian\n"; },
     {"[info] Verifying Operating System is supported", "[fatal] Failed to process the OS config"},
     {}},
    {"Stage5_ApiProbeRefused",
     5,
     [](Scenario&, FakeApi& api) { api.answer(Call::Ping, kServerError); },
     {"[info] Verifying Operating System is supported", "[info] Operating system is supported",
      "[info] Checking connections",
      "[debug] Unable to connect to the installation API: 500 Internal Server Error",
      "[fatal] Unable to connect to the installation API"},
     {kPingLine}},
    {"Stage5_LogServiceDown",
     5,
     [](Scenario& s, FakeApi&) { s.logServiceDown = true; },
     {"[info] Verifying Operating System is supported", "[info] Operating system is supported",
      "[info] Checking connections",
      "[debug] Unable to connect to the Log Collection service: dial tcp 127.0.0.1:*",
      "[fatal] Unable to connect to the Log Collection service"},
     {kPingLine}},
    // Stage 6 (the host name) has no realistic failure: the kernel always has a name.
    {"Stage7_NoMachineId",
     7,
     [](Scenario& s, FakeApi&) { s.host.etcMachineId.reset(); },
     join({kThroughConnections, {"[fatal] Failed to generate a hardware id for the host machine"}}),
     {kPingLine}},
    {"Stage8_RegistrationAnswers201",
     8,
     [](Scenario&, FakeApi& api) {
         api.answer(Call::Register, {"201 Created", R"({"data":{"id":"reg-41"}})"});
     },
     join({kThroughConnections,
           {kRegistering,
            "[debug] Failed to get a successful response from the registration API: 201 Created",
            "[debug] Failed to register the Wardline Agent: Failed to retrieve a succesful "
            "response from the registration API",
            "[fatal] Failed to register the Wardline Agent"}}),
     {kPingLine, kRegisterLine}},
    {"Stage8_RegistrationWithoutId",
     8,
     [](Scenario&, FakeApi& api) {
         api.answer(Call::Register, {"200 OK", R"({"data":{},"meta":null})"});
     },
     join({kThroughConnections,
           {kRegistering,
            "[debug] Failed to register the Wardline Agent: The registration API returned no "
            "agent id",
            "[fatal] Failed to register the Wardline Agent"}}),
     {kPingLine, kRegisterLine}},
    {"Stage9_LookupAnswers404",
     9,
     [](Scenario&, FakeApi& api) {
         api.answer(Call::Lookup, {"404 Not Found", "{}"});
     },
     join({kThroughConnections,
           {kRegistering,
            "[debug] Failed to get the Wardline Agent details: Failed to get the linking key for "
            "the agent: reg-41",
            "[fatal] Failed to retrieve the Wardline Agent details"}}),
     {kPingLine, kRegisterLine, kLookupLine, kFailedLine}},
    {"Stage9_FailedReportRefusedToo",
     9,
     [](Scenario&, FakeApi& api) {
         api.answer(Call::Lookup, {"404 Not Found", "{}"});
         api.answer(Call::Failed, kServerError);
     },
     join({kThroughConnections,
           {kRegistering,
            "[debug] Failed to get the Wardline Agent details: Failed to get the linking key for "
            "the agent: reg-41",
            kFailedReportRefused,
            "[debug] Failed to set the Wardline Agent status to Failed: Failed to update the "
            "Wardline Agent status: reg-41",
            "[fatal] Failed to retrieve the Wardline Agent details"}}),
     {kPingLine, kRegisterLine, kLookupLine, kFailedLine}},
    {"Stage10_ConfigFolderMissing",
     10,
     [](Scenario& s, FakeApi&) { s.configPath = "/var/ossec/missing/ossec.conf"; },
     join({kThroughRecord,
           {"[info] Writing the Wardline Agent config file",
            "[debug] Failed to create the Wardline Agent config file",
            "[debug] Failed to write the Wardline Agent config file: Failed to create the "
            "Wardline Agent config file",
            "[fatal] Failed to write the Wardline Agent config"}}),
     {kPingLine, kRegisterLine, kLookupLine, kFailedLine}},
    {"Stage10_NoTemplate",
     10,
     [](Scenario& s, FakeApi&) { s.wazuhConf = false; },
     join({kThroughRecord,
           {"[info] Writing the Wardline Agent config file",
            "[debug] Failed to read the agent config template: *",
            "[debug] Failed to write the Wardline Agent config file: Failed to read the agent "
            "config template",
            "[fatal] Failed to write the Wardline Agent config"}}),
     {kPingLine, kRegisterLine, kLookupLine, kFailedLine}},
    {"Stage11_LinkToolExits1",
     11,
     [](Scenario& s, FakeApi&) { s.linkExit = 1; },
     join({kThroughConfig,
           {"[info] Linking the Wardline Agent to the manager",
            "manage_agents: a line on standard error",
            "[debug] Failed to link the agent to the manager: exit status 1",
            "[debug] Failed to link the Wardline Agent to the manager: Failed to link the "
            "Wardline Agent and manager",
            "[fatal] Failed to link the Wardline Agent to the manager"}}),
     {kPingLine, kRegisterLine, kLookupLine, kLinkLine, kFailedLine}},
    {"Stage12_StartToolExits1",
     12,
     [](Scenario& s, FakeApi&) { s.startExit = 1; },
     join({kThroughLink,
           {"[info] Starting the Wardline Agent...",
            "[debug] Failed to start the Wardline Agent: exit status 1",
            "[debug] Failed to start the Wardline Agent: Failed to start the Wardline Agent",
            "[fatal] Failed to start the Wardline Agent"}}),
     {kPingLine, kRegisterLine, kLookupLine, kLinkLine, kStartLine, kFailedLine}},
    {"Stage13_GroupsRefused",
     13,
     [](Scenario&, FakeApi& api) { api.answer(Call::Groups, kServerError); },
     join({kThroughStart,
           {"[debug] Failed to get a successful response when adding the groups to the agent: "
            "500 Internal Server Error",
            "[debug] Unable to add the groups to the Wardline Agent: Failed to get a successful "
            "response when adding the groups to the agent",
            "[fatal] Failed to add the groups to the Wardline Agent"}}),
     {kPingLine, kRegisterLine, kLookupLine, kLinkLine, kStartLine, kGroupsLine, kFailedLine}},
    {"Stage14_CompletedRefused",
     14,
     [](Scenario&, FakeApi& api) { api.answer(Call::Completed, kServerError); },
     join({kThroughStart,
           {kFailedReportRefused,
            "[debug] Failed to update the status of the Wardline Agent: Failed to update the "
            "Wardline Agent status: rec-42",
            "[fatal] Failed to update the status of the Wardline Agent"}}),
     {kPingLine, kRegisterLine, kLookupLine, kLinkLine, kStartLine, kGroupsLine, kCompletedLine,
      kFailedLine}},
    {"Stage14_CompletedAndFailedRefused",
     14,
     [](Scenario&, FakeApi& api) {
         api.answer(Call::Completed, kServerError);
         api.answer(Call::Failed, kServerError);
     },
     join({kThroughStart,
           {kFailedReportRefused,
            "[debug] Failed to update the status of the Wardline Agent: Failed to update the "
            "Wardline Agent status: rec-42",
            kFailedReportRefused,
            "[debug] Failed to set the Wardline Agent status to Failed: Failed to update the "
            "Wardline Agent status: reg-41",
            "[fatal] Failed to update the status of the Wardline Agent"}}),
     {kPingLine, kRegisterLine, kLookupLine, kLinkLine, kStartLine, kGroupsLine, kCompletedLine,
      kFailedLine}},
};

class E2eStageFailures : public Enrolment,
                         public ::testing::WithParamInterface<std::tuple<StageFailure, bool>> {};

// Each stage's failure ends the run with its lines and exit status 1; once the agent is
// registered (stage 9 on), and only then, it is first reported "Failed" under the
// registration id. -debug adds the debug lines and changes nothing else.
TEST_P(E2eStageFailures, EndTheRun) {
    const auto& [failure, debug] = GetParam();
    Scenario s;
    if (debug) {
        s.options = {"-debug"};
    }
    failure.inject(s, *api_);
    RunResult r = install(s);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const Lines expected = debug ? failure.err : withoutDebug(failure.err);
    const Lines actual = linesOf(r.err);
    EXPECT_EQ(actual, matchWildcards(expected, actual));
    EXPECT_EQ(journal(), failure.journal);

    const auto failedReports = std::ranges::count(journal(), kFailedLine);
    EXPECT_EQ(failedReports, failure.stage >= 9 ? 1 : 0);
    for (const ReceivedRequest& request : api_->requests()) {
        if (request.target == "/ping") {
            EXPECT_EQ(request.header("Authorization"), std::nullopt);
            continue;
        }
        EXPECT_EQ(request.header("Content-Type"), "application/json") << request.target;
        EXPECT_EQ(request.header("Authorization"), kToken) << request.target;
    }
    EXPECT_EQ(log_.takeConnections(), failure.stage > 5 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, E2eStageFailures,
                         ::testing::Combine(::testing::ValuesIn(kStageFailures), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) ? "_Debug" : "");
                         });

}  // namespace
}  // namespace wardline::test::e2e
