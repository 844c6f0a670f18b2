/*
 * Turns the words after a command's name into operands and option values, guided by the command's
 * OptionSpec table. ParseArguments walks the words once and files each option under its long name,
 * whichever spelling was used, so the lookups take long names only. Every option goes into both a
 * map by name and a list in order of arrival. Input that does not fit the table throws UsageError,
 * so no partial result is returned.
 */
#include "cli.h"

namespace movietool {

std::optional<std::string> ParsedArguments::value(std::string_view name) const {
  auto found = values_.find(std::string(name));
  if (found == values_.end() || found->second.empty()) return std::nullopt;
  // The last value given wins; a flag without a value yields an empty string, not nullopt.
  return found->second.back();
}

std::vector<std::string> ParsedArguments::all(std::string_view name) const {
  auto found = values_.find(std::string(name));
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

void ParsedArguments::add(const std::string& name, std::string value) {
  // Copied here first, because the next line moves the value away.
  values_[name].push_back(value);
  ordered_.emplace_back(name, std::move(value));
}

ParsedArguments ParseArguments(std::span<const std::string> args, std::span<const OptionSpec> options,
                               std::string_view command) {
  const std::string prefix = "movietool " + std::string(command) + ": ";
  const std::string hint = " (see movietool " + std::string(command) + " --help)";
  ParsedArguments parsed;
  auto record = [&](const OptionSpec& option, const std::string& shown, std::optional<std::string> value) {
    const std::string name(option.longName);
    // Checked under the long name, so a short and a long spelling of one option also count as
    // twice.
    if (!option.repeatable && parsed.has(name)) throw UsageError(prefix + shown + " is given twice" + hint);
    parsed.add(name, value.value_or(""));
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      for (++i; i < args.size(); ++i) parsed.positionals.push_back(args[i]);
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      parsed.positionals.push_back(word);
      continue;
    }
    if (word[1] == '-') {
      const std::size_t equals = word.find('=');
      // The first '=' ends the name: --output=a=b gives the name "output" and the value "a=b".
      const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const OptionSpec* option = nullptr;
      for (const OptionSpec& candidate : options)
        if (candidate.longName == name) option = &candidate;
      if (!option) throw UsageError(prefix + "unknown option '--" + name + "'" + hint);
      const std::string shown = "--" + name;
      if (!option->takesValue) {
        if (equals != std::string::npos) throw UsageError(prefix + shown + " takes no value" + hint);
        record(*option, shown, std::nullopt);
      } else if (equals != std::string::npos) {
        record(*option, shown, word.substr(equals + 1));
      } else {
        if (i + 1 >= args.size()) throw UsageError(prefix + shown + " needs a value" + hint);
        // The next word is taken whatever it looks like, so a value may begin with a dash.
        record(*option, shown, args[++i]);
      }
      continue;
    }
    // One or more short options in one word: -q, -o OUT, -oOUT, -qo OUT.
    for (std::size_t at = 1; at < word.size(); ++at) {
      const OptionSpec* option = nullptr;
      for (const OptionSpec& candidate : options)
        if (candidate.shortName != 0 && candidate.shortName == word[at]) option = &candidate;
      const std::string shown = std::string("-") + word[at];
      if (!option) throw UsageError(prefix + "unknown option '" + shown + "'" + hint);
      if (!option->takesValue) {
        record(*option, shown, std::nullopt);
        continue;
      }
      if (at + 1 < word.size()) {
        // The rest of the word is the value as it stands: -oOUT gives "OUT", while -o=OUT gives
        // "=OUT".
        record(*option, shown, word.substr(at + 1));
      } else {
        if (i + 1 >= args.size()) throw UsageError(prefix + shown + " needs a value" + hint);
        record(*option, shown, args[++i]);
      }
      break;
    }
  }
  return parsed;
}

}  // namespace movietool
