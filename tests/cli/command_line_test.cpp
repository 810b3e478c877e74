// Runs the real installer and compares exit status, standard output and standard error byte for
// byte for the option rules, option errors, the request for help and the action check.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "cli/options.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

const std::string kUsageOut = "Tolvane Wardline Installer\nUsage: wardline [options]\n\n";
const std::string kUsageErr =
    "  -action string\n"
    "    \tThe action you wish the installer to perform\n"
    "  -debug\n"
    "    \tTurn on debugging\n"
    "  -name string\n"
    "    \tSet a friendly name for the agent\n"
    "  -threat-response\n"
    "    \tEnable Threat Response\n"
    "  -token string\n"
    "    \tAccess token from MyTolvane\n"
    "  -type string\n"
    "    \tDefine if this is a Tolvane hosted server (Internal) or External (default "
    "\"External\")\n";
const std::string kBadToken = "[fatal] Invalid access token provided\n";

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, ExitStatusAndStreams) {
    const Case& c = GetParam();
    TempDir dir;  // an empty working directory: no data file is found there
    std::vector<std::string> argv{installerPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run(argv, {.cwd = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        Case{{"-h"}, 2, kUsageOut, kUsageErr}, Case{{"-help"}, 2, kUsageOut, kUsageErr},
        Case{{"--help"}, 2, kUsageOut, kUsageErr}, Case{{"-help=x"}, 2, kUsageOut, kUsageErr},
        Case{{"--h=", "-action", "setup-agent"}, 2, kUsageOut, kUsageErr},
        Case{{"-x"}, 2, kUsageOut, "flag provided but not defined: -x\n" + kUsageErr},
        Case{{"-Action", "setup-agent"},
             2,
             kUsageOut,
             "flag provided but not defined: -Action\n" + kUsageErr},
        Case{{"-action"}, 2, kUsageOut, "flag needs an argument: -action\n" + kUsageErr},
        Case{{"-debug=maybe"},
             2,
             kUsageOut,
             "invalid boolean value \"maybe\" for -debug: parse error\n" + kUsageErr},
        Case{{"-threat-response=\"\t"},
             2,
             kUsageOut,
             "invalid boolean value \"\\\"\\t\" for -threat-response: parse error\n" + kUsageErr},
        Case{{"---debug"}, 2, kUsageOut, "bad flag syntax: ---debug\n" + kUsageErr},
        Case{{"-=x"}, 2, kUsageOut, "bad flag syntax: -=x\n" + kUsageErr},
        // The options end at the first non-flag argument, so a later error is never seen.
        Case{{"-action", "setup-agent", "extra", "-x"}, 1, "", kBadToken},
        Case{{"-action=setup-agent"}, 1, "", kBadToken},
        Case{{"--action", "setup-agent"}, 1, "", kBadToken},
        Case{{"-action", "x", "-action", "setup-agent"}, 1, "", kBadToken},
        Case{{"-action", "setup-agent", "--", "-x"}, 1, "", kBadToken},
        Case{{"-action", "setup-agent", "-", "-x"}, 1, "", kBadToken},
        Case{{"-debug=1", "-action", "setup-agent", "-token="}, 1, "", kBadToken}));

// The action check runs before InitLogging, so its fatal line has the start-up form.
const std::regex kStartupFatal(
    R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" level=fatal msg="An invalid action was provided"\n)re");

TEST(ActionCheck, InvalidActionsEndWithStatusOneInStartupForm) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"-action", "Setup-Agent"}, {"-debug", "false", "-action", "setup-agent"}}) {
        std::vector<std::string> argv{installerPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, kStartupFatal)) << r.err;
    }
}

TEST(ActionCheck, TerminalGetsTheColouredShortForm) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        execl(installerPath().c_str(), installerPath().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The terminal turns the line feed into a carriage return and a line feed.
    EXPECT_EQ(got, "\x1b[31mFATA\x1b[0m[0000] An invalid action was provided" +
                       std::string(14, ' ') + " \r\n");
}

TEST(Options, ValuesAndDefaults) {
    auto parse = [](std::vector<std::string> args) { return cli::parseOptions(args); };

    auto defaults = parse({});
    EXPECT_FALSE(defaults.stop);
    EXPECT_EQ(defaults.options.hostingType, "External");
    EXPECT_FALSE(defaults.options.debug);

    // The next argument is taken as a text option's value whatever it looks like.
    auto tokenLikeFlag = parse({"-token", "-debug", "-action", "setup-agent"});
    EXPECT_EQ(tokenLikeFlag.options.accessToken, "-debug");
    EXPECT_FALSE(tokenLikeFlag.options.debug);
    EXPECT_EQ(tokenLikeFlag.options.action, "setup-agent");

    auto full = parse({"--debug=F", "-debug=T", "-threat-response", "-type=Internal",
                       "-name=", "-name", "web 01", "--token=a=b"});
    EXPECT_TRUE(full.options.debug);
    EXPECT_TRUE(full.options.threatResponse);
    EXPECT_EQ(full.options.hostingType, "Internal");
    EXPECT_EQ(full.options.friendlyName, "web 01");
    EXPECT_EQ(full.options.accessToken, "a=b");

    // A boolean never takes the next argument: "false" ends the options.
    auto separate = parse({"-debug", "false", "-action", "setup-agent"});
    EXPECT_TRUE(separate.options.debug);
    EXPECT_EQ(separate.options.action, "");
}

TEST(Options, InArrayIsExact) {
    std::vector<std::string> list{"setup-agent"};
    EXPECT_TRUE(cli::inArray("setup-agent", list));
    EXPECT_FALSE(cli::inArray("setup-agent ", list));
    EXPECT_FALSE(cli::inArray("Setup-Agent", list));
    EXPECT_FALSE(cli::inArray("", {}));
}

}  // namespace
}  // namespace wardline::test

namespace wardline::test {
namespace {

TEST(Workflow, StopsAtConfigurationWithoutApiUrl) {
    TempDir dir;
    dir.write("config/dev.yml", "log_url: 127.0.0.1\nlog_port: 1514\n");
    RunResult r = run({installerPath(), "-action", "setup-agent", "-token", std::string(32, 'a')},
                      {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[fatal] Could not initialise configuration\n");
}

}  // namespace
}  // namespace wardline::test
