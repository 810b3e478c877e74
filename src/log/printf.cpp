#include "log/printf.hpp"

namespace wardline::logging {

std::string formatMessage(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(format.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out.push_back(c);
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out.push_back('%');
        } else if (verb == 's' || verb == 'v') {
            if (next != args.end()) {
                out.append(*next++);
            } else {
                out.append("%!").push_back(verb);
                out.append("(MISSING)");
            }
        } else {
            out.push_back('%');
            out.push_back(verb);
        }
    }
    return out;
}

}  // namespace wardline::logging
