// Movie Toolbox benchmarks: flattening against cp and ffmpeg, the cost of saving an edit as
// the media grows, and opening a movie of a million samples against ffprobe, with sample
// lookups by time. Prints ratios; exits 1 when a target is missed.
//
//   movie_bench [--size-mib N] [--samples N] [--folder DIR]
//
// Measure a Release build (-DCMAKE_BUILD_TYPE=Release): a Debug build's parser is several
// times slower.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/QuickTime.h"
#include "bench_movies.h"
#include "bench_support.h"

namespace {

using bench::Clock;
using bench::makeLargeMovie;
using bench::secondsOf;
using bench::specOf;

// The best of a few runs: the file cache is warm after the first.
double bestOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, secondsOf(work));
  return best;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(2);
  }
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

struct ChildRun {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs work in a child process, so its peak resident size is its own.
ChildRun inChild(const std::function<bool()>& work) {
  ChildRun result;
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peakKiB = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

bool flattenFile(const std::string& source, const std::string& target) {
  FSSpec fileSpec = specOf(source), out = specOf(target);
  SInt16 refNum = 0;
  if (OpenMovieFile(&fileSpec, &refNum, fsRdPerm) != noErr) return false;
  Movie movie = nullptr;
  if (NewMovieFromFile(&movie, refNum, nullptr, nullptr, 0, nullptr) != noErr) return false;
  Movie flat = FlattenMovieData(movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData, &out, 0, 0,
                                static_cast<SInt32>(0x90000000));
  const bool ok = flat != nullptr;
  if (flat) DisposeMovie(flat);
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  return ok;
}

bool report(const char* what, double value, double limit, const char* unit) {
  const bool met = value <= limit;
  std::printf("  %-58s %8.3f %s (target <= %.3g) %s\n", what, value, unit, limit, met ? "ok" : "MISSED");
  return met;
}

bool benchFlatten(const std::string& folder, int mib) {
  std::printf("FlattenMovieData, %d MiB of media\n", mib);
  const std::string source = folder + "/large.mov";
  makeLargeMovie(source, mib);
  const double cp = bestOf(3, [&] { shell("cp " + quoted(source) + " " + quoted(folder + "/copy.mov")); });
  ChildRun flatten;
  for (int i = 0; i < 3; ++i) {
    ChildRun run = inChild([&] { return flattenFile(source, folder + "/flat.mov"); });
    if (!run.ok) {
      std::printf("  flattening failed\n");
      return false;
    }
    if (i == 0 || run.seconds < flatten.seconds) flatten.seconds = run.seconds;
    flatten.peakKiB = std::max(flatten.peakKiB, run.peakKiB);
  }
  const double ffmpeg = bestOf(2, [&] {
    shell("ffmpeg -v error -y -i " + quoted(source) + " -c copy -movflags +faststart " + quoted(folder + "/ff.mov"));
  });
  std::printf("  cp %.3f s, FlattenMovieData %.3f s, ffmpeg -c copy +faststart %.3f s\n", cp, flatten.seconds, ffmpeg);
  bool met = report("FlattenMovieData / cp", flatten.seconds / cp, 1.5, "x");
  std::printf("  %-58s %8.3f x\n", "FlattenMovieData / ffmpeg -c copy -movflags +faststart", flatten.seconds / ffmpeg);
  met &= report("peak resident size while flattening", static_cast<double>(flatten.peakKiB) / 1024, 64, "MiB");
  for (const char* name : {"/copy.mov", "/flat.mov", "/ff.mov"}) std::filesystem::remove(folder + name);
  return met;
}

// Opens, edits (a track offset) and saves; the time of UpdateMovieResource alone.
double timeUpdate(const std::string& path) {
  FSSpec fileSpec = specOf(path);
  SInt16 refNum = 0;
  OpenMovieFile(&fileSpec, &refNum, fsRdWrPerm);
  Movie movie = nullptr;
  NewMovieFromFile(&movie, refNum, nullptr, nullptr, 0, nullptr);
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    SetTrackOffset(GetMovieIndTrack(movie, 1), 10 * (i + 1));
    best = std::min(best, secondsOf([&] { UpdateMovieResource(movie, refNum, movieInDataForkResID, nullptr); }));
  }
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  return best;
}

bool benchUpdate(const std::string& folder, int mib) {
  std::printf("UpdateMovieResource after an edit\n");
  const std::string small = folder + "/small.mov";
  makeLargeMovie(small, 16);
  const double smallTime = timeUpdate(small);
  const double largeTime = timeUpdate(folder + "/large.mov");
  std::printf("  16 MiB of media: %.6f s, %d MiB: %.6f s\n", smallTime, mib, largeTime);
  // Same number of samples per MiB: the large movie's atom is larger in proportion to its
  // sample count, so compare against that, not against zero growth.
  return report("UpdateMovieResource time, large / small media", largeTime / std::max(smallTime, 1e-6),
                std::max(4.0, mib / 16.0 * 0.25), "x");
}

bool benchOpen(const std::string& folder, int samples) {
  std::printf("NewMovieFromFile of %d samples\n", samples);
  const std::string path = folder + "/many.mov";
  bench::makeManySampleMovie(path, samples);
  FSSpec fileSpec = specOf(path);
  Movie movie = nullptr;
  SInt16 refNum = 0;
  const double open = bestOf(3, [&] {
    if (movie) DisposeMovie(movie);
    if (refNum) CloseMovieFile(refNum);
    OpenMovieFile(&fileSpec, &refNum, fsRdPerm);
    NewMovieFromFile(&movie, refNum, nullptr, nullptr, 0, nullptr);
  });
  const double ffprobe = bestOf(3, [&] { shell("ffprobe -v error -show_format " + quoted(path) + " > /dev/null"); });
  std::printf("  NewMovieFromFile %.3f s, ffprobe -show_format %.3f s\n", open, ffprobe);
  bool met = report("NewMovieFromFile / ffprobe -show_format", open / ffprobe, 1.0, "x");

  // Lookups by time: a logarithmic search pays a few more steps (and cache misses) over a
  // thousand times the samples; a linear one would pay a thousand times as much.
  Track track = GetMovieIndTrack(movie, 1);
  const TimeValue duration = GetTrackDuration(track);
  auto lookups = [&](TimeValue span, int count) {
    std::mt19937 random(11);
    TimeValue sink = 0;
    const double s = secondsOf([&] {
      for (int i = 0; i < count; ++i) {
        TimeValue found = 0;
        GetTrackNextInterestingTime(track, nextTimeSyncSample, static_cast<TimeValue>(random() % span), 0x10000, &found,
                                    nullptr);
        sink += found;
      }
    });
    return sink == 42 ? s + 1e-9 : s;
  };
  const int count = 200000;
  const double narrow = lookups(std::max<TimeValue>(duration / 1000, 1), count);
  const double wide = lookups(duration, count);
  std::printf("  %d lookups: in the first thousandth %.3f s, anywhere %.3f s\n", count, narrow, wide);
  met &= report("lookup cost, whole movie / first thousandth", wide / narrow, 10.0, "x");
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  int mib = 1024, samples = 1000000;
  std::string folder = (std::filesystem::temp_directory_path() / "movie-bench").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) mib = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--samples") == 0) samples = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  std::filesystem::create_directories(folder);
  QTRuntimeSetProgressBarEnabled(false);
  if (EnterMovies() != noErr) return 2;
  bool met = benchFlatten(folder, mib);
  met &= benchUpdate(folder, mib);
  met &= benchOpen(folder, samples);
  std::filesystem::remove_all(folder);
  return met ? 0 : 1;
}
