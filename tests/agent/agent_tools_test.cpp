#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "agent/agent_tools.hpp"
#include "agent/child_process.hpp"
#include "config/config.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace wardline::test {
namespace {

namespace fs = std::filesystem;

// Stand-in agent tools: small scripts in a temporary folder, set into `config` as the
// management and control tools. The record is put back afterwards.
class AgentTools : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = config; }
    void TearDown() override { config = saved_; }

    // Writes an executable bash script `name` with `body`, and returns its path.
    std::string tool(const std::string& name, const std::string& body,
                     fs::perms mode = fs::perms::owner_all) const {
        fs::path p = dir_.write(name, "#!/bin/bash\n" + body);
        fs::permissions(p, mode);
        return p;
    }
    std::string linkTool(const std::string& body) {
        return config.WazuhManagerBinLocation = tool("manage_agents", body);
    }
    std::string startTool(const std::string& body) {
        return config.WazuhAgentBin = tool("ossec-control", body);
    }
    fs::path dir() const { return dir_.path(); }
    std::string at(const std::string& name) const { return (dir_.path() / name).string(); }

  private:
    TempDir dir_;
    Config saved_;
};

// Records the script's own path and arguments, NUL-separated, and its standard input.
const std::string kRecord =
    "printf '%s\\0' \"$0\" \"$@\" > \"${0%/*}/argv\"\n"
    "cat > \"${0%/*}/stdin\"\n";

std::string nulJoined(std::initializer_list<std::string> parts) {
    std::string joined;
    for (const std::string& part : parts) {
        joined += part;
        joined.push_back('\0');
    }
    return joined;
}

class LinkKey : public AgentTools, public ::testing::WithParamInterface<std::string> {};

