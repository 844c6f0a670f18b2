// Playback benchmark: a 1280x720 H.264 movie (B-frames, 30000/1001 a second, as cameras
// write it) played at rate 1 through a movie controller against the real clock, idled as a
// player's loop would; then stepped forward frame by frame. Prints the CPU used per second
// of playback, the worst idle, the frames drawn against the frames shown in that time, and
// what a step costs against ffmpeg's decode of one frame (one thread, converted to
// 32-bit pixels). Exits 1 when playing needs a core
// or more, or a step costs more than three of ffmpeg's frames.
//
//   player_bench [--folder DIR]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "api/QuickTime.h"
#include "bench_support.h"

int main(int argc, char** argv) {
  const std::string folder = bench::folderOption(argc, argv);
  const std::string path = folder + "/player-bench-" + std::to_string(getpid()) + ".mov";
  const int frames = 150;
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -frames:v " +
                           std::to_string(frames) + " -c:v libx264 -pix_fmt yuv420p -bf 2 -g 30 -f mov " +
                           bench::quoted(path);
  if (std::system(make.c_str()) != 0) return 2;
  // One thread, and the frames converted to 32-bit pixels as a controller draws them.
  const double ffmpegPerFrame =
      bench::ffmpegSeconds("-threads 1 -i " + bench::quoted(path) + " -pix_fmt argb -f null -") / frames;

  EnterMovies();
  FSSpec spec{};
  NativePathNameToFSSpec(path.c_str(), &spec, 0);
  SInt16 refNum = 0;
  Movie movie = nullptr;
  if (OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr ||
      NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr) != noErr)
    return 2;
  MovieController mc = NewMovieController(movie, nullptr, 0);
  if (mc == nullptr) return 2;

  // Playing: idle every 2 ms, as a player's loop might, until the movie stops at its end.
  const double cpuBefore = bench::cpuSeconds();
  double worstIdle = 0;
  int drawn = 0;
  TimeValue lastShown = -1;
  const double wall = bench::secondsOf([&] {
    MCDoAction(mc, mcActionPlay, reinterpret_cast<void*>(intptr_t{0x10000}));
    for (;;) {
      const double idle = bench::secondsOf([&] { MCIdle(mc); });
      worstIdle = std::max(worstIdle, idle);
      TimeScale scale = 0;
      const TimeValue now = MCGetCurrentTime(mc, &scale);
      // Frame times of this movie are 1001 units of 30000 (a scale of 30000 here).
      const TimeValue shown = scale > 0 ? static_cast<TimeValue>(int64_t{now} * 30000 / scale / 1001) : now;
      if (shown != lastShown) ++drawn, lastShown = shown;
      SInt32 info = 0;
      MCGetControllerInfo(mc, &info);
      if ((info & mcInfoIsPlaying) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const double cpuShare = (bench::cpuSeconds() - cpuBefore) / wall;

  // Stepping: each step should decode one frame, going on from the one before.
  TimeRecord start{};
  start.scale = GetMovieTimeScale(movie);
  MCDoAction(mc, mcActionGoToTime, &start);
  MCIdle(mc);
  const int steps = frames - 1;
  const double stepping = bench::secondsOf([&] {
    for (int i = 0; i < steps; ++i) {
      MCDoAction(mc, mcActionStep, reinterpret_cast<void*>(intptr_t{1}));
      MCIdle(mc);
    }
  });
  const double stepRatio = stepping / steps / ffmpegPerFrame;

  std::printf("%-44s %10s %10s\n", "1280x720 H.264 through a movie controller", "value", "goal");
  std::printf("%-44s %10.2f %10s\n", "CPU cores used while playing at rate 1", cpuShare, "<1.00");
  std::printf("%-44s %10.1f %10s\n", "worst idle, ms", worstIdle * 1000, "-");
  std::printf("%-44s %6d/%-3d %10s\n", "frames on show at idles / frames", drawn, frames, "-");
  std::printf("%-44s %10.2f %10s\n", "one step / ffmpeg's decode of one frame", stepRatio, "<=3.00");

  DisposeMovieController(mc);
  DisposeMovie(movie);
  CloseMovieFile(refNum);
  std::filesystem::remove(path);
  return cpuShare < 1.0 && stepRatio <= 3.0 ? 0 : 1;
}
