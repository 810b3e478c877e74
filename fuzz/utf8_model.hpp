#pragma once

// A second, independent reading of UTF-8 for the JSON fuzz targets, written from the definition
// (a lead byte announces the length; continuation bytes are 10xxxxxx; the code point must need
// that length, must not be a surrogate and must not pass U+10FFFF) rather than from the
// installer's byte-range tables, so that the two can check each other.

#include <cstddef>
#include <string>
#include <string_view>

namespace wardline::fuzz {

// The length of the well-formed sequence at the start of `bytes`, or 0 when none starts there.
inline std::size_t validSequenceLength(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    if ((lead & 0x80) == 0x00) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(k) & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

inline bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = validSequenceLength(text);
        if (n == 0) {
            return false;
        }
        text.remove_prefix(n);
    }
    return true;
}

// `text` with each byte that belongs to no well-formed sequence replaced by U+FFFD, one
// replacement character per byte.
inline std::string replaceInvalidBytes(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t n = validSequenceLength(text);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            n = 1;
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

}  // namespace wardline::fuzz
