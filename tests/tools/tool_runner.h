// Runs programs (movietool, ffmpeg, ffprobe) as child processes with exact argument
// vectors, so that names with spaces, quotes and dashes reach them unchanged, and makes the
// small movies and pictures the tests work on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// program's output and error streams are collected in full; extraEnvironment entries
// ("NAME=value") are added to the child's environment.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnvironment = {});

// Under a pseudo-terminal, as a user at a terminal runs it: what it wrote there (both streams,
// and the echo of typed, which the user types at the start).
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::string& typed = "");

RunResult RunTool(const std::vector<std::string>& args);

// ffmpeg with -v error -y before args; the test fails when it does.
void Ffmpeg(const std::vector<std::string>& args);
// ffprobe -v error with args; its output.
std::string Ffprobe(const std::vector<std::string>& args);

// One hash per decoded video frame, in presentation order, as ffmpeg's framemd5 gives them
// (every frame as stored, none repeated or dropped).
std::vector<std::string> FrameHashes(const std::filesystem::path& movie);
// A value of the first video (or, with "a", audio) stream, e.g. "codec_name", or of the format
// with stream "format".
std::string ProbeValue(const std::filesystem::path& movie, const std::string& stream, const std::string& entry);
double ProbeDuration(const std::filesystem::path& movie);
std::vector<std::string> StreamCodecs(const std::filesystem::path& movie);

std::string FileBytes(const std::filesystem::path& path);

// The types of the top-level atoms of a movie file, in file order.
std::vector<std::string> TopLevelAtoms(const std::filesystem::path& movie);
// Every edit list entry (track duration, media time, 16.16 media rate) of each track, in order.
struct EditEntry {
  std::int64_t duration;
  std::int64_t mediaTime;
  std::int32_t rate;
};
std::vector<std::vector<EditEntry>> EditLists(const std::filesystem::path& movie);
// The number of sample descriptions of each track, in order.
std::vector<std::uint32_t> SampleDescriptionCounts(const std::filesystem::path& movie);
// Where the movie header says a player opens the movie: its current time and selection
// (start, duration), in movie units.
struct OpeningState {
  std::int64_t currentTime;
  std::int64_t selectionStart;
  std::int64_t selectionDuration;
};
OpeningState MovieOpeningState(const std::filesystem::path& movie);

// What ffmpeg's decoders say at warning level and above while decoding the whole file
// (through its edit lists, or without them as players that ignore them read it). The null
// muxer's own lines are left out: they judge the timestamps of a join (how an edit places
// a span), not whether the pictures and sound decode.
enum class EditListUse { Read, Ignored };
std::string DecoderComplaints(const std::filesystem::path& movie, EditListUse edits = EditListUse::Read);
// The first sound track as ffmpeg decodes it through the edit lists: mono floats at the
// stream's rate.
std::vector<float> DecodedMonoSound(const std::filesystem::path& movie);
// Rising zero crossings per second over [from, to) seconds: a tone's frequency.
double ToneFrequency(const std::vector<float>& samples, int rate, double from, double to);
