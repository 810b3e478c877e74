// Fuzzes the decoding of the configuration data file into a Config record. Whatever the input,
// decodeConfigYaml returns every failure as an error value and never crashes or throws.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.hpp"
#include "config/yaml_decode.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wardline::Config record;
    auto result = wardline::decodeConfigYaml(wardline::fuzz::asText(data, size), record);
    if (!result) {
        const std::string& message = result.error().message;
        wardline::fuzz::check(message.starts_with("yaml: ") && message.size() > 6,
                              "a decoding error says what went wrong", message);
    }
    return 0;
}
