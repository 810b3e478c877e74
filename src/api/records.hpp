#pragma once

#include <string>
#include <vector>

namespace wardline {

// The body of the registration request.
struct RegisterPayload {
    std::string HardwareId;       // "hardware_id"
    bool ThreatResponse = false;  // "threat_response"
    std::string FriendlyName;     // "friendly_name"
    std::string HostingType;      // "hosting_type"
    std::string Os;               // "os"
};

// "data" of the registration response: the new agent.
struct RegisterAgentData {
    std::string Id;  // "id"
};

// "meta" of the registration response.
struct RegisterAgentMeta {
    std::string Location;  // "location"
};

// The body of the registration response.
struct RegisterAgentResponse {
    RegisterAgentData Data;  // "data"
    RegisterAgentMeta Meta;  // "meta"
};

// "data" of the agent record: six texts.
struct AgentData {
    std::string Id;                     // "id"
    std::string Status;                 // "status"
    std::string ThreatResponseEnabled;  // "threat_response_enabled", a JSON string
    std::string LinkingKey;             // "linking_key"
    std::string CreatedAt;              // "created_at"
    std::string UpdatedAt;              // "updated_at"
};

// The agent record of the installation API.
struct Agent {
    AgentData Data;  // "data"
};

// The body of the add-groups request.
struct AgentGroups {
    std::vector<std::string> Groups;  // "groups"
};

// The body of the status request.
struct UpdatePayload {
    std::string Status;  // "status"
};

}  // namespace wardline
