// Fuzzes the option parser with an argument vector: the input split at NUL bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "fuzz_support.hpp"

namespace {

using wardline::cli::Options;
using wardline::cli::parseOptions;
using wardline::cli::ParseResult;
using wardline::fuzz::check;

constexpr std::string_view kUsageOut = "Tolvane Wardline Installer\nUsage: wardline [options]\n\n";
constexpr std::string_view kUsageErr =
    "  -action string\n"
    "    \tThe action you wish the installer to perform\n"
    "  -debug\n"
    "    \tTurn on debugging\n"
    "  -name string\n"
    "    \tSet a friendly name for the agent\n"
    "  -threat-response\n"
    "    \tEnable Threat Response\n"
    "  -token string\n"
    "    \tAccess token from MyTolvane\n"
    "  -type string\n"
    "    \tDefine if this is a Tolvane hosted server (Internal) or External (default "
    "\"External\")\n";

constexpr std::array<std::string_view, 4> kMessageStarts{
    "bad flag syntax: ", "flag provided but not defined: -", "flag needs an argument: -",
    "invalid boolean value "};

bool sameOptions(const Options& a, const Options& b) {
    return a.debug == b.debug && a.accessToken == b.accessToken && a.hostingType == b.hostingType &&
           a.threatResponse == b.threatResponse && a.friendlyName == b.friendlyName &&
           a.action == b.action;
}

bool sameResult(const ParseResult& a, const ParseResult& b) {
    if (a.stop != b.stop) {
        return false;
    }
    if (a.stop) {
        return a.message == b.message;  // the options of a stopped parse are never used
    }
    return sameOptions(a.options, b.options);
}

// True when some argument could have given `value` to a text option: the argument itself (as
// the value after a text option) or what follows the first '=' after its name.
bool comesFromArguments(const std::string& value, const std::vector<std::string>& args) {
    return std::ranges::any_of(args, [&](const std::string& arg) {
        if (arg == value) {
            return true;
        }
        std::size_t eq = arg.find('=', arg.starts_with("--") ? 3 : 2);
        return eq != std::string::npos && std::string_view(arg).substr(eq + 1) == value;
    });
}

// True when some argument names `name` with one or two hyphens, with or without a value.
bool namedInArguments(std::string_view name, const std::vector<std::string>& args) {
    return std::ranges::any_of(args, [&](const std::string& arg) {
        std::string_view rest(arg);
        if (!rest.starts_with('-')) {
            return false;
        }
        rest.remove_prefix(rest.starts_with("--") ? 2 : 1);
        return rest == name ||
               (rest.starts_with(name) && rest.substr(name.size()).starts_with('='));
    });
}

void checkStop(const ParseResult& result, const std::vector<std::string>& args) {
    check(result.usage.out == kUsageOut, "the usage lines are the fixed ones", result.usage.out);
    check(result.usage.err == kUsageErr, "the option listing is the fixed one", result.usage.err);
    if (result.message.empty()) {
        check(namedInArguments("h", args) || namedInArguments("help", args),
              "a stop without a message is a request for help");
        return;
    }
    check(result.message.ends_with('\n'), "an option error's message ends its line",
          result.message);
    check(std::ranges::any_of(
              kMessageStarts,
              [&](std::string_view start) { return result.message.starts_with(start); }),
          "an option error's message is one of the four kinds", result.message);
}

void checkOptions(const ParseResult& result, const std::vector<std::string>& args) {
    check(result.message.empty() && result.usage.out.empty() && result.usage.err.empty(),
          "a parse that goes on prints nothing");
    const Options& o = result.options;
    const Options defaults;
    check(o.accessToken.empty() || comesFromArguments(o.accessToken, args),
          "the token comes from the arguments", o.accessToken);
    check(o.hostingType == defaults.hostingType || comesFromArguments(o.hostingType, args),
          "the hosting type comes from the arguments", o.hostingType);
    check(o.friendlyName.empty() || comesFromArguments(o.friendlyName, args),
          "the name comes from the arguments", o.friendlyName);
    check(o.action.empty() || comesFromArguments(o.action, args),
          "the action comes from the arguments", o.action);
    check(!o.debug || namedInArguments("debug", args), "debug is only set when named");
    check(!o.threatResponse || namedInArguments("threat-response", args),
          "threat-response is only set when named");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args = wardline::fuzz::splitAtNul(wardline::fuzz::asText(data, size));
    ParseResult result = parseOptions(args);
    if (result.stop) {
        checkStop(result, args);
    } else {
        checkOptions(result, args);
    }

    // Whatever follows the point where parsing ended is never read: a finished parse is not
    // changed by one more (non-option) argument, nor a stop by any argument, except the stop
    // for a text option that was missing its value.
    if (!result.stop || !result.message.starts_with("flag needs an argument: -")) {
        std::vector<std::string> longer = args;
        longer.emplace_back(result.stop ? "-x" : "extra");
        check(sameResult(parseOptions(longer), result),
              "an argument after the end of the options changes nothing");
    }
    return 0;
}
