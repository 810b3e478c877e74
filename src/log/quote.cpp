#include "log/quote.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace wardline::logging {
namespace {

// Code points outside ASCII that are shown escaped: C1 controls, spaces other than U+0020,
// format characters, separators, private use and non-characters.
constexpr std::array<std::pair<char32_t, char32_t>, 19> kNonPrintable{{
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},       {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x1680, 0x1680},       {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x206F},       {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB},       {0xFFFE, 0xFFFF},
    {0xE0001, 0xE007F}, {0xF0000, 0x10FFFF}, {0x110000, 0xFFFFFFFF},
}};

bool printable(char32_t cp) {
    if (cp < 0x80) {
        return cp >= 0x20 && cp != 0x7F;
    }
    for (auto [lo, hi] : kNonPrintable) {
        if (cp >= lo && cp <= hi) {
            return false;
        }
    }
    return true;
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the byte does not
// start a valid sequence.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    std::size_t len = b0 < 0x80           ? 1
                      : (b0 >> 5) == 0x6  ? 2
                      : (b0 >> 4) == 0xE  ? 3
                      : (b0 >> 3) == 0x1E ? 4
                                          : 0;
    if (len == 0 || i + len > text.size()) {
        return 0;
    }
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

void appendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.append(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kHex[(value >> shift) & 0xF]);
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = decodeUtf8(text, i, cp);
        if (len == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        switch (cp) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\a':
                out.append("\\a");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\v':
                out.append("\\v");
                break;
            default:
                if (printable(cp)) {
                    out.append(text.substr(i, len));
                } else if (cp < 0x20 || cp == 0x7F) {
                    appendHex(out, "\\x", cp, 2);
                } else if (cp < 0x10000) {
                    appendHex(out, "\\u", cp, 4);
                } else {
                    appendHex(out, "\\U", cp, 8);
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

}  // namespace wardline::logging
