#include "agent/agent_tools.hpp"

#include "agent/child_process.hpp"
#include "config/config.hpp"
#include "log/logger.hpp"

namespace wardline {

Result<> LinkAgent(const std::string& linkingKey) {
    ChildCommand link{
        .program = config.WazuhManagerBinLocation,
        .arguments = {"-i", linkingKey},
        .input = std::string("y"),
        .output = ChildStream::Null,
        .error = ChildStream::Inherit,
    };
    if (auto ran = runChild(link); !ran) {
        logging::Debug("Failed to link the agent to the manager: %s", ran.error().message);
        return makeError("Failed to link the Wardline Agent and manager");
    }
    return {};
}

Result<> StartAgent() {
    ChildCommand start{
        .program = config.WazuhAgentBin,
        .arguments = {"start"},
        .input = std::nullopt,
        .output = ChildStream::Drain,
        .error = ChildStream::Drain,
    };
    if (auto ran = runChild(start); !ran) {
        logging::Debug("Failed to start the Wardline Agent: %s", ran.error().message);
        return makeError("Failed to start the Wardline Agent");
    }
    return {};
}

}  // namespace wardline
