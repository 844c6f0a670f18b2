// Four-char codes as users type and read them. Metadata types such as '©nam' hold the byte
// 0xA9, which a terminal shows and types as the UTF-8 '©': each character of a code is one
// Latin-1 byte, written in UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movietool {

// Exactly four characters from U+0020 to U+00FF in UTF-8; the code's four bytes, or nullopt.
std::optional<std::string> ParseFourChar(std::string_view utf8);

// The code (first character in the top byte) as UTF-8 text; bytes below 0x20 and 0x7F show
// as \xNN so that every code reads back unambiguously.
std::string DisplayFourChar(std::uint32_t code);

std::uint32_t FourCharValue(std::string_view bytes);  // bytes: four Latin-1 bytes

// Whether bytes read as text a user wants to see: valid UTF-8 without control characters
// other than tab and newlines.
bool LooksLikeText(std::string_view bytes);

}  // namespace movietool
