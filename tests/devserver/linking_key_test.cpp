#include "linking_key.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <vector>

namespace wardline::devserver {
namespace {

std::string decode(const std::string& base64) {
    std::vector<unsigned char> out(base64.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                            static_cast<int>(base64.size()));
    if (n < 0) {
        return {};
    }
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t i = base64.size(); i > 0 && base64[i - 1] == '='; --i) {
        --size;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

TEST(LinkingKey, IsBase64OfIdNameAnyAndA64HexSecret) {
    auto key = makeLinkingKey("007", "web-01.example");
    ASSERT_TRUE(key);
    EXPECT_TRUE(std::regex_match(*key, std::regex("[A-Za-z0-9+/]+={0,2}")));
    EXPECT_EQ(key->size() % 4, 0u);
    std::string line = decode(*key);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, std::regex("(\\S+) (\\S+) (\\S+) ([0-9a-f]{64})")))
        << line;
    EXPECT_EQ(parts[1], "007");
    EXPECT_EQ(parts[2], "web-01.example");
    EXPECT_EQ(parts[3], "any");
}

TEST(LinkingKey, SecretsAreFreshEachTime) {
    auto a = makeLinkingKey("001", "web");
    auto b = makeLinkingKey("001", "web");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST(LinkingKey, NamesAreMadeSafeForTheKeyLine) {
    struct Case {
        const char* friendlyName;
        const char* expected;
    };
    const Case cases[] = {
        {"web-01", "web-01"},   {"my web server", "my-web-server"},
        {"a;b$(c)", "a-b--c-"}, {"", "agent-004"},
        {"h\xc3\xa9", "h--"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyName(c.friendlyName, "004"), c.expected) << c.friendlyName;
    }
    EXPECT_EQ(keyName(std::string(200, 'x'), "004").size(), 64u);
    auto key = makeLinkingKey("004", "two words");
    ASSERT_TRUE(key);
    EXPECT_TRUE(decode(*key).starts_with("004 two-words any "));
}

}  // namespace
}  // namespace wardline::devserver
