#include "runtime/platform_io.h"

#include <cerrno>

#include <unistd.h>

namespace qt::platform {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<std::string> ReadStandardInputLine(std::size_t maxLength) {
  // Byte by byte, so that nothing after the line is taken from the terminal's queue.
  std::string line;
  bool readAnything = false;
  for (;;) {
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    readAnything = true;
    if (c == '\n') break;
    if (c != '\r' && line.size() < maxLength) line.push_back(c);
  }
  if (!readAnything) return std::nullopt;
  return line;
}

}  // namespace qt::platform
