#include "log/startup_format.hpp"

#include <cstdio>
#include <ctime>

#include "log/quote.hpp"

namespace wardline::logging {
namespace {

bool needsQuoting(const std::string& text) {
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' ||
                     c == '+';
        if (!plain) {
            return true;
        }
    }
    return false;
}

void appendValue(std::string& out, const char* key, const std::string& value) {
    if (!out.empty()) {
        out.push_back(' ');
    }
    out.append(key).push_back('=');
    out.append(needsQuoting(value) ? quote(value) : value);
}

// Local time to the second in RFC 3339 form: 2026-12-15T15:23:42Z or ...T15:23:42+01:00.
std::string rfc3339Local(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = stamp;
    long offset = local.tm_gmtoff;
    if (offset == 0) {
        out.push_back('Z');
    } else {
        char zone[24];
        char sign = offset < 0 ? '-' : '+';
        long minutes = (offset < 0 ? -offset : offset) / 60;
        std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
        out.append(zone);
    }
    return out;
}

struct Style {
    int colour;
    const char* text;
};

Style styleOf(int level) {
    switch (level) {
        case 0:
            return {31, "PANI"};
        case 1:
            return {31, "FATA"};
        case 2:
            return {31, "ERRO"};
        case 3:
            return {33, "WARN"};
        case 4:
            return {36, "INFO"};
        case 5:
            return {37, "DEBU"};
        case 6:
            return {37, "TRAC"};
        default:
            return {36, "UNKN"};
    }
}

}  // namespace

std::string formatStartupText(const Entry& entry) {
    std::string out;
    appendValue(out, "time", rfc3339Local(entry.time));
    appendValue(out, "level", std::string(levelName(entry.level)));
    appendValue(out, "msg", entry.message);
    for (const auto& [key, value] : entry.fields) {
        appendValue(out, key.c_str(), value);
    }
    out.push_back('\n');
    return out;
}

std::string formatStartupTerminal(const Entry& entry, long secondsSinceStart) {
    Style style = styleOf(entry.level);
    char head[64];
    std::snprintf(head, sizeof head, "\x1b[%dm%s\x1b[0m[%04ld] ", style.colour, style.text,
                  secondsSinceStart);
    std::string out = head;
    out.append(entry.message);
    // The field is counted in characters, not bytes.
    std::size_t chars = 0;
    for (unsigned char c : entry.message) {
        chars += (c & 0xC0) != 0x80;
    }
    if (chars < 44) {
        out.append(44 - chars, ' ');
    }
    out.append(" \n");
    return out;
}

}  // namespace wardline::logging
