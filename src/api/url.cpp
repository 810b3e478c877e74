#include "api/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace wardline {
namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

Result<UrlHandle> parse(std::string_view url) {
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return makeError("the URL holds a control character");
        }
    }
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))) {
            return makeError("invalid URL escape \"" + std::string(url.substr(i, 3)) + "\" in \"" +
                             std::string(url) + "\"");
        }
    }
    UrlHandle handle(curl_url());
    if (!handle) {
        return makeError("not enough memory to parse the URL");
    }
    std::string text(url);
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
        rc != CURLUE_OK) {
        return makeError("cannot parse the URL \"" + text + "\": " + curl_url_strerror(rc));
    }
    return handle;
}

Result<std::string> part(CURLU* handle, CURLUPart which, unsigned int flags) {
    char* value = nullptr;
    if (CURLUcode rc = curl_url_get(handle, which, &value, flags); rc != CURLUE_OK) {
        return makeError(curl_url_strerror(rc));
    }
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::string percentEncodeSegment(std::string_view text) {
    static constexpr char kHexUpper[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHexUpper[byte >> 4];
            out += kHexUpper[byte & 0xF];
        }
    }
    return out;
}

Result<> checkRequestUrl(std::string_view url) {
    auto handle = parse(url);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return {};
}

Result<UrlParts> splitUrl(std::string_view url) {
    auto handle = parse(url);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    auto scheme = part(handle->get(), CURLUPART_SCHEME, 0);
    auto host = part(handle->get(), CURLUPART_HOST, 0);
    auto port = part(handle->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) {
        return makeError("the URL \"" + std::string(url) + "\" names no scheme, host or port");
    }
    std::string h = lower(*host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
    }
    return UrlParts{lower(*scheme), h, *port};
}

}  // namespace wardline
