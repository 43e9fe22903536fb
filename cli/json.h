#pragma once

// The one writer of the --json output: an object on one line, its members in
// the order they are added, strings escaped, numbers in the shortest form that
// reads back the same.

#include <charconv>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace varnek::cli {

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);

class JsonObject {
 public:
  // Integers, floats (shortest text), bools and strings.
  template <class T>
  JsonObject& add(std::string_view key, const T& value) {
    member(key);
    if constexpr (std::is_same_v<T, bool>) {
      text_ += value ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      number(value);
    } else {
      text_ += jsonString(value);
    }
    return *this;
  }
  JsonObject& add(std::string_view key, std::initializer_list<float> values);
  JsonObject& add(std::string_view key, std::initializer_list<double> values);
  // The object text, "{...}".
  std::string str() const { return text_ + "}"; }

 private:
  void member(std::string_view key);
  template <class T>
  void number(T value) {
    char buffer[64];
    text_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  }
  std::string text_ = "{";
};

// Prints the object and a line break.
inline std::ostream& operator<<(std::ostream& out, const JsonObject& object) {
  return out << object.str() << '\n';
}

}  // namespace varnek::cli
