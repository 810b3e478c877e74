#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/data_file.hpp"
#include "config/yaml_decode.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

struct DecodeCase {
    const char* name;
    std::string yaml;
    bool ok;
    Config expected;
};

Config withService(std::string api, std::string port, std::string log, std::string env = "",
                   std::string path = "") {
    Config c;
    c.ApiUrl = std::move(api);
    c.LogPort = std::move(port);
    c.LogUrl = std::move(log);
    c.Environment = std::move(env);
    c.WazuhConfigPath = std::move(path);
    return c;
}

void expectSameService(const Config& got, const Config& want) {
    EXPECT_EQ(got.ApiUrl, want.ApiUrl);
    EXPECT_EQ(got.LogPort, want.LogPort);
    EXPECT_EQ(got.LogUrl, want.LogUrl);
    EXPECT_EQ(got.Environment, want.Environment);
    EXPECT_EQ(got.WazuhConfigPath, want.WazuhConfigPath);
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, FieldsAndErrors) {
    const DecodeCase& c = GetParam();
    Config record;
    auto result = decodeConfigYaml(c.yaml, record);
    EXPECT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message);
    expectSameService(record, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Decode,
    ::testing::Values(
        DecodeCase{"AllKeys",
                   "api_url: https://api.example/\nlog_port: \"1514\"\nlog_url: logs.example\n"
                   "environment: dev\nwauh_config_path: /var/ossec/etc/ossec.conf\n",
                   true,
                   withService("https://api.example/", "1514", "logs.example", "dev",
                               "/var/ossec/etc/ossec.conf")},
        DecodeCase{"NumbersAndWordsAsWritten",
                   "log_port: 01514\nlog_url: +1.50\nenvironment: yes\napi_url: 0x1F\n", true,
                   withService("0x1F", "01514", "+1.50", "yes")},
        DecodeCase{"QuotedEscapesResolved", "api_url: \"a\\tb\"\nlog_url: 'it''s'\n", true,
                   withService("a\tb", "", "it's")},
        DecodeCase{"NullsAreEmpty", "api_url:\nlog_url: ~\nlog_port: null\nenvironment: \"\"\n",
                   true, withService("", "", "")},
        DecodeCase{"QuotedNullIsText", "api_url: \"null\"\nlog_url: '~'\n", true,
                   withService("null", "", "~")},
        DecodeCase{"LastDuplicateWins", "api_url: first\napi_url: second\n", true,
                   withService("second", "", "")},
        DecodeCase{"KeysAreExact", "API_URL: a\nApi_url: b\nwazuh_config_path: /x\nextra: [1, 2]\n",
                   true, withService("", "", "")},
        DecodeCase{"FirstDocumentOnly", "api_url: one\n---\napi_url: two\n", true,
                   withService("one", "", "")},
        DecodeCase{"EmptyDocument", "", true, withService("", "", "")},
        DecodeCase{"CommentsOnly", "# nothing\n\n  # here\n", true, withService("", "", "")},
        DecodeCase{"DocumentMarkerOnly", "---\n", true, withService("", "", "")},
        DecodeCase{"TopLevelNull", "~\n", true, withService("", "", "")},
        DecodeCase{"ListValueFails", "api_url: a\nlog_url: [x]\nlog_port: 1\n", false,
                   withService("a", "1", "")},
        DecodeCase{"MapValueFails", "log_url:\n  host: x\n", false, withService("", "", "")},
        DecodeCase{"TopLevelListFails", "- api_url: a\n", false, withService("", "", "")},
        DecodeCase{"TopLevelScalarFails", "hello\n", false, withService("", "", "")},
        DecodeCase{"SyntaxErrorFails", "api_url: [unclosed\n", false, withService("", "", "")},
        DecodeCase{"OtherFieldKeysRead",
                   "apitoken: x\nhostname: h\nthreatresponse: yes\ndistro: d\napi_url: a\n", true,
                   withService("a", "", "")},
        DecodeCase{"OtherFieldKeyWithListFails", "hostname: [a]\napi_url: a\n", false,
                   withService("a", "", "")},
        DecodeCase{"SwitchKeyNull", "threatresponse:\n", true, withService("", "", "")},
        DecodeCase{"SwitchKeyNotATruthValueFails", "threatresponse: maybe\n", false,
                   withService("", "", "")},
        DecodeCase{"SwitchKeyQuotedFails", "threatresponse: \"true\"\n", false,
                   withService("", "", "")},
        DecodeCase{"AliasOfAScalar", "base: &b https://api/\napi_url: *b\nlog_url: *b\n", true,
                   withService("https://api/", "", "https://api/")},
        DecodeCase{"AliasOfAMapFails", "m: &m {a: b}\nlog_url: *m\n", false,
                   withService("", "", "")},
        DecodeCase{"UnknownAliasFails", "api_url: *nowhere\n", false, withService("", "", "")},
        DecodeCase{"SyntaxErrorInALaterDocumentIsNotRead", "api_url: a\n---\n[unclosed\n", true,
                   withService("a", "", "")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, AllWrongKindsReportedTogether) {
    Config record;
    auto result = decodeConfigYaml("log_url: [a]\napi_url: {b: c}\nlog_port: 9\n", record);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("line 1"), std::string::npos);
    EXPECT_NE(result.error().message.find("line 2"), std::string::npos);
    EXPECT_EQ(record.LogPort, "9");  // decoding went on past the errors
}

// Deep nesting, which no configuration needs, must come back quickly as a decoding error rather
// than cost time, memory or stack.
TEST(Decode, DeepNestingIsAnError) {
    auto repeat = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) {
            out.append(piece);
        }
        return out;
    };
    std::string block;  // a block sequence indented one more space at each level
    for (int i = 0; i < 5000; ++i) {
        block.append(std::string(i, ' ')).append("-\n");
    }
    for (const std::string& yaml : {
             "api_url: " + repeat("[", 100000),
             "log_url: " + repeat("{a: ", 100000),
             repeat("[", 100000) + repeat("]", 100000),
             repeat("? ", 100000),
             block,
         }) {
        Config record;
        auto result = decodeConfigYaml(yaml, record);
        ASSERT_FALSE(result.has_value()) << yaml.substr(0, 40);
        EXPECT_TRUE(result.error().message.starts_with("yaml: ")) << result.error().message;
    }
}

