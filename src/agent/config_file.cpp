#include "agent/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agent/placeholders.hpp"
#include "config/config.hpp"
#include "config/data_file.hpp"
#include "log/logger.hpp"

namespace wardline {
namespace {

constexpr const char* kTemplateDirectory = "./config";
constexpr const char* kTemplateName = "wazuh.conf";

// Closes `fd` when it goes out of scope; an error from closing is of no interest here.
class FileCloser {
  public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { (void)::close(fd_); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    int fd_;
};

}  // namespace

Result<> AddConfig() {
    // Without a template there is nothing to put in place of the old file, so leave it be.
    auto tmpl = readConfigTemplate(kTemplateDirectory, kTemplateName);
    if (!tmpl) {
        logging::Debug("Failed to read the agent config template: %s", tmpl.error().message);
        return makeError("Failed to read the agent config template");
    }
    if (auto removed = removeConfigFile(config.WazuhConfigPath); !removed) {
        return removed;
    }
    if (auto created = createConfigFile(config.WazuhConfigPath); !created) {
        return created;
    }
    std::string filled = fillConfigTemplate(*tmpl, config.LogUrl, config.LogPort);
    return writeConfigFile(config.WazuhConfigPath, filled);
}

Result<> removeConfigFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return {};
    }
    if (::unlink(path.c_str()) == 0 || ::rmdir(path.c_str()) == 0) {
        return {};
    }
    return makeError("Failed to remove the existing agent config file");
}

Result<> createConfigFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        logging::Debug("Failed to create the Wardline Agent config file");
        return makeError("Failed to create the Wardline Agent config file");
    }
    (void)::close(fd);
    return {};
}

Result<std::string> readConfigTemplate(const std::string& path, const std::string& filename) {
    return findDataFile(path, filename);
}

std::string getConfigFile(const std::string& path, const std::string& filename) {
    return readConfigTemplate(path, filename).value_or(std::string());
}

Result<> writeConfigFile(const std::string& path, const std::string& config) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return makeError("Failed to open the agent config file for writing");
    }
    FileCloser closer(fd);
    std::size_t done = 0;
    while (done < config.size()) {
        ssize_t n = ::write(fd, config.data() + done, config.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return makeError("Failed to write the agent config to the buffer");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        return makeError("Failed to save the agent config file");
    }
    return {};
}

}  // namespace wardline
