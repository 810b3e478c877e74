#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace wardline::test {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kVerifying = "[info] Verifying Operating System is supported\n";
const std::string kFailed = "[fatal] Failed to process the OS config\n";

// Runs the installer in a private view of the host whose os-release files hold the given
// texts (none: the file is absent), from a working directory with a loopback-only dev.yml.
class OsSupport : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the private host view of scripts/sandbox needs root";
        }
        dir_.write("work/config/dev.yml",
                   "api_url: http://127.0.0.1:9/\nlog_url: 127.0.0.1\nlog_port: \"9\"\n");
    }

    RunResult install(const std::optional<std::string>& etc,
                      const std::optional<std::string>& usrLib, bool debug = false) {
        std::vector<std::string> argv{std::string(WARDLINE_SOURCE_DIR) + "/scripts/sandbox"};
        if (etc) {
            argv.push_back("--os-release");
            argv.push_back(dir_.write("etc-os-release", *etc));
        }
        if (usrLib) {
            argv.push_back("--usr-os-release");
            argv.push_back(dir_.write("usr-lib-os-release", *usrLib));
        }
        argv.insert(argv.end(),
                    {"--", installerPath(), "-action", "setup-agent", "-token", kToken});
        if (debug) {
            argv.push_back("-debug");
        }
        return run(argv, {.cwd = dir_.path() / "work"});
    }

    TempDir dir_;
};

TEST_F(OsSupport, CentosIsSupported) {
    RunResult r = install("NAME=\"CentOS Linux\"\nID=\"centos\"\n", std::nullopt);
    EXPECT_TRUE(r.err.starts_with(kVerifying + "[info] Operating system is supported\n")) << r.err;
}

TEST_F(OsSupport, UbuntuFromUsrLibIsSupported) {
    RunResult r = install(std::nullopt, "NAME=\"Ubuntu\"\nID=ubuntu\n");
    EXPECT_TRUE(r.err.starts_with(kVerifying + "[info] Operating system is supported\n")) << r.err;
}

TEST_F(OsSupport, DebianEndsTheRun) {
    RunResult r = install("NAME=\"Debian GNU/Linux\"\nID=debian\nID_LIKE=ubuntu\n", "ID=ubuntu\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kVerifying + kFailed);
    EXPECT_EQ(r.out, "");
}

TEST_F(OsSupport, UnsupportedWritesNoDebugLine) {
    RunResult r = install("NAME=\"Debian GNU/Linux\"\nID=debian\n", std::nullopt, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(kVerifying + kFailed)) << r.err;
}

TEST_F(OsSupport, NoReadableFileSaysWhyWithDebug) {
    RunResult r = install(std::nullopt, std::nullopt, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(kVerifying +
                                "[debug] Failed to read OS release information: open "
                                "/usr/lib/os-release: no such file or directory\n" +
                                kFailed))
        << r.err;

    r = install(std::nullopt, std::nullopt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kVerifying + kFailed);
}

}  // namespace
}  // namespace wardline::test
