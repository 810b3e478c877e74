#pragma once

#include <string>

namespace wardline {

// The system's description of an errno value, in the lower-case form used inside messages
// ("no such file or directory", "permission denied").
std::string systemErrorText(int errnum);

}  // namespace wardline
