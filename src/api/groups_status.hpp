#pragma once

#include <string>

#include "api/records.hpp"
#include "common/error.hpp"

namespace wardline {

// Puts `agent` (by its id) into all of `groups` in one request; `accessToken` is the identity
// outside the "dev" environment. The answer's body is not read.
Result<> AddGroups(const std::string& accessToken, const Agent& agent, const AgentGroups& groups);

// Sets the status of the agent `id` to `status`, sent as it is, and returns the agent record
// of the answer.
Result<Agent> updateAgentStatus(const std::string& id, const std::string& status);

}  // namespace wardline
