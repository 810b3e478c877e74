#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "host/hardware_id.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

struct IdCase {
    const char* name;
    std::optional<std::string> dbus;  // none: the file does not exist
    std::optional<std::string> etc;
    std::optional<std::string> id;  // none: "Unable to generate a HardwareID"
};

class MachineId : public ::testing::TestWithParam<IdCase> {};

TEST_P(MachineId, FirstReadableFileTrimmed) {
    const IdCase& c = GetParam();
    TempDir dir;
    if (c.dbus) {
        dir.write("dbus/machine-id", *c.dbus);
    }
    if (c.etc) {
        dir.write("etc/machine-id", *c.etc);
    }
    auto result = generateHwID(dir.path() / "dbus/machine-id", dir.path() / "etc/machine-id");
    if (c.id) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, *c.id);
    } else {
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error().message, "Unable to generate a HardwareID");
    }
}

const std::string kHex = "0123456789abcdef0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    Files, MachineId,
    ::testing::Values(IdCase{"DbusFirst", "dbus-id\n", kHex + "\n", "dbus-id"},
                      IdCase{"EtcWhenDbusMissing", std::nullopt, kHex + "\n", kHex},
                      IdCase{"EmptyDbusIsAnEmptyId", "", kHex + "\n", ""},
                      IdCase{"LineFeedOnlyIsAnEmptyId", "\n", kHex + "\n", ""},
                      IdCase{"BlankIsAnEmptyId", " \t\r\n\n", kHex, ""},
                      IdCase{"BothMissing", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Trimming, MachineId,
    ::testing::Values(
        IdCase{"CarriageReturnLineFeed", kHex + "\r\n", std::nullopt, kHex},
        IdCase{"LeadingLineFeeds", "\n\n" + kHex, std::nullopt, kHex},
        IdCase{"SpacesTabsAndControlSpaces", " \t\v\f" + kHex + "\f\v\t \n", std::nullopt, kHex},
        IdCase{"CaseAndInnerSpaceStay", "  AbC dEf\t12 \n", std::nullopt, "AbC dEf\t12"},
        // U+3000 ideographic space, U+00A0 no-break space, U+2029 paragraph separator,
        // U+0085 next line, U+1680 ogham space mark, U+200A hair space.
        IdCase{"UnicodeSpaces",
               "\xE3\x80\x80\xC2\xA0\xE1\x9A\x80" + kHex + "\xE2\x80\xA9\xC2\x85\xE2\x80\x8A\n",
               std::nullopt, kHex},
        IdCase{"InnerUnicodeSpaceStays",
               "a\xE3\x80\x80"
               "b\xE2\x80\x80\n",
               std::nullopt,
               "a\xE3\x80\x80"
               "b"},
        // U+200B zero width space and U+FEFF are not white space.
        IdCase{"ZeroWidthSpaceIsNotWhiteSpace",
               "\xE2\x80\x8B"
               "a\xEF\xBB\xBF\n",
               std::nullopt,
               "\xE2\x80\x8B"
               "a\xEF\xBB\xBF"},
        // A lone 0xA0 or 0x85 is not valid UTF-8 and so not a space; a cut-off sequence before
        // a real space does not hide it.
        IdCase{"InvalidBytesAreNotWhiteSpace",
               "\xA0"
               "a\x85\n",
               std::nullopt,
               "\xA0"
               "a\x85"},
        IdCase{"BrokenSequenceBeforeSpace", "a\xE2\x80\xC2\xA0", std::nullopt, "a\xE2\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MachineIdFiles, DirectoryFallsBack) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "dbus/machine-id");
    auto etc = dir.write("etc/machine-id", "from-etc\n");
    auto result = generateHwID(dir.path() / "dbus/machine-id", etc);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, "from-etc");
}

TEST(MachineIdFiles, UnreadableFallsBack) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their permission bits";
    }
    TempDir dir;
    auto dbus = dir.write("dbus/machine-id", "hidden\n");
    std::filesystem::permissions(dbus, std::filesystem::perms::none);
    auto etc = dir.write("etc/machine-id", "from-etc\n");
    auto result = generateHwID(dbus, etc);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, "from-etc");
}

}  // namespace
}  // namespace wardline::test
