#pragma once

#include <string>

#include "api/records.hpp"
#include "common/error.hpp"

namespace wardline {

// Registers this host's agent with the installation API from the host details in `config`
// and returns the new agent's id. An answer without an agent id is a failed registration.
Result<RegisterAgentResponse> registerAgent();

// Fetches the agent record of `id`, its linking key included.
Result<Agent> GetAgent(const std::string& id);

}  // namespace wardline
