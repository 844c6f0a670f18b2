// What every benchmark here measures with: wall-clock time of our own work, and the time
// ffmpeg reports for its work on the same job.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time this process has used, user and system, on every thread.
inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The folder `--folder DIR` names, else the system's temporary folder.
inline std::string folderOption(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--folder") == 0) return argv[i + 1];
  return std::filesystem::temp_directory_path().string();
}

// A path as one shell word (the benchmarks' own temporary paths, which hold no quote).
inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Runs ffmpeg with -benchmark and gives the real time it reports for its work, without its
// own start-up. Exits with 2 when ffmpeg fails or reports no time.
inline double ffmpegSeconds(const std::string& arguments) {
  const std::string command = "ffmpeg -nostdin -hide_banner -nostats -v info -benchmark -y " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) std::exit(2);
  double seconds = -1;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    if (const char* at = std::strstr(line, "rtime=")) seconds = std::atof(at + 6);
  }
  if (pclose(pipe) != 0 || seconds < 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(2);
  }
  return seconds;
}

}  // namespace bench
