#include <gtest/gtest.h>

#include "host/os_release_line.hpp"

namespace wardline::test {
namespace {

struct LineCase {
    const char* name;
    std::string line;
    std::string key;  // with `value`, the entry; both empty when `error` is set
    std::string value;
    std::string error;  // empty: the line parses
};

class ParseLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLine, KeyValueOrSkip) {
    const LineCase& c = GetParam();
    auto result = osParseLine(c.line);
    if (c.error.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->first, c.key);
        EXPECT_EQ(result->second, c.value);
    } else {
        ASSERT_FALSE(result.has_value()) << result->first << "=" << result->second;
        EXPECT_EQ(result.error().message, c.error);
    }
}

// The value part after trimming, and the value stored; every case goes through the whole line.
INSTANTIATE_TEST_SUITE_P(
    QuotesAndEscapes, ParseLine,
    ::testing::Values(
        LineCase{"DoubleQuoted", R"(ID="centos")", "ID", "centos", ""},
        LineCase{"SingleQuotedKeepsQuotes", R"(ID='centos')", "ID", "'centos'", ""},
        LineCase{"Bare", "ID=centos", "ID", "centos", ""},
        LineCase{"LoneDoubleQuote", R"(K=")", "K", "", ""},
        LineCase{"EmptyDoubleQuotes", R"(K="")", "K", "", ""},
        LineCase{"EmptySingleQuotes", "K=''", "K", "''", ""},
        LineCase{"LoneSingleQuote", "K='", "K", "'", ""},
        LineCase{"InnerSingleQuoteStays", R"(K="it's")", "K", "it's", ""},
        LineCase{"SingleQuotesInsideDouble", R"(K="'a'")", "K", "'a'", ""},
        LineCase{"AllFourSteps", R"(K='"a"')", "K", "a", ""},
        LineCase{"ClosingDoubleQuoteGoesToo", R"(K='say "hi"')", "K", R"(say "hi)", ""},
        LineCase{"EndsDiffer", R"(K="centos')", "K", R"("centos')", ""},
        LineCase{"TextAfterClosingQuoteKept", R"(K="centos" # x)", "K", R"("centos" # x)", ""},
        LineCase{"EscapedDoubleQuotes", R"(K="a \"b\" c")", "K", R"(a "b" c)", ""},
        LineCase{"DollarPassBeforeBackslashPass", R"(K=a\\$b)", "K", R"(a\$b)", ""},
        LineCase{"EveryEscape", R"(K=\"\$\\\`)", "K", R"("$\`)", ""},
        LineCase{"OtherBackslashesStay", R"(K=a\nb\)", "K", R"(a\nb\)", ""},
        LineCase{"EscapedQuoteAtEndIsStillRemovedFirst", R"(K="a\")", "K", R"(a\)", ""},
        LineCase{"KeyNotUnescaped", R"(A\$B=x)", R"(A\$B)", "x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Shape, ParseLine,
    ::testing::Values(
        LineCase{"Empty", "", "", "", "Skipping: zero-length"},
        LineCase{"Comment", "#ID=centos", "", "", "Skipping: comment"},
        LineCase{"IndentedHashIsAKey", "  # ID=centos", "# ID", "centos", ""},
        LineCase{"NoEquals", "centos", "", "", "Can not extract key=value"},
        LineCase{"SpacesOnly", "    ", "", "", "Can not extract key=value"},
        LineCase{"SplitAtFirstEquals", "A=B=C", "A", "B=C", ""},
        LineCase{"EmptyKey", "=x", "", "x", ""}, LineCase{"EmptyValue", "A=", "A", "", ""},
        LineCase{"SpacesTrimmed", "  ID  =  centos  ", "ID", "centos", ""},
        LineCase{"InnerSpacesStay", "MY KEY = a b ", "MY KEY", "a b", ""},
        LineCase{"SpacesTrimmedBeforeQuotes", R"(ID = "centos" )", "ID", "centos", ""},
        LineCase{"TabNotTrimmed", "ID=centos\t", "ID", "centos\t", ""},
        LineCase{"CarriageReturnNotTrimmed", "\tID=centos\r", "\tID", "centos\r", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wardline::test
