#include "e2e/enrolment_fixture.hpp"

namespace wardline::test::e2e {
namespace {

// The installation API over TLS, its certificate issued by a test authority.
class E2eHttps : public Enrolment {
  protected:
    void SetUp() override {
        Enrolment::SetUp();
        if (!IsSkipped()) {
            useTls(kIdleSeconds);
        }
    }

    // The service closes a kept-alive connection after this long without a request.
    static constexpr int kIdleSeconds = 1;
};

TEST_F(E2eHttps, AServiceCertifiedByATrustedAuthority) {
    Scenario s;
    s.trustCa = true;
    RunResult r = install(s);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.err), kSuccessLines);
    EXPECT_EQ(journal(), (std::vector<std::string>{kPingLine, kRegisterLine, kLookupLine, kLinkLine,
                                                   kStartLine, kGroupsLine, kCompletedLine}));
    for (const ReceivedRequest& request : api_->requests()) {
        if (request.target != "/ping") {
            EXPECT_EQ(request.header("Authorization"), kToken) << request.target;
        }
    }
    EXPECT_EQ(writtenConfig(), expectedConfig());
}

// The agent takes longer to start than the service keeps an idle connection open: the calls
// after it go out on a fresh connection, each once.
TEST_F(E2eHttps, AServiceThatClosesIdleConnectionsWhileTheAgentStarts) {
    Scenario s;
    s.trustCa = true;
    s.startSeconds = kIdleSeconds + 1;
    RunResult r = install(s);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(linesOf(r.err), kSuccessLines);
    EXPECT_EQ(journal(), (std::vector<std::string>{kPingLine, kRegisterLine, kLookupLine, kLinkLine,
                                                   kStartLine, kGroupsLine, kCompletedLine}));
}

// Without the authority in the host's trust store the probe fails: certificates are always
// verified, and nothing reaches the service.
TEST_F(E2eHttps, AServiceCertifiedByAnUntrustedAuthority) {
    Scenario s;
    s.options = {"-debug"};
    RunResult r = install(s);

    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = linesOf(r.err);
    const std::vector<std::string> expected{
        "[info] Verifying Operating System is supported", "[info] Operating system is supported",
        "[info] Checking connections", "[debug] Unable to connect to the installation API: *",
        "[fatal] Unable to connect to the installation API"};
    EXPECT_EQ(lines, matchWildcards(expected, lines));
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_NE(lines[3].find("certificate"), std::string::npos) << lines[3];
    EXPECT_EQ(journal(), std::vector<std::string>{});
}

}  // namespace
}  // namespace wardline::test::e2e
