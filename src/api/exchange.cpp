#include "api/exchange.hpp"

#include "api/url.hpp"
#include "config/config.hpp"

namespace wardline {

std::string apiUrl(std::string_view path) {
    return config.ApiUrl + std::string(path);
}

Result<std::string> agentPathSegment(std::string_view id) {
    if (id.empty()) {
        return makeError("the agent id is empty");
    }
    if (id == "." || id == "..") {
        return makeError("the agent id \"" + std::string(id) + "\" cannot name a path segment");
    }
    return percentEncodeSegment(id);
}

std::vector<HttpHeader> apiHeaders(std::string_view consumerGroup, const std::string& token) {
    std::vector<HttpHeader> headers{{"Content-Type", "application/json"}};
    if (config.Environment == "dev") {
        headers.push_back({"X-Consumer-Custom-Id", "1-1"});
        headers.push_back({"X-Consumer-Groups", std::string(consumerGroup)});
    } else {
        headers.push_back({"Authorization", token});
    }
    return headers;
}

std::expected<HttpResponse, ApiError> apiExchange(const ApiCall& call) {
    if (auto built = checkRequestUrl(call.url); !built) {
        return std::unexpected(ApiError{ApiStage::Build, built.error().message});
    }
    HttpRequest request{call.method, call.url, apiHeaders(call.consumerGroup, call.token),
                        call.body};
    auto response = httpClient().send(request);
    if (!response) {
        return std::unexpected(ApiError{ApiStage::Exchange, response.error().message});
    }
    if (response->status != "200 OK") {
        return std::unexpected(ApiError{ApiStage::Exchange, response->status});
    }
    return std::move(*response);
}

}  // namespace wardline
