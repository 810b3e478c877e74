#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace wardline::json {

struct Member;

// One JSON value as read from a response body.
struct Value {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a string's decoded text, or a number as written
    std::vector<Value> items;
    // In the order they came. A member is a struct of its own rather than a std::pair: a pair
    // may not name Value before Value is complete, while a vector's element type may be.
    std::vector<Member> members;
};

// One member of an object.
struct Member {
    std::string name;
    Value value;
};

// Reads the first JSON value at the start of `input` (white space before it allowed) and
// ignores whatever follows it. Escapes are decoded, surrogate pairs joined; invalid UTF-8
// and unpaired surrogates become U+FFFD. Fails on an empty or cut-off input and on any
// syntax error inside that first value.
Result<Value> readFirstValue(std::string_view input);

// How one member of a record is read.
struct MemberRule {
    std::string_view name;  // lower case
    std::function<Result<>(const Value&)> read;
};

// Reads an object into a record through `rules`: each member goes to the rule of the same
// name, or failing that to the rule whose name matches without regard to letter case;
// members without a rule are ignored. Null leaves the record as it is; any other kind fails.
Result<> readObject(const Value& value, std::span<const MemberRule> rules);

// Reads a text member: a string is stored, null leaves `target` as it is, any other kind
// fails.
Result<> readText(const Value& value, std::string& target);

}  // namespace wardline::json
