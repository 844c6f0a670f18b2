// VR view benchmark: an 8192x2048 cylindrical panorama made into a VR movie by movietool vr
// with a 1280x720 view, opened with a movie controller, and its view drawn by QTVRUpdate at
// a sweep of pan, tilt and field of view values. Prints views per second on one core and
// exits 1 below 60.
//
//   vr_bench [--folder DIR]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/QuickTime.h"
#include "bench_support.h"

int main(int argc, char** argv) {
  const std::string folder = bench::folderOption(argc, argv);
  const std::string stem = folder + "/vr-bench-" + std::to_string(getpid());
  const std::string png = stem + ".png", movie = stem + ".mov";
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=8192x2048 -frames:v 1 '" + png + "'";
  const std::string author = std::string(MOVIETOOL_PATH) + " vr '" + movie + "' --size 1280x720 --node '" + png + "'";
  if (std::system(make.c_str()) != 0 || std::system(author.c_str()) != 0) {
    std::fprintf(stderr, "vr_bench: cannot make the panorama movie\n");
    return 2;
  }
  EnterMovies();
  FSSpec spec{};
  SInt16 refNum = 0, resId = 0;
  Movie theMovie = nullptr;
  NativePathNameToFSSpec(movie.c_str(), &spec, 0);
  if (OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr ||
      NewMovieFromFile(&theMovie, refNum, &resId, nullptr, newMovieActive, nullptr) != noErr) {
    std::fprintf(stderr, "vr_bench: cannot open %s\n", movie.c_str());
    return 2;
  }
  MovieController mc = NewMovieController(theMovie, nullptr, 0);
  QTVRInstance vr = nullptr;
  if (mc == nullptr || QTVRGetQTVRInstance(&vr, QTVRGetQTVRTrack(theMovie, 1), mc) != noErr) {
    std::fprintf(stderr, "vr_bench: no VR instance\n");
    return 2;
  }
  QTVRUpdate(vr, kQTVRStatic);  // the panorama's tiles are read once, at the first view
  const int views = 300;
  const double cpu0 = bench::cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (int n = 0; n < views; ++n) {
    QTVRSetFieldOfView(vr, 40.0f + static_cast<float>(n % 30));
    QTVRSetTiltAngle(vr, static_cast<float>(n % 21) - 10.0f);
    QTVRSetPanAngle(vr, static_cast<float>(n) * 1.7f);
    QTVRUpdate(vr, kQTVRMotion);
  }
  const double cpu = bench::cpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double perSecond = views / cpu;
  std::printf("vr view 1280x720 from 8192x2048: %.1f views/s on one core (%.2f ms a view, %.2f s wall)\n", perSecond,
              1000.0 * cpu / views, wall);
  DisposeMovieController(mc);
  DisposeMovie(theMovie);
  CloseMovieFile(refNum);
  std::filesystem::remove(png);
  std::filesystem::remove(movie);
  return perSecond >= 60.0 ? 0 : 1;
}
