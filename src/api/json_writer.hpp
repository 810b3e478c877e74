#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wardline::json {

// Appends `text` as a JSON string: quotes and backslashes escaped, "\n", "\r" and "\t" as
// their short escapes, every other control character and "<", ">", "&" as "\u00xx",
// U+2028 and U+2029 escaped, and each byte that is not part of valid UTF-8 as "\ufffd".
void appendString(std::string& out, std::string_view text);

// Builds one compact JSON object, members in the order they are added.
class ObjectWriter {
  public:
    ObjectWriter& text(std::string_view name, std::string_view value);
    ObjectWriter& boolean(std::string_view name, bool value);
    ObjectWriter& textArray(std::string_view name, const std::vector<std::string>& values);
    // The finished object; the writer is spent afterwards.
    std::string finish();

  private:
    void member(std::string_view name);
    std::string out_ = "{";
};

}  // namespace wardline::json
