#include <unistd.h>

#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "cli/options.hpp"
#include "log/logger.hpp"
#include "setup/setup.hpp"

namespace {

void writeOut(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace wardline;

    // The one HTTP client of the run exists before anything else happens.
    initHttpClient();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::ParseResult parsed = cli::parseOptions(args);
    if (parsed.stop) {
        writeOut(STDERR_FILENO, parsed.message);
        writeOut(STDOUT_FILENO, parsed.usage.out);
        writeOut(STDERR_FILENO, parsed.usage.err);
        return 2;
    }
    const cli::Options& options = parsed.options;

    if (!cli::inArray(options.action, cli::actions)) {
        logging::Fatal("An invalid action was provided");
    }

    logging::InitLogging(options.debug);

    if (options.action == "setup-agent") {
        setupWazuhAgent(options.accessToken, options.hostingType, options.threatResponse,
                        options.friendlyName);
    }
    return 0;
}
