#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "agent/config_file.hpp"
#include "agent/placeholders.hpp"
#include "config/config.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

namespace fs = std::filesystem;

const std::string kTemplate =
    "<server>\r\n  <address>WAZUH_HOST</address>\r\n  <port>WAZUH_PORT</port>\r\n</server>\n";
const std::string kFilled =
    "<server>\r\n  <address>logs.example</address>\r\n  <port>1514</port>\r\n</server>\n";

// Runs each test in a fresh working directory with its own record in `config`, and puts the
// old working directory and record back afterwards.
class AgentConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        savedConfig_ = config;
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        config = Config{};
        config.LogUrl = "logs.example";
        config.LogPort = "1514";
    }
    void TearDown() override {
        fs::current_path(oldCwd_);
        config = savedConfig_;
    }

    fs::path dir() const { return dir_.path(); }
    void writeTemplate(const std::string& content, const fs::path& where = "config/wazuh.conf") {
        dir_.write(where, content);
    }

  private:
    TempDir dir_;
    Config savedConfig_;
    fs::path oldCwd_;
};

bool isPlainFile(const fs::path& p) {
    return fs::is_regular_file(fs::symlink_status(p));
}

struct PathCase {
    const char* name;
    // Prepares what lies at the agent configuration path and returns that path.
    std::function<std::string(const fs::path& dir)> prepare;
    std::string error;  // empty: AddConfig succeeds
    std::string log;    // the log lines AddConfig writes
};

