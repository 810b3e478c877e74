#include "api.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace wardline::devserver {

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

ApiReply reply(int status, const Json& body, std::string note = {}) {
    return ApiReply{status, dump(body), std::move(note)};
}

ApiReply error(int status, const std::string& message) {
    return reply(status, Json{{"error", message}}, message);
}

ApiReply storageError(const Error& failure) {
    return reply(500, Json{{"error", "internal error"}}, failure.message);
}

Json agentData(const AgentRecord& agent, bool withKey) {
    return Json{
        {"id", agent.id},
        {"status", agent.status},
        {"threat_response_enabled", agent.threatResponse ? "true" : "false"},
        {"linking_key", withKey ? agent.linkingKey : std::string()},
        {"created_at", agent.createdAt},
        {"updated_at", agent.updatedAt},
        {"hardware_id", agent.hardwareId},
        {"friendly_name", agent.friendlyName},
        {"hosting_type", agent.hostingType},
        {"os", agent.os},
        {"groups", agent.groups},
    };
}

ApiReply agentReply(const Result<std::optional<AgentRecord>>& agent, bool withKey = false) {
    if (!agent) {
        return storageError(agent.error());
    }
    if (!agent->has_value()) {
        return error(404, "no such agent");
    }
    return reply(200, Json{{"data", agentData(**agent, withKey)}});
}

// The body as a JSON object, or nothing.
std::optional<Json> parseObject(const std::string& body) {
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// Reads the text member `name` into `field` when present; false when it is not a string.
bool readText(const Json& object, const char* name, std::string& field) {
    auto it = object.find(name);
    if (it == object.end()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    field = it->get<std::string>();
    return true;
}

}  // namespace

Api::Api(AgentStore& store, IdentityPolicy identity, std::string basePath)
    : store_(store), identity_(std::move(identity)), basePath_(std::move(basePath)) {}

ApiReply Api::handle(const ApiRequest& request) const {
    if (!request.path.starts_with(basePath_)) {
        return error(404, "not found");
    }
    std::string route = request.path.substr(basePath_.size());
    const std::string& method = request.method;

    if (route == "ping") {
        if (method != "GET") {
            return error(405, "method not allowed");
        }
        return reply(200, Json{{"status", "ok"}});
    }

    if (!isAllowed(identity_, request.credentials, method)) {
        return error(401, "unauthorized");
    }

    constexpr std::string_view agents = "v1/agents";
    if (route == agents) {
        return method == "POST" ? registerAgent(request) : error(405, "method not allowed");
    }
    if (!route.starts_with("v1/agents/")) {
        return error(404, "not found");
    }
    std::string rest = route.substr(agents.size() + 1);
    std::size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    if (slash == std::string::npos) {
        if (method == "GET") {
            return getAgent(id, request.linkingKey);
        }
        if (method == "PATCH") {
            return setStatus(id, request);
        }
        return error(405, "method not allowed");
    }
    if (rest.substr(slash) == "/groups") {
        return method == "POST" ? addGroups(id, request) : error(405, "method not allowed");
    }
    return error(404, "not found");
}

ApiReply Api::registerAgent(const ApiRequest& request) const {
    auto body = parseObject(request.body);
    if (!body) {
        return error(400, "the body is not a JSON object");
    }
    NewAgent agent;
    for (auto [name, field] :
         {std::pair{"hardware_id", &agent.hardwareId},
          std::pair{"friendly_name", &agent.friendlyName},
          std::pair{"hosting_type", &agent.hostingType}, std::pair{"os", &agent.os}}) {
        if (!readText(*body, name, *field)) {
            return error(400, std::string("\"") + name + "\" is not a string");
        }
    }
    if (auto it = body->find("threat_response"); it != body->end()) {
        if (!it->is_boolean()) {
            return error(400, "\"threat_response\" is not true or false");
        }
        agent.threatResponse = it->get<bool>();
    }
    auto created = store_.create(agent);
    if (!created) {
        return storageError(created.error());
    }
    return reply(200,
                 Json{{"data", {{"id", created->id}}},
                      {"meta", {{"location", basePath_ + "v1/agents/" + created->id}}}},
                 "registered agent " + created->id);
}

ApiReply Api::getAgent(const std::string& id, bool withKey) const {
    return agentReply(store_.find(id), withKey);
}

ApiReply Api::addGroups(const std::string& id, const ApiRequest& request) const {
    auto body = parseObject(request.body);
    if (!body) {
        return error(400, "the body is not a JSON object");
    }
    auto it = body->find("groups");
    if (it == body->end() || !it->is_array()) {
        return error(400, "\"groups\" is not an array");
    }
    std::vector<std::string> groups;
    for (const Json& group : *it) {
        if (!group.is_string() || group.get_ref<const std::string&>().empty()) {
            return error(400, "\"groups\" holds something other than a group name");
        }
        groups.push_back(group.get<std::string>());
    }
    return agentReply(store_.addGroups(id, groups));
}

ApiReply Api::setStatus(const std::string& id, const ApiRequest& request) const {
    auto body = parseObject(request.body);
    if (!body) {
        return error(400, "the body is not a JSON object");
    }
    auto it = body->find("status");
    if (it == body->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return error(400, "\"status\" is not a non-empty string");
    }
    return agentReply(store_.setStatus(id, it->get<std::string>()));
}

std::string showAgents(const std::vector<AgentRecord>& agents) {
    Json list = Json::array();
    for (const AgentRecord& agent : agents) {
        Json data = agentData(agent, false);
        data.erase("linking_key");
        list.push_back(std::move(data));
    }
    return dump(list, 2) + "\n";
}

}  // namespace wardline::devserver
