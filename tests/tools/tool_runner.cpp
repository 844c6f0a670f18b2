/*
 * Runs child programs and reads movie files for the tests. RunProgram takes arguments through Argv
 * into a forked child, gathers its two streams with Drain, and then waits for its exit status;
 * RunOnTerminal does the same over a pseudo-terminal. The ffmpeg and ffprobe helpers go through
 * RunProgram and cut the wanted values out of the printed text, recording a test failure when the
 * exit code is not 0. The atom readers start no process: they load the whole file with FileBytes
 * and walk its bytes with nested Atoms callbacks, so an unreadable file looks to them like an
 * empty one.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// The pointers borrow the characters of program and args, so both must outlive the vector and stay
// unmodified until the exec call. The closing null is what ends the list for exec.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Folds a wait status into one number the way shells do: a normal exit keeps its code, and death
// by signal 11 gives 128 + 11 = 139. Anything else gives -1.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads both pipes to their ends without letting either fill up.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
  // Both descriptors belong to this function from here on; each is closed when its stream ends.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data must also lead to read, whose 0 is what marks the end. Skipping it
      // would make poll return at once forever.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnvironment) {
  RunResult result;
  int outPipe[2];
  int errPipe[2];
  // On failure the result keeps its default exit code of -1.
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  std::vector<char*> argv = Argv(program, args);
  std::vector<char*> envp;
  // The child gets the parent's variables first and the extra ones after them; the strings are
  // borrowed, not copied.
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const std::string& e : extraEnvironment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // After dup2 the child needs none of the original pipe ends. A write end kept open by a
    // longer-lived process would hold back the end of the stream.
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    execvpe(program.c_str(), argv.data(), envp.data());
    // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, which would otherwise run or be flushed twice; 127 is the shell's
    // code for a command not found.
    _exit(127);
  }
  // The parent must drop its own write ends before draining, or its reads would never see the end
  // of the streams.
  close(outPipe[1]);
  close(errPipe[1]);
  // Draining comes before waitpid: a child blocked on a full pipe would never exit.
  Drain(outPipe[0], errPipe[0], result.out, result.err);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitCode = ExitCodeOf(status);
  return result;
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args, const std::string& typed) {
  RunResult result;
  std::vector<char*> argv = Argv(program, args);
  int master = -1;
  // forkpty makes the terminal the child's standard input, output and error, so all text arrives
  // in out and err stays empty.
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return result;
  if (child == 0) {
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  // The terminal keeps what is typed until the program reads a line.
  if (!typed.empty() && write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    ADD_FAILURE() << "could not type into the terminal";
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitCode = ExitCodeOf(status);
  return result;
}

RunResult RunTool(const std::vector<std::string>& args) { return RunProgram(MOVIETOOL_PATH, args); }

// ASSERT_EQ needs a function returning void and leaves only this one on failure; the calling test
// goes on unless it checks for the failure itself.
void Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-y", "-nostdin"};
  all.insert(all.end(), args.begin(), args.end());
  const RunResult run = RunProgram("ffmpeg", all);
  ASSERT_EQ(run.exitCode, 0) << "ffmpeg failed: " << run.err;
}

std::string Ffprobe(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  const RunResult run = RunProgram("ffprobe", all);
  EXPECT_EQ(run.exitCode, 0) << "ffprobe failed: " << run.err;
  return run.out;
}

std::vector<std::string> FrameHashes(const std::filesystem::path& movie) {
  const RunResult run = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:v:0",
                                              "-fps_mode", "passthrough", "-f", "framemd5", "-"});
  EXPECT_EQ(run.exitCode, 0) << "ffmpeg cannot decode " << movie << ": " << run.err;
  std::vector<std::string> hashes;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated column, so the cut starts two characters on, past the
    // comma and the space after it.
    const std::size_t comma = line.rfind(',');
    if (comma != std::string::npos) hashes.push_back(line.substr(comma + 2));
  }
  return hashes;
}

std::string ProbeValue(const std::filesystem::path& movie, const std::string& stream, const std::string& entry) {
  std::string out;
  if (stream == "format") {
    // nw=1 drops the section wrappers and nk=1 the key names, which leaves the bare value and a
    // line end.
    out = Ffprobe({"-show_entries", "format=" + entry, "-of", "default=nw=1:nk=1", movie.string()});
  } else {
    out = Ffprobe({"-select_streams", stream + ":0", "-show_entries", "stream=" + entry, "-of", "default=nw=1:nk=1",
                   movie.string()});
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

double ProbeDuration(const std::filesystem::path& movie) {
  const std::string text = ProbeValue(movie, "format", "duration");
  // -1 means that ffprobe printed no duration.
  return text.empty() ? -1 : std::stod(text);
}

std::vector<std::string> StreamCodecs(const std::filesystem::path& movie) {
  std::istringstream lines(Ffprobe({"-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", movie.string()}));
  std::vector<std::string> codecs;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) codecs.push_back(line);
  return codecs;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Reads a big-endian number of up to 8 bytes; 00 00 01 02 gives 258. The caller must have checked
// that at + width lies within bytes. Without the cast to unsigned char, a byte of 0x80 or more
// could be sign-extended and overwrite the higher bits.
std::uint64_t Big(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Calls visit(type, payloadStart, end) for each atom in [start, end).
template <typename Visit>
void Atoms(const std::string& bytes, std::size_t start, std::size_t end, Visit&& visit) {
  // Each accepted size is at least its header, so start moves forward every time. An atom of size
  // 24 at 0 is visited as (8, 24), and the next is looked for at 24.
  while (start + 8 <= end) {
    std::uint64_t size = Big(bytes, start, 4);
    std::size_t header = 8;
    if (size == 1 && start + 16 <= end) {
      size = Big(bytes, start + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - start;
    }
    // Comparing with end - start avoids a sum that a huge 64-bit size could overflow. A size of 1
    // without room for the 64-bit field also ends the walk here, being smaller than 8.
    if (size < header || size > end - start) return;
    visit(bytes.substr(start + 4, 4), start + header, start + size);
    start += size;
  }
}

}  // namespace

std::vector<std::string> TopLevelAtoms(const std::filesystem::path& movie) {
  const std::string bytes = FileBytes(movie);
  std::vector<std::string> types;
  Atoms(bytes, 0, bytes.size(), [&](const std::string& type, std::size_t, std::size_t) { types.push_back(type); });
  return types;
}

std::vector<std::vector<EditEntry>> EditLists(const std::filesystem::path& movie) {
  const std::string bytes = FileBytes(movie);
  std::vector<std::vector<EditEntry>> lists;
  Atoms(bytes, 0, bytes.size(), [&](const std::string& type, std::size_t begin, std::size_t end) {
    if (type != "moov") return;
    Atoms(bytes, begin, end, [&](const std::string& trackType, std::size_t trackBegin, std::size_t trackEnd) {
      if (trackType != "trak") return;
      // Added before any edits are looked for, so a track without an edit list gets an empty one
      // and the indexes match the tracks. The reference stays valid because the next list is added
      // after this track's callbacks have returned.
      std::vector<EditEntry>& list = lists.emplace_back();
      Atoms(bytes, trackBegin, trackEnd, [&](const std::string& editsType, std::size_t editsBegin, std::size_t editsEnd) {
        if (editsType != "edts") return;
        Atoms(bytes, editsBegin, editsEnd, [&](const std::string& elstType, std::size_t at, std::size_t elstEnd) {
          if (elstType != "elst" || at + 8 > elstEnd) return;
          const bool wide = bytes[at] == 1;
          const std::uint64_t count = Big(bytes, at + 4, 4);
          std::size_t entry = at + 8;
          // Duration and media time take 8 bytes each in version 1 and 4 otherwise, followed by a
          // 4-byte rate: 8 + 8 + 4 = 20 or 4 + 4 + 4 = 12.
          const std::size_t entrySize = wide ? 20 : 12;
          // The atom's end limits the loop as well as the count, so an overstated count cannot
          // lead past the atom.
          for (std::uint64_t i = 0; i < count && entry + entrySize <= elstEnd; ++i, entry += entrySize) {
            EditEntry e{};
            e.duration = static_cast<std::int64_t>(Big(bytes, entry, wide ? 8 : 4));
            const std::uint64_t time = Big(bytes, entry + (wide ? 8 : 4), wide ? 8 : 4);
            // The 32-bit form must pass through int32_t to keep its sign: FF FF FF FF is -1, an
            // empty edit, and not 4294967295.
            e.mediaTime = wide ? static_cast<std::int64_t>(time) : static_cast<std::int32_t>(time);
            e.rate = static_cast<std::int32_t>(Big(bytes, entry + (wide ? 16 : 8), 4));
            list.push_back(e);
          }
        });
      });
    });
  });
  return lists;
}

std::vector<std::uint32_t> SampleDescriptionCounts(const std::filesystem::path& movie) {
  const std::string bytes = FileBytes(movie);
  std::vector<std::uint32_t> counts;
  // moov / trak / mdia / minf / stbl / stsd, whose entry count follows its version and flags.
  const std::vector<std::string> path = {"trak", "mdia", "minf", "stbl", "stsd"};
  // A std::function, since a lambda held in auto could not call itself by name. Each level matches
  // one element of path and hands the inside of the matching atom to the next.
  std::function<void(std::size_t, std::size_t, std::size_t)> walk = [&](std::size_t depth, std::size_t begin,
                                                                        std::size_t end) {
    Atoms(bytes, begin, end, [&](const std::string& type, std::size_t inside, std::size_t atomEnd) {
      if (type != path[depth]) return;
      // Each track starts at 0, so one without a 'stsd' still has its place, and counts.back()
      // below refers to the current track.
      if (depth == 0) counts.push_back(0);
      if (depth + 1 < path.size()) return walk(depth + 1, inside, atomEnd);
      if (inside + 8 <= atomEnd) counts.back() = static_cast<std::uint32_t>(Big(bytes, inside + 4, 4));
    });
  };
  Atoms(bytes, 0, bytes.size(), [&](const std::string& type, std::size_t begin, std::size_t end) {
    if (type == "moov") walk(0, begin, end);
  });
  return counts;
}

OpeningState MovieOpeningState(const std::filesystem::path& movie) {
  const std::string bytes = FileBytes(movie);
  OpeningState state{-1, -1, -1};
  Atoms(bytes, 0, bytes.size(), [&](const std::string& type, std::size_t begin, std::size_t end) {
    if (type != "moov") return;
    Atoms(bytes, begin, end, [&](const std::string& inner, std::size_t at, std::size_t atEnd) {
      if (inner != "mvhd" || at >= atEnd) return;
      // After version and flags, the times (4 or 8 bytes each by version), scale, duration,
      // rate, volume, ten reserved bytes, the matrix, then preview, poster and selection,
      // and the current time.
      const bool wide = bytes[at] == 1;
      // For version 0 this is at + 72. Preview time and duration, poster time, selection start and
      // duration, current time and next track ID then take 4 bytes each, which makes the 28
      // checked below and puts the selection at +12 and +16 and the current time at +20.
      const std::size_t times = at + 4 + (wide ? 16 : 8) + 4 + (wide ? 8 : 4) + 4 + 2 + 10 + 36;
      if (times + 28 > atEnd) return;
      state = {static_cast<std::int64_t>(Big(bytes, times + 20, 4)),
               static_cast<std::int64_t>(Big(bytes, times + 12, 4)),
               static_cast<std::int64_t>(Big(bytes, times + 16, 4))};
    });
  });
  return state;
}

std::string DecoderComplaints(const std::filesystem::path& movie, EditListUse edits) {
  std::vector<std::string> args = {"-v", "warning", "-nostdin"};
  // An input option, so it must come before the -i it applies to.
  if (edits == EditListUse::Ignored) args.insert(args.end(), {"-ignore_editlist", "1"});
  args.insert(args.end(), {"-i", movie.string(), "-f", "null", "-"});
  const RunResult run = RunProgram("ffmpeg", args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.err);
  std::string line, complaints;
  // rfind with position 0 matches only at the start of the line, so the muxer's prefix elsewhere
  // in a line does not drop it.
  while (std::getline(lines, line))
    if (line.rfind("[null @", 0) != 0) complaints += line + "\n";
  return complaints;
}

std::vector<float> DecodedMonoSound(const std::filesystem::path& movie) {
  const RunResult run = RunProgram(
      "ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:a", "-ac", "1", "-f", "f32le", "-"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The integer division drops a trailing partial sample. The copy takes the bytes as they are, so
  // the host's floats must be little-endian like f32le.
  std::vector<float> samples(run.out.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
  return samples;
}

// A tone rises through zero once per cycle. At 48000 samples per second, [1, 1.5) covers samples
// 48000 to 72000, half a second, and 220 crossings there give 440. The window is cut to the
// samples there are, and one that starts at or past their end gives 0.
double ToneFrequency(const std::vector<float>& samples, int rate, double from, double to) {
  const size_t begin = static_cast<size_t>(from * rate), end = std::min(samples.size(), static_cast<size_t>(to * rate));
  int crossings = 0;
  for (size_t i = begin + 1; i < end; ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  return end > begin ? crossings / (static_cast<double>(end - begin) / rate) : 0;
}
