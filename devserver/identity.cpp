#include "identity.hpp"

#include <openssl/crypto.h>

#include <string_view>

namespace wardline::devserver {

namespace {

// Compares without an early exit, so the time taken tells nothing about how much matched.
bool sameToken(const std::string& given, const std::string& expected) {
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool listHas(std::string_view list, std::string_view wanted) {
    while (true) {
        std::size_t comma = list.find(',');
        if (trim(list.substr(0, comma)) == wanted) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

std::string requiredGroup(const std::string& method) {
    return method == "GET" ? "wardline.read" : "wardline.write";
}

bool isAllowed(const IdentityPolicy& policy, const Credentials& credentials,
               const std::string& method) {
    if (credentials.authorization) {
        bool match = false;
        for (const std::string& token : policy.tokens) {
            match = sameToken(*credentials.authorization, token) || match;
        }
        if (match) {
            return true;
        }
    }
    return policy.dev && credentials.consumerId && !trim(*credentials.consumerId).empty() &&
           credentials.consumerGroups &&
           listHas(*credentials.consumerGroups, requiredGroup(method));
}

}  // namespace wardline::devserver
