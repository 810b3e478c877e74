#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace wardline::logging {

// Fills a message format printf-style: each %s or %v takes the next argument's text, "%%" is a
// percent sign. A placeholder without an argument is written as "%!s(MISSING)".
std::string formatMessage(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace wardline::logging
