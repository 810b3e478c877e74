#pragma once

#include <string>

#include "common/error.hpp"

namespace wardline {

inline constexpr const char* kProcHostname = "/proc/sys/kernel/hostname";

// The host name: the kernel's node name when it is 1 to 63 bytes long, else what one read of
// `procFile` gives, less one trailing line feed. The path is a parameter for tests only.
Result<std::string> getHostname(const std::string& procFile = kProcHostname);

}  // namespace wardline
