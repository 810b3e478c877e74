// wardline-devserver: the reference installation API service, for development, the demo and
// the end-to-end tests. See --help.
#include <cstdio>
#include <string>
#include <vector>

#include "options.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
    using namespace wardline::devserver;

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto options = parseOptions(args);
    if (!options) {
        std::fprintf(stderr, "wardline-devserver: %s\nTry 'wardline-devserver --help'.\n",
                     options.error().message.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options->showAgents) {
        return printAgents(*options);
    }
    return runServer(*options);
}
