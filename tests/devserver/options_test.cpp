#include "options.hpp"

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace wardline::devserver {
namespace {

TEST(DevserverOptions, ParsesEveryOptionInBothForms) {
    test::TempDir dir;
    auto tokenFile = dir.write("tokens", "# accepted tokens\n\n  first-token  \nsecond-token\r\n");
    auto options =
        parseOptions({"--listen=[::1]:0", "--base-path", "api", "--log-port", "0", "--token",
                      "cli-token", "--token-file", tokenFile.string(), "--dev", "--db",
                      ":memory:", "--self-signed-out", dir.path().string(), "--ready-file", "r"});
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->listenHost, "::1");
    EXPECT_EQ(options->listenPort, 0);
    EXPECT_EQ(options->basePath, "/api/");
    EXPECT_EQ(options->logPort, 0);
    EXPECT_TRUE(options->logPortEnabled);
    EXPECT_EQ(options->tokens,
              (std::vector<std::string>{"cli-token", "first-token", "second-token"}));
    EXPECT_TRUE(options->dev);
    EXPECT_EQ(options->db, ":memory:");
    EXPECT_EQ(options->readyFile, "r");
}

TEST(DevserverOptions, DefaultsLiveInTheStateFolder) {
    auto options = parseOptions({"--token", "t", "--state-dir", "/srv/state"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->listenHost, "127.0.0.1");
    EXPECT_EQ(options->listenPort, 8443);
    EXPECT_EQ(options->logPort, 1514);
    EXPECT_EQ(options->basePath, "/");
    EXPECT_EQ(options->db, "/srv/state/agents.db");
    EXPECT_EQ(options->selfSignedOut, "/srv/state/tls");

    auto plain = parseOptions({"--dev", "--plain-http", "--no-log-port", "--db", ":memory:"});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->selfSignedOut.empty());
    EXPECT_FALSE(plain->logPortEnabled);
}

TEST(DevserverOptions, RefusesBadOrConflictingOptions) {
    test::TempDir dir;
    auto empty = dir.write("empty", "# nothing\n\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--token", "t", "extra"},
        {"--token"},
        {"--token="},
        {"--dev", "--listen", "127.0.0.1"},
        {"--dev", "--listen", "127.0.0.1:99999"},
        {"--dev", "--listen", ":8443"},
        {"--dev", "--listen", "::1:8443"},
        {"--dev", "--log-port", "-1"},
        {"--dev", "--log-port", "15x"},
        {"--dev", "--plain-http=yes"},
        {"--dev", "--tls-cert", "c.pem"},
        {"--dev", "--plain-http", "--tls-cert", "c", "--tls-key", "k"},
        {"--dev", "--tls-cert", "c", "--tls-key", "k", "--self-signed-out", "d"},
        {"--dev", "--base-path", "/a?b"},
        {"--token-file", (dir.path() / "missing").string()},
        {"--token-file", empty.string()},
        {"--db", ":memory:"},  // no way to tell callers apart
    };
    for (const auto& args : cases) {
        auto parsed = parseOptions(args);
        EXPECT_FALSE(parsed) << ::testing::PrintToString(args);
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message.empty());
        }
    }
}

TEST(DevserverOptions, HelpAndShowAgentsNeedNoIdentity) {
    // Every option is still checked when help is asked for.
    EXPECT_FALSE(parseOptions({"--help", "--bogus"}));
    auto onlyHelp = parseOptions({"-h"});
    ASSERT_TRUE(onlyHelp);
    EXPECT_TRUE(onlyHelp->help);
    auto show = parseOptions({"--show-agents", "--db", "/tmp/a.db"});
    ASSERT_TRUE(show);
    EXPECT_TRUE(show->showAgents);
    EXPECT_TRUE(show->selfSignedOut.empty());
}

}  // namespace
}  // namespace wardline::devserver
