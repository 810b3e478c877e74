// The agent configuration file on file systems that refuse it: full, out of inodes, or
// mounted read-only. Each case runs AddConfig in a child process with a mount namespace of its
// own, in which a small tmpfs is mounted over the configuration folder; nothing of it is seen
// outside the child. Needs root (and the right to make a mount namespace).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/config_file.hpp"
#include "agent/placeholders.hpp"
#include "common/system_error.hpp"
#include "config/config.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

namespace fs = std::filesystem;

// What AddConfig did, as the child saw it.
struct Outcome {
    std::string skip;   // why the case could not be set up; empty when it ran
    std::string error;  // AddConfig's error text; empty on success
    std::string log;    // the log lines it wrote
    bool fileLeft = false;
    std::string content;  // what was left at the configuration path
};

// Writes `text` whole, or gives up.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

// Mounts a tmpfs at `at` with the given options.
std::string mountTmpfs(const fs::path& at, const std::string& options) {
    if (::mount("wardline-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return "mount tmpfs: " + systemErrorText(errno);
    }
    return {};
}

// Writes files into `folder` until the file system refuses one more byte or one more file;
// at most `limit` tries.
void fill(const fs::path& folder, int limit) {
    const std::string block(4096, 'f');
    for (int k = 0; k < limit; ++k) {
        fs::path filler = folder / ("filler-" + std::to_string(k));
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return;  // no inode left
        }
        ssize_t n = ::write(fd, block.data(), block.size());
        ::close(fd);
        if (n < static_cast<ssize_t>(block.size())) {
            return;  // no block left
        }
    }
}

class AgentConfigMounts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a file system for the agent configuration needs root";
        }
        savedConfig_ = config;
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        config = Config{};
        config.LogUrl = "logs.example";
        config.LogPort = "1514";
        config.WazuhConfigPath = (etc() / "ossec.conf").string();
        fs::create_directories(etc());
    }
    void TearDown() override {
        if (!oldCwd_.empty()) {
            fs::current_path(oldCwd_);
            config = savedConfig_;
        }
    }

    fs::path etc() const { return dir_.path() / "etc"; }
    void writeTemplate(const std::string& text) const { dir_.write("config/wazuh.conf", text); }

    // Runs `prepare` and then AddConfig in a child with its own mount namespace. `prepare`
    // returns why it could not set the case up, or nothing.
    Outcome runInOwnMounts(const std::function<std::string()>& prepare) const {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            std::string skip;
            if (::unshare(CLONE_NEWNS) != 0) {
                skip = "unshare: " + systemErrorText(errno);
            } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                skip = "private mounts: " + systemErrorText(errno);
            } else {
                skip = prepare();
            }
            std::string report = skip;
            report.push_back('\0');
            if (skip.empty()) {
                std::string error;
                std::string log;
                {
                    LogCapture capture;
                    auto added = AddConfig();
                    error = added ? "" : added.error().message;
                    log = capture.text();
                }
                std::error_code ec;
                bool left = fs::exists(fs::symlink_status(config.WazuhConfigPath, ec));
                report += error + '\0' + log + '\0' + (left ? "1" : "0") + '\0' +
                          (left ? readFile(config.WazuhConfigPath) : std::string());
            }
            writeAll(fds[1], report);
            std::_Exit(0);
        }
        ::close(fds[1]);
        std::string report;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            report.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        int status = -1;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child ended with status " << status;

        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t nul; (nul = report.find('\0', start)) != std::string::npos;
             start = nul + 1) {
            fields.push_back(report.substr(start, nul - start));
        }
        fields.push_back(report.substr(start));
        Outcome outcome;
        outcome.skip = fields[0];
        if (outcome.skip.empty() && fields.size() == 5) {
            outcome.error = fields[1];
            outcome.log = fields[2];
            outcome.fileLeft = fields[3] == "1";
            outcome.content = fields[4];
        } else if (outcome.skip.empty()) {
            ADD_FAILURE() << "the child's report is cut short";
        }
        return outcome;
    }

  private:
    TempDir dir_;
    Config savedConfig_;
    fs::path oldCwd_;
};

