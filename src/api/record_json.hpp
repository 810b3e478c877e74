#pragma once

#include <string>
#include <string_view>

#include "api/records.hpp"
#include "common/error.hpp"

namespace wardline {

// Request bodies: one compact JSON object, every member written, in field order.
Result<std::string> encodeJson(const RegisterPayload& payload);
Result<std::string> encodeJson(const AgentGroups& groups);
Result<std::string> encodeJson(const UpdatePayload& payload);

// Response bodies: the first JSON value of `body`, an object or null, into a fresh record.
Result<RegisterAgentResponse> decodeRegisterAgentResponse(std::string_view body);
Result<Agent> decodeAgent(std::string_view body);

}  // namespace wardline
