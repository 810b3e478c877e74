#include "host/hardware_id.hpp"

#include "config/data_file.hpp"
#include "host/unicode_space.hpp"

namespace wardline {

Result<std::string> generateHwID(const std::string& first, const std::string& second) {
    auto content = readWholeFile(first);
    if (!content) {
        content = readWholeFile(second);
    }
    if (!content) {
        return makeError("Unable to generate a HardwareID");
    }
    // Line feeds are white space too, so one trim covers both.
    return std::string(trimUnicodeSpace(*content));
}

}  // namespace wardline
