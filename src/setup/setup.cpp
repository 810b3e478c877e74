#include "setup/setup.hpp"

#include "cli/options.hpp"
#include "config/config.hpp"
#include "host/hardware_id.hpp"
#include "host/hostname.hpp"
#include "host/os_release.hpp"
#include "log/logger.hpp"

namespace wardline {

void fail(const std::string& msg, bool setStatus, const std::string& agentId) {
    (void)setStatus;
    (void)agentId;
    logging::Fatal(msg);
}

void setupWazuhAgent(const std::string& accessToken, const std::string& hostingType,
                     bool threatResponse, const std::string& friendlyName) {
    if (accessToken.size() != 32) {
        fail("Invalid access token provided", false, "");
    }

    if (!NewConfig("./config", cli::configFile)) {
        fail("Could not initialise configuration", false, "");
    }

    config.ApiToken = accessToken;
    config.HostingType = hostingType;
    config.ThreatResponse = threatResponse;

    logging::Info("Verifying Operating System is supported");
    if (!processOsConfig()) {
        fail("Failed to process the OS config", false, "");
    }
    logging::Info("Operating system is supported");

    // Connection checks.

    std::string name = friendlyName;
    if (name.empty()) {
        auto hostname = getHostname();
        if (!hostname) {
            fail("Failed to get the Hostname of the machine", false, "");
        }
        name = std::move(*hostname);
    }
    config.FriendlyName = name;

    auto hardwareId = generateHwID();
    if (!hardwareId) {
        fail("Failed to generate a hardware id for the host machine", false, "");
    }
    config.HardwareId = std::move(*hardwareId);
}

}  // namespace wardline
