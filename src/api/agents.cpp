#include "api/agents.hpp"

#include "api/exchange.hpp"
#include "api/record_json.hpp"
#include "config/config.hpp"
#include "log/logger.hpp"

namespace wardline {

Result<RegisterAgentResponse> registerAgent() {
    RegisterPayload payload{
        .HardwareId = config.HardwareId,
        .ThreatResponse = config.ThreatResponse,
        .FriendlyName = config.FriendlyName,
        .HostingType = config.HostingType,
        .Os = config.OperatingSystem,
    };
    auto body = encodeJson(payload);
    if (!body) {
        return makeError("Unable to encode the register request payload");
    }
    auto reply = apiExchange(
        {"POST", apiUrl("v1/agents"), std::move(*body), "wardline.write", config.ApiToken});
    if (!reply) {
        if (reply.error().stage == ApiStage::Build) {
            return makeError("Unable to create the Wardline Agent registration request");
        }
        logging::Debug("Failed to get a successful response from the registration API: %s",
                       reply.error().text);
        return makeError("Failed to retrieve a succesful response from the registration API");
    }
    if (reply->bodyError) {
        return makeError("Unable to decode the response from the registration API correctly");
    }
    auto decoded = decodeRegisterAgentResponse(reply->body);
    if (!decoded) {
        return makeError("Unable to decode the response from the registration API correctly");
    }
    // Without an id the agent cannot be named in any later call.
    if (decoded->Data.Id.empty()) {
        return makeError("The registration API returned no agent id");
    }
    return decoded;
}

Result<Agent> GetAgent(const std::string& id) {
    auto segment = agentPathSegment(id);
    if (!segment) {
        return makeError("Failed to build the request for the agent linking key");
    }
    auto reply = apiExchange({"GET", apiUrl("v1/agents/" + *segment + "?linking_key=true"),
                              std::nullopt, "wardline.read", config.ApiToken});
    if (!reply) {
        if (reply.error().stage == ApiStage::Build) {
            return makeError("Failed to build the request for the agent linking key");
        }
        return makeError(
            logging::formatMessage("Failed to get the linking key for the agent: %s", {id}));
    }
    if (reply->bodyError) {
        return makeError("Failed to decode the response for the agent linking key");
    }
    auto decoded = decodeAgent(reply->body);
    if (!decoded) {
        return makeError("Failed to decode the response for the agent linking key");
    }
    return decoded;
}

}  // namespace wardline
