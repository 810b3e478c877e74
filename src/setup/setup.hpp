#pragma once

#include <string>

namespace wardline {

// The "setup-agent" action: enrols this host's agent, stage by stage. Returns only when every
// stage succeeded; the first failure ends the process through a fatal line.
void setupWazuhAgent(const std::string& accessToken, const std::string& hostingType,
                     bool threatResponse, const std::string& friendlyName);

// Reports the agent "Failed" when `setStatus` is true, then writes `msg` as a fatal line.
[[noreturn]] void fail(const std::string& msg, bool setStatus, const std::string& agentId);

}  // namespace wardline
