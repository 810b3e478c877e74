#pragma once

#include <expected>
#include <string>
#include <utility>

namespace wardline {

// The error value every operation returns beside its results: one message text, no code.
struct Error {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> makeError(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace wardline
