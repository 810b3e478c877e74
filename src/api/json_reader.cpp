#include "api/json_reader.hpp"

#include "api/utf8.hpp"

namespace wardline::json {
namespace {

// Deeper nesting than any answer of the service needs; it keeps the reader's recursion bounded.
constexpr int kMaxDepth = 1000;

std::string_view kindName(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Boolean:
            return "boolean";
        case Value::Kind::Number:
            return "number";
        case Value::Kind::String:
            return "string";
        case Value::Kind::Array:
            return "array";
        case Value::Kind::Object:
            return "object";
    }
    return "value";
}

Value ofKind(Value::Kind kind) {
    Value v;
    v.kind = kind;
    return v;
}

class Reader {
  public:
    explicit Reader(std::string_view input) : in_(input) {}

    Result<Value> value(int depth) {
        if (depth > kMaxDepth) {
            return makeError("JSON nested too deeply");
        }
        skipSpace();
        if (atEnd()) {
            return endError();
        }
        char c = in_[pos_];
        if (c == '{') {
            return object(depth);
        }
        if (c == '[') {
            return array(depth);
        }
        if (c == '"') {
            Value v = ofKind(Value::Kind::String);
            auto s = string();
            if (!s) {
                return std::unexpected(s.error());
            }
            v.text = std::move(*s);
            return v;
        }
        if (c == 't') {
            return literal("true", [] {
                Value v = ofKind(Value::Kind::Boolean);
                v.boolean = true;
                return v;
            }());
        }
        if (c == 'f') {
            return literal("false", ofKind(Value::Kind::Boolean));
        }
        if (c == 'n') {
            return literal("null", ofKind(Value::Kind::Null));
        }
        if (c == '-' || isDigit(c)) {
            return number();
        }
        return unexpected("looking for the beginning of a value");
    }

  private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    bool atEnd() const { return pos_ >= in_.size(); }

    void skipSpace() {
        while (!atEnd() &&
               (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
            ++pos_;
        }
    }

    static std::unexpected<Error> endError() { return makeError("unexpected end of JSON input"); }

    std::unexpected<Error> unexpected(std::string_view context) const {
        if (atEnd()) {
            return endError();
        }
        auto byte = static_cast<unsigned char>(in_[pos_]);
        std::string shown = byte >= 0x20 && byte < 0x7F ? std::string("'") + in_[pos_] + "'"
                                                        : "byte " + std::to_string(byte);
        return makeError("invalid character " + shown + " " + std::string(context) + " at offset " +
                         std::to_string(pos_));
    }

    Result<Value> literal(std::string_view word, Value v) {
        for (char expected : word) {
            if (atEnd() || in_[pos_] != expected) {
                return unexpected("in literal " + std::string(word));
            }
            ++pos_;
        }
        return v;
    }

    Result<Value> number() {
        std::size_t start = pos_;
        if (in_[pos_] == '-') {
            ++pos_;
        }
        if (atEnd()) {
            return endError();
        }
        if (in_[pos_] == '0') {
            ++pos_;
        } else if (isDigit(in_[pos_])) {
            while (!atEnd() && isDigit(in_[pos_])) {
                ++pos_;
            }
        } else {
            return unexpected("in numeric literal");
        }
        if (!atEnd() && in_[pos_] == '.') {
            ++pos_;
            if (atEnd() || !isDigit(in_[pos_])) {
                return unexpected("after decimal point in numeric literal");
            }
            while (!atEnd() && isDigit(in_[pos_])) {
                ++pos_;
            }
        }
        if (!atEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            ++pos_;
            if (!atEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) {
                ++pos_;
            }
            if (atEnd() || !isDigit(in_[pos_])) {
                return unexpected("in exponent of numeric literal");
            }
            while (!atEnd() && isDigit(in_[pos_])) {
                ++pos_;
            }
        }
        Value v = ofKind(Value::Kind::Number);
        v.text = std::string(in_.substr(start, pos_ - start));
        return v;
    }

    // Four hexadecimal digits at the current position, or -1.
    long hex4() const {
        if (in_.size() - pos_ < 4) {
            return -1;
        }
        long v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = in_[pos_ + k];
            int d = isDigit(c)               ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) {
                return -1;
            }
            v = v * 16 + d;
        }
        return v;
    }

