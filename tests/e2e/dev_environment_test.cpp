#include "e2e/enrolment_fixture.hpp"

namespace wardline::test::e2e {
namespace {

// In the "dev" environment every JSON call names its consumer with the two development headers
// in place of the token, and the probe carries no header of the installer's own.
class E2eDevEnvironment : public Enrolment {
  protected:
    void expectDevHeaders() {
        std::vector<std::string> expected;
        for (const ReceivedRequest& r : api_->requests()) {
            std::vector<std::string> headers;
            if (r.target != "/ping") {
                const std::string group =
                    r.target.ends_with("?linking_key=true") ? "wardline.read" : "wardline.write";
                headers = {"Content-Type: application/json", "X-Consumer-Custom-Id: 1-1",
                           "X-Consumer-Groups: " + group};
            }
            auto one = wireRequest(r.method, r.target, headers, r.body);
            expected.insert(expected.end(), one.begin(), one.end());
        }
        EXPECT_EQ(requestLines(api_->requests()), expected);
    }
};

TEST_F(E2eDevEnvironment, EveryCallOfASuccessfulRun) {
    Scenario s;
    s.environment = "dev";
    RunResult r = install(s);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.err), kSuccessLines);
    EXPECT_EQ(journal(), (std::vector<std::string>{kPingLine, kRegisterLine, kLookupLine, kLinkLine,
                                                   kStartLine, kGroupsLine, kCompletedLine}));
    expectDevHeaders();
}

TEST_F(E2eDevEnvironment, TheFailedReportToo) {
    Scenario s;
    s.environment = "dev";
    api_->answer(Call::Groups, {"500 Internal Server Error", ""});
    RunResult r = install(s);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(linesOf(r.err).back(), "[fatal] Failed to add the groups to the Wardline Agent");
    EXPECT_EQ(journal(), (std::vector<std::string>{kPingLine, kRegisterLine, kLookupLine, kLinkLine,
                                                   kStartLine, kGroupsLine, kFailedLine}));
    expectDevHeaders();
}

}  // namespace
}  // namespace wardline::test::e2e
