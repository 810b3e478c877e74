#pragma once

#include <string>

#include "common/error.hpp"

namespace wardline {

// The machine-id files, in the order they are tried.
inline constexpr const char* kDbusMachineId = "/var/lib/dbus/machine-id";
inline constexpr const char* kEtcMachineId = "/etc/machine-id";

// The host's machine id: the whole of `first`, or of `second` when `first` cannot be read,
// without white space at either end. A file that is read but blank gives an empty id.
// The paths are parameters for tests only.
Result<std::string> generateHwID(const std::string& first = kDbusMachineId,
                                 const std::string& second = kEtcMachineId);

}  // namespace wardline
