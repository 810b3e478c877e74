#pragma once

#include <string>
#include <string_view>

namespace wardline::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;  // 0: the first byte does not begin a valid sequence
};

// Decodes the one character at the start of `bytes` under the strict rules of UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF).
Decoded decode(std::string_view bytes);

// Appends `code` in UTF-8; surrogates and values above U+10FFFF become U+FFFD.
void append(std::string& out, char32_t code);

}  // namespace wardline::utf8
