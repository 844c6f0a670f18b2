/*
 * Turns a line of script text into a flat list of steps for the player to run in order.
 * ParseScript splits the text at whitespace, so no word, a file path included, can hold a blank.
 * Each word is matched by its prefix, and the two helpers read the times and points that follow
 * one. Reading stops at the first bad word with an exception, and the steps gathered so far are
 * lost with it.
 */
#include "script.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace movieplayer {

namespace {

// The empty test is needed because strtod leaves end at the terminator of an empty text, which
// would pass as 0. Writing the range as !(seconds >= 0) also turns away NaN.
double SecondsIn(const std::string& word, const std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(seconds >= 0)) throw std::invalid_argument("bad time in '" + word + "'");
  return seconds;
}

// `count` window coordinates separated by commas, 0 to 16383 each.
std::vector<int> PointsIn(const std::string& word, const std::string& text, std::size_t count) {
  std::vector<int> values;
  const char* at = text.c_str();
  while (values.size() < count) {
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    if (end == at || value < 0 || value > 16383) break;
    values.push_back(static_cast<int>(value));
    at = end;
    // A comma is consumed only between values, so "10,20," for two values leaves the last comma
    // unread and fails the check below.
    if (values.size() < count) {
      if (*at != ',') break;
      ++at;
    }
  }
  if (values.size() != count || *at != '\0')
    throw std::invalid_argument("bad point in '" + word + "' (" + (count == 2 ? "X,Y" : "X,Y,X1,Y1") + ")");
  return values;
}

}  // namespace

std::vector<ScriptStep> ParseScript(const std::string& text) {
  std::vector<ScriptStep> steps;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    ScriptStep step;
    if (word.rfind("seek:", 0) == 0) {
      step.kind = ScriptStep::Kind::Seek;
      step.seconds = SecondsIn(word, word.substr(5));
    } else if (word.rfind("wait:", 0) == 0) {
      step.kind = ScriptStep::Kind::Wait;
      step.seconds = SecondsIn(word, word.substr(5));
    } else if (word.rfind("size:", 0) == 0) {
      step.kind = ScriptStep::Kind::Size;
      char* end = nullptr;
      const long width = std::strtol(word.c_str() + 5, &end, 10);
      // Without an 'x' the height stays 0, which the range check rejects.
      const long height = *end == 'x' ? std::strtol(end + 1, &end, 10) : 0;
      if (*end != '\0' || width < 1 || height < 1 || width > 16384 || height > 16384)
        throw std::invalid_argument("bad size in '" + word + "' (WIDTHxHEIGHT)");
      step.width = static_cast<int>(width);
      step.height = static_cast<int>(height);
    } else if (word.rfind("drag:", 0) == 0) {
      step.kind = ScriptStep::Kind::Drag;
      const std::vector<int> p = PointsIn(word, word.substr(5), 4);
      step.x = p[0], step.y = p[1], step.x1 = p[2], step.y1 = p[3];
    } else if (word.rfind("click:", 0) == 0) {
      step.kind = ScriptStep::Kind::Click;
      const std::vector<int> p = PointsIn(word, word.substr(6), 2);
      step.x = step.x1 = p[0], step.y = step.y1 = p[1];
    } else if (word == "end") {
      step.kind = ScriptStep::Kind::WaitEnd;
    } else if (word.rfind("shot:", 0) == 0) {
      step.kind = ScriptStep::Kind::Shot;
      step.path = word.substr(5);
      if (step.path.empty()) throw std::invalid_argument("'shot:' needs a file name");
    } else {
      // Whatever matched no prefix is taken as a key name and is not checked here, so "sek:3"
      // becomes a key step.
      std::string key = word;
      // The last star counts: "**3" is three presses of "*", while "a*" stays whole as a name.
      int count = 1;
      // "*" alone is a key of its own; "right*15" repeats.
      if (const auto star = key.rfind('*'); star != std::string::npos && star > 0 && star + 1 < key.size()) {
        char* end = nullptr;
        const long repeat = std::strtol(key.c_str() + star + 1, &end, 10);
        if (*end != '\0' || repeat < 1 || repeat > 100000) throw std::invalid_argument("bad count in '" + word + "'");
        count = static_cast<int>(repeat);
        key.resize(star);
      }
      // Loops so that modifiers may come in either order; the size tests leave a bare "shift+" as
      // the key.
      for (;;) {
        if (key.rfind("shift+", 0) == 0 && key.size() > 6) {
          step.shift = true;
          key.erase(0, 6);
        } else if (key.rfind("ctrl+", 0) == 0 && key.size() > 5) {
          step.ctrl = true;
          key.erase(0, 5);
        } else {
          break;
        }
      }
      step.key = key;
      for (int i = 0; i < count; ++i) steps.push_back(step);
      // The copies are already pushed, so the shared push below must be skipped or "right*15"
      // would give 16 steps.
      continue;
    }
    steps.push_back(step);
  }
  return steps;
}

}  // namespace movieplayer
