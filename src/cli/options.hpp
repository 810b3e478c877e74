#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wardline::cli {

// The installer's options, read once from the command line.
struct Options {
    bool debug = false;
    std::string accessToken;
    std::string hostingType = "External";
    bool threatResponse = false;
    std::string friendlyName;
    std::string action;
};

// The valid actions.
inline const std::vector<std::string> actions{"setup-agent"};

// The installer's configuration data file.
inline constexpr std::string_view configFile = "dev.yml";

// True when an element of `arr` equals `item` exactly.
bool inArray(std::string_view item, std::span<const std::string> arr);

// The usage text: its first two lines go to standard output, the option listing to standard
// error.
struct Usage {
    std::string out;
    std::string err;
};

// What parsing the command line came to: the options, or a stop with the texts to print and
// exit status 2.
struct ParseResult {
    Options options;
    bool stop = false;
    std::string message;  // the option error's line (with its line feed), empty for help
    Usage usage;
};

ParseResult parseOptions(std::span<const std::string> args);

}  // namespace wardline::cli
