// Fuzzes the os-release line parser with one line (any bytes, line feeds included: the parser
// is also handed whatever a reader gives it). The result is checked against the rules of the
// format, restated here as plainly as possible, and against invariants that follow from them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "host/os_release_line.hpp"

namespace {

using wardline::fuzz::check;

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// Quote removal: only a value in double quotes, or in single quotes with a double quote
// somewhere, loses quotes: a leading ', then a leading ", then a trailing ', then a trailing ".
std::string withoutQuotes(std::string value) {
    const bool inDouble = !value.empty() && value.front() == '"' && value.back() == '"';
    const bool inSingleHoldingDouble = !value.empty() && value.front() == '\'' &&
                                       value.back() == '\'' && value.find('"') != std::string::npos;
    if (!inDouble && !inSingleHoldingDouble) {
        return value;
    }
    for (char quote : {'\'', '"'}) {
        if (!value.empty() && value.front() == quote) {
            value.erase(value.begin());
        }
    }
    for (char quote : {'\'', '"'}) {
        if (!value.empty() && value.back() == quote) {
            value.erase(value.end() - 1);
        }
    }
    return value;
}

// One unescaping pass: every "\c" becomes "c", searched left to right, never in what it put.
std::string unescapePass(std::string_view text, char c) {
    const std::string escape{'\\', c};
    std::string out;
    for (std::size_t at = text.find(escape); at != std::string_view::npos; at = text.find(escape)) {
        out.append(text.substr(0, at));
        out.push_back(c);
        text.remove_prefix(at + 2);
    }
    out.append(text);
    return out;
}

std::string expectedValue(std::string_view valuePart) {
    std::string value = withoutQuotes(std::string(trimBlanks(valuePart)));
    for (char c : {'"', '$', '\\', '`'}) {
        value = unescapePass(value, c);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = wardline::fuzz::asText(data, size);
    auto parsed = wardline::osParseLine(line);

    if (line.empty()) {
        check(!parsed && parsed.error().message == "Skipping: zero-length", "empty line");
        return 0;
    }
    if (line.front() == '#') {
        check(!parsed && parsed.error().message == "Skipping: comment", "comment line");
        return 0;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        check(!parsed && parsed.error().message == "Can not extract key=value", "line without =");
        return 0;
    }
    check(parsed.has_value(), "a line with = that is no comment parses",
          parsed ? "" : parsed.error().message);
    const auto& [key, value] = *parsed;

    // The key: what stands before the first "=", without outer blanks, never unescaped.
    check(key == trimBlanks(line.substr(0, equals)), "the key is the trimmed part before =", key);
    check(key.find('=') == std::string::npos, "the key holds no =", key);
    check(!key.starts_with(' ') && !key.ends_with(' '), "the key has no outer blanks", key);

    // The value, by the rules restated above.
    const std::string_view valuePart = line.substr(equals + 1);
    check(value == expectedValue(valuePart), "the value follows the quoting and escaping rules",
          value);
    // Quote removal and unescaping only ever take bytes away, and only quotes and backslashes.
    const std::string_view trimmed = trimBlanks(valuePart);
    check(value.size() <= trimmed.size(), "the value never grows", value);
    if (trimmed.find_first_of("\"'\\") == std::string_view::npos) {
        check(value == trimmed, "a value without quotes or backslashes is kept as it is", value);
    }
    return 0;
}
