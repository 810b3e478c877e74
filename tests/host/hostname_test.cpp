#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/hostname.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

std::string describe(const Result<std::string>& result) {
    return result ? "name:" + *result : "error:" + result.error().message;
}

TEST(Hostname, KernelNameNeedsNoFile) {
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    std::size_t length = std::strlen(expected);
    if (length == 0 || length > 63) {
        GTEST_SKIP() << "this host's own name is not 1 to 63 bytes long";
    }
    TempDir dir;
    EXPECT_EQ(describe(getHostname(dir.path() / "none")), "name:" + std::string(expected));
}

// Sets the node name in a UTS namespace of a child process's own and reports what getHostname
// gives there, with `procFile` as its second source (the kernel's own when empty).
class HostnameInNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "setting the host name in a private UTS namespace needs root";
        }
    }

    std::string lookUp(const std::string& nodeName, const std::string& procFile = "") {
        int fds[2];
        if (pipe(fds) != 0) {
            return "pipe failed";
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string out;
            if (unshare(CLONE_NEWUTS) != 0) {
                out = std::string("unshare: ") + std::strerror(errno);
            } else if (sethostname(nodeName.data(), nodeName.size()) != 0) {
                out = std::string("sethostname: ") + std::strerror(errno);
            } else {
                out = describe(procFile.empty() ? getHostname() : getHostname(procFile));
            }
            std::size_t done = 0;
            while (done < out.size()) {
                ssize_t n = write(fds[1], out.data() + done, out.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            _exit(0);
        }
        close(fds[1]);
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return out;
    }

    TempDir dir_;
};

TEST_F(HostnameInNamespace, KernelNameOfOneTo63Bytes) {
    auto file = dir_.write("hostname", "from-file\n");
    EXPECT_EQ(lookUp("a", file), "name:a");
    const std::string name63(63, 'n');
    EXPECT_EQ(lookUp(name63, file), "name:" + name63);
}

TEST_F(HostnameInNamespace, LongerNameComesFromTheFile) {
    const std::string name64(64, 'n');
    EXPECT_EQ(lookUp(name64), "name:" + name64);  // the kernel's own file

    EXPECT_EQ(lookUp(name64, dir_.write("one", "from-file\n\n")), "name:from-file\n");
    EXPECT_EQ(lookUp(name64, dir_.write("two", " Mixed.Case \r\n")), "name: Mixed.Case \r");
    EXPECT_EQ(lookUp(name64, dir_.write("long", std::string(600, 'x'))),
              "name:" + std::string(512, 'x'));
}

TEST_F(HostnameInNamespace, EmptyNameAndNoFileFails) {
    EXPECT_EQ(lookUp("", dir_.path() / "none"), "error:Failed to get the Hostname");
    EXPECT_EQ(lookUp("", dir_.write("empty", "")), "error:Failed to get the Hostname");
    EXPECT_EQ(lookUp("", dir_.path()), "error:Failed to get the Hostname");  // a directory
    EXPECT_EQ(lookUp("", dir_.write("named", "from-file\n")), "name:from-file");
}

}  // namespace
}  // namespace wardline::test
