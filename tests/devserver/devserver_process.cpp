#include "devserver/devserver_process.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace wardline::test {

namespace {

bool hasOption(const std::vector<std::string>& args, const std::string& name) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return a == name || a.starts_with(name + "=");
    });
}

int statusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

std::string devserverPath() {
    return WARDLINE_DEVSERVER_BIN;
}

DevServer::DevServer(std::vector<std::string> args) {
    std::filesystem::path readyFile = dir_.path() / "ready";
    std::filesystem::path logFile = dir_.path() / "server.log";
    std::vector<std::string> argv{devserverPath()};
    if (!hasOption(args, "--listen")) {
        argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
    }
    if (!hasOption(args, "--log-port") && !hasOption(args, "--no-log-port")) {
        argv.insert(argv.end(), {"--log-port", "0"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--ready-file", readyFile.string()});

    std::vector<char*> raw;
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(log, 2);
        if (chdir(dir_.path().c_str()) != 0) {
            _exit(126);
        }
        execv(raw[0], raw.data());
        _exit(127);
    }

    // Wait at most ten seconds for the ready file, or for an early end.
    for (int i = 0; i < 1000; ++i) {
        int raw_status = 0;
        if (waitpid(pid_, &raw_status, WNOHANG) == pid_) {
            status_ = statusOf(raw_status);
            pid_ = -1;
            throw std::runtime_error("wardline-devserver ended at start: " + log());
        }
        if (std::filesystem::exists(readyFile)) {
            std::istringstream lines(readFile(readyFile));
            std::string line;
            while (std::getline(lines, line)) {
                if (auto eq = line.find('='); eq != std::string::npos) {
                    ready_[line.substr(0, eq)] = line.substr(eq + 1);
                }
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    throw std::runtime_error("wardline-devserver did not become ready: " + log());
}

DevServer::~DevServer() {
    stop();
}

std::string DevServer::value(const std::string& name) const {
    auto it = ready_.find(name);
    return it == ready_.end() ? std::string() : it->second;
}

int DevServer::stop(int signal) {
    if (pid_ < 0) {
        return status_;
    }
    kill(pid_, signal);
    int raw = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = statusOf(raw);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = statusOf(raw);
    return status_;
}

std::string DevServer::log() const {
    return readFile(dir_.path() / "server.log");
}

namespace {

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t firstHeaderLine(char* data, size_t size, size_t count, void* target) {
    auto* line = static_cast<std::string*>(target);
    std::string header(data, size * count);
    // Keep the last status line (after a 100 Continue there are two).
    if (header.starts_with("HTTP/")) {
        while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) {
            header.pop_back();
        }
        *line = header;
    }
    return size * count;
}

}  // namespace

Exchange sendRequest(const std::string& url, const ExchangeOptions& options) {
    Exchange result;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const auto& h : options.headers) {
        headers = curl_slist_append(headers, h.c_str());
    }
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    if (!options.body.empty() || options.method == "POST" || options.method == "PATCH") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (!options.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, firstHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.statusLine);
    CURLcode rc = curl_easy_perform(curl);
    result.transportOk = rc == CURLE_OK;
    if (!result.transportOk) {
        result.error = curl_easy_strerror(rc);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

bool tcpConnects(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace wardline::test
