#include "config/yaml_decode.hpp"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wardline {
namespace {

// The first document of a YAML text as a small tree. Nodes live in one vector and refer to
// each other by index, so an alias shares its anchor's node instead of copying it.
struct Node {
    enum class Kind { Scalar, Map, Seq } kind = Kind::Scalar;
    std::string text;   // a scalar's value, quotes removed and escapes resolved
    bool plain = true;  // an untagged, unquoted scalar
    std::size_t line = 0;
    std::vector<std::size_t> children;  // a map's keys and values in turn; a list's items
};

class Document {
  public:
    // Deeper nesting than any configuration needs is refused before it costs time or memory.
    static constexpr std::size_t kMaxDepth = 500;

    // Reads the first document; an empty text (or one of comments only) has no root.
    Result<> load(std::string_view content) {
        yaml_parser_t parser;
        if (yaml_parser_initialize(&parser) == 0) {
            return makeError("yaml: cannot start the parser");
        }
        yaml_parser_set_input_string(
            &parser, reinterpret_cast<const unsigned char*>(content.data()), content.size());
        Result<> result = read(parser);
        yaml_parser_delete(&parser);
        return result;
    }

    bool hasRoot() const { return root_.has_value(); }
    const Node& root() const { return nodes_[*root_]; }
    const Node& at(std::size_t index) const { return nodes_[index]; }

  private:
    Result<> read(yaml_parser_t& parser) {
        std::vector<std::size_t> open;  // the maps and lists being filled, innermost last
        for (;;) {
            yaml_event_t event;
            if (yaml_parser_parse(&parser, &event) == 0) {
                return makeError("yaml: line " + std::to_string(parser.problem_mark.line + 1) +
                                 ": " + (parser.problem ? parser.problem : "syntax error"));
            }
            Result<> step = handle(event, open);
            bool finished =
                event.type == YAML_DOCUMENT_END_EVENT || event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
            if (!step) {
                return step;
            }
            if (finished) {
                return {};  // only the first document counts; the rest is never parsed
            }
        }
    }

    Result<> handle(const yaml_event_t& event, std::vector<std::size_t>& open) {
        switch (event.type) {
            case YAML_SCALAR_EVENT: {
                const auto& s = event.data.scalar;
                Node node;
                node.text.assign(reinterpret_cast<const char*>(s.value), s.length);
                node.plain = s.style == YAML_PLAIN_SCALAR_STYLE && s.tag == nullptr;
                return add(std::move(node), event, s.anchor, open, false);
            }
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_START_EVENT: {
                Node node;
                bool isMap = event.type == YAML_MAPPING_START_EVENT;
                node.kind = isMap ? Node::Kind::Map : Node::Kind::Seq;
                auto* anchor =
                    isMap ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
                return add(std::move(node), event, anchor, open, true);
            }
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                if (!open.empty()) {
                    open.pop_back();
                }
                return {};
            case YAML_ALIAS_EVENT: {
                std::string name(reinterpret_cast<const char*>(event.data.alias.anchor));
                auto found = anchors_.find(name);
                if (found == anchors_.end()) {
                    return makeError("yaml: line " + std::to_string(event.start_mark.line + 1) +
                                     ": unknown anchor '" + name + "' referenced");
                }
                attach(found->second, open);
                return {};
            }
            default:
                return {};
        }
    }

    Result<> add(Node node, const yaml_event_t& event, const unsigned char* anchor,
                 std::vector<std::size_t>& open, bool opens) {
        node.line = event.start_mark.line + 1;
        std::size_t index = nodes_.size();
        nodes_.push_back(std::move(node));
        if (anchor != nullptr) {
            anchors_[reinterpret_cast<const char*>(anchor)] = index;
        }
        attach(index, open);
        if (opens) {
            if (open.size() >= kMaxDepth) {
                return makeError("yaml: line " + std::to_string(nodes_[index].line) +
                                 ": exceeded max depth of " + std::to_string(kMaxDepth));
            }
            open.push_back(index);
        }
        return {};
    }

    void attach(std::size_t index, const std::vector<std::size_t>& open) {
        if (open.empty()) {
            if (!root_) {
                root_ = index;
            }
        } else {
            nodes_[open.back()].children.push_back(index);
        }
    }

