#include "cli/options.hpp"

#include "cli/flags.hpp"

namespace wardline::cli {

bool inArray(std::string_view item, std::span<const std::string> arr) {
    for (const std::string& element : arr) {
        if (element == item) {
            return true;
        }
    }
    return false;
}

ParseResult parseOptions(std::span<const std::string> args) {
    ParseResult result;
    Options& o = result.options;
    FlagSet flags;
    flags.addBool("debug", &o.debug, false, "Turn on debugging");
    flags.addText("token", &o.accessToken, "", "Access token from MyTolvane");
    flags.addText("type", &o.hostingType, "External",
                  "Define if this is a Tolvane hosted server (Internal) or External");
    flags.addBool("threat-response", &o.threatResponse, false, "Enable Threat Response");
    flags.addText("name", &o.friendlyName, "", "Set a friendly name for the agent");
    flags.addText("action", &o.action, "", "The action you wish the installer to perform");

    auto parsed = flags.parse(args);
    if (!parsed) {
        result.stop = true;
        if (!parsed.error().help) {
            result.message = parsed.error().message + "\n";
        }
        result.usage.out = "Tolvane Wardline Installer\nUsage: wardline [options]\n\n";
        result.usage.err = flags.defaults();
    }
    return result;
}

}  // namespace wardline::cli
