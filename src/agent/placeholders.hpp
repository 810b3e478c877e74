#pragma once

#include <string>
#include <string_view>

namespace wardline {

// `text` with every occurrence of `from` replaced by `to`, scanning left to right. Occurrences
// do not overlap, and the inserted text is not searched again. An empty `from` changes nothing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The agent configuration template with its two placeholders filled in: first every
// "WAZUH_HOST" becomes `host`, then every "WAZUH_PORT" in that result becomes `port`. The
// values go in as they are, without escaping; everything else is copied byte for byte.
std::string fillConfigTemplate(std::string_view tmpl, std::string_view host, std::string_view port);

}  // namespace wardline
