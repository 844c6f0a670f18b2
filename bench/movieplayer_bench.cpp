// movieplayer playing a 1280x720 H.264 movie with AAC sound (B-frames, 30000/1001 a second,
// as cameras write it) at rate 1, headless (SDL's dummy video, disk audio driver writing to
// /dev/null at the pace of a sound card), as a user starts it. Prints the frames dropped while
// playing, the worst and mean distance of the picture from the sound the device plays, and
// the share of a core the player used. Exits 1 when a frame is dropped or the picture is
// more than 40 ms from the sound.
//
//   movieplayer_bench [--seconds N] [--folder DIR]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_support.h"

int main(int argc, char** argv) {
  std::string folder = std::filesystem::temp_directory_path().string();
  int seconds = 30;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }
  if (seconds < 1) return 2;
  const std::string movie = folder + "/movieplayer-bench-" + std::to_string(getpid()) + ".mov";
  const std::string log = movie + ".log";
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -f lavfi "
                           "-i sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
                           " -c:v libx264 -pix_fmt yuv420p -bf 2 -g 30 -c:a aac -ac 2 -f mov " + bench::quoted(movie);
  if (std::system(make.c_str()) != 0) return 2;
  const std::string play = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null " +
                           bench::quoted(MOVIEPLAYER_PATH) + " " + bench::quoted(movie) +
                           " --stats --keys 'space end q' 2> " + bench::quoted(log);
  auto childCpu = [] {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  };
  const double cpuBefore = childCpu();  // ffmpeg's, making the movie
  int status = 0;
  const double wall = bench::secondsOf([&] { status = std::system(play.c_str()); });
  const double cpu = childCpu() - cpuBefore;
  long long shown = 0, expected = 0;
  double worst = 0, mean = 0;
  bool read = false;
  if (std::FILE* file = std::fopen(log.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
      if (std::sscanf(line, "movieplayer: stats: frames %lld shown of %lld, A/V offset worst %lf ms mean %lf ms",
                      &shown, &expected, &worst, &mean) == 4)
        read = true;
    }
    std::fclose(file);
  }
  std::filesystem::remove(movie);
  std::filesystem::remove(log);
  if (status != 0 || !read) {
    std::fprintf(stderr, "movieplayer_bench: the player failed or told no stats\n");
    return 2;
  }
  const long long dropped = expected - shown;
  std::printf("%-52s %10s %10s\n", "movieplayer, 1280x720 H.264 + AAC at rate 1, headless", "value", "goal");
  std::printf("%-52s %4lld/%-5lld %10s\n", "frames dropped / frames played", dropped, expected, "0");
  std::printf("%-52s %10.1f %10s\n", "picture against the sound playing, worst ms", worst, "<=40");
  std::printf("%-52s %10.1f %10s\n", "picture against the sound playing, mean ms", mean, "-");
  std::printf("%-52s %10.2f %10s\n", "CPU cores used by the player", cpu / wall, "-");
  return dropped == 0 && worst <= 40 ? 0 : 1;
}