// A template of 64 KiB, more than the whole file system holds.
std::string bigTemplate() {
    std::string text = "<ossec_config>\n  <address>WAZUH_HOST</address>\n";
    while (text.size() < 64 * 1024) {
        text += "  <port>WAZUH_PORT</port>\n";
    }
    return text + "</ossec_config>\n";
}

// The old file goes and the new one is made, but its text does not fit: the write fails with
// its own text and part of the text may be left. The run must not go on as if it worked.
TEST_F(AgentConfigMounts, AFullFileSystemFailsTheWrite) {
    const std::string text = bigTemplate();
    writeTemplate(text);
    Outcome o = runInOwnMounts([&] {
        if (auto failed = mountTmpfs(etc(), "size=16k,mode=0755"); !failed.empty()) {
            return failed;
        }
        std::ofstream(config.WazuhConfigPath) << "<old/>\n";
        fill(etc(), 64);
        return std::string();
    });
    if (!o.skip.empty()) {
        GTEST_SKIP() << o.skip;
    }
    EXPECT_EQ(o.error, "Failed to write the agent config to the buffer");
    EXPECT_EQ(o.log, "");
    ASSERT_TRUE(o.fileLeft);
    const std::string filled = fillConfigTemplate(text, "logs.example", "1514");
    EXPECT_LT(o.content.size(), filled.size());
    EXPECT_EQ(o.content, filled.substr(0, o.content.size()));
}

// No inode is left for the new file: creation fails, and the path is left empty.
TEST_F(AgentConfigMounts, AFileSystemOutOfInodesFailsTheCreation) {
    writeTemplate("<address>WAZUH_HOST</address>\n");
    Outcome o = runInOwnMounts([&] {
        if (auto failed = mountTmpfs(etc(), "size=64k,nr_inodes=4,mode=0755"); !failed.empty()) {
            return failed;
        }
        fill(etc(), 16);
        return std::string();
    });
    if (!o.skip.empty()) {
        GTEST_SKIP() << o.skip;
    }
    EXPECT_EQ(o.error, "Failed to create the Wardline Agent config file");
    EXPECT_EQ(o.log, "[debug] Failed to create the Wardline Agent config file\n");
    EXPECT_FALSE(o.fileLeft);
}

// A read-only mount: an old file there cannot be removed and stays as it was; with no old file
// the new one cannot be created.
TEST_F(AgentConfigMounts, AReadOnlyMountFailsRemovalOrCreation) {
    writeTemplate("<address>WAZUH_HOST</address>\n");
    for (bool oldFile : {true, false}) {
        SCOPED_TRACE(oldFile ? "with an old file" : "without an old file");
        Outcome o = runInOwnMounts([&] {
            if (auto failed = mountTmpfs(etc(), "size=16k,mode=0755"); !failed.empty()) {
                return failed;
            }
            if (oldFile) {
                std::ofstream(config.WazuhConfigPath) << "<old/>\n";
            }
            if (::mount(nullptr, etc().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                return "remount read-only: " + systemErrorText(errno);
            }
            return std::string();
        });
        if (!o.skip.empty()) {
            GTEST_SKIP() << o.skip;
        }
        if (oldFile) {
            EXPECT_EQ(o.error, "Failed to remove the existing agent config file");
            EXPECT_EQ(o.log, "");
            EXPECT_TRUE(o.fileLeft);
            EXPECT_EQ(o.content, "<old/>\n");
        } else {
            EXPECT_EQ(o.error, "Failed to create the Wardline Agent config file");
            EXPECT_EQ(o.log, "[debug] Failed to create the Wardline Agent config file\n");
            EXPECT_FALSE(o.fileLeft);
        }
    }
}

}  // namespace
}  // namespace wardline::test
