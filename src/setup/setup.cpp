#include "setup/setup.hpp"

#include <vector>

#include "agent/agent_tools.hpp"
#include "agent/config_file.hpp"
#include "api/agents.hpp"
#include "api/checks.hpp"
#include "api/groups_status.hpp"
#include "cli/options.hpp"
#include "config/config.hpp"
#include "host/hardware_id.hpp"
#include "host/hostname.hpp"
#include "host/os_release.hpp"
#include "log/logger.hpp"

namespace wardline {

void fail(const std::string& msg, bool setStatus, const std::string& agentId) {
    if (setStatus) {
        if (auto reported = updateAgentStatus(agentId, "Failed"); !reported) {
            logging::Debug("Failed to set the Wardline Agent status to Failed: %s",
                           reported.error().message);
        }
    }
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

    logging::Info("Checking connections");
    CheckApiConnection();
    CheckLogPort();
    logging::Info("Connection checks successful");

    if (friendlyName.empty()) {
        auto hostname = getHostname();
        if (!hostname) {
            fail("Failed to get the Hostname of the machine", false, "");
        }
        config.FriendlyName = *hostname;
    } else {
        config.FriendlyName = friendlyName;
    }

    auto hardwareId = generateHwID();
    if (!hardwareId) {
        fail("Failed to generate a hardware id for the host machine", false, "");
    }
    config.HardwareId = *hardwareId;

    logging::Info("Registering the Wardline Agent");
    auto registration = registerAgent();
    if (!registration) {
        logging::Debug("Failed to register the Wardline Agent: %s", registration.error().message);
        fail("Failed to register the Wardline Agent", false, "");
    }
    // From here on the service knows the agent: every failure reports it "Failed".
    const std::string registrationId = registration->Data.Id;

    auto agent = GetAgent(registrationId);
    if (!agent) {
        logging::Debug("Failed to get the Wardline Agent details: %s", agent.error().message);
        fail("Failed to retrieve the Wardline Agent details", true, registrationId);
    }
    logging::Info("Wardline Agent registered successfully");

    logging::Info("Writing the Wardline Agent config file");
    if (auto written = AddConfig(); !written) {
        logging::Debug("Failed to write the Wardline Agent config file: %s",
                       written.error().message);
        fail("Failed to write the Wardline Agent config", true, registrationId);
    }
    logging::Info("Wardline Agent config file written successfully");

    logging::Info("Linking the Wardline Agent to the manager");
    if (auto linked = LinkAgent(agent->Data.LinkingKey); !linked) {
        logging::Debug("Failed to link the Wardline Agent to the manager: %s",
                       linked.error().message);
        fail("Failed to link the Wardline Agent to the manager", true, registrationId);
    }
    logging::Info("Wardline Agent linked successfully");

    logging::Info("Starting the Wardline Agent...");
    if (auto started = StartAgent(); !started) {
        logging::Debug("Failed to start the Wardline Agent: %s", started.error().message);
        fail("Failed to start the Wardline Agent", true, registrationId);
    }
    logging::Info("Wardline Agent started successfully");

    std::vector<std::string> groups{"default", config.Distro};
    if (config.ThreatResponse) {
        groups.emplace_back("ThreatResponseAgents");
    }
    if (auto grouped = AddGroups(config.ApiToken, *agent, AgentGroups{groups}); !grouped) {
        logging::Debug("Unable to add the groups to the Wardline Agent: %s",
                       grouped.error().message);
        fail("Failed to add the groups to the Wardline Agent", true, registrationId);
    }

    if (auto completed = updateAgentStatus(agent->Data.Id, "Completed"); !completed) {
        logging::Debug("Failed to update the status of the Wardline Agent: %s",
                       completed.error().message);
        fail("Failed to update the status of the Wardline Agent", true, registrationId);
    }
    logging::Info("Success! Your Wardline Agent is configured and working");
}

}  // namespace wardline
