#include "linking_key.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

namespace wardline::devserver {

std::string keyName(const std::string& friendlyName, const std::string& id) {
    std::string name;
    for (char c : friendlyName.substr(0, 64)) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        name.push_back(plain ? c : '-');
    }
    return name.empty() ? "agent-" + id : name;
}

Result<std::string> makeLinkingKey(const std::string& id, const std::string& friendlyName) {
    std::array<unsigned char, 32> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        return makeError("no random bytes for the linking key");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char b : random) {
        secret.push_back(hex[b >> 4]);
        secret.push_back(hex[b & 0xf]);
    }
    std::string line = id + " " + keyName(friendlyName, id) + " any " + secret;

    std::vector<unsigned char> encoded(4 * ((line.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(line.data()),
                            static_cast<int>(line.size()));
    return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
}

}  // namespace wardline::devserver
