#include "agent/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "common/system_error.hpp"

extern char** environ;

namespace wardline {
namespace {

// An owned descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            (void)::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return makeError("pipe: " + systemErrorText(errno));
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// The spawn attributes and file actions of one start, released on every way out.
class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Wires one of the child's output streams; `pipe` is used for Drain.
int wireOutput(posix_spawn_file_actions_t& actions, ChildStream how, int target, const Pipe* pipe) {
    switch (how) {
        case ChildStream::Null:
            return ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        case ChildStream::Drain:
            return ::posix_spawn_file_actions_adddup2(&actions, pipe->write.get(), target);
        case ChildStream::Inherit:
            break;
    }
    return 0;
}

// Reads what `fd` holds now and drops it. Returns false once the stream is finished with:
// at its end, or on an error other than "nothing yet".
bool drainOnce(int fd) {
    std::array<char, 65536> buffer;
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Reads `fd` until it is empty for now or at its end, without waiting for more.
void drainAvailable(int fd) {
    std::array<char, 65536> buffer;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

struct Streams {
    Fd input;  // our end of the child's standard input, while there is something to deliver
    Fd output;
    Fd error;
    Fd exited;  // readable once the child has ended; absent where the kernel offers no pidfd
};

// How often the child is looked at when no pidfd tells when it ends.
constexpr int kExitCheckMilliseconds = 100;

// Whether the child `pid` has ended, without reaping it.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Feeds the input and drains the outputs while the child runs. Returns when there is nothing
// left to feed or drain, or when the child has ended: what it wrote before ending is read,
// and pipes that a process it left behind still holds are let go rather than waited on. The
// end is seen through the pidfd, or where the kernel has none (before Linux 5.3, or where a
// sandbox refuses the call) by looking at the child every kExitCheckMilliseconds.
void serviceStreams(Streams& s, const std::string& input, pid_t pid) {
    std::size_t written = 0;
    bool running = true;
    if (s.input && input.empty()) {
        s.input.reset();
    }
    const int timeout = s.exited ? -1 : kExitCheckMilliseconds;
    while (running && (s.input || s.output || s.error)) {
        if (!s.exited && hasEnded(pid)) {
            break;
        }
        std::array<pollfd, 4> fds{};
        std::array<Fd*, 4> owners{};
        nfds_t count = 0;
        auto watch = [&](Fd& fd, short events) {
            if (fd) {
                fds[count] = pollfd{fd.get(), events, 0};
                owners[count] = &fd;
                ++count;
            }
        };
        watch(s.input, POLLOUT);
        watch(s.output, POLLIN);
        watch(s.error, POLLIN);
        watch(s.exited, POLLIN);
        if (::poll(fds.data(), count, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            Fd& fd = *owners[k];
            if (&fd == &s.input) {
                ssize_t n =
                    writeWithoutSigpipe(fd.get(), input.data() + written, input.size() - written);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                // Done, or the reader has gone: either way the input ends here.
                if (n <= 0 || written == input.size()) {
                    fd.reset();
                }
            } else if (&fd == &s.exited) {
                running = false;
            } else if (!drainOnce(fd.get())) {
                fd.reset();
            }
        }
    }
    s.input.reset();
    for (Fd* fd : {&s.output, &s.error}) {
        if (*fd) {
            drainAvailable(fd->get());
            fd->reset();
        }
    }
}

}  // namespace

ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    (void)sigpending(&pending);
    bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    ssize_t n = ::write(fd, data, size);
    int err = errno;
    if (n < 0 && err == EPIPE && !alreadyPending) {
        // Take the SIGPIPE this write raised before the mask is restored.
        timespec none{};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return n;
}

std::string signalName(int signal) {
    static constexpr std::array<const char*, 32> kNames = {
        nullptr,
        "hangup",
        "interrupt",
        "quit",
        "illegal instruction",
        "trace/breakpoint trap",
        "aborted",
        "bus error",
        "floating point exception",
        "killed",
        "user defined signal 1",
        "segmentation fault",
        "user defined signal 2",
        "broken pipe",
        "alarm clock",
        "terminated",
        "stack fault",
        "child exited",
        "continued",
        "stopped (signal)",
        "stopped",
        "stopped (tty input)",
        "stopped (tty output)",
        "urgent I/O condition",
        "CPU time limit exceeded",
        "file size limit exceeded",
        "virtual timer expired",
        "profiling timer expired",
        "window changed",
        "I/O possible",
        "power failure",
        "bad system call",
    };
    if (signal > 0 && static_cast<std::size_t>(signal) < kNames.size()) {
        return kNames[static_cast<std::size_t>(signal)];
    }
    return "signal " + std::to_string(signal);
}

std::string waitStatusText(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal: " + signalName(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

Result<> runChild(const ChildCommand& command) {
    Pipe in;
    Pipe out;
    Pipe err;
    if (command.input) {
        auto made = makePipe();
        if (!made) {
            return std::unexpected(made.error());
        }
        in = std::move(*made);
    }
    if (command.output == ChildStream::Drain) {
        auto made = makePipe();
        if (!made) {
            return std::unexpected(made.error());
        }
        out = std::move(*made);
    }
    if (command.error == ChildStream::Drain) {
        auto made = makePipe();
        if (!made) {
            return std::unexpected(made.error());
        }
        err = std::move(*made);
    }

    SpawnSetup setup;
    int rc = command.input
                 ? ::posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), STDIN_FILENO)
                 : ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null",
                                                      O_RDONLY, 0);
    if (rc == 0) {
        rc = wireOutput(setup.actions, command.output, STDOUT_FILENO, &out);
    }
    if (rc == 0) {
        rc = wireOutput(setup.actions, command.error, STDERR_FILENO, &err);
    }
    if (rc == 0) {
        // Whatever else the installer holds open stays with the installer.
        rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    }
    if (rc == 0) {
        // The child starts with the default SIGPIPE even when the installer ignores it.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        rc = ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
        if (rc == 0) {
            rc = ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF);
        }
    }
    if (rc != 0) {
        return makeError("posix_spawn: " + systemErrorText(rc));
    }

    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& argument : command.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                       argv.data(), environ);
    if (rc != 0) {
        return makeError("fork/exec " + command.program + ": " + systemErrorText(rc));
    }

    // The child's ends belong to the child alone; holding them would hide its end of input
    // and its end of output.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    Streams streams{std::move(in.write), std::move(out.read), std::move(err.read), Fd()};
    for (Fd* fd : {&streams.input, &streams.output, &streams.error}) {
        if (*fd) {
            setNonBlocking(fd->get());
        }
    }
    if (streams.input || streams.output || streams.error) {
        streams.exited = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        serviceStreams(streams, command.input.value_or(std::string()), pid);
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return makeError("wait: " + systemErrorText(errno));
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    return makeError(waitStatusText(status));
}

}  // namespace wardline
