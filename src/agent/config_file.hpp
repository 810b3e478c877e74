#pragma once

#include <string>

#include "common/error.hpp"

namespace wardline {

// Replaces the agent configuration file at `config.WazuhConfigPath` with the template
// "wazuh.conf" (working directory, else "./config"), its "WAZUH_HOST" and "WAZUH_PORT" filled
// in with `config.LogUrl` and `config.LogPort`. The template is read before anything is
// touched, so a missing template leaves the old file as it was.
Result<> AddConfig();

// Removes whatever is at `path`: a file or link is unlinked, else an empty directory removed.
// Nothing at `path` is success.
Result<> removeConfigFile(const std::string& path);

// Makes `path` an empty file (0666 less the file-creation mask when it is new).
Result<> createConfigFile(const std::string& path);

// The content of the data file `filename` found in the working directory or in `path`; the
// error says why neither candidate could be read.
Result<std::string> readConfigTemplate(const std::string& path, const std::string& filename);

// The same content, or empty text when the data file is found in neither place.
std::string getConfigFile(const std::string& path, const std::string& filename);

// Writes `config` from the start of the existing file at `path`, which it neither creates nor
// truncates, and syncs the file's data to storage.
Result<> writeConfigFile(const std::string& path, const std::string& config);

}  // namespace wardline
