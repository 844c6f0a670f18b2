/*
 * Maps between UTF-8 as a user types or reads it and the raw bytes of a code, one Latin-1
 * character to a byte. Parsing refuses what does not fit that mapping, while display accepts every
 * 32-bit value by escaping what would not show. A code travels either as a four-byte string or as
 * a number with the first character on top. A separate check tells whether arbitrary bytes can be
 * shown as text.
 */
#include "four_char.h"

#include <cstdio>

namespace movietool {

std::optional<std::string> ParseFourChar(std::string_view utf8) {
  std::string code;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    unsigned value = 0;
    if (lead < 0x80) {
      value = lead;
      i += 1;
    } else if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      // '©' arrives as C2 A9: 0x02 << 6 gives 0x80, and 0x29 from the second byte makes it 0xA9.
      value = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      if (value < 0x80) return std::nullopt;  // an overlong form
      i += 2;
    } else {
      return std::nullopt;  // beyond Latin-1, or not UTF-8
    }
    if (value < 0x20 || value == 0x7F || value > 0xFF) return std::nullopt;
    code.push_back(static_cast<char>(value));
    if (code.size() > 4) return std::nullopt;
  }
  if (code.size() != 4) return std::nullopt;
  return code;
}

std::string DisplayFourChar(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned byte = (code >> shift) & 0xFF;
    // The backslash is escaped too, as \x5C, so a backslash in the output can only begin an
    // escape.
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | byte >> 6));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

std::uint32_t FourCharValue(std::string_view bytes) {
  std::uint32_t value = 0;
  // Missing bytes count as spaces, so "raw" gives 0x72617720; bytes after the fourth are ignored.
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x20u);
  return value;
}

bool LooksLikeText(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int extra = 0;
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') || lead == 0x7F) return false;
    } else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // The last continuation byte is at i + extra and must exist before the loop below reads it.
    if (extra > 0 && i + extra >= bytes.size()) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += 1 + extra;
  }
  return true;
}

}  // namespace movietool
