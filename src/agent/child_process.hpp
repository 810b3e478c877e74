#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace wardline {

// Where a child's standard output or standard error goes.
enum class ChildStream {
    Null,     // the null device: discarded
    Inherit,  // the installer's own stream, shared with the child
    Drain,    // a pipe that the installer reads empty while the child runs; the bytes are dropped
};

// One program to run, started directly from its full path: no shell, no search of PATH.
struct ChildCommand {
    std::string program;                 // full path; also argument zero, unchanged
    std::vector<std::string> arguments;  // the arguments after argument zero, each as it stands
    std::optional<std::string> input;    // fed on a pipe that is then closed; none: the null device
    ChildStream output = ChildStream::Null;
    ChildStream error = ChildStream::Inherit;
};

// Runs `command` with the installer's environment and working directory and waits, without a
// time limit, for it to end. Success means it exited with status 0. Otherwise the error text
// is "exit status N", "signal: NAME", or the system's reason why it could not be started or
// waited for. A child that ends without reading its input is judged by its exit status alone.
// Descriptors of the installer other than the three standard ones are never passed on.
Result<> runChild(const ChildCommand& command);

// The text for a status from waitpid: "exit status N" or "signal: NAME".
std::string waitStatusText(int status);

// The lower-case description of a signal ("killed", "segmentation fault"), or "signal N" for
// one without a description.
std::string signalName(int signal);

// write(2) on a pipe whose reader may have gone: then it fails with EPIPE and no SIGPIPE is
// left to end the process, whatever the signal's disposition.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

}  // namespace wardline