class AgentConfigPath : public AgentConfigFile, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AgentConfigPath, ReplacesWhateverIsThere) {
    const PathCase& c = GetParam();
    writeTemplate(kTemplate);
    config.WazuhConfigPath = c.prepare(dir());
    LogCapture log;
    auto result = AddConfig();
    if (c.error.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_TRUE(isPlainFile(config.WazuhConfigPath));
        EXPECT_EQ(readFile(config.WazuhConfigPath), kFilled);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(log.text(), c.log);
}

const std::string kCreateFailed = "Failed to create the Wardline Agent config file";

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentConfigPath,
    ::testing::Values(
        PathCase{"OldFileLongerThanTheNewOne",
                 [](const fs::path& d) {
                     std::string p = d / "ossec.conf";
                     std::ofstream(p) << std::string(4096, 'o');
                     return p;
                 },
                 "", ""},
        PathCase{"NothingThere", [](const fs::path& d) { return (d / "ossec.conf").string(); }, "",
                 ""},
        PathCase{"FolderMissing",
                 [](const fs::path& d) { return (d / "missing" / "ossec.conf").string(); },
                 kCreateFailed, "[debug] " + kCreateFailed + "\n"},
        PathCase{"EmptyPath", [](const fs::path&) { return std::string(); }, kCreateFailed,
                 "[debug] " + kCreateFailed + "\n"},
        PathCase{"EmptyDirectory",
                 [](const fs::path& d) {
                     fs::create_directory(d / "ossec.conf");
                     return (d / "ossec.conf").string();
                 },
                 "", ""},
        PathCase{"ParentIsAFile",
                 [](const fs::path& d) {
                     std::ofstream(d / "plain") << "x";
                     return (d / "plain" / "ossec.conf").string();
                 },
                 "Failed to remove the existing agent config file", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentConfigFile, LinkIsReplacedAndItsTargetLeftAlone) {
    writeTemplate(kTemplate);
    fs::path target = dir() / "target.conf";
    std::ofstream(target) << "target content";
    fs::path link = dir() / "ossec.conf";
    fs::create_symlink(target, link);
    config.WazuhConfigPath = link;
    ASSERT_TRUE(AddConfig().has_value());
    EXPECT_TRUE(isPlainFile(link));
    EXPECT_EQ(readFile(link), kFilled);
    EXPECT_EQ(readFile(target), "target content");
}

TEST_F(AgentConfigFile, DirectoryWithContentIsLeftIntact) {
    writeTemplate(kTemplate);
    fs::path folder = dir() / "ossec.conf";
    fs::create_directories(folder);
    std::ofstream(folder / "inner") << "inner";
    config.WazuhConfigPath = folder;
    auto result = AddConfig();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to remove the existing agent config file");
    EXPECT_EQ(readFile(folder / "inner"), "inner");
}

TEST_F(AgentConfigFile, NewFileTakesItsModeFromTheCreationMask) {
    writeTemplate(kTemplate);
    config.WazuhConfigPath = dir() / "ossec.conf";
    mode_t old = umask(027);
    auto result = AddConfig();
    umask(old);
    ASSERT_TRUE(result.has_value());
    struct stat st {};
    ASSERT_EQ(stat(config.WazuhConfigPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AgentConfigFile, MissingTemplateLeavesTheOldFileAsItWas) {
    fs::path file = dir() / "ossec.conf";
    std::ofstream(file) << "old agent config";
    config.WazuhConfigPath = file;
    LogCapture log;
    auto result = AddConfig();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to read the agent config template");
    EXPECT_EQ(readFile(file), "old agent config");
    EXPECT_EQ(log.text().rfind("[debug] Failed to read the agent config template: ", 0), 0u)
        << log.text();
}

TEST_F(AgentConfigFile, TemplateInTheWorkingDirectoryWins) {
    writeTemplate("from config WAZUH_HOST\n");
    writeTemplate("from here WAZUH_HOST\n", "wazuh.conf");
    config.WazuhConfigPath = dir() / "ossec.conf";
    ASSERT_TRUE(AddConfig().has_value());
    EXPECT_EQ(readFile(config.WazuhConfigPath), "from here logs.example\n");
    EXPECT_EQ(getConfigFile("./config", "wazuh.conf"), "from here WAZUH_HOST\n");
}

TEST_F(AgentConfigFile, EmptyTemplateGivesAnEmptyFile) {
    writeTemplate("");
    fs::path file = dir() / "ossec.conf";
    std::ofstream(file) << "old agent config";
    config.WazuhConfigPath = file;
    ASSERT_TRUE(AddConfig().has_value());
    EXPECT_TRUE(isPlainFile(file));
    EXPECT_EQ(readFile(file), "");
}

TEST_F(AgentConfigFile, ValuesGoInUnescaped) {
    writeTemplate("<a>WAZUH_HOST</a><p>WAZUH_PORT</p>");
    config.LogUrl = "a&b<c>\"d\" $(x) WAZUH_PORT";
    config.LogPort = "WAZUH_HOST 15\n14";
    config.WazuhConfigPath = dir() / "ossec.conf";
    ASSERT_TRUE(AddConfig().has_value());
    EXPECT_EQ(readFile(config.WazuhConfigPath),
              "<a>a&b<c>\"d\" $(x) WAZUH_HOST 15\n14</a><p>WAZUH_HOST 15\n14</p>");
}

TEST_F(AgentConfigFile, GetConfigFileIsEmptyWhenNothingIsFound) {
    EXPECT_EQ(getConfigFile("./config", "wazuh.conf"), "");
    EXPECT_FALSE(readConfigTemplate("./config", "wazuh.conf").has_value());
}

TEST_F(AgentConfigFile, CreateTruncatesAnExistingFile) {
    fs::path file = dir() / "ossec.conf";
    std::ofstream(file) << "old agent config";
    ASSERT_TRUE(createConfigFile(file).has_value());
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(AgentConfigFile, RemoveTakesNothingWhenNothingIsThere) {
    EXPECT_TRUE(removeConfigFile(dir() / "absent").has_value());
    EXPECT_TRUE(removeConfigFile("").has_value());
}

// Each way writing can fail, with the text that names the step.
TEST_F(AgentConfigFile, WriteFailuresNameTheirStep) {
    EXPECT_EQ(writeConfigFile(dir() / "absent", "x").error().message,
              "Failed to open the agent config file for writing");
    EXPECT_FALSE(fs::exists(dir() / "absent"));
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(writeConfigFile("/dev/full", "x").error().message,
                  "Failed to write the agent config to the buffer");
    }
    // A FIFO takes the bytes but cannot be synced to storage.
    fs::path fifo = dir() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(writeConfigFile(fifo, "x").error().message, "Failed to save the agent config file");
}

TEST_F(AgentConfigFile, WriteNeitherCreatesNorTruncates) {
    fs::path file = dir() / "ossec.conf";
    std::ofstream(file) << "0123456789";
    ASSERT_TRUE(writeConfigFile(file, "abc").has_value());
    EXPECT_EQ(readFile(file), "abc3456789");
}

struct FillCase {
    const char* name;
    std::string tmpl;
    std::string host;
    std::string port;
    std::string expected;
};

class FillTemplate : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillTemplate, ReplacesExactPlaceholdersOnly) {
    const FillCase& c = GetParam();
    EXPECT_EQ(fillConfigTemplate(c.tmpl, c.host, c.port), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FillTemplate,
    ::testing::Values(
        FillCase{"Empty", "", "h", "p", ""},
        FillCase{"NoPlaceholders", "a\r\nb\t\xff\xfe\n", "h", "p", "a\r\nb\t\xff\xfe\n"},
        FillCase{"SeveralOfEach", "WAZUH_HOST:WAZUH_PORT WAZUH_HOST WAZUH_PORTWAZUH_HOST", "h", "p",
                 "h:p h ph"},
        FillCase{"ExactCaseOnly", "wazuh_host Wazuh_Port WAZUH-HOST WAZUH_HOS", "h", "p",
                 "wazuh_host Wazuh_Port WAZUH-HOST WAZUH_HOS"},
        FillCase{"HostMayHoldThePortPlaceholder", "<WAZUH_HOST>", "x.WAZUH_PORT.y", "1514",
                 "<x.1514.y>"},
        FillCase{"PortDoesNotGetTheHost", "<WAZUH_PORT>", "h", "WAZUH_HOST", "<WAZUH_HOST>"},
        FillCase{"InsertedTextIsNotSearchedAgain", "WAZUH_HOST", "WAZUH_HOSTWAZUH_HOST", "p",
                 "WAZUH_HOSTWAZUH_HOST"},
        FillCase{"NoOverlap", "WAZUH_WAZUH_HOSTHOST", "h", "p", "WAZUH_hHOST"},
        FillCase{"NulBytesKept", std::string("a\0WAZUH_HOST\0b", 14), "h", "p",
                 std::string("a\0h\0b", 5)},
        FillCase{"EmptyValues", "[WAZUH_HOST][WAZUH_PORT]", "", "", "[][]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wardline::test
