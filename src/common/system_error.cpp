#include "common/system_error.hpp"

#include <cctype>
#include <cstring>

namespace wardline {

std::string systemErrorText(int errnum) {
    std::string text = std::strerror(errnum);
    // Keep acronyms such as "I/O error" as they are; lower-case an ordinary first word.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace wardline
