#pragma once

#include <string_view>

#include "common/error.hpp"
#include "config/config.hpp"

namespace wardline {

// Decodes the first YAML document of `content` into `record`. Keys are matched exactly;
// scalars are taken as written, nulls as empty text, the last duplicate wins. Values of the
// wrong kind are all reported together in one error after the whole document was read; what
// could be decoded stays in `record`. An empty or null document sets nothing.
Result<> decodeConfigYaml(std::string_view content, Config& record);

}  // namespace wardline
