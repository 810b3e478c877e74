#include "host/os_release.hpp"

#include "config/config.hpp"
#include "host/os_release_line.hpp"
#include "log/logger.hpp"

namespace wardline {
namespace {

std::string valueOf(const OsReleaseMap& entries, const std::string& key) {
    auto found = entries.find(key);
    return found == entries.end() ? std::string() : found->second;
}

}  // namespace

Result<OsReleaseMap> osReadFile(const std::string& filename) {
    auto lines = osParseFile(filename);
    if (!lines) {
        return std::unexpected(lines.error());
    }
    OsReleaseMap entries;
    for (const std::string& line : *lines) {
        if (auto entry = osParseLine(line)) {
            entries.insert_or_assign(std::move(entry->first), std::move(entry->second));
        }
    }
    return entries;
}

Result<OsReleaseMap> osRead(const std::string& first, const std::string& second) {
    if (auto entries = osReadFile(first)) {
        return entries;
    }
    return osReadFile(second);
}

Result<> processOsConfig(const std::string& first, const std::string& second) {
    config.OperatingSystem = "Linux";
    config.WazuhManagerBinLocation = "/var/ossec/bin/manage_agents";
    config.WazuhAgentBin = "/var/ossec/bin/ossec-control";

    auto entries = osRead(first, second);
    if (!entries) {
        logging::Debug("Failed to read OS release information: %v", entries.error().message);
        return makeError("Failed to load the OS information");
    }

    const std::string id = valueOf(*entries, "ID");
    if (id == "centos") {
        config.Distro = "RHEL-CentOS";
        return {};
    }
    if (id == "ubuntu") {
        config.Distro = "ubuntu-debian";
        return {};
    }
    return makeError("Unsupported OS: " + valueOf(*entries, "NAME"));
}

}  // namespace wardline
