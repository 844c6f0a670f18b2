// Just enough JSON for `movietool info --json`: objects, arrays, strings, numbers, booleans.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace movietool {

class JsonWriter {
 public:
  void beginObject() { open('{', '}'); }
  void beginArray() { open('[', ']'); }
  void end();
  void key(std::string_view name);
  void string(std::string_view utf8);
  void number(double value);
  void integer(long long value);
  void boolean(bool value);
  void null();
  const std::string& text() const { return text_; }

 private:
  void open(char opening, char closing);
  void separate();
  void quote(std::string_view utf8);
  std::string text_;
  std::vector<char> closers_;
  std::vector<bool> first_;
  bool afterKey_ = false;
};

}  // namespace movietool
