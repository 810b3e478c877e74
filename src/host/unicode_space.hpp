#pragma once

#include <string_view>

namespace wardline {

// `text` without the characters of the Unicode White_Space property at either end, decoded as
// UTF-8. Bytes that are not valid UTF-8 are not white space.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace wardline
