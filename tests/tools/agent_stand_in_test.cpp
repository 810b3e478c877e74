// The stand-in agent tools, run the way the installer runs them: from /var/ossec/bin inside a
// sandboxed host (needs root).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <vector>

#include "linking_key.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

const std::string sourceDir = WARDLINE_SOURCE_DIR;

class AgentStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: the tools run inside scripts/sandbox";
        }
    }

    // Runs `script` with bash inside a sandbox holding the stand-in tools, `args` as $1...;
    // $OUT is a folder outside the sandbox, and the tools record their calls in
    // $OUT/tools.log.
    RunResult inSandbox(const std::string& script, const std::vector<std::string>& args = {},
                        const std::string& input = {}) {
        std::vector<std::string> argv{sourceDir + "/scripts/sandbox",
                                      "--agent-tools",
                                      sourceDir + "/tools/agent-stand-in",
                                      "--",
                                      "/bin/bash",
                                      "-c",
                                      script,
                                      "bash"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                          "OUT=" + out.path().string(),
                                                          "WARDLINE_TOOL_LOG=" + toolLog()},
                          .input = input});
    }

    std::string toolLog() const { return (out.path() / "tools.log").string(); }

    TempDir out;
};

std::string base64(const std::string& text) {
    std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

const std::string secret(64, 'a');

TEST_F(AgentStandIn, LinkToolImportsAServiceKeyOnYes) {
    auto key = devserver::makeLinkingKey("001", "demo-centos-01");
    ASSERT_TRUE(key);
    RunResult result = inSandbox(
        "/var/ossec/bin/manage_agents -i \"$1\" > /dev/null && "
        "cp /var/ossec/etc/client.keys \"$OUT/\" && stat -c %a /var/ossec/etc/client.keys",
        {*key}, "y");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "640\n");
    std::string keys = readFile(out.path() / "client.keys");
    EXPECT_TRUE(keys.starts_with("001 demo-centos-01 any ")) << keys;
    EXPECT_EQ(keys.size(), std::string("001 demo-centos-01 any ").size() + 64 + 1);
    EXPECT_EQ(readFile(toolLog()), "manage_agents -i " + *key + " < y\n");
}

TEST_F(AgentStandIn, LinkToolRefusesMalformedKeysAndAnythingButYes) {
    struct Case {
        std::string key;
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        {"not base64!", "y", "not base64"},
        {base64("001 web any " + secret).substr(1), "y", "not base64"},
        {base64("001 web " + secret), "y", "expected \"ID NAME IP KEY\""},
        {base64("abc web any " + secret), "y", "expected \"ID NAME IP KEY\""},
        {base64("001 web any " + secret.substr(1)), "y", "expected \"ID NAME IP KEY\""},
        {base64("001 we;b any " + secret), "y", "expected \"ID NAME IP KEY\""},
        {"", "y", "not base64"},
        {base64("001 web any " + secret), "n", "not confirmed"},
        {base64("001 web any " + secret), "", "not confirmed"},
    };
    for (const Case& c : cases) {
        RunResult result = inSandbox(
            "/var/ossec/bin/manage_agents -i \"$1\" > /dev/null; rc=$?; "
            "test ! -e /var/ossec/etc/client.keys || echo written; exit $rc",
            {c.key}, c.input);
        EXPECT_EQ(result.status, 1) << c.key;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.key << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.key;
    }
    RunResult usage = inSandbox("/var/ossec/bin/manage_agents -l");
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.err.find("usage"), std::string::npos);
}

TEST_F(AgentStandIn, ControlToolStartsOnlyWithAConfigurationNamingAServer) {
    struct Case {
        const char* prepare;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"printf '<client><server>\\n  <address>127.0.0.1</address>\\n</server></client>\\n' "
         "> /var/ossec/etc/ossec.conf",
         0, ""},
        {"true", 1, "ossec.conf is missing"},
        {"printf '<address>WAZUH_HOST</address>\\n' > /var/ossec/etc/ossec.conf", 1,
         "names no server address"},
        {"printf '<address></address>\\n' > /var/ossec/etc/ossec.conf", 1,
         "names no server address"},
        {"printf '<client></client>\\n' > /var/ossec/etc/ossec.conf", 1, "names no server address"},
    };
    for (const Case& c : cases) {
        RunResult result = inSandbox(std::string(c.prepare) +
                                     " && /var/ossec/bin/ossec-control start < /dev/null");
        EXPECT_EQ(result.status, c.status) << c.prepare << ": " << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
    RunResult stop = inSandbox("/var/ossec/bin/ossec-control stop");
    EXPECT_EQ(stop.status, 1);
    // Every run was recorded, with what standard input held.
    std::string log = readFile(toolLog());
    EXPECT_NE(log.find("ossec-control start < ''\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ossec-control stop"), std::string::npos) << log;
}

}  // namespace
}  // namespace wardline::test
