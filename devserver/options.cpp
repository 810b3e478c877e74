#include "options.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <tuple>

#include "common/system_error.hpp"

namespace wardline::devserver {

namespace {

Result<int> parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return makeError("not a port number: \"" + text + "\"");
    }
    int port = std::stoi(text);
    if (port > 65535) {
        return makeError("not a port number: \"" + text + "\"");
    }
    return port;
}

std::string trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == text.npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

bool hasControl(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// One token per line; blank lines and lines starting with "#" are skipped.
Result<> readTokenFile(const std::string& path, std::vector<std::string>& tokens) {
    std::ifstream in(path);
    if (!in) {
        return makeError("cannot read the token file " + path + ": " + systemErrorText(errno));
    }
    std::size_t before = tokens.size();
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (hasControl(line)) {
            return makeError("the token file " + path + " holds a control character");
        }
        tokens.push_back(line);
    }
    if (in.bad()) {
        return makeError("cannot read the token file " + path);
    }
    if (tokens.size() == before) {
        return makeError("the token file " + path + " holds no token");
    }
    return {};
}

std::optional<std::string> defaultStateDir() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        return std::string(state) + "/wardline-devserver";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::string(home) + "/.local/state/wardline-devserver";
    }
    return std::nullopt;
}

}  // namespace

