#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.hpp"
#include "common/error.hpp"

namespace wardline {

// One JSON call on the installation API.
struct ApiCall {
    std::string method;
    std::string url;
    std::optional<std::string> body;
    std::string_view consumerGroup;  // the caller's group in the "dev" environment
    std::string token;               // the Authorization value elsewhere
};

// Where a call failed: before anything was sent (the request could not be built), or in the
// exchange (a transport error, or a status other than "200 OK").
enum class ApiStage { Build, Exchange };

struct ApiError {
    ApiStage stage;
    std::string text;  // the cause: the parse or transport error, or the received status text
};

// `path` below the API's base URL: the two texts joined as they are.
std::string apiUrl(std::string_view path);

// An agent id as one path segment of a URL, percent-encoded so that it can never change the
// path or the query. An empty id, "." and ".." name no agent and are refused.
Result<std::string> agentPathSegment(std::string_view id);

// The headers of a JSON call: Content-Type, then the identity. In the "dev" environment (that
// exact text) the consumer headers with `consumerGroup`; elsewhere Authorization with the bare
// token.
std::vector<HttpHeader> apiHeaders(std::string_view consumerGroup, const std::string& token);

// Builds `call`, sends it through the run's HTTP client and applies the success test: the
// answer's status text must be exactly "200 OK".
std::expected<HttpResponse, ApiError> apiExchange(const ApiCall& call);

}  // namespace wardline