// Runs each case in its own working directory and restores the test's own afterwards.
class DataFileLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(old_); }
    TempDir dir_;
    std::filesystem::path old_;
};

TEST_F(DataFileLookup, WorkingDirectoryComesFirst) {
    dir_.write("dev.yml", "api_url: here\nlog_url: l\n");
    dir_.write("config/dev.yml", "api_url: below\nlog_url: l\n");
    ASSERT_TRUE(NewConfig("./config", "dev.yml").has_value());
    EXPECT_EQ(config.ApiUrl, "here");
}

TEST_F(DataFileLookup, ConfigDirectoryIsTheFallback) {
    dir_.write("config/dev.yml", "api_url: below\nlog_url: l\n");
    std::filesystem::create_directory(dir_.path() / "dev.yml");  // a directory is not found
    ASSERT_TRUE(NewConfig("./config", "dev.yml").has_value());
    EXPECT_EQ(config.ApiUrl, "below");
}

TEST_F(DataFileLookup, UnreadableFileDoesNotHideTheOther) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their permission bits";
    }
    auto top = dir_.write("dev.yml", "api_url: here\nlog_url: l\n");
    chmod(top.c_str(), 0);
    dir_.write("config/dev.yml", "api_url: below\nlog_url: l\n");
    ASSERT_TRUE(NewConfig("./config", "dev.yml").has_value());
    EXPECT_EQ(config.ApiUrl, "below");
}

TEST_F(DataFileLookup, FollowsSymbolicLinks) {
    dir_.write("real.yml", "api_url: linked\nlog_url: l\n");
    std::filesystem::create_symlink("real.yml", dir_.path() / "dev.yml");
    ASSERT_TRUE(NewConfig("./config", "dev.yml").has_value());
    EXPECT_EQ(config.ApiUrl, "linked");
}

TEST_F(DataFileLookup, NeitherFoundGivesTheSecondReason) {
    auto found = findDataFile("./config", "dev.yml");
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().message.find("config/dev.yml"), std::string::npos);
    EXPECT_NE(found.error().message.find("no such file or directory"), std::string::npos);
}

TEST_F(DataFileLookup, ContentIsByteForByte) {
    std::string bytes("a\0b\r\n\xff", 6);
    dir_.write("config/wazuh.conf", bytes);
    EXPECT_EQ(findDataFile("./config", "wazuh.conf").value(), bytes);
}

TEST_F(DataFileLookup, NewConfigChecks) {
    struct Case {
        std::string yaml;  // empty: no data file at all
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"", "Missing API Url"},
             {"---\n", "Missing API Url"},
             {"log_url: l\n", "Missing API Url"},
             {"api_url:\nlog_url: l\n", "Missing API Url"},
             {"api_url: a\n", "Missing Log Url"},
             {"api_url: a\nlog_url: l\nwazuh_config_path: /x\nenvironment: DEV\nfoo: bar\n", ""},
         }) {
        std::filesystem::remove(dir_.path() / "dev.yml");
        if (!c.yaml.empty()) {
            dir_.write("dev.yml", c.yaml);
        }
        config.ApiToken = "left over";
        auto result = NewConfig("./config", "dev.yml");
        EXPECT_EQ(config.ApiToken, "") << "NewConfig makes a new record";
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.yaml;
            EXPECT_EQ(config.WazuhConfigPath, "");
            EXPECT_EQ(config.Environment, "DEV");
        } else {
            ASSERT_FALSE(result.has_value()) << c.yaml;
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

}  // namespace
}  // namespace wardline::test
