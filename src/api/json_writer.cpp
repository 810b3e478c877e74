#include "api/json_writer.hpp"

#include "api/utf8.hpp"

namespace wardline::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(code >> shift) & 0xF];
    }
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    appendUnicodeEscape(out, byte);
                    break;
                default:
                    if (byte < 0x20) {
                        appendUnicodeEscape(out, byte);
                    } else {
                        out += static_cast<char>(byte);
                    }
            }
            ++i;
            continue;
        }
        utf8::Decoded decoded = utf8::decode(text.substr(i));
        if (decoded.length == 0) {
            appendUnicodeEscape(out, utf8::kReplacement);
            ++i;
        } else if (decoded.code == 0x2028 || decoded.code == 0x2029) {
            appendUnicodeEscape(out, decoded.code);
            i += decoded.length;
        } else {
            out.append(text.substr(i, decoded.length));
            i += decoded.length;
        }
    }
    out += '"';
}

void ObjectWriter::member(std::string_view name) {
    if (out_.size() > 1) {
        out_ += ',';
    }
    appendString(out_, name);
    out_ += ':';
}

ObjectWriter& ObjectWriter::text(std::string_view name, std::string_view value) {
    member(name);
    appendString(out_, value);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view name, bool value) {
    member(name);
    out_ += value ? "true" : "false";
    return *this;
}

ObjectWriter& ObjectWriter::textArray(std::string_view name,
                                      const std::vector<std::string>& values) {
    member(name);
    out_ += '[';
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) {
            out_ += ',';
        }
        appendString(out_, values[k]);
    }
    out_ += ']';
    return *this;
}

std::string ObjectWriter::finish() {
    out_ += '}';
    return std::move(out_);
}

}  // namespace wardline::json
