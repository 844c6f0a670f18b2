// The benchmark report of `make bench`: movietool as a user runs it against the programs a
// user would run instead, each command a process of its own, measured side by side in one
// run on movies this program makes first. Prints one table of ratios (ours / theirs, medians
// of interleaved rounds, so that a change in the machine's load falls on both sides) with each
// side's peak resident size; exits 1 when a goal is missed.
//
//   tool_bench --tool PATH [--sizes-mib 415,1024] [--samples 100000,1000000] [--rounds N]
//              [--pictures N] [--folder DIR]
//
// Every command that writes a file is followed by `sync FILE`, ours as well as theirs, so that
// each side pays for its data reaching the disc; the flush's own share is shown apart. Peak
// sizes are each process's own (ru_maxrss), which starts from this program's few MiB.
// Measure a Release build: `make bench` builds one in build-release/.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_movies.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Command = std::vector<std::string>;

struct Run {
  double seconds = 0;
  double peakMiB = 0;
};

// One process, its output thrown away; the benchmark stops when it fails.
Run runProcess(const Command& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (spawned != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string text;
    for (const std::string& word : command) text += word + " ";
    std::fprintf(stderr, "tool_bench: failed: %s\n", text.c_str());
    std::exit(2);
  }
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss / 1024.0};
}

// A job as measured: its command, then a flush of what it wrote (when it writes).
struct Job {
  Command command;
  std::string output;  // removed before each run, flushed after it; empty: writes nothing
};

struct Figures {
  std::vector<double> seconds;  // the command and its flush
  std::vector<double> flushSeconds;
  double peakMiB = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs each job once to warm the file cache, then `rounds` rounds of every job in turn.
std::map<std::string, Figures> measure(const std::vector<std::pair<std::string, Job>>& jobs, int rounds) {
  std::map<std::string, Figures> figures;
  for (int round = -1; round < rounds; ++round) {
    for (const auto& [name, job] : jobs) {
      if (!job.output.empty()) std::filesystem::remove(job.output);
      const Run run = runProcess(job.command);
      const Run flush = job.output.empty() ? Run{} : runProcess({"sync", job.output});
      if (round < 0) continue;
      Figures& f = figures[name];
      f.seconds.push_back(run.seconds + flush.seconds);
      f.flushSeconds.push_back(flush.seconds);
      f.peakMiB = std::max(f.peakMiB, run.peakMiB);
    }
  }
  for (const auto& [name, job] : jobs)
    if (!job.output.empty()) std::filesystem::remove(job.output);
  return figures;
}

struct Row {
  std::string what;
  std::string ours;
  std::string theirs;
  const Figures* oursFigures;
  const Figures* theirsFigures;
  double goal;  // highest acceptable ratio; 0: no goal, shown for reference
};

class Table {
 public:
  void add(const std::string& what, const std::string& ours, const Figures& o, const std::string& theirs,
           const Figures& t, double goal) {
    rows_.push_back({what, ours, theirs, &o, &t, goal});
  }
  bool print() const {
    std::printf("\n%-40s %-62s %9s %9s %7s %7s %9s %8s %8s\n", "measure", "ours / theirs", "ours s", "theirs s",
                "ratio", "goal", "flush s", "ours MiB", "thr MiB");
    bool met = true;
    for (const Row& r : rows_) {
      const double ours = median(r.oursFigures->seconds);
      const double theirs = median(r.theirsFigures->seconds);
      const double ratio = ours / std::max(theirs, 1e-9);
      char goal[16] = "-";
      if (r.goal > 0) std::snprintf(goal, sizeof goal, "<=%.2f", r.goal);
      char flush[32] = "-";
      if (median(r.oursFigures->flushSeconds) > 0 || median(r.theirsFigures->flushSeconds) > 0)
        std::snprintf(flush, sizeof flush, "%.2f/%.2f", median(r.oursFigures->flushSeconds),
                      median(r.theirsFigures->flushSeconds));
      const bool ok = r.goal <= 0 || ratio <= r.goal;
      met &= ok;
      std::printf("%-40s %-62s %9.4f %9.4f %7.3f %7s %9s %8.1f %8.1f%s\n", r.what.c_str(),
                  (r.ours + " / " + r.theirs).c_str(), ours, theirs, ratio, goal, flush, r.oursFigures->peakMiB,
                  r.theirsFigures->peakMiB, ok ? "" : "  MISSED");
    }
    return met;
  }

