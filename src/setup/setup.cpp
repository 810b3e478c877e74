#include "setup/setup.hpp"

#include "api/checks.hpp"
#include "cli/options.hpp"
#include "config/config.hpp"
#include "log/logger.hpp"

namespace wardline {

void fail(const std::string& msg, bool setStatus, const std::string& agentId) {
    (void)setStatus;
    (void)agentId;
    logging::Fatal(msg);
}

void setupWazuhAgent(const std::string& accessToken, const std::string& hostingType,
                     bool threatResponse, const std::string& friendlyName) {
    (void)friendlyName;
    if (accessToken.size() != 32) {
        fail("Invalid access token provided", false, "");
    }

    if (!NewConfig("./config", cli::configFile)) {
        fail("Could not initialise configuration", false, "");
    }

    config.ApiToken = accessToken;
    config.HostingType = hostingType;
    config.ThreatResponse = threatResponse;

    logging::Info("Checking connections");
    CheckApiConnection();
    CheckLogPort();
    logging::Info("Connection checks successful");
}

}  // namespace wardline
