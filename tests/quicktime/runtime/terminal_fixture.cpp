#include "terminal_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qt::testing {

RedirectedDescriptor::RedirectedDescriptor(int descriptor, int replacement)
    : descriptor_(descriptor), saved_(dup(descriptor)) {
  dup2(replacement, descriptor);
}

RedirectedDescriptor::~RedirectedDescriptor() {
  if (saved_ >= 0) {
    dup2(saved_, descriptor_);
    close(saved_);
  }
}

CapturedStandardStreams::CapturedStandardStreams() {
  char path[] = "/tmp/qtground-stderr-XXXXXX";
  errorFile_ = mkstemp(path);
  // The name goes at once, but the file lives on through its open descriptor, so nothing is left
  // behind after a crash.
  unlink(path);
  nullInput_ = open("/dev/null", O_RDONLY);
  error_.emplace(STDERR_FILENO, errorFile_);
  input_.emplace(STDIN_FILENO, nullInput_);
}

CapturedStandardStreams::~CapturedStandardStreams() {
  input_.reset();
  error_.reset();
  close(nullInput_);
  close(errorFile_);
}

std::string CapturedStandardStreams::ErrorText() const {
  std::string text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    // pread takes its own offset and leaves the file position alone, which standard error shares
    // for its next write.
    const ssize_t got = pread(errorFile_, buffer, sizeof buffer, offset);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

PseudoTerminal::PseudoTerminal(bool asInput, bool asError) {
  controller_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) return;
  const char* name = ptsname(controller_);
  if (name == nullptr) return;
  terminal_ = open(name, O_RDWR | O_NOCTTY);
  if (terminal_ < 0) return;
  termios mode{};
  if (tcgetattr(terminal_, &mode) != 0) return;
  // Raw mode turns off echo, which would mix typed text into Output, and the translation of "\n"
  // into "\r\n".
  cfmakeraw(&mode);
  if (tcsetattr(terminal_, TCSANOW, &mode) != 0) return;
  fcntl(controller_, F_SETFL, fcntl(controller_, F_GETFL) | O_NONBLOCK);
  if (asInput) input_.emplace(STDIN_FILENO, terminal_);
  if (asError) error_.emplace(STDERR_FILENO, terminal_);
  ok_ = true;
}

PseudoTerminal::~PseudoTerminal() {
  error_.reset();
  input_.reset();
  if (terminal_ >= 0) close(terminal_);
  if (controller_ >= 0) close(controller_);
}

void PseudoTerminal::Type(const std::string& text) {
  const ssize_t written = write(controller_, text.data(), text.size());
  (void)written;
}

std::string PseudoTerminal::Output() {
  std::string text;
  char buffer[4096];
  pollfd ready{controller_, POLLIN, 0};
  // Each wait lasts up to 200 ms; the first one without data ends the loop.
  while (poll(&ready, 1, 200) > 0) {
    const ssize_t got = read(controller_, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace qt::testing
