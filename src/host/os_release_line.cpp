#include "host/os_release_line.hpp"

namespace wardline {
namespace {

std::string_view trimSpaces(std::string_view text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool beginsWith(const std::string& text, char c) {
    return !text.empty() && text.front() == c;
}
bool endsWith(const std::string& text, char c) {
    return !text.empty() && text.back() == c;
}

// A value in double quotes, or in single quotes holding a double quote somewhere, loses at most
// one quote character at each of four places, in this order: a leading single quote, a leading
// double quote, a trailing single quote, a trailing double quote. Any other value keeps its
// quotes.
void removeQuotes(std::string& value) {
    bool doubleQuoted = beginsWith(value, '"') && endsWith(value, '"');
    bool singleQuotedWithDouble =
        beginsWith(value, '\'') && endsWith(value, '\'') && value.find('"') != std::string::npos;
    if (!doubleQuoted && !singleQuotedWithDouble) {
        return;
    }
    if (beginsWith(value, '\'')) {
        value.erase(0, 1);
    }
    if (beginsWith(value, '"')) {
        value.erase(0, 1);
    }
    if (endsWith(value, '\'')) {
        value.pop_back();
    }
    if (endsWith(value, '"')) {
        value.pop_back();
    }
}

// Replaces every backslash followed by `escaped` with `escaped`, left to right, no overlap.
std::string unescapeOne(const std::string& text, char escaped) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == escaped) {
            out.push_back(escaped);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

Result<std::pair<std::string, std::string>> osParseLine(std::string_view line) {
    if (line.empty()) {
        return makeError("Skipping: zero-length");
    }
    if (line.front() == '#') {
        return makeError("Skipping: comment");
    }
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return makeError("Can not extract key=value");
    }
    std::string key(trimSpaces(line.substr(0, equals)));
    std::string value(trimSpaces(line.substr(equals + 1)));

    removeQuotes(value);
    // Each pass works on the result of the one before: "a\\$b" becomes "a\$b".
    for (char escaped : {'"', '$', '\\', '`'}) {
        value = unescapeOne(value, escaped);
    }
    return std::pair{std::move(key), std::move(value)};
}

}  // namespace wardline
