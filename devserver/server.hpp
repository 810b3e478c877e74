#pragma once

#include "options.hpp"

namespace wardline::devserver {

// Serves the API and the log port until SIGINT or SIGTERM; returns the exit status (0 after
// a signal, 1 when it cannot start or stops on its own). Call it from the main thread before
// any other thread exists: it blocks those signals for the whole process.
int runServer(const Options& options);

// Prints the stored agents (--show-agents); returns the exit status.
int printAgents(const Options& options);

}  // namespace wardline::devserver
