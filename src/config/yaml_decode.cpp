#include "config/yaml_decode.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace wardline {
namespace {

// A plain (unquoted) scalar that YAML reads as a truth value.
bool isYamlBool(const std::string& text) {
    static constexpr std::array<std::string_view, 22> kWords{
        "y",  "Y",  "yes", "Yes", "YES", "n",     "N",     "no",    "No",    "NO",    "true",
        "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"};
    return std::ranges::find(kWords, text) != kWords.end();
}

const char* kindName(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Map: return "!!map";
        case YAML::NodeType::Sequence: return "!!seq";
        default: return "!!str";
    }
}

std::string lineOf(const YAML::Node& node) {
    return "line " + std::to_string(node.Mark().line + 1);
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

void decodeMapping(const YAML::Node& top, Config& record, std::vector<std::string>& errors) {
    for (const auto& pair : top) {
        const YAML::Node& key = pair.first;
        const YAML::Node& value = pair.second;
        if (!key.IsScalar()) {
            continue;
        }
        auto target = std::ranges::find(kTargets, std::string_view(key.Scalar()), &Target::key);
        if (target == kTargets.end()) {
            continue;  // unknown keys are ignored
        }
        if (value.IsMap() || value.IsSequence()) {
            errors.push_back(lineOf(value) + ": cannot unmarshal " + kindName(value) + " into " +
                             key.Scalar());
            continue;
        }
        bool isNull = !value.IsDefined() || value.IsNull();
        if (target->isSwitch) {
            if (isNull) {
                record.ThreatResponse = false;
            } else if (value.Tag() == "?" && isYamlBool(value.Scalar())) {
                std::string v = value.Scalar();
                record.ThreatResponse = v[0] == 'y' || v[0] == 'Y' || v[0] == 't' ||
                                        v[0] == 'T' || v == "on" || v == "On" || v == "ON";
            } else {
                errors.push_back(lineOf(value) + ": cannot unmarshal " + value.Scalar() +
                                 " into a truth value");
            }
            continue;
        }
        if (target->text != nullptr) {
            record.*(target->text) = isNull ? std::string() : value.Scalar();
        }
    }
}

}  // namespace

Result<> decodeConfigYaml(std::string_view content, Config& record) {
    YAML::Node top;
    try {
        top = YAML::Load(std::string(content));
    } catch (const YAML::Exception& e) {
        return makeError(std::string("yaml: ") + e.what());
    }
    if (!top.IsDefined() || top.IsNull()) {
        return {};
    }
    if (!top.IsMap()) {
        return makeError("yaml: " + lineOf(top) + ": cannot unmarshal " + kindName(top) +
                         " into the configuration");
    }
    std::vector<std::string> errors;
    decodeMapping(top, record, errors);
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
