// The fixture of the end-to-end tests: a folder of its own per test with movies that ffmpeg
// makes there, and a clipboard of its own, so that tests never meet each other.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tool_runner.h"

using Hashes = std::vector<std::string>;

inline Hashes Slice(const Hashes& hashes, std::size_t begin, std::size_t end) {
  return Hashes(hashes.begin() + static_cast<std::ptrdiff_t>(std::min(begin, hashes.size())),
                hashes.begin() + static_cast<std::ptrdiff_t>(std::min(end, hashes.size())));
}

inline Hashes operator+(Hashes a, const Hashes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class MovietoolTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '-';
    folder_ = std::filesystem::temp_directory_path() / ("movietool-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "runtime");
    chmod((folder_ / "runtime").c_str(), 0700);
    // The clipboard lives in the runtime folder: each test gets its own.
    setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
  }

  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  std::filesystem::path at(const std::string& name) const { return folder_ / name; }

  // A movie from ffmpeg's test patterns: `seconds` of video at 10 frames per second, 64x48,
  // with the codec arguments given, and optionally a mono 22050 Hz sound track.
  std::filesystem::path makeMovie(const std::string& name, const std::vector<std::string>& codec, double seconds = 3,
                                  const std::string& pattern = "testsrc", bool sound = false,
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     pattern + "=size=64x48:rate=10:duration=" + std::to_string(seconds)};
    if (sound) {
      args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=" +
                                                        std::to_string(seconds)});
    }
    args.insert(args.end(), codec.begin(), codec.end());
    if (sound) args.insert(args.end(), {"-c:a", "pcm_s16le"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(at(name).string());
    Ffmpeg(args);
    return at(name);
  }

  // Every file in the folder (not the runtime folder), for checking that nothing is left.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      if (entry.path().filename() != "runtime") names.insert(entry.path().filename().string());
    return names;
  }

  std::filesystem::path folder_;
};

// The codecs every editing test runs with: H.264 as ffmpeg writes it by default (B-frames,
// key frames every 12 frames, an edit list), and a lossless one.
struct CodecCase {
  const char* name;
  std::vector<std::string> args;
};
// Test names and failure messages show the codec, not the record's bytes.
inline void PrintTo(const CodecCase& codec, std::ostream* out) { *out << codec.name; }

inline std::vector<CodecCase> EditCodecs() {
  return {{"h264", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12"}}, {"png", {"-c:v", "png"}}};
}

#define EXPECT_RAN(run)                                                                          \
  do {                                                                                           \
    const RunResult& ran_ = (run);                                                               \
    EXPECT_EQ(ran_.exitCode, 0) << "stderr: " << ran_.err;                                      \
    EXPECT_EQ(ran_.err, "") << "a run that works says nothing on standard error";                \
  } while (0)
