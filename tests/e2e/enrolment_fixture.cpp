#include "e2e/enrolment_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <stdexcept>
#include <thread>

namespace wardline::test::e2e {
namespace fs = std::filesystem;

namespace {

void appendLine(const fs::path& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

Call classify(const ReceivedRequest& r) {
    if (r.method == "GET" && r.target == "/ping") {
        return Call::Ping;
    }
    if (r.method == "POST" && r.target == "/v1/agents") {
        return Call::Register;
    }
    if (r.method == "GET" && r.target.starts_with("/v1/agents/") &&
        r.target.ends_with("?linking_key=true")) {
        return Call::Lookup;
    }
    if (r.method == "POST" && r.target.starts_with("/v1/agents/") &&
        r.target.ends_with("/groups")) {
        return Call::Groups;
    }
    if (r.method == "PATCH" && r.target.starts_with("/v1/agents/")) {
        return r.body.find("\"Completed\"") != std::string::npos ? Call::Completed : Call::Failed;
    }
    return Call::Unknown;
}

std::string agentJson(const std::string& status) {
    return R"({"data":{"id":")" + kRecordId + R"(","status":")" + status +
           R"(","threat_response_enabled":"false","linking_key":")" + kLinkingKey +
           R"(","created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-01T10:00:01Z"}})";
}

int listeningSocket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot open a loopback listener");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A stand-in agent tool: it notes its run in the journal, records its arguments (each ended by
// a NUL) and its standard input, takes `seconds`, writes a line to each output stream and exits
// with `status`. The link tool also keeps a copy of the agent configuration file as it finds it.
std::string toolScript(const std::string& name, const fs::path& record, int status, int seconds,
                       const std::string& configPath) {
    return "#!/bin/sh\nname='" + name + "' rec='" + record.string() + "' conf='" + configPath +
           "'\nseconds=" + std::to_string(seconds) + " status=" + std::to_string(status) + "\n" +
           R"(printf 'run %s\n' "$name" >> "$rec/journal"
printf '%s\0' "$@" > "$rec/$name.args"
cat > "$rec/$name.input"
if [ "$name" = manage_agents ] && [ -f "$conf" ]; then
    cp "$conf" "$rec/ossec.conf"
    stat -c '%a %U' "$conf" > "$rec/ossec.conf.mode"
fi
sleep "$seconds"
echo "$name: a line on standard output"
echo "$name: a line on standard error" >&2
exit "$status"
)";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

struct FakeApi::Tls {
    httplib::SSLServer server;
    std::thread thread;
    int port = 0;
    std::vector<ReceivedRequest> requests;

    explicit Tls(const TestPki& pki) : server(pki.serverCert().c_str(), pki.serverKey().c_str()) {}
};

FakeApi::FakeApi(fs::path journal, const TestPki* pki, int idleSeconds)
    : journal_(std::move(journal)) {
    answers_[Call::Ping] = {"200 OK", "pong"};
    answers_[Call::Register] = {"200 OK", R"({"data":{"id":")" + kRegistrationId +
                                              R"("},"meta":{"location":"/v1/agents/)" +
                                              kRegistrationId + R"("}})"};
    answers_[Call::Lookup] = {"200 OK", agentJson("Pending")};
    answers_[Call::Groups] = {"200 OK", ""};
    answers_[Call::Completed] = {"200 OK", agentJson("Completed")};
    answers_[Call::Failed] = {"200 OK", agentJson("Failed")};
    answers_[Call::Unknown] = {"404 Not Found", "no such call"};

    if (pki == nullptr) {
        plain_ = std::make_unique<RawHttpServer>([this](const ReceivedRequest& r) {
            Answer a = respond(r);
            return std::optional<Reply>(Reply{httpResponse(a.status, a.body)});
        });
        return;
    }
    tls_ = std::make_unique<Tls>(*pki);
    if (!tls_->server.is_valid()) {
        throw std::runtime_error("cannot start the TLS server");
    }
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest r;
        r.method = req.method;
        r.target = req.target;
        r.body = req.body;
        for (const auto& [name, value] : req.headers) {
            // The library adds these of its own; they did not come from the client.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT") {
                r.headers.emplace_back(name, value);
            }
        }
        {
            std::lock_guard guard(lock_);
            tls_->requests.push_back(r);
        }
        Answer a = respond(r);
        res.status = std::stoi(a.status.substr(0, 3));
        res.set_content(a.body, "application/json");
    };
    tls_->server.set_keep_alive_timeout(idleSeconds);
    tls_->server.Get(".*", handle);
    tls_->server.Post(".*", handle);
    tls_->server.Patch(".*", handle);
    tls_->port = tls_->server.bind_to_any_port("127.0.0.1");
    if (tls_->port <= 0) {
        throw std::runtime_error("cannot bind the TLS server");
    }
    tls_->thread = std::thread([this] { tls_->server.listen_after_bind(); });
}

