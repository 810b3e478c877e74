#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"

namespace wardline::devserver {

// What the service was started with. Paths are as given; defaults are filled in by
// `parseOptions` (the state folder) so the rest of the program never guesses.
struct Options {
    std::string listenHost = "127.0.0.1";
    int listenPort = 8443;  // 0: any free port
    std::string basePath = "/";
    bool logPortEnabled = true;
    int logPort = 1514;  // 0: any free port

    bool plainHttp = false;
    std::string tlsCert;  // with tlsKey: serve this pair
    std::string tlsKey;
    std::string selfSignedOut;  // otherwise: make a pair at start and write it here

    std::vector<std::string> tokens;  // accepted values of Authorization
    bool dev = false;                 // also accept the consumer headers

    std::string stateDir;
    std::string db;  // a file, or ":memory:"
    std::string readyFile;

    bool showAgents = false;  // print the stored agents and exit
    bool help = false;
};

// Parses the arguments after the program name. Tokens from --token-file are read here.
Result<Options> parseOptions(const std::vector<std::string>& args);

// The --help text.
std::string usageText();

// "127.0.0.1:8443", "[::1]:8443", "localhost:0" into host and port.
Result<std::pair<std::string, int>> parseHostPort(const std::string& text);

// "/", "/api/" from "", "api", "/api", "/api/".
std::string normaliseBasePath(const std::string& path);

}  // namespace wardline::devserver
