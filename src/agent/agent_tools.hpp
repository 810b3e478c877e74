#pragma once

#include <string>

#include "common/error.hpp"

namespace wardline {

// Runs the agent's management tool (`config.WazuhManagerBinLocation`) with "-i" and
// `linkingKey`, answering "y" on its standard input; its output is discarded and its error
// output shares the installer's. Succeeds when the tool exits with status 0.
Result<> LinkAgent(const std::string& linkingKey);

// Runs the agent's control tool (`config.WazuhAgentBin`) with "start", input from the null
// device and both output streams read and dropped. Succeeds when it exits with status 0.
Result<> StartAgent();

}  // namespace wardline
