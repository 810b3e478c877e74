#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "host/os_release.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(std::size_t n, char c = 'x') {
    return std::string(n, c);
}

struct FileCase {
    const char* name;
    std::string content;
    std::optional<Lines> lines;  // none: the file fails
};

class ParseFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ParseFile, LinesOrError) {
    const FileCase& c = GetParam();
    TempDir dir;
    auto file = dir.write("os-release", c.content);
    auto result = osParseFile(file);
    if (c.lines) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, *c.lines);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message,
                  "read " + file.string() + ": line longer than 65535 bytes");
    }
}

const std::size_t kLimit = kOsReleaseLineLimit;

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ParseFile,
    ::testing::Values(FileCase{"Empty", "", Lines{}},
                      FileCase{"LineFeeds", "a\nb\n", Lines{"a", "b"}},
                      FileCase{"CarriageReturnLineFeeds", "a\r\nb\r\n", Lines{"a", "b"}},
                      FileCase{"OnlyOneCarriageReturnRemoved", "a\r\r\nb\r\r", Lines{"a\r", "b\r"}},
                      FileCase{"InnerCarriageReturnStays", "a\rb\n", Lines{"a\rb"}},
                      FileCase{"EmptyLinesInside", "\n\na\n\n", Lines{"", "", "a", ""}},
                      FileCase{"LastLineWithoutLineFeed", "a\nb", Lines{"a", "b"}},
                      FileCase{"LastLineCarriageReturnOnly", "a\n\r", Lines{"a", ""}},
                      FileCase{"NulBytesKept", std::string("a\0b\n", 4),
                               Lines{std::string("a\0b", 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    LineLimit, ParseFile,
    ::testing::Values(
        FileCase{"AtLimit", "ID=centos\n" + repeat(kLimit) + "\nNAME=n\n",
                 Lines{"ID=centos", repeat(kLimit), "NAME=n"}},
        FileCase{"OverLimit", "ID=centos\n" + repeat(kLimit + 1) + "\nNAME=n\n", std::nullopt},
        FileCase{"AtLimitLastLineWithoutLineFeed", repeat(kLimit), Lines{repeat(kLimit)}},
        FileCase{"OverLimitLastLineWithoutLineFeed", "a\n" + repeat(kLimit + 1), std::nullopt},
        FileCase{"CarriageReturnCountsAtLimit", repeat(kLimit - 1) + "\r\n",
                 Lines{repeat(kLimit - 1)}},
        FileCase{"CarriageReturnCountsOverLimit", repeat(kLimit) + "\r\n", std::nullopt},
        FileCase{"ManyLongLines", repeat(kLimit) + "\n" + repeat(kLimit) + "\n" + repeat(kLimit),
                 Lines{repeat(kLimit), repeat(kLimit), repeat(kLimit)}},
        FileCase{"HugeLine", "ID=centos\n" + repeat(10 * kLimit), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseFileErrors, MissingFileAndDirectory) {
    TempDir dir;
    auto missing = dir.path() / "none";
    auto result = osParseFile(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "open " + missing.string() + ": no such file or directory");

    std::filesystem::create_directory(dir.path() / "folder");
    result = osParseFile(dir.path() / "folder");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "read " + (dir.path() / "folder").string() + ": is a directory");
}

TEST(ReadFile, SkipsWhatDoesNotParseAndLastKeyWins) {
    TempDir dir;
    auto file = dir.write("os-release",
                          "# comment=x\r\n"
                          "\r\n"
                          "    \r\n"
                          "no equals here\r\n"
                          "NAME=\"CentOS Linux\"\r\n"
                          "ID=ubuntu\r\n"
                          "  # hidden = yes\r\n"
                          "A=B=C\r\n"
                          "=empty key\r\n"
                          "ID=\"centos\"\r\n");
    auto entries = osReadFile(file);
    ASSERT_TRUE(entries.has_value()) << entries.error().message;
    OsReleaseMap expected{{"NAME", "CentOS Linux"},
                          {"ID", "centos"},
                          {"# hidden", "yes"},
                          {"A", "B=C"},
                          {"", "empty key"}};
    EXPECT_EQ(*entries, expected);
}

TEST(ReadFile, TooLongLineDiscardsTheWholeFile) {
    TempDir dir;
    auto file = dir.write("os-release", "ID=centos\n" + repeat(kLimit + 1) + "\n");
    EXPECT_FALSE(osReadFile(file).has_value());
}

// Runs processOsConfig on up to two files in a temporary folder; an absent content means the
// file does not exist. Reports the error text, or "" on success, and leaves `config` to check.
class Detect : public ::testing::Test {
  protected:
    void SetUp() override {
        config = Config{};
        config.Distro = "unset";
    }

    std::string detect(std::optional<std::string> etc, std::optional<std::string> usrLib) {
        if (etc) {
            dir_.write("etc-os-release", *etc);
        }
        if (usrLib) {
            dir_.write("usr-lib-os-release", *usrLib);
        }
        auto result =
            processOsConfig(dir_.path() / "etc-os-release", dir_.path() / "usr-lib-os-release");
        return result ? "" : result.error().message;
    }

    void expectFixedFields() {
        EXPECT_EQ(config.OperatingSystem, "Linux");
        EXPECT_EQ(config.WazuhManagerBinLocation, "/var/ossec/bin/manage_agents");
        EXPECT_EQ(config.WazuhAgentBin, "/var/ossec/bin/ossec-control");
    }

    TempDir dir_;
};

struct DetectCase {
    const char* name;
    std::optional<std::string> etc;
    std::optional<std::string> usrLib;
    std::string error;   // "" on success
    std::string distro;  // "unset": left as it was
};

class DetectTable : public Detect, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectTable, DistroOrError) {
    const DetectCase& c = GetParam();
    EXPECT_EQ(detect(c.etc, c.usrLib), c.error);
    EXPECT_EQ(config.Distro, c.distro);
    expectFixedFields();
}

const std::string kCentos = "NAME=\"CentOS Linux\"\nID=\"centos\"\nID_LIKE=\"rhel fedora\"\n";
const std::string kUbuntu = "NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n";

INSTANTIATE_TEST_SUITE_P(
    Hosts, DetectTable,
    ::testing::Values(
        DetectCase{"CentosQuoted", kCentos, std::nullopt, "", "RHEL-CentOS"},
        DetectCase{"CentosBare", "ID=centos\n", std::nullopt, "", "RHEL-CentOS"},
        DetectCase{"Ubuntu", kUbuntu, std::nullopt, "", "ubuntu-debian"},
        DetectCase{"CentosCrLf", "NAME=CentOS\r\nID=centos\r\n", std::nullopt, "", "RHEL-CentOS"},
        DetectCase{"OnlyUsrLib", std::nullopt, "ID=ubuntu\n", "", "ubuntu-debian"},
        DetectCase{"EtcWinsOverUsrLib", "ID=ubuntu\n", kCentos, "", "ubuntu-debian"},
        DetectCase{"LaterIdWins", "ID=ubuntu\nID=centos\n", std::nullopt, "", "RHEL-CentOS"},
        DetectCase{"Debian", "NAME=\"Debian GNU/Linux\"\nID=debian\n", kUbuntu,
                   "Unsupported OS: Debian GNU/Linux", "unset"},
        DetectCase{"RhelLikeIsNotEnough", "NAME=\"Red Hat\"\nID=rhel\nID_LIKE=centos\n",
                   std::nullopt, "Unsupported OS: Red Hat", "unset"},
        DetectCase{"SingleQuotedId", "NAME=CentOS\nID='centos'\n", std::nullopt,
                   "Unsupported OS: CentOS", "unset"},
        DetectCase{"OtherCase", "NAME=CentOS\nID=CentOS\n", std::nullopt, "Unsupported OS: CentOS",
                   "unset"},
        DetectCase{"TrailingTab", "ID=centos\t\n", std::nullopt, "Unsupported OS: ", "unset"},
        DetectCase{"EmptyEtcNoFallback", "", kCentos, "Unsupported OS: ", "unset"},
        DetectCase{"TooLongLineFallsBack", "ID=centos\n" + repeat(kLimit + 1) + "\n", kUbuntu, "",
                   "ubuntu-debian"},
        DetectCase{"TooLongLineNoFallback", "ID=centos\n" + repeat(kLimit + 1) + "\n", std::nullopt,
                   "Failed to load the OS information", "unset"},
        DetectCase{"LineAtLimitIsRead", repeat(kLimit) + "\nID=centos\n", std::nullopt, "",
                   "RHEL-CentOS"},
        DetectCase{"BothMissing", std::nullopt, std::nullopt, "Failed to load the OS information",
                   "unset"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detect, DirectoryFallsBack) {
    std::filesystem::create_directory(dir_.path() / "etc-os-release");
    EXPECT_EQ(detect(std::nullopt, "ID=centos\n"), "");
    EXPECT_EQ(config.Distro, "RHEL-CentOS");
}

TEST_F(Detect, UnreadableFallsBack) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their permission bits";
    }
    auto file = dir_.write("etc-os-release", "ID=ubuntu\n");
    ::chmod(file.c_str(), 0);
    EXPECT_EQ(detect(std::nullopt, "ID=centos\n"), "");
    EXPECT_EQ(config.Distro, "RHEL-CentOS");
}

TEST_F(Detect, FixedFieldsReplaceEarlierValues) {
    config.OperatingSystem = "Windows";
    config.WazuhAgentBin = "/tmp/x";
    EXPECT_EQ(detect(std::nullopt, std::nullopt), "Failed to load the OS information");
    expectFixedFields();
}

}  // namespace
}  // namespace wardline::test
