#include "api/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace wardline {
namespace {

struct Address {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    int bits = 0;  // 32 or 128
};

std::optional<Address> parseIp(const std::string& text) {
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
        a.bits = 32;
        return a;
    }
    if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
        a.bits = 128;
        return a;
    }
    return std::nullopt;
}

bool samePrefix(const Address& a, const Address& b, int bits) {
    if (a.family != b.family) {
        return false;
    }
    for (int k = 0; k < bits; ++k) {
        int mask = 0x80 >> (k % 8);
        if ((a.bytes[k / 8] & mask) != (b.bytes[k / 8] & mask)) {
            return false;
        }
    }
    return true;
}

bool isLoopback(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    auto ip = parseIp(host);
    if (!ip) {
        return false;
    }
    if (ip->family == AF_INET) {
        return ip->bytes[0] == 127;
    }
    static const Address kV6Loopback = *parseIp("::1");
    return samePrefix(*ip, kV6Loopback, 128);
}

std::string lowerTrimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Splits "host:port" or "[v6]:port"; an entry without a port keeps it empty.
void splitHostPort(const std::string& entry, std::string& host, std::string& port) {
    host = entry;
    port.clear();
    if (!entry.empty() && entry.front() == '[') {
        auto close = entry.find(']');
        if (close != std::string::npos) {
            host = entry.substr(1, close - 1);
            if (close + 1 < entry.size() && entry[close + 1] == ':') {
                port = entry.substr(close + 2);
            }
        }
        return;
    }
    auto colon = entry.rfind(':');
    if (colon != std::string::npos && entry.find(':') == colon) {
        host = entry.substr(0, colon);
        port = entry.substr(colon + 1);
    }
}

bool matchesEntry(const std::string& entry, const UrlParts& url,
                  const std::optional<Address>& urlIp) {
    if (auto slash = entry.find('/'); slash != std::string::npos) {
        auto base = parseIp(entry.substr(0, slash));
        std::string lengthText = entry.substr(slash + 1);
        if (!base || lengthText.empty() || lengthText.size() > 3 ||
            lengthText.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        int length = std::stoi(lengthText);
        return length <= base->bits && urlIp && samePrefix(*urlIp, *base, length);
    }
    if (auto ip = parseIp(entry)) {
        return urlIp && samePrefix(*urlIp, *ip, ip->bits);
    }
    std::string host;
    std::string port;
    splitHostPort(entry, host, port);
    if (auto ip = parseIp(host)) {
        return urlIp && samePrefix(*urlIp, *ip, ip->bits) && (port.empty() || port == url.port);
    }
    if (host.empty()) {
        return false;
    }
    bool matchesItself = true;
    if (host.starts_with("*.")) {
        host.erase(0, 1);
    }
    if (host.front() == '.') {
        matchesItself = false;
    } else {
        host = "." + host;
    }
    bool hostMatches =
        url.host.ends_with(host) || (matchesItself && url.host == std::string_view(host).substr(1));
    return hostMatches && (port.empty() || port == url.port);
}

const char* firstSet(const EnvLookup& env, const char* upper, const char* lowerName) {
    for (const char* name : {upper, lowerName}) {
        const char* value = env(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return nullptr;
}

}  // namespace

std::string proxyFor(const UrlParts& url, const EnvLookup& env) {
    const char* proxy = nullptr;
    if (url.scheme == "https") {
        proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
    } else if (url.scheme == "http") {
        proxy = firstSet(env, "HTTP_PROXY", "http_proxy");
    }
    if (proxy == nullptr || isLoopback(url.host)) {
        return "";
    }
    if (const char* noProxy = firstSet(env, "NO_PROXY", "no_proxy")) {
        std::optional<Address> urlIp = parseIp(url.host);
        std::string_view list(noProxy);
        while (true) {
            auto comma = list.find(',');
            std::string entry = lowerTrimmed(list.substr(0, comma));
            if (entry == "*") {
                return "";
            }
            if (!entry.empty() && matchesEntry(entry, url, urlIp)) {
                return "";
            }
            if (comma == std::string_view::npos) {
                break;
            }
            list.remove_prefix(comma + 1);
        }
    }
    return proxy;
}

}  // namespace wardline
