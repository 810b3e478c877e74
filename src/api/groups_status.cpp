#include "api/groups_status.hpp"

#include "api/exchange.hpp"
#include "api/record_json.hpp"
#include "config/config.hpp"
#include "log/logger.hpp"

namespace wardline {

Result<> AddGroups(const std::string& accessToken, const Agent& agent, const AgentGroups& groups) {
    auto body = encodeJson(groups);
    if (!body) {
        logging::Debug("failed to decode the groups array: %s", body.error().message);
        return makeError("Failed to decode the agent groups");
    }
    auto segment = agentPathSegment(agent.Data.Id);
    if (!segment) {
        logging::Debug("Failed to build the add groups request: %s", segment.error().message);
        return makeError("Failed to build the add groups request");
    }
    auto reply = apiExchange({"POST", apiUrl("v1/agents/" + *segment + "/groups"), std::move(*body),
                              "wardline.write", accessToken});
    if (!reply) {
        if (reply.error().stage == ApiStage::Build) {
            logging::Debug("Failed to build the add groups request: %s", reply.error().text);
            return makeError("Failed to build the add groups request");
        }
        logging::Debug(
            "Failed to get a successful response when adding the groups to the agent: %s",
            reply.error().text);
        return makeError("Failed to get a successful response when adding the groups to the agent");
    }
    return {};
}

Result<Agent> updateAgentStatus(const std::string& id, const std::string& status) {
    auto body = encodeJson(UpdatePayload{.Status = status});
    if (!body) {
        return makeError("Unable to encode the update agent request payload");
    }
    auto segment = agentPathSegment(id);
    if (!segment) {
        return makeError("Failed to build the update agent status request: " +
                         segment.error().message);
    }
    auto reply = apiExchange({"PATCH", apiUrl("v1/agents/" + *segment), std::move(*body),
                              "wardline.write", config.ApiToken});
    if (!reply) {
        if (reply.error().stage == ApiStage::Build) {
            return makeError("Failed to build the update agent status request: " +
                             reply.error().text);
        }
        logging::Debug("Failed to get a successful response from updating the agent status: %s",
                       reply.error().text);
        return makeError(
            logging::formatMessage("Failed to update the Wardline Agent status: %s", {id}));
    }
    if (reply->bodyError) {
        return makeError("Failed to decode the response for updating the agent");
    }
    auto decoded = decodeAgent(reply->body);
    if (!decoded) {
        return makeError("Failed to decode the response for updating the agent");
    }
    return decoded;
}

}  // namespace wardline
