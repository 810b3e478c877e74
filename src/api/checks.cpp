#include "api/checks.hpp"

#include <chrono>

#include "api/http_client.hpp"
#include "api/tcp_check.hpp"
#include "api/url.hpp"
#include "config/config.hpp"
#include "log/logger.hpp"

namespace wardline {

void CheckApiConnection() {
    const std::string url = config.ApiUrl + "ping";
    if (auto built = checkRequestUrl(url); !built) {
        logging::Debug("Unable to build the request to the installation API: %s",
                       built.error().message);
        logging::Fatal("Unable to connect to the installation API");
    }
    // The probe carries no header of its own: no content type, no identity.
    auto response = httpClient().send(HttpRequest{"GET", url, {}, std::nullopt});
    if (!response || response->status != "200 OK") {
        logging::Debug("Unable to connect to the installation API: %s",
                       response ? response->status : response.error().message);
        logging::Fatal("Unable to connect to the installation API");
    }
}

void CheckLogPort() {
    if (auto opened = openTcpConnection(config.LogUrl, config.LogPort, std::chrono::seconds(1));
        !opened) {
        logging::Debug("Unable to connect to the Log Collection service: %s",
                       opened.error().message);
        logging::Fatal("Unable to connect to the Log Collection service");
    }
}

}  // namespace wardline
