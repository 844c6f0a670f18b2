// What the container tests share: a scratch folder, running the FFmpeg tools, reading
// their JSON, and the fixture movies they make.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qt::container::test {

// A folder under the system's temporary folder, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; its standard output, or nullopt-like failure via `ok`.
struct CommandResult {
  bool ok = false;
  std::string output;
};
CommandResult run(const std::string& command);
std::string shellQuoted(const std::string& text);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A small JSON value, enough for what ffprobe prints.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  const Json& operator[](const std::string& key) const;
  const Json& operator[](size_t index) const { return items.at(index); }
  bool has(const std::string& key) const { return fields.count(key) != 0; }
  // Numbers ffprobe prints as strings ("0.500000") or as numbers.
  double asNumber() const;
  int64_t asInteger() const { return static_cast<int64_t>(asNumber()); }
};
bool parseJson(const std::string& text, Json& out);

// ffprobe -show_streams -show_packets -show_format -of json, parsed; `extra` goes before -i.
Json probe(const std::string& path, const std::string& extra = "");
// ffmpeg -f framemd5 of every stream.
std::string frameChecksums(const std::string& path, const std::string& extra = "");

// The fixture movies, made once per test program by ffmpeg into one scratch folder.
struct Fixture {
  std::string name;
  std::string path;
};
const std::vector<Fixture>& fixtures();
const Fixture& fixture(const std::string& name);

// Big-endian values in bytes, as atoms hold them.
uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t at);
uint64_t bigEndian64(const std::vector<uint8_t>& bytes, size_t at);
// The types of a file's top-level atoms, in order, as far as they lie wholly in the file;
// empty for a file that is not there.
std::vector<std::string> topLevelAtoms(const std::string& path);

// How many files the process has open, to show that a call left none open behind it.
int openDescriptorCount();

}  // namespace qt::container::test