    Result<std::string> string() {
        ++pos_;  // the opening quote
        std::string out;
        while (true) {
            if (atEnd()) {
                return endError();
            }
            auto byte = static_cast<unsigned char>(in_[pos_]);
            if (byte == '"') {
                ++pos_;
                return out;
            }
            if (byte < 0x20) {
                return unexpected("in string literal");
            }
            if (byte == '\\') {
                ++pos_;
                if (atEnd()) {
                    return endError();
                }
                char e = in_[pos_++];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        out += e;
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        long unit = hex4();
                        if (unit < 0) {
                            return makeError("invalid \\u escape in string literal at offset " +
                                             std::to_string(pos_));
                        }
                        pos_ += 4;
                        auto code = static_cast<char32_t>(unit);
                        if (code >= 0xD800 && code <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
                            pos_ += 2;
                            long low = hex4();
                            if (low >= 0xDC00 && low <= 0xDFFF) {
                                pos_ += 4;
                                code = 0x10000 + ((code - 0xD800) << 10) +
                                       (static_cast<char32_t>(low) - 0xDC00);
                            } else {
                                pos_ -= 2;  // not a low half: read as an escape of its own
                                code = utf8::kReplacement;
                            }
                        }
                        utf8::append(out, code);  // a lone surrogate becomes U+FFFD
                        break;
                    }
                    default:
                        --pos_;
                        return unexpected("in string escape code");
                }
                continue;
            }
            if (byte < 0x80) {
                out += static_cast<char>(byte);
                ++pos_;
                continue;
            }
            utf8::Decoded d = utf8::decode(in_.substr(pos_));
            if (d.length == 0) {
                utf8::append(out, utf8::kReplacement);
                ++pos_;
            } else {
                out.append(in_.substr(pos_, d.length));
                pos_ += d.length;
            }
        }
    }

    Result<Value> array(int depth) {
        ++pos_;
        Value v = ofKind(Value::Kind::Array);
        skipSpace();
        if (!atEnd() && in_[pos_] == ']') {
            ++pos_;
            return v;
        }
        while (true) {
            auto item = value(depth + 1);
            if (!item) {
                return item;
            }
            v.items.push_back(std::move(*item));
            skipSpace();
            if (atEnd()) {
                return endError();
            }
            if (in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (in_[pos_] == ']') {
                ++pos_;
                return v;
            }
            return unexpected("after array element");
        }
    }

    Result<Value> object(int depth) {
        ++pos_;
        Value v = ofKind(Value::Kind::Object);
        skipSpace();
        if (!atEnd() && in_[pos_] == '}') {
            ++pos_;
            return v;
        }
        while (true) {
            skipSpace();
            if (atEnd()) {
                return endError();
            }
            if (in_[pos_] != '"') {
                return unexpected("looking for beginning of object key string");
            }
            auto key = string();
            if (!key) {
                return std::unexpected(key.error());
            }
            skipSpace();
            if (atEnd()) {
                return endError();
            }
            if (in_[pos_] != ':') {
                return unexpected("after object key");
            }
            ++pos_;
            auto member = value(depth + 1);
            if (!member) {
                return member;
            }
            v.members.push_back(Member{std::move(*key), std::move(*member)});
            skipSpace();
            if (atEnd()) {
                return endError();
            }
            if (in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (in_[pos_] == '}') {
                ++pos_;
                return v;
            }
            return unexpected("after object key:value pair");
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

// A member name folded for matching without regard to letter case: ASCII letters in lower
// case, and the two non-ASCII letters whose case folding leads to ASCII ones (KELVIN SIGN to
// "k", LONG S to "s").
std::string fold(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            i += 2;
        } else if (name.substr(i, 2) == "\xC5\xBF") {
            out += 's';
            i += 1;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Result<Value> readFirstValue(std::string_view input) {
    return Reader(input).value(0);
}

Result<> readObject(const Value& value, std::span<const MemberRule> rules) {
    if (value.kind == Value::Kind::Null) {
        return {};
    }
    if (value.kind != Value::Kind::Object) {
        return makeError("cannot read a JSON " + std::string(kindName(value.kind)) +
                         " as an object");
    }
    for (const auto& [key, member] : value.members) {
        const MemberRule* rule = nullptr;
        for (const MemberRule& r : rules) {
            if (r.name == key) {
                rule = &r;
                break;
            }
        }
        if (rule == nullptr) {
            std::string folded = fold(key);
            for (const MemberRule& r : rules) {
                if (r.name == folded) {
                    rule = &r;
                    break;
                }
            }
        }
        if (rule == nullptr) {
            continue;
        }
        if (auto read = rule->read(member); !read) {
            return makeError("member \"" + std::string(rule->name) + "\": " + read.error().message);
        }
    }
    return {};
}

Result<> readText(const Value& value, std::string& target) {
    if (value.kind == Value::Kind::Null) {
        return {};
    }
    if (value.kind != Value::Kind::String) {
        return makeError("cannot read a JSON " + std::string(kindName(value.kind)) + " as a text");
    }
    target = value.text;
    return {};
}

}  // namespace wardline::json
