#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace wardline {

// The one configuration record of a run.
struct Config {
    std::string ApiUrl;
    std::string LogPort;
    std::string LogUrl;
    std::string Environment;
    std::string WazuhConfigPath;
    std::string ApiToken;
    std::string OperatingSystem;
    std::string HostingType;
    bool ThreatResponse = false;
    std::string FriendlyName;
    std::string Distro;
    std::string HardwareId;
    std::string WazuhManagerBinLocation;
    std::string WazuhAgentBin;
};

// The record of this run; NewConfig makes it anew, the stages fill and read it.
inline Config config;

// Makes a new record in `config` and fills its service settings from the data file `filename`,
// looked up in the working directory and then in `path`. Fails on a decoding error, or when
// the API or log collection address is missing.
Result<> NewConfig(std::string_view path, std::string_view filename);

}  // namespace wardline
