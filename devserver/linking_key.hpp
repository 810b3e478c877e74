#pragma once

#include <string>

#include "common/error.hpp"

namespace wardline::devserver {

// The agent name as it may stand in a key line: letters, digits, ".", "_" and "-", at most
// 64 characters; anything else becomes "-". An empty name becomes "agent-" + id.
std::string keyName(const std::string& friendlyName, const std::string& id);

// A linking key in the form the agent's link tool imports: base64 of
// "ID NAME any SECRET", SECRET being 64 random hexadecimal characters.
Result<std::string> makeLinkingKey(const std::string& id, const std::string& friendlyName);

}  // namespace wardline::devserver