TEST_P(LinkKey, ArrivesAsOneArgumentWithTheAnswerOnInput) {
    std::string path = linkTool(kRecord);
    ASSERT_TRUE(LinkAgent(GetParam()).has_value());
    EXPECT_EQ(readFile(at("argv")), nulJoined({path, "-i", GetParam()}));
    EXPECT_EQ(readFile(at("stdin")), "y");
    EXPECT_FALSE(fs::exists(dir() / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(Keys, LinkKey,
                         ::testing::Values("MDAxIGFnZW50IGFueSBrZXk=", "", "two  blanks\tand a tab",
                                           "-y",
                                           "it's \"quoted\" $(touch pwned) `touch pwned`; | & \\ *"
                                           " > pwned"));

TEST_F(AgentTools, LinkToolErrorsShowAndItsOutputIsLost) {
    linkTool("echo to-output\necho to-error >&2\nexit 0\n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = LinkAgent("key");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(err, "to-error\n");
    EXPECT_EQ(out, "");
}

TEST_F(AgentTools, StartToolGetsStartAndNoInput) {
    std::string path = startTool(kRecord + "readlink /proc/$$/fd/0 > \"${0%/*}/stdin-from\"\n");
    ASSERT_TRUE(StartAgent().has_value());
    EXPECT_EQ(readFile(at("argv")), nulJoined({path, "start"}));
    EXPECT_EQ(readFile(at("stdin")), "");
    EXPECT_EQ(readFile(at("stdin-from")), "/dev/null\n");
}

// Several megabytes on each stream, then a last line on each: nothing shows and nothing stalls.
TEST_F(AgentTools, StartToolOutputIsDrainedAndDropped) {
    startTool(
        "for i in 1 2 3 4; do\n"
        "  head -c 1500000 /dev/zero\n"
        "  head -c 1500000 /dev/zero >&2\n"
        "done\n"
        "echo to-output\necho to-error >&2\n");
    LogCapture log;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = StartAgent();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(log.text(), "");
}

// Whether `pid` is a live process: neither gone nor a zombie waiting to be reaped.
bool isRunning(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A process the start tool leaves behind may keep its output pipes open; the start is over
// when the tool itself has ended.
TEST_F(AgentTools, StartDoesNotWaitForWhatTheToolLeftRunning) {
    startTool("sleep 120 &\necho $! > \"${0%/*}/pid\"\necho started\nexit 0\n");
    auto result = StartAgent();
    pid_t left = std::atoi(readFile(at("pid")).c_str());
    ASSERT_GT(left, 0);
    EXPECT_TRUE(isRunning(left)) << "the start waited for the process left running";
    kill(left, SIGKILL);
    EXPECT_TRUE(result.has_value());
}

// The link tool's leftover holds the input pipe and the installer's standard error: the link
// is over when the tool itself has ended too.
TEST_F(AgentTools, LinkDoesNotWaitForWhatTheToolLeftRunning) {
    linkTool("sleep 120 0<&0 &\necho $! > \"${0%/*}/pid\"\nexit 0\n");
    auto result = LinkAgent("key");
    pid_t left = std::atoi(readFile(at("pid")).c_str());
    ASSERT_GT(left, 0);
    EXPECT_TRUE(isRunning(left)) << "the link waited for the process left running";
    EXPECT_TRUE(
        fs::read_symlink("/proc/" + std::to_string(left) + "/fd/0").string().starts_with("pipe:"));
    kill(left, SIGKILL);
    EXPECT_TRUE(result.has_value());
}

// Makes pidfd_open fail with ENOSYS in this process and its children, as on kernels before
// 5.3 or under a sandbox that refuses the call. False where that cannot be arranged.
bool refusePidfdOpen() {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return false;
    }
    return syscall(SYS_pidfd_open, getpid(), 0) < 0 && errno == ENOSYS;
#endif
}

// Without a pidfd the installer still sees each tool end and lets go of the pipes that the
// tool's leftovers hold. A run that waited for them would be ended by the alarm.
TEST_F(AgentTools, LeftoversDoNotHoldTheToolsWhereNoPidfdCanBeHad) {
    pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        std::_Exit(refusePidfdOpen() ? 0 : 1);
    }
    int probed = -1;
    ASSERT_EQ(waitpid(probe, &probed, 0), probe);
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
        GTEST_SKIP() << "a seccomp filter cannot be set up here to take pidfd_open away";
    }
    startTool("sleep 120 &\necho $! > \"${0%/*}/start-pid\"\necho started\nexit 0\n");
    linkTool("sleep 120 0<&0 &\necho $! > \"${0%/*}/link-pid\"\nexit 0\n");
    EXPECT_EXIT(
        {
            if (!refusePidfdOpen()) {
                std::_Exit(5);
            }
            alarm(30);
            bool started = StartAgent().has_value();
            bool linked = LinkAgent("key").has_value();
            // A tool that fails still ends the run at once.
            startTool("sleep 120 &\necho $! > \"${0%/*}/failed-pid\"\nexit 4\n");
            bool failed = !StartAgent().has_value();
            std::_Exit(started && linked && failed ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    for (const char* name : {"start-pid", "link-pid", "failed-pid"}) {
        pid_t left = std::atoi(readFile(at(name)).c_str());
        if (left > 0) {
            kill(left, SIGKILL);
        }
    }
}

TEST_F(AgentTools, ToolsDoNotInheritTheInstallersDescriptors) {
    int stray = open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
    ASSERT_GE(stray, 3);
    std::string check = "if [ -e /proc/$$/fd/" + std::to_string(stray) +
                        " ]; then echo leaked; else echo closed; fi > \"${0%/*}/";
    linkTool(check + "link-fd\"\n");
    startTool(check + "start-fd\"\n");
    EXPECT_TRUE(LinkAgent("key").has_value());
    EXPECT_TRUE(StartAgent().has_value());
    close(stray);
    EXPECT_EQ(readFile(at("link-fd")), "closed\n");
    EXPECT_EQ(readFile(at("start-fd")), "closed\n");
}

// The tool closes its input at once, so the answer usually meets a pipe without a reader.
// With SIGPIPE at its default, the installer must live through that and report success.
TEST_F(AgentTools, LinkToolThatNeverReadsItsInput) {
    linkTool("exec 0<&-\nexit 0\n");
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            for (int i = 0; i < 20; ++i) {
                if (!LinkAgent("key")) {
                    std::_Exit(3);
                }
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct FailureCase {
    const char* name;
    std::string body;    // empty: no program at the path
    std::string reason;  // the failure's text; "@" stands for the program's path
    fs::perms mode = fs::perms::owner_all;
};

std::string expand(std::string text, const std::string& path) {
    if (auto at = text.find('@'); at != std::string::npos) {
        text.replace(at, 1, path);
    }
    return text;
}

const FailureCase kFailures[] = {
    {"ExitStatus1", "exit 1\n", "exit status 1"},
    {"ExitStatus255", "exit 255\n", "exit status 255"},
    {"Killed", "kill -KILL $$\n", "signal: killed"},
    {"Terminated", "kill -TERM $$\n", "signal: terminated"},
    {"SegmentationFault", "ulimit -c 0\nkill -SEGV $$\n", "signal: segmentation fault"},
    {"Aborted", "ulimit -c 0\nkill -ABRT $$\n", "signal: aborted"},
    {"Hangup", "kill -HUP $$\n", "signal: hangup"},
    {"UserSignal1", "kill -USR1 $$\n", "signal: user defined signal 1"},
    {"Missing", "", "fork/exec @: no such file or directory"},
    {"NotExecutable", "exit 0\n", "fork/exec @: permission denied",
     fs::perms::owner_read | fs::perms::owner_write},
};

class ToolFailure : public AgentTools, public ::testing::WithParamInterface<FailureCase> {
  protected:
    std::string prepare(const std::string& name) {
        const FailureCase& c = GetParam();
        if (c.body.empty()) {
            return at(name);
        }
        return tool(name, c.body, c.mode);
    }
};

TEST_P(ToolFailure, LinkReportsIt) {
    config.WazuhManagerBinLocation = prepare("manage_agents");
    LogCapture log;
    auto result = LinkAgent("key");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to link the Wardline Agent and manager");
    EXPECT_EQ(log.text(), "[debug] Failed to link the agent to the manager: " +
                              expand(GetParam().reason, config.WazuhManagerBinLocation) + "\n");
}

TEST_P(ToolFailure, StartReportsIt) {
    config.WazuhAgentBin = prepare("ossec-control");
    LogCapture log;
    auto result = StartAgent();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to start the Wardline Agent");
    EXPECT_EQ(log.text(), "[debug] Failed to start the Wardline Agent: " +
                              expand(GetParam().reason, config.WazuhAgentBin) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, ToolFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, ArgumentZeroIsTheFullPathUnchanged) {
    TempDir dir;
    std::string out = (dir.path() / "cmdline").string();
    auto result = runChild({.program = "/bin/bash",
                            .arguments = {"-c", "cp /proc/$$/cmdline \"$1\"; exit 0", "x y", out},
                            .input = std::nullopt});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(readFile(out),
              nulJoined({"/bin/bash", "-c", "cp /proc/$$/cmdline \"$1\"; exit 0", "x y", out}));
}

TEST(ChildProcess, ProgramIsNotSearchedInPath) {
    auto result =
        runChild({.program = "bash", .arguments = {"-c", "exit 0"}, .input = std::nullopt});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "fork/exec bash: no such file or directory");
}

// More input than a pipe holds reaches a child that reads it all.
TEST(ChildProcess, LargeInputIsDeliveredWhole) {
    TempDir dir;
    std::string out = (dir.path() / "got").string();
    std::string input;
    for (int i = 0; input.size() < 1'000'000; ++i) {
        input += std::to_string(i) + "\n";
    }
    auto result = runChild(
        {.program = "/bin/bash", .arguments = {"-c", "cat > \"$0\"", out}, .input = input});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(readFile(out), input);
}

// The child ends without reading while the pipe is full, so the rest of the input meets a pipe
// without a reader. The child's exit status alone decides, and the installer lives on.
TEST(ChildProcess, InputThatIsNeverReadDoesNotFailTheRun) {
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            auto result = runChild({.program = "/bin/bash",
                                    .arguments = {"-c", "exec 0<&-; sleep 0.1; exit 0"},
                                    .input = std::string(1'000'000, 'y')});
            std::_Exit(result ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ChildProcess, WriteToAPipeWithoutReaderRaisesNoSignal) {
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            int fds[2];
            if (pipe(fds) != 0) {
                std::_Exit(4);
            }
            close(fds[0]);
            ssize_t n = writeWithoutSigpipe(fds[1], "y", 1);
            int err = errno;
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            std::_Exit(n == -1 && err == EPIPE && !sigismember(&pending, SIGPIPE) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ChildProcess, StatusTexts) {
    EXPECT_EQ(signalName(SIGKILL), "killed");
    EXPECT_EQ(signalName(SIGPIPE), "broken pipe");
    EXPECT_EQ(signalName(SIGINT), "interrupt");
    EXPECT_EQ(signalName(SIGUSR2), "user defined signal 2");
    EXPECT_EQ(signalName(SIGRTMIN + 2), "signal " + std::to_string(SIGRTMIN + 2));
    EXPECT_EQ(waitStatusText(0x0300), "exit status 3");
    EXPECT_EQ(waitStatusText(SIGTERM), "signal: terminated");
}

}  // namespace
}  // namespace wardline::test
