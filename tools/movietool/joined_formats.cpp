/*
 * Compares the sample formats of a movie's tracks before and after an edit and warns about tracks
 * that gained one. The caller takes FormatsOf before the edit and hands the result to
 * WarnOfJoinedFormats afterwards, which reads the formats again. Tracks are matched by position.
 */
#include "joined_formats.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "four_char.h"

namespace movietool {
namespace {

std::string Describe(const orva::TrackSampleFormat& f) {
  std::string text = DisplayFourChar(f.format);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Fields that are zero do not apply and are left out, so video reads like "avc1 1920x1080" and
  // sound like "mp4a 44100 Hz mono".
  if (f.width > 0) text += " " + std::to_string(f.width) + "x" + std::to_string(f.height);
  if (f.sampleRate > 0) text += " " + std::to_string(static_cast<long>(f.sampleRate)) + " Hz";
  if (f.channels > 0) text += f.channels == 1 ? " mono" : " " + std::to_string(f.channels) + " channels";
  return text;
}

}  // namespace

MovieFormats FormatsOf(Context& context, const orva::Ref& movie) {
  MovieFormats formats;
  const std::int32_t count = context.runtime.get(movie, "TrackCount").asInteger();
  // The runtime numbers tracks from 1, so track 1 lands at index 0.
  for (std::int32_t index = 1; index <= count; ++index) formats.push_back(context.runtime.trackSampleFormats(movie, index));
  return formats;
}

void WarnOfJoinedFormats(Context& context, const orva::Ref& movie, const MovieFormats& before, std::string_view command) {
  const MovieFormats after = FormatsOf(context, movie);
  for (size_t t = 0; t < before.size() && t < after.size(); ++t) {
    // A track that held nothing gains its first format, which joins nothing.
    if (before[t].empty()) continue;
    for (const orva::TrackSampleFormat& f : after[t]) {
      if (std::find(before[t].begin(), before[t].end(), f) != before[t].end()) continue;
      std::fprintf(stderr,
                   "movietool %.*s: warning: track %zu (%s) now also holds %s; players that read one sample "
                   "description per track (ffmpeg among them) will not play that part; --reencode makes it one "
                   "format\n",
                   static_cast<int>(command.size()), command.data(), t + 1, Describe(before[t].front()).c_str(),
                   Describe(f).c_str());
      // One new format is enough for the warning, so a track gets at most one line.
      break;
    }
  }
}

}  // namespace movietool
