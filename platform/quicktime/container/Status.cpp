/*
 * Turns a four-byte code into four characters, high byte first, with '?' for unprintable bytes.
 */
#include "container/Status.h"

namespace qt::container {

std::string fourccText(uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((type >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

}  // namespace qt::container
