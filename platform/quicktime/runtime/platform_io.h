// The operating-system calls of the ground services, in one place, so a port to another
// system replaces this file and nothing else.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qt::platform {

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();
// Writes all of text, retrying short writes; errors are dropped (there is nowhere to report).
void WriteStandardError(std::string_view text);
// One line from standard input without its line end, at most maxLength characters of it
// (the rest of a longer line is read and dropped); nothing at end of input or on an error.
std::optional<std::string> ReadStandardInputLine(std::size_t maxLength);

}  // namespace qt::platform
