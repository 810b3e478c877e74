#include "server.hpp"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "agent_store.hpp"
#include "api.hpp"
#include "common/system_error.hpp"
#include "log_port.hpp"
#include "request_log.hpp"
#include "tls.hpp"

namespace wardline::devserver {

namespace {

int failStart(const std::string& message) {
    logLine("cannot start: " + message);
    return 1;
}

std::optional<std::string> header(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) {
        return std::nullopt;
    }
    return request.get_header_value(name);
}

// The note the API left for the request being logged on this thread.
thread_local std::string requestNote;

// Makes the state folder owner-only when this run creates it.
Result<> makeStateDir(const std::string& dir) {
    if (dir.empty()) {
        return {};
    }
    std::error_code ec;
    std::filesystem::path path(dir);
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return makeError("cannot make the state folder " + dir + ": " + systemErrorText(errno));
    }
    return {};
}

Result<> writeReadyFile(const std::string& path, const std::string& content) {
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << content;
        if (!out.flush()) {
            return makeError("cannot write " + temp);
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return makeError("cannot write " + path + ": " + systemErrorText(errno));
    }
    return {};
}

}  // namespace

int printAgents(const Options& options) {
    auto store = AgentStore::open(options.db, /*readOnly=*/true);
    if (!store) {
        std::fprintf(stderr, "wardline-devserver: %s\n", store.error().message.c_str());
        return 1;
    }
    auto agents = (*store)->all();
    if (!agents) {
        std::fprintf(stderr, "wardline-devserver: %s\n", agents.error().message.c_str());
        return 1;
    }
    std::fputs(showAgents(*agents).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int runServer(const Options& options) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);  // sent by this function to end the signal thread
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (auto made = makeStateDir(options.stateDir); !made) {
        return failStart(made.error().message);
    }
    auto store = AgentStore::open(options.db);
    if (!store) {
        return failStart(store.error().message);
    }

    std::unique_ptr<httplib::Server> server;
    std::string caFile;
    if (options.plainHttp) {
        server = std::make_unique<httplib::Server>();
    } else if (!options.tlsCert.empty()) {
        server =
            std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    } else {
        auto files = writeSelfSigned(options.selfSignedOut, options.listenHost);
        if (!files) {
            return failStart(files.error().message);
        }
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(files->caFile, ec);
        caFile = ec ? files->caFile : absolute.string();
        server =
            std::make_unique<httplib::SSLServer>(files->certFile.c_str(), files->keyFile.c_str());
    }
    if (!server->is_valid()) {
        return failStart("cannot load the TLS certificate and key");
    }

    Api api(**store, IdentityPolicy{options.tokens, options.dev}, options.basePath);
    auto handler = [&api](const httplib::Request& request, httplib::Response& response) {
        ApiRequest call{
            .method = request.method,
            .path = request.path,
            .linkingKey = request.get_param_value("linking_key") == "true",
            .credentials = {header(request, "Authorization"),
                            header(request, "X-Consumer-Custom-Id"),
                            header(request, "X-Consumer-Groups")},
            .body = request.body,
        };
        ApiReply reply = api.handle(call);
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
        requestNote = reply.note;
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    // One line per request: who, what and the answer. Headers (and the token in them) are
    // never written.
    server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::string line = request.remote_addr + " \"" + printable(request.method) + " " +
                           printable(request.target) + "\" " + std::to_string(response.status);
        if (!requestNote.empty()) {
            line += " " + printable(requestNote);
            requestNote.clear();
        }
        logLine(line);
    });
    // The library's default also sets SO_REUSEPORT, which would let a second server share a
    // port that is already served and split the requests between the two. Reuse of the
    // address alone is enough for a quick restart.
    server->set_socket_options([](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // An answer goes out as a head and a body; without this the body waits for the client's
    // delayed acknowledgement of the head (about 40 ms on Linux) on every exchange.
    server->set_tcp_nodelay(true);
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(10);
    server->set_write_timeout(10);
    server->set_payload_max_length(1 << 20);

    int apiPort = options.listenPort;
    if (apiPort == 0) {
        apiPort = server->bind_to_any_port(options.listenHost);
    } else if (!server->bind_to_port(options.listenHost, apiPort)) {
        apiPort = -1;
    }
    if (apiPort <= 0) {
        return failStart("cannot listen on " + options.listenHost + " port " +
                         std::to_string(options.listenPort));
    }

    LogPort logPort;
    if (options.logPortEnabled) {
        if (auto started = logPort.start(options.listenHost, options.logPort); !started) {
            return failStart(started.error().message);
        }
    }

    bool v6 = options.listenHost.find(':') != std::string::npos;
    std::string apiUrl = std::string(options.plainHttp ? "http" : "https") + "://" +
                         (v6 ? "[" + options.listenHost + "]" : options.listenHost) + ":" +
                         std::to_string(apiPort) + options.basePath;
    std::string logText = options.logPortEnabled ? "log port " + std::to_string(logPort.port())
                                                 : std::string("no log port");
    logLine("serving " + apiUrl + " (" + logText + ", " +
            (options.dev ? "consumer headers" : "token") +
            (options.dev && !options.tokens.empty() ? " or token" : "") + ", database " +
            options.db + ")");
    if (!caFile.empty()) {
        logLine("clients trust the authority in " + caFile);
    }
    if (!options.readyFile.empty()) {
        std::string ready =
            "api_url=" + apiUrl + "\napi_port=" + std::to_string(apiPort) +
            "\nlog_port=" + (options.logPortEnabled ? std::to_string(logPort.port()) : "") +
            "\nca_file=" + caFile + "\n";
        if (auto written = writeReadyFile(options.readyFile, ready); !written) {
            return failStart(written.error().message);
        }
    }

    std::atomic<bool> finished = false;
    std::atomic<bool> signalled = false;
    std::thread signalThread([&] {
        int signal = 0;
        while (sigwait(&stopSignals, &signal) == 0) {
            if (signal == SIGUSR1) {
                return;
            }
            if (signalled.exchange(true)) {
                continue;
            }
            logLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
            // The listen loop may not have begun yet: wait for it, then end it once.
            while (!server->is_running() && !finished) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!finished) {
                server->stop();
            }
        }
    });

    bool listened = server->listen_after_bind();
    finished = true;
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    logPort.stop();

    if (!signalled) {
        logLine(listened ? "stopped" : "the server stopped unexpectedly");
        return 1;
    }
    logLine("stopped");
    return 0;
}

}  // namespace wardline::devserver
