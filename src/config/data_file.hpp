#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace wardline {

// The whole content of the data file `filename`: from the working directory if it is there
// and readable, else from the directory `path` below the working directory. When neither is
// found the error is the second candidate's reason.
Result<std::string> findDataFile(std::string_view path, std::string_view filename);

// The whole content of one regular (or linked-to) file; a directory is an error.
Result<std::string> readWholeFile(const std::string& file);

}  // namespace wardline
