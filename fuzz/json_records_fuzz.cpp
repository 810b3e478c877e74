// Fuzzes the decoding of response bodies into the two response records, the registration
// answer and the agent record. Besides never crashing:
// - a body whose first value does not read, or is neither an object nor null, fails both;
// - a body whose first value is null decodes to empty records;
// - whatever follows a first value that decoded changes nothing;
// - every decoded text is valid UTF-8, and encoding a decoded record and decoding it again
//   gives it back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_reader.hpp"
#include "api/json_writer.hpp"
#include "api/record_json.hpp"
#include "fuzz_support.hpp"
#include "utf8_model.hpp"

namespace {

using wardline::Agent;
using wardline::AgentData;
using wardline::RegisterAgentResponse;
using wardline::fuzz::check;
using Kind = wardline::json::Value::Kind;

bool operator==(const AgentData& a, const AgentData& b) {
    return a.Id == b.Id && a.Status == b.Status &&
           a.ThreatResponseEnabled == b.ThreatResponseEnabled && a.LinkingKey == b.LinkingKey &&
           a.CreatedAt == b.CreatedAt && a.UpdatedAt == b.UpdatedAt;
}

bool sameResponse(const RegisterAgentResponse& a, const RegisterAgentResponse& b) {
    return a.Data.Id == b.Data.Id && a.Meta.Location == b.Meta.Location;
}

bool isEmpty(const AgentData& d) {
    return d == AgentData{};
}

std::string encodeAgent(const AgentData& d) {
    std::string data = wardline::json::ObjectWriter()
                           .text("id", d.Id)
                           .text("status", d.Status)
                           .text("threat_response_enabled", d.ThreatResponseEnabled)
                           .text("linking_key", d.LinkingKey)
                           .text("created_at", d.CreatedAt)
                           .text("updated_at", d.UpdatedAt)
                           .finish();
    return R"({"data":)" + data + "}";
}

std::string encodeResponse(const RegisterAgentResponse& r) {
    return R"({"data":)" + wardline::json::ObjectWriter().text("id", r.Data.Id).finish() +
           R"(,"meta":)" +
           wardline::json::ObjectWriter().text("location", r.Meta.Location).finish() + "}";
}

void checkTexts(const AgentData& d) {
    for (const std::string* text :
         {&d.Id, &d.Status, &d.ThreatResponseEnabled, &d.LinkingKey, &d.CreatedAt, &d.UpdatedAt}) {
        check(wardline::fuzz::isValidUtf8(*text), "a decoded text is valid UTF-8", *text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = wardline::fuzz::asText(data, size);
    auto response = wardline::decodeRegisterAgentResponse(body);
    auto agent = wardline::decodeAgent(body);

    auto first = wardline::json::readFirstValue(body);
    if (!first || (first->kind != Kind::Object && first->kind != Kind::Null)) {
        check(!response && !agent, "a body that is no object and no null fails to decode");
        return 0;
    }
    if (first->kind == Kind::Null) {
        check(response && agent, "a null body decodes");
        check(response->Data.Id.empty() && response->Meta.Location.empty(),
              "a null body gives an empty registration answer");
        check(isEmpty(agent->Data), "a null body gives an empty agent record");
    }

    // Text after a first value that decoded is never looked at.
    const std::string longer = std::string(body) + "}]\"\\\xff{\"data\":1}";
    if (response) {
        auto again = wardline::decodeRegisterAgentResponse(longer);
        check(again && sameResponse(*again, *response),
              "text after the first value changes nothing (registration answer)");
        check(wardline::fuzz::isValidUtf8(response->Data.Id) &&
                  wardline::fuzz::isValidUtf8(response->Meta.Location),
              "decoded texts are valid UTF-8 (registration answer)");
        auto round = wardline::decodeRegisterAgentResponse(encodeResponse(*response));
        check(round && sameResponse(*round, *response),
              "a registration answer survives encoding and decoding");
    }
    if (agent) {
        auto again = wardline::decodeAgent(longer);
        check(again && again->Data == agent->Data,
              "text after the first value changes nothing (agent record)");
        checkTexts(agent->Data);
        auto round = wardline::decodeAgent(encodeAgent(agent->Data));
        check(round && round->Data == agent->Data,
              "an agent record survives encoding and decoding");
    }
    return 0;
}
