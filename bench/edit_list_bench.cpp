// Long edit lists: a movie whose track has 300,000 edits, each showing one sample of a
// different stretch of its media, is opened, walked sample by sample as a host program walks
// it (GetTrackNextInterestingTime from each sample to the next), and flattened. Each step
// should cost the samples and the edits once, not their product; so each is timed at this
// size and at a tenth of it, and the ratio should stay near ten. Exits 1 when a step of the
// large movie takes a second or more.
//
//   edit_list_bench [--folder DIR] [--keep]   (--keep leaves the large movie in DIR, for the tools)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/QuickTime.h"
#include "bench_support.h"

namespace {

using bench::secondsOf;

FSSpec specFor(const std::string& path) {
  FSSpec fileSpec{};
  NativePathNameToFSSpec(path.c_str(), &fileSpec, 0);
  return fileSpec;
}

// Writes a movie of `base` one-unit samples shown by `base` one-sample edits in a scrambled
// order, then doubles the edit list `doublings` times by inserting the whole movie at its end:
// base << doublings edits.
bool writeMovie(const std::string& path, int base, int doublings) {
  FSSpec fileSpec = specFor(path);
  SInt16 refNum = 0;
  Movie movie = nullptr;
  if (CreateMovieFile(&fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                      createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &refNum, &movie) != noErr)
    return false;
  Track track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  Handle description = NewHandleClear(86);
  ImageDescription* id = reinterpret_cast<ImageDescription*>(*description);
  id->idSize = 86;
  id->cType = QT_FOUR_CHAR('r', 'a', 'w', ' ');
  id->width = 64;
  id->height = 48;
  id->depth = 24;
  Handle data = NewHandleClear(base);
  BeginMediaEdits(media);
  AddMediaSample(media, data, 0, static_cast<UInt32>(base), 1, reinterpret_cast<SampleDescriptionHandle>(description),
                 base, 0, nullptr);
  EndMediaEdits(media);
  DisposeHandle(data);
  DisposeHandle(description);
  for (int i = 0; i < base; ++i) InsertMediaIntoTrack(track, -1, static_cast<TimeValue>(i) * 7919 % base, 1, 0x10000);
  for (int i = 0; i < doublings; ++i) {
    const TimeValue duration = GetMovieDuration(movie);
    SetMovieSelection(movie, 0, duration);
    Movie copy = CopyMovieSelection(movie);
    InsertMovieSegment(copy, movie, 0, duration, duration);
    DisposeMovie(copy);
  }
  SInt16 resId = movieInDataForkResID;
  const bool ok = GetMoviesError() == noErr && AddMovieResource(movie, refNum, &resId, nullptr) == noErr;
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  return ok;
}

struct Timings {
  double open = 0, walk = 0, flatten = 0;
  long samples = 0, edits = 0;
};

bool measure(const std::string& folder, int base, int doublings, Timings& t, bool keep = false) {
  const std::string path = folder + "/edit-list-bench.mov", flat = folder + "/edit-list-bench-flat.mov";
  if (!writeMovie(path, base, doublings)) return false;
  FSSpec fileSpec = specFor(path), flatSpec = specFor(flat);
  SInt16 refNum = 0;
  Movie movie = nullptr;
  t.open = secondsOf([&] {
    SInt16 resId = 0;
    if (OpenMovieFile(&fileSpec, &refNum, fsRdPerm) == noErr) NewMovieFromFile(&movie, refNum, &resId, nullptr, 0, nullptr);
  });
  if (movie == nullptr) return false;
  Track track = GetMovieIndTrack(movie, 1);
  t.walk = secondsOf([&] {
    TimeValue found = -1;
    GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, 0x10000, &found, nullptr);
    while (found >= 0) {
      ++t.samples;
      TimeValue from = found;
      GetTrackNextInterestingTime(track, nextTimeMediaSample, from, 0x10000, &found, nullptr);
      if (found <= from) break;
    }
  });
  t.edits = static_cast<long>(base) << doublings;
  Movie flattened = nullptr;
  t.flatten = secondsOf([&] {
    flattened = FlattenMovieData(movie, flattenAddMovieToDataFork, &flatSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                                 createMovieFileDeleteCurFile | createMovieFileDontCreateResFile);
  });
  const bool ok = flattened != nullptr;
  if (flattened) DisposeMovie(flattened);
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  if (!keep) std::remove(path.c_str());
  std::remove(flat.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = std::filesystem::temp_directory_path().string();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) folder = argv[++i];
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
  }
  if (EnterMovies() != noErr) return 1;
  Timings small, large;
  // 9,375 base edits doubled five times: 300,000 edits; 1,875 doubled four times: 30,000.
  if (!measure(folder, 1875, 4, small) || !measure(folder, 9375, 5, large, keep)) {
    std::fprintf(stderr, "edit_list_bench: could not make, open or flatten the movie\n");
    return 2;
  }
  std::printf("%-8s %16s %16s %8s\n", "step", "30,000 edits (s)", "300,000 edits (s)", "ratio");
  auto row = [](const char* name, double a, double b) { std::printf("%-8s %16.4f %16.4f %8.1f\n", name, a, b, b / a); };
  row("open", small.open, large.open);
  row("walk", small.walk, large.walk);
  row("flatten", small.flatten, large.flatten);
  std::printf("samples walked: %ld of %ld edits, %ld of %ld edits\n", small.samples, small.edits, large.samples, large.edits);
  const bool met = large.open < 1 && large.walk < 1 && large.flatten < 1 && large.samples == large.edits;
  if (!met) std::printf("goal missed: every step of 300,000 edits under a second, every edit's sample walked\n");
  return met ? 0 : 1;
}
