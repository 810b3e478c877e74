#include "api/record_json.hpp"

#include <array>
#include <new>
#include <stdexcept>

#include "api/json_reader.hpp"
#include "api/json_writer.hpp"

namespace wardline {
namespace {

// Runs an encoder; running out of memory is its one way to fail.
template <class F>
Result<std::string> encodeGuarded(F&& encode) {
    try {
        return encode();
    } catch (const std::bad_alloc&) {
        return makeError("not enough memory to encode the body");
    } catch (const std::length_error&) {
        return makeError("the body is too large to encode");
    }
}

json::MemberRule textRule(std::string_view name, std::string& target) {
    return {name, [&target](const json::Value& v) { return json::readText(v, target); }};
}

Result<json::Value> firstValue(std::string_view body) {
    try {
        return json::readFirstValue(body);
    } catch (const std::bad_alloc&) {
        return makeError("not enough memory to decode the body");
    }
}

}  // namespace

Result<std::string> encodeJson(const RegisterPayload& payload) {
    return encodeGuarded([&] {
        return json::ObjectWriter()
            .text("hardware_id", payload.HardwareId)
            .boolean("threat_response", payload.ThreatResponse)
            .text("friendly_name", payload.FriendlyName)
            .text("hosting_type", payload.HostingType)
            .text("os", payload.Os)
            .finish();
    });
}

Result<std::string> encodeJson(const AgentGroups& groups) {
    return encodeGuarded(
        [&] { return json::ObjectWriter().textArray("groups", groups.Groups).finish(); });
}

Result<std::string> encodeJson(const UpdatePayload& payload) {
    return encodeGuarded(
        [&] { return json::ObjectWriter().text("status", payload.Status).finish(); });
}

Result<RegisterAgentResponse> decodeRegisterAgentResponse(std::string_view body) {
    auto value = firstValue(body);
    if (!value) {
        return std::unexpected(value.error());
    }
    RegisterAgentResponse response;
    const std::array dataRules{textRule("id", response.Data.Id)};
    const std::array metaRules{textRule("location", response.Meta.Location)};
    const std::array rules{
        json::MemberRule{"data",
                         [&](const json::Value& v) { return json::readObject(v, dataRules); }},
        json::MemberRule{"meta",
                         [&](const json::Value& v) { return json::readObject(v, metaRules); }},
    };
    if (auto read = json::readObject(*value, rules); !read) {
        return std::unexpected(read.error());
    }
    return response;
}

Result<Agent> decodeAgent(std::string_view body) {
    auto value = firstValue(body);
    if (!value) {
        return std::unexpected(value.error());
    }
    Agent agent;
    AgentData& d = agent.Data;
    const std::array dataRules{
        textRule("id", d.Id),
        textRule("status", d.Status),
        textRule("threat_response_enabled", d.ThreatResponseEnabled),
        textRule("linking_key", d.LinkingKey),
        textRule("created_at", d.CreatedAt),
        textRule("updated_at", d.UpdatedAt),
    };
    const std::array rules{
        json::MemberRule{"data",
                         [&](const json::Value& v) { return json::readObject(v, dataRules); }},
    };
    if (auto read = json::readObject(*value, rules); !read) {
        return std::unexpected(read.error());
    }
    return agent;
}

}  // namespace wardline
