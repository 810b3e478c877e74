// scripts/demo, the README's first command, on what the build folder holds (needs root). It
// starts the reference service over HTTPS, enrols a sandboxed CentOS host with the installer
// and checks the agent the service stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/process.hpp"

namespace wardline::test {
namespace {

const std::string demo = std::string(WARDLINE_SOURCE_DIR) + "/scripts/demo";

TEST(Demo, EnrolsASandboxedCentosHostOverHttps) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the demo's host runs in mount and UTS namespaces";
    }
    RunResult result = run({demo, "--skip-build", "--build-dir", WARDLINE_BUILD_DIR});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Success! Your Wardline Agent is configured and working"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"status\": \"Completed\""), std::string::npos);
    EXPECT_NE(result.out.find("\"RHEL-CentOS\""), std::string::npos);
    EXPECT_NE(result.out.find("demo: OK"), std::string::npos);
    // The service saw the final status report.
    EXPECT_NE(result.out.find("\"PATCH /v1/agents/001\" 200"), std::string::npos);
}

TEST(Demo, SaysWhatFailedWhenItCannotRun) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the demo refuses to start without it";
    }
    TempDir empty;
    RunResult result = run({demo, "--skip-build", "--build-dir", empty.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("demo: FAILED: " + empty.path().string() + "/wardline is missing"),
              std::string::npos)
        << result.err;

    RunResult badOption = run({demo, "--bogus"});
    EXPECT_EQ(badOption.status, 2);
    EXPECT_NE(badOption.err.find("unknown option --bogus"), std::string::npos);
}

}  // namespace
}  // namespace wardline::test
