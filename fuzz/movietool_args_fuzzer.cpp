// Any bytes as movietool's words (split at NUL bytes): the argument parser ends in parsed
// arguments or a UsageError, and every word is tried as a time, whose conversion to movie
// units must never overflow into a unit before zero.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "times.h"

namespace {

// Options of every kind the commands have: flags, values, short names, repeatable ones.
constexpr movietool::OptionSpec kOptions[] = {
    {"in-place", 0, false, false}, {"json", 0, false, false}, {"set", 0, true, true},
    {"remove", 0, true, true},     {"size", 0, true, false},  {"fps", 0, true, false},
    {"output", 'o', true, false},  {"quiet", 'q', false, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  try {
    movietool::ParsedArguments parsed = movietool::ParseArguments(words, kOptions, "fuzz");
    for (const auto& [name, value] : parsed.ordered())
      if (!parsed.has(name)) std::abort();
  } catch (const movietool::UsageError&) {
  }
  for (const std::string& word : words) {
    const auto time = movietool::ParseTime(word);
    if (!time) continue;
    if (time->numerator < 0 || time->denominator <= 0) std::abort();
    for (std::int32_t scale : {1, 600, 1000, 30000, 96000, 0x7FFFFFFF}) {
      const std::int64_t units = movietool::ToUnits(*time, scale);
      if (units < 0) std::abort();
    }
    (void)movietool::FormatSeconds(static_cast<double>(time->numerator) / static_cast<double>(time->denominator));
  }
  return 0;
}
