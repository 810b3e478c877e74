#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace wardline {

// The os-release files, in the order they are tried.
inline constexpr const char* kEtcOsRelease = "/etc/os-release";
inline constexpr const char* kUsrLibOsRelease = "/usr/lib/os-release";

// The longest os-release line, in bytes, not counting its line feed.
inline constexpr std::size_t kOsReleaseLineLimit = 65535;

// Key to value, one entry per accepted line; the last line with a key wins.
using OsReleaseMap = std::map<std::string, std::string>;

// Sets the operating system and the agent tool paths in `config`, then reads the os-release
// file and sets the distribution group: "RHEL-CentOS" for the identifier centos,
// "ubuntu-debian" for ubuntu. Any other identifier is an error naming the distribution.
// The paths are parameters for tests only; the installer always uses the defaults.
Result<> processOsConfig(const std::string& first = kEtcOsRelease,
                         const std::string& second = kUsrLibOsRelease);

// The entries of `first`, or when that file cannot be read whole, those of `second`.
Result<OsReleaseMap> osRead(const std::string& first = kEtcOsRelease,
                            const std::string& second = kUsrLibOsRelease);

// The entries of one os-release file; lines that do not parse are skipped.
Result<OsReleaseMap> osReadFile(const std::string& filename);

// The lines of one file without their line ends (a line feed, and one carriage return before
// it). A line longer than kOsReleaseLineLimit fails the whole file.
Result<std::vector<std::string>> osParseFile(const std::string& filename);

}  // namespace wardline
