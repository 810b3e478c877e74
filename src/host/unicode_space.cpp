#include "host/unicode_space.hpp"

#include <array>

namespace wardline {
namespace {

// The UTF-8 forms of every White_Space character: U+0009-U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. A valid sequence has one
// decoding only, and no lead byte can pass for a continuation byte, so matching these forms at
// either end of the text trims exactly the white-space code points found there.
constexpr std::array<std::string_view, 25> kSpaces{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leadingSpace(std::string_view text) {
    for (std::string_view space : kSpaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailingSpace(std::string_view text) {
    for (std::string_view space : kSpaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trimUnicodeSpace(std::string_view text) {
    while (std::size_t n = leadingSpace(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailingSpace(text)) {
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace wardline
