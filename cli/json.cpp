/*
 * Builds JSON text by appending: the list overloads of add write the key through member and each
 * element through number, while jsonString quotes and escapes keys and strings.
 */
#include "cli/json.h"

#include <cstdio>

namespace varnek::cli {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes above 0x7f pass through instead of comparing below 0x20 as
  // negative values.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void JsonObject::member(std::string_view key) {
  // Size 1 is the opening brace alone: no comma before the first member.
  if (text_.size() > 1) text_ += ", ";
  text_ += jsonString(key);
  text_ += ": ";
}

JsonObject& JsonObject::add(std::string_view key, std::initializer_list<double> values) {
  member(key);
  text_ += '[';
  bool first = true;
  for (double v : values) {
    if (!first) text_ += ", ";
    first = false;
    number(v);
  }
  text_ += ']';
  return *this;
}

JsonObject& JsonObject::add(std::string_view key, std::initializer_list<float> values) {
  member(key);
  text_ += '[';
  bool first = true;
  for (float v : values) {
    if (!first) text_ += ", ";
    first = false;
    number(v);
  }
  text_ += ']';
  return *this;
}

}  // namespace varnek::cli