FakeApi::~FakeApi() {
    if (tls_) {
        tls_->server.stop();
        if (tls_->thread.joinable()) {
            tls_->thread.join();
        }
    }
}

void FakeApi::answer(Call call, Answer answer) {
    std::lock_guard guard(lock_);
    answers_[call] = std::move(answer);
}

std::string FakeApi::url() const {
    if (plain_) {
        return plain_->url();
    }
    return "https://127.0.0.1:" + std::to_string(tls_->port) + "/";
}

std::vector<ReceivedRequest> FakeApi::requests() const {
    if (plain_) {
        return plain_->requests();
    }
    std::lock_guard guard(lock_);
    return tls_->requests;
}

Answer FakeApi::respond(const ReceivedRequest& request) {
    appendLine(journal_, request.method + " " + request.target +
                             (request.body.empty() ? "" : " " + request.body));
    std::lock_guard guard(lock_);
    return answers_.at(classify(request));
}

LogListener::LogListener() {
    listenFd_ = listeningSocket(port_);
}

LogListener::~LogListener() {
    ::close(listenFd_);
}

int LogListener::takeConnections() {
    int count = 0;
    for (int fd; (fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ::close(fd);
        ++count;
    }
    return count;
}

int closedPort() {
    int port = 0;
    ::close(listeningSocket(port));
    return port;
}

void Enrolment::SetUp() {
    if (geteuid() != 0) {
        GTEST_SKIP() << "end-to-end runs need root: scripts/sandbox gives each run its own view "
                        "of /etc, /var and /usr/lib in a private mount namespace";
    }
    record_ = dir_.path() / "record";
    api_ = std::make_unique<FakeApi>(record_ / "journal");
}

void Enrolment::useTls(int idleSeconds) {
    pki_.emplace();
    api_ = std::make_unique<FakeApi>(record_ / "journal", &*pki_, idleSeconds);
}

RunResult Enrolment::install(const Scenario& s) {
    const fs::path work = dir_.path() / "work";
    fs::remove_all(work);
    fs::remove_all(record_);
    fs::create_directories(work / "config");
    fs::create_directories(record_);

    const int logPort = s.logServiceDown ? closedPort() : log_.port();
    if (s.devYml) {
        dir_.write("work/config/dev.yml",
                   "api_url: " + api_->url() + "\nlog_url: 127.0.0.1\nlog_port: " +
                       std::to_string(logPort) + "\nenvironment: " + s.environment +
                       "\nwauh_config_path: " + s.configPath + "\n");
    }
    if (s.wazuhConf) {
        fs::copy_file(fs::path(WARDLINE_SOURCE_DIR) / "config" / "wazuh.conf",
                      work / "config" / "wazuh.conf");
    }
    struct Tool {
        std::string name;
        int status;
        int seconds;
    };
    for (const Tool& t : {Tool{"manage_agents", s.linkExit, 0},
                          Tool{"ossec-control", s.startExit, s.startSeconds}}) {
        fs::path tool = dir_.write("tools/" + t.name,
                                   toolScript(t.name, record_, t.status, t.seconds, s.configPath));
        fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }

    std::vector<std::string> argv{std::string(WARDLINE_SOURCE_DIR) + "/scripts/sandbox"};
    if (s.host.etcOsRelease) {
        argv.insert(argv.end(),
                    {"--os-release", dir_.write("etc-os-release", *s.host.etcOsRelease)});
    }
    if (s.host.usrLibOsRelease) {
        argv.insert(argv.end(), {"--usr-os-release",
                                 dir_.write("usr-lib-os-release", *s.host.usrLibOsRelease)});
    }
    if (s.host.etcMachineId) {
        argv.insert(argv.end(), {"--machine-id", *s.host.etcMachineId});
    }
    if (s.host.dbusMachineId) {
        argv.insert(argv.end(), {"--dbus-machine-id", *s.host.dbusMachineId});
    }
    argv.insert(argv.end(),
                {"--hostname", s.host.hostname, "--agent-tools", (dir_.path() / "tools").string()});
    if (s.trustCa) {
        argv.insert(argv.end(), {"--trust-ca", pki_->caCert().string()});
    }
    // An old agent configuration, longer than the template, that the run must replace whole.
    argv.insert(argv.end(),
                {"--prepare", "head -c 20000 /dev/zero | tr '\\0' o > /var/ossec/etc/ossec.conf"});
    argv.insert(argv.end(), {"--", installerPath(), "-action", "setup-agent", "-token", s.token});
    argv.insert(argv.end(), s.options.begin(), s.options.end());
    return run(argv, {.cwd = work});
}

std::vector<std::string> Enrolment::journal() const {
    return linesOf(readFile(record_ / "journal"));
}

std::optional<ToolRun> Enrolment::toolRun(const std::string& tool) const {
    if (!fs::exists(record_ / (tool + ".args"))) {
        return std::nullopt;
    }
    ToolRun result;
    std::string args = readFile(record_ / (tool + ".args"));
    for (std::size_t start = 0, end; (end = args.find('\0', start)) != std::string::npos;
         start = end + 1) {
        result.args.push_back(args.substr(start, end - start));
    }
    result.input = readFile(record_ / (tool + ".input"));
    return result;
}

std::optional<std::string> Enrolment::writtenConfig() const {
    if (!fs::exists(record_ / "ossec.conf")) {
        return std::nullopt;
    }
    return readFile(record_ / "ossec.conf");
}

std::string Enrolment::writtenConfigMode() const {
    std::string mode = readFile(record_ / "ossec.conf.mode");
    if (mode.ends_with('\n')) {
        mode.pop_back();
    }
    return mode;
}

std::vector<std::string> Enrolment::wireRequest(const std::string& method,
                                                const std::string& target,
                                                const std::vector<std::string>& headers,
                                                const std::string& body) const {
    std::string host = api_->url().substr(std::string("http://").size());
    host.pop_back();
    std::vector<std::string> lines{method + " " + target, "  Host: " + host, "  Accept: */*",
                                   "  Accept-Encoding: gzip"};
    for (const std::string& h : headers) {
        lines.push_back("  " + h);
    }
    if (!body.empty()) {
        lines.push_back("  Content-Length: " + std::to_string(body.size()));
        lines.push_back("  body: " + body);
    }
    return lines;
}

std::string Enrolment::expectedConfig() const {
    std::string tmpl = readFile(fs::path(WARDLINE_SOURCE_DIR) / "config" / "wazuh.conf");
    return replaceAll(replaceAll(tmpl, "WAZUH_HOST", "127.0.0.1"), "WAZUH_PORT",
                      std::to_string(log_.port()));
}

std::vector<std::string> requestLines(const std::vector<ReceivedRequest>& requests) {
    std::vector<std::string> lines;
    for (const ReceivedRequest& r : requests) {
        lines.push_back(r.method + " " + r.target);
        for (const auto& [name, value] : r.headers) {
            lines.push_back("  " + name + ": " + value);
        }
        if (!r.body.empty()) {
            lines.push_back("  body: " + r.body);
        }
    }
    return lines;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start) + "<no line feed>");
    }
    return lines;
}

std::vector<std::string> withoutDebug(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (!line.starts_with("[debug] ")) {
            kept.push_back(line);
        }
    }
    return kept;
}

std::vector<std::string> matchWildcards(std::vector<std::string> expected,
                                        const std::vector<std::string>& actual) {
    for (std::size_t k = 0; k < expected.size() && k < actual.size(); ++k) {
        std::string& line = expected[k];
        if (line.ends_with('*') && actual[k].starts_with(line.substr(0, line.size() - 1))) {
            line = actual[k];
        }
    }
    return expected;
}

}  // namespace wardline::test::e2e
