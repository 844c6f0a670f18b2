// Editing benchmarks: cut, paste and insert on a movie of a million samples and ten
// thousand edits. An edit should cost what the edits it touches cost, not the samples, so
// each is timed at this size and at a hundredth of it; prints seconds and the ratio.
//
//   edit_bench [--folder DIR]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/QuickTime.h"
#include "bench_support.h"

namespace {

using bench::Clock;
using bench::secondsOf;


FSSpec specFor(const std::string& path) {
  FSSpec fileSpec{};
  NativePathNameToFSSpec(path.c_str(), &fileSpec, 0);
  return fileSpec;
}

// A movie of `samples` one-byte video samples of one unit each, shown through `edits`
// edits that each show a different stretch of the media.
struct BenchMovie {
  SInt16 refNum = 0;
  Movie movie = nullptr;
  BenchMovie(const std::string& path, int samples, int edits) {
    FSSpec fileSpec = specFor(path);
    CreateMovieFile(&fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum, &movie);
    Track track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    Handle description = NewHandleClear(86);
    ImageDescription* id = reinterpret_cast<ImageDescription*>(*description);
    id->idSize = 86;
    id->cType = QT_FOUR_CHAR('r', 'a', 'w', ' ');
    id->width = 64;
    id->height = 48;
    id->depth = 24;
    Handle data = NewHandleClear(samples);
    AddMediaSample(media, data, 0, static_cast<UInt32>(samples), 1, reinterpret_cast<SampleDescriptionHandle>(description),
                   samples, 0, nullptr);
    DisposeHandle(data);
    DisposeHandle(description);
    const int per = samples / edits;
    for (int i = 0; i < edits; ++i) InsertMediaIntoTrack(track, -1, (i * 7919 % edits) * per, per, 0x10000);
  }
  ~BenchMovie() {
    DisposeMovie(movie);
    CloseMovieFile(refNum);
  }
};

struct Timings {
  double cut, paste, insert;
};

Timings measure(const std::string& folder, int samples, int edits) {
  BenchMovie bench(folder + "/edit-bench.mov", samples, edits);
  const TimeValue duration = GetMovieDuration(bench.movie);
  Timings t{};
  Movie clip = nullptr;
  SetMovieSelection(bench.movie, duration / 3, duration / 100);
  t.cut = secondsOf([&] { clip = CutMovieSelection(bench.movie); });
  SetMovieSelection(bench.movie, duration / 2, 0);
  t.paste = secondsOf([&] { PasteMovieSelection(bench.movie, clip); });
  t.insert = secondsOf([&] { InsertMovieSegment(clip, bench.movie, 0, GetMovieDuration(clip), duration / 5); });
  DisposeMovie(clip);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = std::filesystem::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[++i];
  if (EnterMovies() != noErr) return 1;
  const Timings small = measure(folder, 10000, 100);
  const Timings large = measure(folder, 1000000, 10000);
  std::remove((folder + "/edit-bench.mov").c_str());
  std::printf("%-8s %14s %14s %8s\n", "edit", "100 edits (s)", "10000 edits (s)", "ratio");
  auto row = [](const char* name, double a, double b) { std::printf("%-8s %14.6f %14.6f %8.1f\n", name, a, b, b / a); };
  row("cut", small.cut, large.cut);
  row("paste", small.paste, large.paste);
  row("insert", small.insert, large.insert);
  return 0;
}
