// Any bytes as a movie file, through the runtime's public C API the way host programs use
// it: opened, every track's samples walked, a span cut and pasted back elsewhere, flattened
// to a file of its own, and committed in place. Each step ends in a result, never a crash;
// a commit that reports success leaves a file that opens again, and so does the flattened
// copy.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/QuickTime.h"

namespace {

struct Scratch {
  std::string movie, flat;
  Scratch() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("movie-edit-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    movie = (folder / "input.mov").string();
    flat = (folder / "flat.mov").string();
    if (EnterMovies() != noErr) std::abort();
  }
};

FSSpec specFor(const std::string& path) {
  FSSpec spec{};
  NativePathNameToFSSpec(path.c_str(), &spec, 0);
  return spec;
}

// Opens a movie file for reading and writing; null when it does not read.
Movie open(const std::string& path, SInt16& refNum, SInt16& resId) {
  FSSpec spec = specFor(path);
  refNum = 0;
  resId = 0;
  if (OpenMovieFile(&spec, &refNum, fsRdWrPerm) != noErr) return nullptr;
  Movie movie = nullptr;
  if (NewMovieFromFile(&movie, refNum, &resId, nullptr, newMovieActive, nullptr) != noErr || movie == nullptr) {
    CloseMovieFile(refNum);
    return nullptr;
  }
  return movie;
}

// A walk forward over a track's samples: each step must move on, within a bound.
void walk(Track track) {
  TimeValue found = -1;
  GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, 0x10000, &found, nullptr);
  for (int steps = 0; found >= 0 && steps < 4096; ++steps) {
    const TimeValue from = found;
    GetTrackNextInterestingTime(track, nextTimeMediaSample, from, 0x10000, &found, nullptr);
    if (found >= 0 && found <= from) std::abort();
  }
  found = -1;
  GetTrackNextInterestingTime(track, nextTimeSyncSample, GetTrackDuration(track), -0x10000, &found, nullptr);
}

bool opensAgain(const std::string& path) {
  SInt16 refNum = 0, resId = 0;
  Movie movie = open(path, refNum, resId);
  if (movie == nullptr) return false;
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Scratch scratch;
  if (FILE* f = std::fopen(scratch.movie.c_str(), "wb")) {
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  } else {
    std::abort();
  }
  SInt16 refNum = 0, resId = 0;
  Movie movie = open(scratch.movie, refNum, resId);
  if (movie == nullptr) return 0;

  const SInt32 tracks = GetMovieTrackCount(movie);
  for (SInt32 i = 1; i <= tracks && i <= 8; ++i)
    if (Track track = GetMovieIndTrack(movie, i)) walk(track);

  const TimeValue duration = GetMovieDuration(movie);
  SetMovieSelection(movie, duration / 3, duration / 4 + 1);
  if (Movie clip = CutMovieSelection(movie)) {
    SetMovieSelection(movie, duration / 5, 0);
    PasteMovieSelection(movie, clip);
    DisposeMovie(clip);
  }

  FSSpec flatSpec = specFor(scratch.flat);
  if (Movie flat = FlattenMovieData(movie, flattenAddMovieToDataFork, &flatSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'),
                                    smRoman, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile)) {
    DisposeMovie(flat);
    if (!opensAgain(scratch.flat)) std::abort();
  }

  const bool committed = UpdateMovieResource(movie, refNum, resId, nullptr) == noErr;
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  if (committed && !opensAgain(scratch.movie)) std::abort();
  return 0;
}
