// Names in the host language match without regard to (ASCII) case.
#ifndef ORVA_NAMES_H
#define ORVA_NAMES_H

#include <string>
#include <string_view>

namespace orva {

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// The key under which a name is filed.
inline std::string foldedName(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = asciiLower(c);
  return key;
}

}  // namespace orva

#endif