    std::vector<Node> nodes_;
    std::map<std::string, std::size_t> anchors_;
    std::optional<std::size_t> root_;
};

bool isNull(const Node& node) {
    return node.kind == Node::Kind::Scalar && node.plain &&
           (node.text.empty() || node.text == "~" || node.text == "null" || node.text == "Null" ||
            node.text == "NULL");
}

// A plain scalar that YAML reads as a truth value.
bool isYamlBool(const std::string& text) {
    static constexpr std::array<std::string_view, 22> kWords{
        "y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
        "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"};
    return std::ranges::find(kWords, text) != kWords.end();
}

bool isYamlTrue(const std::string& text) {
    return text[0] == 'y' || text[0] == 'Y' || text[0] == 't' || text[0] == 'T' || text == "on" ||
           text == "On" || text == "ON";
}

const char* kindName(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Map:
            return "!!map";
        case Node::Kind::Seq:
            return "!!seq";
        default:
            return "!!str";
    }
}

std::string lineOf(const Node& node) {
    return "line " + std::to_string(node.line);
}

// Where a key's text goes: a text field, the Threat Response switch, or nowhere (read and
// dropped).
struct Target {
    std::string_view key;
    std::string Config::*text;
    bool isSwitch;
};

const std::array<Target, 15> kTargets{{
    {"api_url", &Config::ApiUrl, false},
    {"log_port", &Config::LogPort, false},
    {"log_url", &Config::LogUrl, false},
    {"environment", &Config::Environment, false},
    {"wauh_config_path", &Config::WazuhConfigPath, false},
    {"apitoken", &Config::ApiToken, false},
    {"operatingsystem", &Config::OperatingSystem, false},
    {"hostingtype", &Config::HostingType, false},
    {"threatresponse", nullptr, true},
    {"friendlyname", &Config::FriendlyName, false},
    {"distro", &Config::Distro, false},
    {"hardwareid", &Config::HardwareId, false},
    {"wazuhmanagerbinlocation", &Config::WazuhManagerBinLocation, false},
    {"wazuhagentbin", &Config::WazuhAgentBin, false},
    {"hostname", nullptr, false},
}};

void decodeMapping(const Document& doc, const Node& top, Config& record,
                   std::vector<std::string>& errors) {
    for (std::size_t i = 0; i + 1 < top.children.size(); i += 2) {
        const Node& key = doc.at(top.children[i]);
        const Node& value = doc.at(top.children[i + 1]);
        if (key.kind != Node::Kind::Scalar) {
            continue;
        }
        auto target = std::ranges::find(kTargets, std::string_view(key.text), &Target::key);
        if (target == kTargets.end()) {
            continue;  // unknown keys are ignored
        }
        if (value.kind != Node::Kind::Scalar) {
            errors.push_back(lineOf(value) + ": cannot unmarshal " + kindName(value) + " into " +
                             key.text);
            continue;
        }
        bool null = isNull(value);
        if (target->isSwitch) {
            if (null) {
                record.ThreatResponse = false;
            } else if (value.plain && isYamlBool(value.text)) {
                record.ThreatResponse = isYamlTrue(value.text);
            } else {
                errors.push_back(lineOf(value) + ": cannot unmarshal " + value.text +
                                 " into a truth value");
            }
            continue;
        }
        if (target->text != nullptr) {
            record.*(target->text) = null ? std::string() : value.text;
        }
    }
}

}  // namespace

Result<> decodeConfigYaml(std::string_view content, Config& record) {
    Document doc;
    if (auto loaded = doc.load(content); !loaded) {
        return loaded;
    }
    if (!doc.hasRoot() || isNull(doc.root())) {
        return {};
    }
    const Node& top = doc.root();
    if (top.kind != Node::Kind::Map) {
        return makeError("yaml: " + lineOf(top) + ": cannot unmarshal " + kindName(top) +
                         " into the configuration");
    }
    std::vector<std::string> errors;
    decodeMapping(doc, top, record, errors);
    if (errors.empty()) {
        return {};
    }
    std::string message = "yaml: unmarshal errors:";
    for (const std::string& e : errors) {
        message.append("\n  ").append(e);
    }
    return makeError(message);
}

}  // namespace wardline