 private:
  std::vector<Row> rows_;
};

// Makes a movie in a child process: a spawned command's peak resident size starts from its
// parent's, so this program stays small.
void makeInChild(const std::function<void()>& make) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    QTRuntimeSetProgressBarEnabled(false);
    if (EnterMovies() != noErr) _exit(2);
    make();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tool_bench: making a movie failed\n");
    std::exit(2);
  }
}

std::vector<int> numbers(const std::string& list) {
  std::vector<int> values;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) values.push_back(std::atoi(item.c_str()));
  return values;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool;
  std::vector<int> sizes = {415, 1024};
  std::vector<int> sampleCounts = {100000, 1000000};
  int rounds = 3;
  int pictures = 150;
  int grabSeconds = 60;
  std::string folder = (std::filesystem::temp_directory_path() / "tool-bench").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--tool") tool = std::filesystem::absolute(argv[i + 1]).string();
    if (option == "--sizes-mib") sizes = numbers(argv[i + 1]);
    if (option == "--samples") sampleCounts = numbers(argv[i + 1]);
    if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--pictures") pictures = std::atoi(argv[i + 1]);
    if (option == "--grab-seconds") grabSeconds = std::atoi(argv[i + 1]);
    if (option == "--folder") folder = argv[i + 1];
  }
  if (tool.empty()) {
    std::fprintf(stderr,
                 "usage: tool_bench --tool PATH [--sizes-mib 415,1024] [--samples 100000,1000000] "
                 "[--rounds N] [--pictures N] [--grab-seconds N] [--folder DIR]\n");
    return 2;
  }
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / std::filesystem::path("runtime"));
  std::filesystem::permissions(folder + "/runtime", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);  // the clipboard cut writes

  const auto at = [&](const std::string& name) { return folder + "/" + name; };
  std::vector<std::map<std::string, Figures>> results;  // kept: the table points into them
  results.reserve(16);
  Table table;

  std::printf("tool_bench: %s, %d rounds, medians\n", tool.c_str(), rounds);
  // Start-up: commands that read no media, against the reader's own start-up.
  {
    makeInChild([&] { bench::makeManySampleMovie(at("small.mov"), 30); });
    std::printf("start-up ...\n");
    std::fflush(stdout);
    results.push_back(measure({{"help", {{tool, "--help"}, ""}},
                               {"info", {{tool, "info", at("small.mov")}, ""}},
                               {"ffprobe", {{"ffprobe", "-version"}, ""}}},
                              std::max(rounds, 15)));
    auto& r = results.back();
    table.add("start-up", "movietool --help", r["help"], "ffprobe -version", r["ffprobe"], 0.25);
    table.add("start-up, small movie", "movietool info", r["info"], "ffprobe -version", r["ffprobe"], 0.25);
  }
  for (int samples : sampleCounts) {
    const std::string movie = at("samples-" + std::to_string(samples) + ".mov");
    std::printf("info on %d samples ...\n", samples);
    std::fflush(stdout);
    makeInChild([&] { bench::makeManySampleMovie(movie, samples); });
    results.push_back(measure({{"info", {{tool, "info", movie}, ""}},
                               {"ffprobe", {{"ffprobe", "-v", "error", "-show_format", "-show_streams", movie}, ""}}},
                              rounds));
    auto& r = results.back();
    table.add("info, " + std::to_string(samples) + " samples", "movietool info", r["info"],
              "ffprobe -show_format -show_streams", r["ffprobe"], samples >= 1000000 ? 0.5 : 0);
    std::filesystem::remove(movie);
  }
  for (int mib : sizes) {
    const std::string source = at("large.mov");
    const std::string size = std::to_string(mib) + " MiB";
    std::printf("flatten, cut and commit on %s ...\n", size.c_str());
    std::fflush(stdout);
    makeInChild([&] { bench::makeLargeMovie(source, mib); });
    // The movie lasts frames * 20 / 600 s; cut its middle third.
    const double duration = static_cast<double>(static_cast<int64_t>(mib) * (1 << 20) / (1024 * 341 * 3)) / 30;
    const double from = duration / 3, to = 2 * duration / 3;
    {
      std::ofstream list(at("concat.txt"));
      list << "ffconcat version 1.0\nfile '" << source << "'\noutpoint " << seconds(from) << "\nfile '" << source
           << "'\ninpoint " << seconds(to) << "\n";
    }
    results.push_back(measure(
        {{"cp", {{"cp", source, at("copy.mov")}, at("copy.mov")}},
         {"flatten", {{tool, "flatten", source, at("flat.mov")}, at("flat.mov")}},
         {"fast", {{tool, "flatten", source, at("fast.mov"), "--fast-start"}, at("fast.mov")}},
         {"ffmpeg",
          {{"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source, "-c", "copy", "-movflags", "+faststart",
            at("ff.mov")},
           at("ff.mov")}},
         {"cut",
          {{tool, "cut", source, "--from", seconds(from), "--to", seconds(to), "-o", at("cut.mov")}, at("cut.mov")}},
         {"concat",
          {{"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0", "-i", at("concat.txt"), "-c",
            "copy", at("concat.mov")},
           at("concat.mov")}}},
        rounds));
    auto& r = results.back();
    table.add("flatten, " + size, "movietool flatten", r["flatten"], "cp", r["cp"], 1.25);
    table.add("flatten --fast-start, " + size, "movietool flatten --fast-start", r["fast"], "cp", r["cp"], 1.25);
    // Faster than ffmpeg by 1.3 times: ours at most 1 / 1.3 of its time.
    table.add("flatten, " + size, "movietool flatten", r["flatten"], "ffmpeg -c copy +faststart", r["ffmpeg"], 1 / 1.3);
    table.add("flatten --fast-start, " + size, "movietool flatten --fast-start", r["fast"], "ffmpeg -c copy +faststart",
              r["ffmpeg"], 1 / 1.3);
    table.add("cut the middle third, " + size, "movietool cut -o", r["cut"], "ffmpeg concat -c copy", r["concat"], 0);
    std::filesystem::remove(at("concat.txt"));
  }
  // Pictures into a new movie's video track (QTVideoTrack.AppendPicture under `new`) against
  // ffmpeg encoding the same PNG files with the same codec and settings: normal quality is
  // JPEG qscale 5 at 4:2:0 and x264 veryfast, zero latency, crf 23, no B-frames; 'raw '
  // stores 24-bit RGB. Both decode the PNG files and write a movie file, start-up included.
  if (pictures > 0) {
    std::printf("pictures into a video track ...\n");
    std::fflush(stdout);
    std::filesystem::create_directories(at("pictures"));
    runProcess({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30", "-frames:v",
                std::to_string(pictures), at("pictures/%04d.png")});
    std::vector<std::string> files;
    for (int n = 1; n <= pictures; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "pictures/%04d.png", n);
      files.push_back(at(name));
    }
    struct CodecCase {
      const char* name;
      const char* ours;
      std::vector<std::string> ffmpeg;
      double goal;
    };
    const CodecCase codecs[] = {
        {"raw ", "raw", {"-c:v", "rawvideo", "-pix_fmt", "rgb24"}, 0},
        {"jpeg", "jpeg", {"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"}, 1.0},
        {"avc1",
         "h264",
         {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-bf", "0", "-crf", "23", "-g", "30",
          "-sc_threshold", "0", "-pix_fmt", "yuv420p"},
         0},
    };
    for (const CodecCase& c : codecs) {
      Command ours = {tool, "new", at("ours.mov"), "--size", "640x480", "--fps", "30", "--codec", c.ours, "-q"};
      ours.insert(ours.end(), files.begin(), files.end());
      Command theirs = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-framerate", "30", "-i", at("pictures/%04d.png")};
      theirs.insert(theirs.end(), c.ffmpeg.begin(), c.ffmpeg.end());
      theirs.push_back(at("theirs.mov"));
      results.push_back(measure({{"ours", {ours, at("ours.mov")}}, {"theirs", {theirs, at("theirs.mov")}}}, rounds));
      auto& r = results.back();
      table.add("AppendPicture '" + std::string(c.name) + "', " + std::to_string(pictures) + " x 640x480",
                "movietool new --codec " + std::string(c.ours), r["ours"], "ffmpeg from the same PNGs", r["theirs"],
                c.goal);
    }
    std::filesystem::remove_all(at("pictures"));
  }
  // A picture every second of a 1280x720 H.264 movie (B-frames, a key frame every two
  // seconds, as cameras make them) into PNG files, against ffmpeg's fps filter doing the same:
  // each grab decodes on from the frame before it, never from the key frame again.
  if (grabSeconds > 0) {
    std::printf("frames --every 1 ...\n");
    std::fflush(stdout);
    runProcess(
        {"ffmpeg",   "-v",          "error",
         "-nostdin", "-y",          "-f",
         "lavfi",    "-i",          "testsrc2=size=1280x720:rate=30000/1001:duration=" + std::to_string(grabSeconds),
         "-c:v",     "libx264",     "-preset",
         "veryfast", "-bf",         "2",
         "-g",       "60",          "-pix_fmt",
         "yuv420p",  at("grab.mov")});
    std::filesystem::create_directories(at("grabs-ours"));
    std::filesystem::create_directories(at("grabs-theirs"));
    results.push_back(
        measure({{"ours", {{tool, "frames", at("grab.mov"), "--every", "1", at("grabs-ours/%04d.png"), "-q", "-y"}, ""}},
                 {"theirs",
                  {{"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", at("grab.mov"), "-vf", "fps=1",
                    at("grabs-theirs/%04d.png")},
                   ""}}},
                rounds));
    auto& r = results.back();
    table.add("frames --every 1, " + std::to_string(grabSeconds) + " s of 1280x720 H.264", "movietool frames",
              r["ours"], "ffmpeg -vf fps=1", r["theirs"], 1.0);
    std::filesystem::remove_all(at("grabs-ours"));
    std::filesystem::remove_all(at("grabs-theirs"));
    std::filesystem::remove(at("grab.mov"));
  }
  // An in-place commit rewrites the movie header only: the same time whatever the media.
  if (!sizes.empty()) {
    std::printf("in-place commit ...\n");
    std::fflush(stdout);
    makeInChild([&] { bench::makeLargeMovie(at("one.mov"), 1); });

    const std::string big = std::to_string(sizes.back()) + " MiB";
    results.push_back(measure({{"small", {{tool, "meta", at("one.mov"), "--set", "abcd=bench", "--in-place"}, ""}},
                               {"large", {{tool, "meta", at("large.mov"), "--set", "abcd=bench", "--in-place"}, ""}}},
                              std::max(rounds, 5)));
    auto& r = results.back();
    table.add("commit in place, " + big + " / 1 MiB", "movietool meta --in-place", r["large"], "same on 1 MiB",
              r["small"], 0);
  }
  const bool met = table.print();
  std::printf(
      "\nratio: ours / theirs (below 1: ours is faster); flush s: the median 'sync FILE' after the command, "
      "ours/theirs, included in the times\n");
  std::filesystem::remove_all(folder);
  return met ? 0 : 1;
}
