#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wardline::devserver {

// Whom the service accepts.
struct IdentityPolicy {
    std::vector<std::string> tokens{};  // accepted Authorization values (the bare token)
    bool dev = false;                   // also accept the consumer headers
};

// The identity a request carries.
struct Credentials {
    std::optional<std::string> authorization{};   // "Authorization"
    std::optional<std::string> consumerId{};      // "X-Consumer-Custom-Id"
    std::optional<std::string> consumerGroups{};  // "X-Consumer-Groups", comma-separated
};

// The consumer group a method needs: "wardline.read" for GET, "wardline.write" otherwise.
std::string requiredGroup(const std::string& method);

// True when `credentials` identify a caller allowed to make a `method` request: the
// Authorization value equals one of the tokens exactly, or, in dev mode, a consumer id is
// given and the consumer groups include the method's group.
bool isAllowed(const IdentityPolicy& policy, const Credentials& credentials,
               const std::string& method);

}  // namespace wardline::devserver