Result<std::pair<std::string, int>> parseHostPort(const std::string& text) {
    std::string host;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find("]:");
        if (close == text.npos) {
            return makeError("expected [ADDRESS]:PORT, got \"" + text + "\"");
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        std::size_t colon = text.rfind(':');
        if (colon == text.npos || text.find(':') != colon) {
            return makeError("expected ADDRESS:PORT, got \"" + text + "\"");
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) {
        return makeError("no address in \"" + text + "\"");
    }
    auto number = parsePort(port);
    if (!number) {
        return std::unexpected(number.error());
    }
    return std::pair{host, *number};
}

std::string normaliseBasePath(const std::string& path) {
    std::string result = path;
    if (result.empty() || result.front() != '/') {
        result.insert(result.begin(), '/');
    }
    if (result.back() != '/') {
        result.push_back('/');
    }
    return result;
}

std::string usageText() {
    return R"(Usage: wardline-devserver [options]

A reference installation API service for development and tests. It serves
  GET   <base>ping
  POST  <base>v1/agents
  GET   <base>v1/agents/{id}?linking_key=true
  POST  <base>v1/agents/{id}/groups
  PATCH <base>v1/agents/{id}
keeps the agents in SQLite and accepts TCP connections on a log collection port.
SIGINT or SIGTERM stops it.

Listening:
  --listen ADDR:PORT      API address (default 127.0.0.1:8443; [::1]:PORT for IPv6;
                          port 0 picks a free one)
  --base-path PATH        path below which the API lives (default /)
  --log-port PORT         log collection port on the same address (default 1514; 0 picks
                          a free one)
  --no-log-port           do not open the log collection port
  --ready-file FILE       once listening, write api_url=, api_port=, log_port= and ca_file=
                          lines to FILE

Transport (HTTPS with a fresh self-signed pair unless told otherwise):
  --tls-cert FILE         serve this PEM certificate (chain) ...
  --tls-key FILE          ... with this PEM private key
  --self-signed-out DIR   write the authority (ca.pem) and the server pair (cert.pem,
                          key.pem) made at start to DIR (default STATE/tls)
  --plain-http            serve plain HTTP

Identity (every call but ping needs one):
  --token TOKEN           accept this value of the Authorization header (repeatable)
  --token-file FILE       accept each line of FILE as a token (repeatable; # comments)
  --dev                   accept the consumer headers X-Consumer-Custom-Id and
                          X-Consumer-Groups (wardline.read for GET, wardline.write for
                          POST and PATCH)

Storage:
  --state-dir DIR         state folder (default $XDG_STATE_HOME/wardline-devserver, else
                          ~/.local/state/wardline-devserver)
  --db FILE               SQLite database (default STATE/agents.db); :memory: keeps
                          nothing after the process ends

Inspection:
  --show-agents           print the stored agents as JSON (without their linking keys)
                          and exit
  -h, --help              show this text
)";
}

Result<Options> parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (name.starts_with("--")) {
            if (std::size_t eq = name.find('='); eq != name.npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
        }
        auto flag = [&](bool& field) -> Result<> {
            if (inlineValue) {
                return makeError("option " + name + " takes no value");
            }
            field = true;
            return {};
        };
        auto value = [&]() -> Result<std::string> {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= args.size()) {
                return makeError("option " + name + " needs a value");
            }
            return args[++i];
        };

        Result<> step;
        if (name == "-h" || name == "--help") {
            step = flag(options.help);
        } else if (name == "--dev") {
            step = flag(options.dev);
        } else if (name == "--plain-http") {
            step = flag(options.plainHttp);
        } else if (name == "--show-agents") {
            step = flag(options.showAgents);
        } else if (name == "--no-log-port") {
            bool off = false;
            step = flag(off);
            options.logPortEnabled = !off;
        } else if (name == "--listen" || name == "--base-path" || name == "--log-port" ||
                   name == "--ready-file" || name == "--tls-cert" || name == "--tls-key" ||
                   name == "--self-signed-out" || name == "--token" || name == "--token-file" ||
                   name == "--state-dir" || name == "--db") {
            auto v = value();
            if (!v) {
                return std::unexpected(v.error());
            }
            if (v->empty()) {
                return makeError("option " + name + " needs a non-empty value");
            }
            if (name == "--listen") {
                auto hostPort = parseHostPort(*v);
                if (!hostPort) {
                    return makeError("--listen: " + hostPort.error().message);
                }
                std::tie(options.listenHost, options.listenPort) = *hostPort;
            } else if (name == "--base-path") {
                if (hasControl(*v) || v->find_first_of("?# ") != v->npos) {
                    return makeError("--base-path: not a plain path: \"" + *v + "\"");
                }
                options.basePath = normaliseBasePath(*v);
            } else if (name == "--log-port") {
                auto port = parsePort(*v);
                if (!port) {
                    return makeError("--log-port: " + port.error().message);
                }
                options.logPort = *port;
            } else if (name == "--ready-file") {
                options.readyFile = *v;
            } else if (name == "--tls-cert") {
                options.tlsCert = *v;
            } else if (name == "--tls-key") {
                options.tlsKey = *v;
            } else if (name == "--self-signed-out") {
                options.selfSignedOut = *v;
            } else if (name == "--token") {
                if (hasControl(*v)) {
                    return makeError("--token: the token holds a control character");
                }
                options.tokens.push_back(*v);
            } else if (name == "--token-file") {
                step = readTokenFile(*v, options.tokens);
            } else if (name == "--state-dir") {
                options.stateDir = *v;
            } else {
                options.db = *v;
            }
        } else {
            return makeError("unknown option \"" + args[i] + "\"");
        }
        if (!step) {
            return std::unexpected(step.error());
        }
    }
    if (options.help) {
        return options;
    }

    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        return makeError("--tls-cert and --tls-key go together");
    }
    if (options.plainHttp && (!options.tlsCert.empty() || !options.selfSignedOut.empty())) {
        return makeError("--plain-http cannot be combined with --tls-cert or --self-signed-out");
    }
    if (!options.tlsCert.empty() && !options.selfSignedOut.empty()) {
        return makeError("--self-signed-out cannot be combined with --tls-cert");
    }
    if (!options.showAgents && options.tokens.empty() && !options.dev) {
        return makeError("no way to identify callers: give --token, --token-file or --dev");
    }

    bool needsSelfSigned = !options.showAgents && !options.plainHttp && options.tlsCert.empty();
    bool needsState = options.db.empty() || (needsSelfSigned && options.selfSignedOut.empty());
    if (needsState && options.stateDir.empty()) {
        auto dir = defaultStateDir();
        if (!dir) {
            return makeError("no state folder: set HOME or give --state-dir");
        }
        options.stateDir = *dir;
    }
    if (options.db.empty()) {
        options.db = options.stateDir + "/agents.db";
    }
    if (needsSelfSigned && options.selfSignedOut.empty()) {
        options.selfSignedOut = options.stateDir + "/tls";
    }
    return options;
}

}  // namespace wardline::devserver
