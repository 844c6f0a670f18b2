/*
 * Runs ffmpeg and ffprobe as shell commands, makes fixture movies with them and turns their output
 * into values the tests can compare. probe passes a quoted path to run and parses the printed JSON
 * with JsonParser, while frameChecksums returns the text as it is. fixtures builds its movies on
 * first use, in a ScratchFolder that lasts until the program ends. A tool that fails in probe or
 * frameChecksums fails the running test; a fixture that cannot be made throws.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qt::container::test {

// The caller makes sure that four bytes lie at this position, as the index is not checked.
// Widening before the shift keeps a high byte out of the sign bit of int.
uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
         uint32_t{bytes[at + 3]};
}

uint64_t bigEndian64(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint64_t{bigEndian32(bytes, at)} << 32) | bigEndian32(bytes, at + 4);
}

std::vector<std::string> topLevelAtoms(const std::string& path) {
  const std::vector<uint8_t> bytes = readFile(path);
  std::vector<std::string> types;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = bigEndian32(bytes, at);
    // With fewer than 16 bytes left the size stays 1, and the test below ends the walk.
    if (size == 1 && at + 16 <= bytes.size()) size = bigEndian64(bytes, at + 8);
    if (size == 0) size = bytes.size() - at;
    if (size < 8 || size > bytes.size() - at) break;
    types.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    at += size;
  }
  return types;
}

int openDescriptorCount() {
  int count = 0;
  // The iterator holds a descriptor of its own on this folder, which is counted too, so compare
  // two counts rather than reading one alone.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qtcontainer-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a scratch folder");
  path_ = buffer.data();
}

ScratchFolder::~ScratchFolder() {
  // With an error_code a failed removal is reported there instead of being thrown out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  // ok means an exit status of zero. Only standard output comes through the pipe, so a caller that
  // wants the error text adds 2>&1 to the command.
  result.ok = status == 0;
  return result;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
  // quote and reopens them: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// A recursive descent parser: value reads one value at i_ and calls itself for members and
// elements. A false return ends the parse, with i_ left where it stopped. The text is held by
// reference and must outlive the parser.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  bool parse(Json& out) {
    if (!value(out)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  void space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    // The cursor stays put on a mismatch, so value can try the next word.
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  bool string(std::string& out) {
    // At the end of the text s_[i_] gives NUL, so input that is cut short fails this comparison.
    if (s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\' && i_ < s_.size()) {
        char e = s_[i_++];
        if (e == 'u') {
          i_ += 4;  // ffprobe's text here is ASCII; an escaped code point becomes '?'
          out += '?';
          continue;
        }
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        out += c;
      }
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool value(Json& out) {
    space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      out.kind = Json::Kind::Object;
      ++i_;
      space();
      if (s_[i_] == '}') return ++i_, true;
      while (true) {
        space();
        std::string key;
        if (!string(key)) return false;
        space();
        if (s_[i_++] != ':') return false;
        if (!value(out.fields[key])) return false;
        space();
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        return s_[i_++] == '}';
      }
    }
    if (c == '[') {
      out.kind = Json::Kind::Array;
      ++i_;
      space();
      if (s_[i_] == ']') return ++i_, true;
      while (true) {
        out.items.emplace_back();
        if (!value(out.items.back())) return false;
        space();
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        return s_[i_++] == ']';
      }
    }
    if (c == '"') {
      out.kind = Json::Kind::String;
      return string(out.text);
    }
    if (literal("true")) return out.kind = Json::Kind::Bool, out.boolean = true, true;
    if (literal("false")) return out.kind = Json::Kind::Bool, true;
    if (literal("null")) return out.kind = Json::Kind::Null, true;
    size_t used = 0;
    try {
      // At most 64 characters are copied, so that a number does not cost a copy of all the text
      // behind it; used tells how many belonged to it. Text that is no number throws, which also
      // refuses the bracket after a trailing comma.
      out.number = std::stod(s_.substr(i_, 64), &used);
    } catch (...) {
      return false;
    }
    out.kind = Json::Kind::Number;
    i_ += used;
    return true;
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  // A missing key gives this shared Null, so lookups can be chained through absent objects. The
  // index form throws instead.
  static const Json kNull;
  auto it = fields.find(key);
  return it == fields.end() ? kNull : it->second;
}

double Json::asNumber() const {
  if (kind == Kind::Number) return number;
  // Gives 0.5 for "0.500000" and 0 for text with no number at its start, such as "N/A".
  if (kind == Kind::String) return std::strtod(text.c_str(), nullptr);
  return 0;
}

bool parseJson(const std::string& text, Json& out) { return JsonParser(text).parse(out); }

Json probe(const std::string& path, const std::string& extra) {
  CommandResult r = run("ffprobe -v error " + extra + " -show_streams -show_packets -show_format -of json -i " + shellQuoted(path));
  Json json;
  // The failure is recorded without stopping the test, and the caller gets whatever was parsed, a
  // Null value if nothing was.
  if (!r.ok || !parseJson(r.output, json)) ADD_FAILURE() << "ffprobe could not read " << path;
  return json;
}

std::string frameChecksums(const std::string& path, const std::string& extra) {
  CommandResult r = run("ffmpeg -v error " + extra + " -i " + shellQuoted(path) + " -map 0 -f framemd5 - 2>&1");
  if (!r.ok) ADD_FAILURE() << "ffmpeg could not decode " << path << ": " << r.output;
  return r.output;
}

namespace {

struct FixtureRecipe {
  const char* name;
  const char* arguments;  // the ffmpeg arguments; {dir} is the fixture folder
};

// Order matters: shifted and cut copy from mjpeg.mov and h264.mov, which must already be made.
constexpr FixtureRecipe kRecipes[] = {
    {"raw", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v rawvideo -pix_fmt rgb24"},
    {"png", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v png"},
    {"mjpeg", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg"},
    {"qtrle", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v qtrle"},
    {"h264", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -bf 2 -g 5"},
    {"mono", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:a pcm_s16le"},
    {"stereo", "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 -ac 2 -c:a pcm_s16le"},
    {"aac", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:a aac"},
    {"hirate", "-f lavfi -i sine=frequency=440:sample_rate=96000 -t 0.5 -c:a pcm_s24le"},
    {"av", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx264 -bf 2 -c:a aac"},
    {"faststart",
     "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=44100 -t 1 -c:v mjpeg -c:a pcm_s16le "
     "-movflags +faststart"},
    {"shifted", "-itsoffset 0.5 -i {dir}/mjpeg.mov -c copy"},
    {"cut", "-ss 0.35 -i {dir}/h264.mov -c copy"},
};

}  // namespace

const std::vector<Fixture>& fixtures() {
  // The folder comes first because the lambda below writes into it. If a recipe throws, made stays
  // uninitialised and the next call starts again from the first recipe.
  static ScratchFolder folder;
  static std::vector<Fixture> made = [] {
    std::vector<Fixture> list;
    for (const FixtureRecipe& recipe : kRecipes) {
      std::string arguments = recipe.arguments;
      for (size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, folder.path());
      std::string path = folder.file(std::string(recipe.name) + ".mov");
      CommandResult r = run("ffmpeg -v error -y " + arguments + " " + shellQuoted(path) + " 2>&1");
      if (!r.ok) throw std::runtime_error("ffmpeg could not make the fixture " + std::string(recipe.name) + ": " + r.output);
      list.push_back({recipe.name, path});
    }
    return list;
  }();
  return made;
}

const Fixture& fixture(const std::string& name) {
  for (const Fixture& f : fixtures())
    if (f.name == name) return f;
  throw std::runtime_error("no fixture named " + name);
}

}  // namespace qt::container::test
