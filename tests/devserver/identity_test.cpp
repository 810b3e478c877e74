#include "identity.hpp"

#include <gtest/gtest.h>

namespace wardline::devserver {
namespace {

constexpr const char* token = "0123456789abcdef0123456789abcdef";

TEST(Identity, TokenModeAcceptsTheBareTokenOnly) {
    IdentityPolicy policy{{token, "second-token-value"}, false};
    struct Case {
        std::optional<std::string> authorization;
        bool allowed;
    };
    const Case cases[] = {
        {token, true},
        {"second-token-value", true},
        {std::nullopt, false},
        {"", false},
        {std::string("Bearer ") + token, false},
        {std::string(token) + "x", false},
        {std::string(token).substr(0, 31), false},
        {"0123456789ABCDEF0123456789ABCDEF", false},
    };
    for (const Case& c : cases) {
        for (const char* method : {"GET", "POST", "PATCH"}) {
            EXPECT_EQ(isAllowed(policy, {c.authorization, {}, {}}, method), c.allowed)
                << c.authorization.value_or("(none)") << " " << method;
        }
    }
    // The consumer headers mean nothing outside dev mode.
    EXPECT_FALSE(isAllowed(policy, {{}, "1-1", "wardline.read,wardline.write"}, "GET"));
}

TEST(Identity, DevModeChecksTheConsumerGroupOfTheMethod) {
    IdentityPolicy policy{{}, true};
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> groups;
        const char* method;
        bool allowed;
    };
    const Case cases[] = {
        {"1-1", "wardline.read", "GET", true},     {"1-1", "wardline.write", "POST", true},
        {"1-1", "wardline.write", "PATCH", true},  {"1-1", "wardline.read", "POST", false},
        {"1-1", "wardline.write", "GET", false},   {"1-1", "other, wardline.write", "PATCH", true},
        {"1-1", "wardline.writer", "POST", false}, {"1-1", "", "GET", false},
        {"", "wardline.read", "GET", false},       {std::nullopt, "wardline.read", "GET", false},
        {"1-1", std::nullopt, "GET", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAllowed(policy, {{}, c.id, c.groups}, c.method), c.allowed)
            << c.id.value_or("(none)") << " / " << c.groups.value_or("(none)") << " / " << c.method;
    }
    EXPECT_FALSE(isAllowed(policy, {token, {}, {}}, "GET"));
}

TEST(Identity, DevModeStillHonoursTokensItWasGiven) {
    IdentityPolicy policy{{token}, true};
    EXPECT_TRUE(isAllowed(policy, {token, {}, {}}, "POST"));
    EXPECT_TRUE(isAllowed(policy, {"wrong", "1-1", "wardline.write"}, "POST"));
    EXPECT_FALSE(isAllowed(policy, {"wrong", {}, {}}, "POST"));
}

}  // namespace
}  // namespace wardline::devserver
