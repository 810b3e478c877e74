#include "cli/flags.hpp"

#include <algorithm>
#include <array>

#include "log/quote.hpp"

namespace wardline::cli {
namespace {

std::expected<bool, std::string> parseBool(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::array<std::string_view, 6> kFalse{"0",     "f",     "F",
                                                            "FALSE", "false", "False"};
    if (std::ranges::find(kTrue, text) != kTrue.end()) {
        return true;
    }
    if (std::ranges::find(kFalse, text) != kFalse.end()) {
        return false;
    }
    return std::unexpected<std::string>("parse error");
}

}  // namespace

void FlagSet::addBool(std::string name, bool* target, bool defaultValue, std::string help) {
    *target = defaultValue;
    flags_.push_back({std::move(name), target, defaultValue ? "true" : "false", std::move(help)});
}

void FlagSet::addText(std::string name, std::string* target, std::string defaultValue,
                      std::string help) {
    *target = defaultValue;
    flags_.push_back({std::move(name), target, std::move(defaultValue), std::move(help)});
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
    auto it = std::ranges::find(flags_, name, &Flag::name);
    return it == flags_.end() ? nullptr : &*it;
}

std::expected<void, FlagSet::Stop> FlagSet::parse(std::span<const std::string> args) {
    auto fail = [](std::string message) { return std::unexpected<Stop>(Stop{std::move(message)}); };
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            break;  // a non-flag argument or a lone "-" ends the flags and stays unread
        }
        std::size_t minuses = 1;
        if (arg[1] == '-') {
            minuses = 2;
            if (arg.size() == 2) {
                break;  // "--" ends the flags and is consumed; nothing after it is read anyway
            }
        }
        std::string_view name = std::string_view(arg).substr(minuses);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return fail("bad flag syntax: " + arg);
        }
        ++i;

        bool hasValue = false;
        std::string_view value;
        if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }

        Flag* flag = find(name);
        if (flag == nullptr) {
            if (name == "help" || name == "h") {
                return std::unexpected<Stop>(Stop{"", true});
            }
            return fail("flag provided but not defined: -" + std::string(name));
        }

        if (auto* target = std::get_if<bool*>(&flag->target)) {
            if (!hasValue) {
                **target = true;
                continue;
            }
            auto parsed = parseBool(value);
            if (!parsed) {
                return fail("invalid boolean value " + logging::quote(value) + " for -" +
                            std::string(name) + ": " + parsed.error());
            }
            **target = *parsed;
            continue;
        }

        if (!hasValue) {
            if (i == args.size()) {
                return fail("flag needs an argument: -" + std::string(name));
            }
            value = args[i++];  // taken whatever it looks like, even "-debug"
        }
        *std::get<std::string*>(flag->target) = std::string(value);
    }
    return {};
}

std::string FlagSet::defaults() const {
    std::vector<const Flag*> sorted;
    for (const Flag& flag : flags_) {
        sorted.push_back(&flag);
    }
    std::ranges::sort(sorted, {}, &Flag::name);

    std::string out;
    for (const Flag* flag : sorted) {
        bool isText = std::holds_alternative<std::string*>(flag->target);
        out.append("  -").append(flag->name);
        if (isText) {
            out.append(" string");
        }
        out.append("\n    \t").append(flag->help);
        bool zero = isText ? flag->defaultText.empty() : flag->defaultText == "false";
        if (!zero) {
            out.append(" (default ")
                .append(isText ? logging::quote(flag->defaultText) : flag->defaultText)
                .append(")");
        }
        out.append("\n");
    }
    return out;
}

}  // namespace wardline::cli
