// Fuzzes the JSON writer against the reader: any text, encoded as a string member of a request
// body and decoded again, comes back as it was, except that each byte that belongs to no valid
// UTF-8 sequence comes back as U+FFFD. The encoded form is checked too: valid UTF-8 with no
// raw control character, no raw "<", ">" or "&" and no raw U+2028 or U+2029.
//
// The input is also split at NUL bytes into a list of texts for the groups array.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_reader.hpp"
#include "api/json_writer.hpp"
#include "api/record_json.hpp"
#include "api/records.hpp"
#include "fuzz_support.hpp"
#include "utf8_model.hpp"

namespace {

using wardline::fuzz::check;
using Kind = wardline::json::Value::Kind;

void checkEncodedForm(std::string_view encoded) {
    check(wardline::fuzz::isValidUtf8(encoded), "the encoded form is valid UTF-8", encoded);
    for (char c : encoded) {
        auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20, "no raw control character is written", encoded);
        check(c != '<' && c != '>' && c != '&', "<, > and & are escaped", encoded);
    }
    check(encoded.find("\xE2\x80\xA8") == std::string_view::npos &&
              encoded.find("\xE2\x80\xA9") == std::string_view::npos,
          "U+2028 and U+2029 are escaped", encoded);
}

// The one member `name` of an object with exactly that member.
const wardline::json::Value& onlyMember(const wardline::json::Value& object,
                                        std::string_view name) {
    check(
        object.kind == Kind::Object && object.members.size() == 1 && object.members[0].name == name,
        "the body is an object with its one member");
    return object.members[0].value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = wardline::fuzz::asText(data, size);
    const std::string expected = wardline::fuzz::replaceInvalidBytes(text);

    // A bare string.
    std::string encoded;
    wardline::json::appendString(encoded, text);
    check(encoded.size() >= 2 && encoded.front() == '"' && encoded.back() == '"',
          "a string is written in quotes", encoded);
    checkEncodedForm(encoded);
    auto read = wardline::json::readFirstValue(encoded);
    check(read && read->kind == Kind::String, "a written string reads back as a string",
          read ? "" : read.error().message);
    check(read->text == expected, "a string comes back with invalid bytes replaced", read->text);

    // A request body with the text as its one member.
    auto body = wardline::encodeJson(wardline::UpdatePayload{.Status = std::string(text)});
    check(body.has_value(), "the status body encodes");
    checkEncodedForm(*body);
    auto object = wardline::json::readFirstValue(*body);
    check(object.has_value(), "the status body reads back");
    const wardline::json::Value& status = onlyMember(*object, "status");
    check(status.kind == Kind::String && status.text == expected,
          "the status comes back with invalid bytes replaced", status.text);

    // The same text in a response record, through the record decoder.
    std::string agentBody =
        R"({"data":)" + wardline::json::ObjectWriter().text("linking_key", text).finish() + "}";
    auto agent = wardline::decodeAgent(agentBody);
    check(agent && agent->Data.LinkingKey == expected,
          "a linking key comes back with invalid bytes replaced");

    // A list of texts.
    std::vector<std::string> groups = wardline::fuzz::splitAtNul(text);
    auto groupsBody = wardline::encodeJson(wardline::AgentGroups{.Groups = groups});
    check(groupsBody.has_value(), "the groups body encodes");
    checkEncodedForm(*groupsBody);
    auto groupsObject = wardline::json::readFirstValue(*groupsBody);
    check(groupsObject.has_value(), "the groups body reads back");
    const wardline::json::Value& array = onlyMember(*groupsObject, "groups");
    check(array.kind == Kind::Array && array.items.size() == groups.size(),
          "every group is written");
    for (std::size_t k = 0; k < groups.size(); ++k) {
        check(array.items[k].kind == Kind::String &&
                  array.items[k].text == wardline::fuzz::replaceInvalidBytes(groups[k]),
              "a group comes back with invalid bytes replaced", groups[k]);
    }
    return 0;
}
