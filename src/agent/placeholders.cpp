#include "agent/placeholders.hpp"

namespace wardline {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos;
         at = text.find(from, start)) {
        result.append(text.substr(start, at - start));
        result.append(to);
        start = at + from.size();
    }
    result.append(text.substr(start));
    return result;
}

std::string fillConfigTemplate(std::string_view tmpl, std::string_view host,
                               std::string_view port) {
    // The port goes in over the text with the host already in place, so a "WAZUH_PORT" inside
    // the host value becomes the port too.
    return replaceAll(replaceAll(tmpl, "WAZUH_HOST", host), "WAZUH_PORT", port);
}

}  // namespace wardline
