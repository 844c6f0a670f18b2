// Command-line parsing for movietool: GNU-style long options, a few short ones, and the
// errors that decide the exit code.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace movietool {

// The user asked for something the tool does not understand: exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The work could not be done (a missing file, a file that is no movie, a time outside the
// movie, a write that failed): exit code 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string_view longName;  // without the dashes
  char shortName = 0;         // 0: none
  bool takesValue = false;
  bool repeatable = false;
};

class ParsedArguments {
 public:
  std::vector<std::string> positionals;

  bool has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
  // The option's value; nullopt when it was not given.
  std::optional<std::string> value(std::string_view name) const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> all(std::string_view name) const;
  // Options in the order they came, for options whose order matters (--set and --remove).
  const std::vector<std::pair<std::string, std::string>>& ordered() const { return ordered_; }

  void add(const std::string& name, std::string value);

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::pair<std::string, std::string>> ordered_;
};

// Parses args (the words after the command's name). Options and operands may come in any
// order; "--" ends the options, so later words are operands even when they begin with a
// dash. A lone "-" is an operand. Throws UsageError naming the command.
ParsedArguments ParseArguments(std::span<const std::string> args, std::span<const OptionSpec> options,
                               std::string_view command);

}  // namespace movietool
