/*
 * Appends JSON to one string as the calls come in, with commas placed by separate(), which runs
 * before each key and value. Two stacks grow and shrink together, one entry per open object or
 * array: the closing character, and whether nothing has been written inside yet. The caller keeps
 * the order valid: key() before each value in an object, and one end() for each begin.
 */
#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace movietool {

void JsonWriter::separate() {
  // The key has already placed the comma, so its value takes none: in {"a":1,"b":2} only the key
  // "b" finds first_ false.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) text_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::open(char opening, char closing) {
  separate();
  text_ += opening;
  closers_.push_back(closing);
  first_.push_back(true);
}

// Needs an open object or array, as back() on an empty vector is undefined.
void JsonWriter::end() {
  text_ += closers_.back();
  closers_.pop_back();
  first_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  separate();
  quote(name);
  text_ += ':';
  afterKey_ = true;
}

void JsonWriter::string(std::string_view utf8) {
  separate();
  quote(utf8);
}

void JsonWriter::quote(std::string_view utf8) {
  text_ += '"';
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      text_ += escaped;
    } else {
      text_ += c;
    }
  }
  text_ += '"';
}

void JsonWriter::number(double value) {
  separate();
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) {
    text_ += "null";
    return;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.12g", value);  // as many digits as any duration needs
  text_ += digits;
}

void JsonWriter::integer(long long value) {
  separate();
  text_ += std::to_string(value);
}

void JsonWriter::null() {
  separate();
  text_ += "null";
}

void JsonWriter::boolean(bool value) {
  separate();
  text_ += value ? "true" : "false";
}

}  // namespace movietool
