// The one exception type of the host API.
#ifndef ORVA_ERROR_H
#define ORVA_ERROR_H

#include <stdexcept>
#include <string>

#define ORVA_API __attribute__((visibility("default")))

namespace orva {

// Thrown to host programs for every misuse the host detects: an unknown class or member, a
// wrong argument count or type, a write to a read-only property, a plugin that cannot be
// loaded. The message names the class, the member and, for arguments, the position.
// Never thrown into the plugin: every entry point catches at its C boundary.
class ORVA_API Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace orva

#endif
