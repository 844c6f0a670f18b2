// What the EditableMovie and QTUserData tests share: a host with the plugin loaded and a
// scratch folder, movies that ffmpeg makes at run time, and ways to look at written files
// from outside (ffprobe, ffmpeg, the file's own atoms, the process's open files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "plugin/plugin_host.h"

namespace movietest {

using qt::container::test::CommandResult;
using qt::container::test::frameChecksums;
using qt::container::test::Json;
using qt::container::test::openDescriptorCount;
using qt::container::test::probe;
using qt::container::test::readFile;
using qt::container::test::run;
using qt::container::test::ScratchFolder;
using qt::container::test::shellQuoted;
using qt::container::test::topLevelAtoms;

// ffmpeg's test pattern: `frames` frames of 64x48 at 10 a second in codec `codec` (as ffmpeg
// names it: "png", "qtrle", "libx264", ...). Every frame differs from the others.
// `pattern` is the lavfi source: testsrc, testsrc2, ... give frames unlike each other's.
void makeFfmpegMovie(const std::string& path, const std::string& codec, int frames,
                     const std::string& pattern = "testsrc");

bool hasMovieAtom(const std::string& path);

// One md5 per decoded video frame, in the order ffmpeg plays them.
std::vector<std::string> videoFrameSums(const std::string& path);
// The edit list of the first video track as ffprobe shows it: (media time, duration) pairs
// in the movie's time scale, read from the file's elst atom.
struct Edit {
  int64_t duration;
  int64_t mediaTime;  // -1: empty time
};
std::vector<Edit> firstTrackEdits(const std::string& path);

// A host whose every test also checks that nothing stayed alive, and a scratch folder.
class MovieTest : public ::testing::Test {
 protected:
  // The plugin hands the host nothing it does not own: every entry point it called was
  // given live objects of the right kind.
  ~MovieTest() override {
    for (const std::string& problem : host.runtime.diagnostics()) ADD_FAILURE() << "host: " << problem;
  }

  PluginHost host;
  ScratchFolder folder;
  orva::Runtime& runtime = host.runtime;

  std::string file(const std::string& name) const { return folder.file(name); }
  orva::Ref folderItem(const std::string& path) { return runtime.folderItem(path); }
  orva::Ref createMovie(const std::string& path);
  orva::Ref openEditable(const std::string& path);

  orva::Value get(const orva::Ref& object, const char* property) { return runtime.get(object, property); }
  void set(const orva::Ref& object, const char* property, const orva::Value& value) {
    runtime.set(object, property, value);
  }
  orva::Value invoke(const orva::Ref& object, const char* method, std::initializer_list<orva::Value> args = {}) {
    return runtime.invoke(object, method, args);
  }
};

}  // namespace movietest
