// Stand-ins for the process's standard streams, so tests can see what the runtime writes to
// standard error and can make it talk to a real (pseudo) terminal.
#pragma once

#include <optional>
#include <string>

namespace qt::testing {

// Points a file descriptor at another open file for the object's life.
class RedirectedDescriptor {
 public:
  RedirectedDescriptor(int descriptor, int replacement);
  ~RedirectedDescriptor();
  RedirectedDescriptor(const RedirectedDescriptor&) = delete;
  RedirectedDescriptor& operator=(const RedirectedDescriptor&) = delete;

 private:
  int descriptor_;
  int saved_;
};

// Standard error into a temporary file, standard input from /dev/null: neither is a terminal.
class CapturedStandardStreams {
 public:
  CapturedStandardStreams();
  ~CapturedStandardStreams();
  // Everything written to standard error so far.
  std::string ErrorText() const;

 private:
  int errorFile_;
  int nullInput_;
  std::optional<RedirectedDescriptor> error_;
  std::optional<RedirectedDescriptor> input_;
};

// A pseudo-terminal in raw mode whose terminal side replaces standard input and standard
// error; the test plays the person at the keyboard from the other side.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(bool asInput = true, bool asError = true);
  ~PseudoTerminal();
  bool ok() const { return ok_; }
  // Queues text as if typed.
  void Type(const std::string& text);
  // What the runtime wrote to the terminal, waiting until it has been quiet for a moment.
  std::string Output();

 private:
  bool ok_ = false;
  int controller_ = -1;
  int terminal_ = -1;
  std::optional<RedirectedDescriptor> input_;
  std::optional<RedirectedDescriptor> error_;
};

}  // namespace qt::testing
