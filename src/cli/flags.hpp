#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wardline::cli {

// A small command-line flag set: -name or --name, text flags take "=value" or the next
// argument, boolean flags take only "=value", the first non-flag argument or "--" ends parsing.
class FlagSet {
  public:
    void addBool(std::string name, bool* target, bool defaultValue, std::string help);
    void addText(std::string name, std::string* target, std::string defaultValue, std::string help);

    // Why parsing stopped early: a message line for an option error, or none for help.
    struct Stop {
        std::string message;
        bool help = false;
    };

    // Parses the arguments after the program name. On an error nothing is printed: the caller
    // writes the message and the usage text.
    std::expected<void, Stop> parse(std::span<const std::string> args);

    // The listing of every flag in byte order of the names, two lines each.
    std::string defaults() const;

  private:
    struct Flag {
        std::string name;
        std::variant<bool*, std::string*> target;
        std::string defaultText;
        std::string help;
    };
    Flag* find(std::string_view name);
    std::vector<Flag> flags_;
};

}  // namespace wardline::cli
