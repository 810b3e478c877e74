#include "config/config.hpp"

#include "config/data_file.hpp"
#include "config/yaml_decode.hpp"

namespace wardline {

Result<> NewConfig(std::string_view path, std::string_view filename) {
    config = Config{};
    // A data file that cannot be found reads as an empty document.
    std::string content = findDataFile(path, filename).value_or(std::string());
    if (auto decoded = decodeConfigYaml(content, config); !decoded) {
        return decoded;
    }
    if (config.ApiUrl.empty()) {
        return makeError("Missing API Url");
    }
    if (config.LogUrl.empty()) {
        return makeError("Missing Log Url");
    }
    return {};
}

}  // namespace wardline
