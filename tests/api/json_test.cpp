#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/json_reader.hpp"
#include "api/json_writer.hpp"
#include "api/record_json.hpp"

namespace wardline {
namespace {

std::string jsonString(std::string_view text) {
    std::string out;
    json::appendString(out, text);
    return out;
}

TEST(JsonWriter, EscapesExactlyTheCharactersItMust) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{
             {"", R"("")"},
             {"plain text 123", R"("plain text 123")"},
             {"say \"hi\" \\ back", R"("say \"hi\" \\ back")"},
             {"a\nb\rc\td", R"("a\nb\rc\td")"},
             {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
             {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
             {"/ ' \x7f", "\"/ ' \x7f\""},
             {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
              "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
             {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
             // Each byte outside valid UTF-8 becomes one replacement escape.
             {"a\xff"
              "b",
              R"("a\ufffdb")"},
             {"\xc3", R"("\ufffd")"},
             {"\xe2\x82", R"("\ufffd\ufffd")"},
             {"\xc0\x80", R"("\ufffd\ufffd")"},
             {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
             {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
             {"\xe2\x82\xac\x80", "\"\xe2\x82\xac\\ufffd\""},
         }) {
        EXPECT_EQ(jsonString(c.in), c.out) << c.out;
    }
}

TEST(JsonWriter, RequestBodiesAreCompactWithEveryMemberInFieldOrder) {
    EXPECT_EQ(*encodeJson(RegisterPayload{"hw-1", true, "web 01", "External", "Linux"}),
              R"({"hardware_id":"hw-1","threat_response":true,"friendly_name":"web 01",)"
              R"("hosting_type":"External","os":"Linux"})");
    EXPECT_EQ(*encodeJson(RegisterPayload{}),
              R"({"hardware_id":"","threat_response":false,"friendly_name":"",)"
              R"("hosting_type":"","os":""})");
    EXPECT_EQ(*encodeJson(AgentGroups{{"default", "RHEL-CentOS", "ThreatResponseAgents"}}),
              R"({"groups":["default","RHEL-CentOS","ThreatResponseAgents"]})");
    EXPECT_EQ(*encodeJson(AgentGroups{}), R"({"groups":[]})");
    EXPECT_EQ(*encodeJson(UpdatePayload{"Completed"}), R"({"status":"Completed"})");
    EXPECT_EQ(*encodeJson(UpdatePayload{"<\"x\">"}), R"({"status":"\u003c\"x\"\u003e"})");
}

TEST(JsonReader, AgentRecordDecoding) {
    struct Case {
        std::string body;
        bool ok;
        AgentData data;
    };
    const std::string full =
        R"({"data":{"id":"a1","status":"Pending","threat_response_enabled":"true",)"
        R"("linking_key":"KEY","created_at":"c","updated_at":"u"}})";
    for (const Case& c : std::vector<Case>{
             {full, true, {"a1", "Pending", "true", "KEY", "c", "u"}},
             // Only the first value counts; what follows is not looked at.
             {full + "\n{garbage", true, {"a1", "Pending", "true", "KEY", "c", "u"}},
             {"  \r\n\t" + full, true, {"a1", "Pending", "true", "KEY", "c", "u"}},
             {"null", true, {}},
             {"null trailing", true, {}},
             {"{}", true, {}},
             {R"({"data":null})", true, {}},
             {R"({"data":{"id":null,"linking_key":"k"}})", true, {"", "", "", "k", "", ""}},
             // Extra members of any type are ignored.
             {R"({"extra":[1,{"x":true}],"data":{"id":"a","more":{"y":[null]}},"n":-1.5e3})",
              true,
              {"a", "", "", "", "", ""}},
             // Exact names first, then without regard to letter case.
             {R"({"DATA":{"ID":"a","Linking_Key":"k"}})", true, {"a", "", "", "k", "", ""}},
             {R"({"data":{"id":"first","ID":"second"}})", true, {"second", "", "", "", "", ""}},
             {"{\"data\":{\"lin\xe2\x84\xaaing_key\":\"kelvin\"}}",
              true,
              {"", "", "", "kelvin", "", ""}},
             // Escapes, surrogate pairs, and what cannot be decoded.
             {R"({"data":{"id":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20ac"}})",
              true,
              {"a\"b\\c/d\b\f\n\r\t\xc3\xa9\xe2\x82\xac", "", "", "", "", ""}},
             {R"({"data":{"id":"\ud83d\ude00"}})", true, {"\xf0\x9f\x98\x80", "", "", "", "", ""}},
             {R"({"data":{"id":"\ud83dx\ude00"}})",
              true,
              {"\xef\xbf\xbdx\xef\xbf\xbd", "", "", "", "", ""}},
             {R"({"data":{"id":"\ud83d\u0041"}})",
              true,
              {"\xef\xbf\xbd"
               "A",
               "", "", "", "", ""}},
             {"{\"data\":{\"id\":\"a\xff\xc3z\"}}",
              true,
              {"a\xef\xbf\xbd\xef\xbf\xbdz", "", "", "", "", ""}},
             // Wrong types where a text or a record belongs.
             {R"({"data":{"threat_response_enabled":true}})", false, {}},
             {R"({"data":{"id":7}})", false, {}},
             {R"({"data":{"id":["a"]}})", false, {}},
             {R"({"data":{"id":{"v":"a"}}})", false, {}},
             {R"({"data":"a1"})", false, {}},
             {R"({"data":[]})", false, {}},
             {R"(["data"])", false, {}},
             {R"("text")", false, {}},
             {"true", false, {}},
             {"12", false, {}},
             // Not JSON, or cut off.
             {"", false, {}},
             {"   ", false, {}},
             {"nul", false, {}},
             {R"({"data":{"id":"a1"})", false, {}},
             {R"({"data":{"id":"a1)", false, {}},
             {R"({"data":{"id":"a1",}})", false, {}},
             {R"({data:{}})", false, {}},
             {R"({"data":{"id":"bad \q escape"}})", false, {}},
             {R"({"data":{"id":"\u12"}})", false, {}},
             {"{\"data\":{\"id\":\"raw\nline\"}}", false, {}},
             {R"({"x":01})", false, {}},
             {R"({"x":1.})", false, {}},
             {R"({"x":tru})", false, {}},
             {"<html>Bad Gateway</html>", false, {}},
         }) {
        auto agent = decodeAgent(c.body);
        ASSERT_EQ(agent.has_value(), c.ok) << c.body;
        if (c.ok) {
            const AgentData& d = agent->Data;
            EXPECT_EQ(
                std::vector<std::string>({d.Id, d.Status, d.ThreatResponseEnabled, d.LinkingKey,
                                          d.CreatedAt, d.UpdatedAt}),
                std::vector<std::string>({c.data.Id, c.data.Status, c.data.ThreatResponseEnabled,
                                          c.data.LinkingKey, c.data.CreatedAt, c.data.UpdatedAt}))
                << c.body;
        }
    }
}

TEST(JsonReader, RegistrationAnswer) {
    auto r = decodeRegisterAgentResponse(
        R"({"data":{"id":"ag-9","name":"x"},"meta":{"location":"/v1/agents/ag-9"}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Data.Id, "ag-9");
    EXPECT_EQ(r->Meta.Location, "/v1/agents/ag-9");
    EXPECT_FALSE(decodeRegisterAgentResponse(R"({"meta":{"location":1}})"));
    EXPECT_FALSE(decodeRegisterAgentResponse(R"({"meta":true})"));
    auto empty = decodeRegisterAgentResponse("null");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Data.Id, "");
}

TEST(JsonReader, NestingIsBoundedButGenerous) {
    auto nested = [](int depth) {
        return R"({"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(decodeAgent(nested(900)));
    EXPECT_FALSE(decodeAgent(nested(100000)));
}

}  // namespace
}  // namespace wardline
