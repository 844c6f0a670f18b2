// movietool info: what a movie holds, through the plugin's properties, with the facts no
// member gives (dimensions, sample counts, user data types) from the host runtime.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "four_char.h"
#include "json_writer.h"

namespace movietool {
namespace {

struct SoundFormat {
  std::int32_t sampleRate = 0;
  std::int32_t sampleSize = 0;
  bool stereo = false;
  std::string compressor;
};

struct TrackReport {
  std::int32_t index = 0;
  std::string mediaType;
  std::int32_t trackID = 0;
  double seconds = 0;
  std::int32_t mediaTimeScale = 0;
  std::int32_t mediaDuration = 0;
  bool enabled = false;
  bool video = false;
  orva::TrackDimensions dimensions;
  std::size_t sampleCount = 0;
  std::size_t keyFrameCount = 0;
  bool sound = false;
  SoundFormat format;
};

TrackReport ReportTrack(Context& context, const orva::Ref& movie, std::int32_t index) {
  orva::Runtime& rt = context.runtime;
  TrackReport report;
  report.index = index;
  orva::Ref track = rt.invoke(movie, "Track", {index}).asObject();
  if (!track) return report;
  report.mediaType = rt.get(track, "MediaType").asString();
  report.trackID = rt.get(track, "TrackID").asInteger();
  report.seconds = rt.get(track, "Duration").asDouble();
  report.mediaTimeScale = rt.get(track, "TimeScale").asInteger();
  report.mediaDuration = rt.get(track, "TimeDuration").asInteger();
  report.enabled = rt.get(track, "Enabled").asBoolean();
  report.dimensions = rt.trackDimensions(movie, index);
  if (orva::Ref video = rt.invoke(movie, "VideoTrack", {index}).asObject()) {
    report.video = true;
    const orva::TrackSampleCounts counts = rt.trackSampleCounts(movie, index);
    report.sampleCount = static_cast<std::size_t>(counts.samples);
    report.keyFrameCount = static_cast<std::size_t>(counts.syncSamples);
  }
  if (orva::Ref sound = rt.invoke(movie, "SoundTrack", {index}).asObject()) {
    report.sound = true;
    report.format.sampleRate = rt.get(sound, "SampleRate").asInteger();
    report.format.sampleSize = rt.get(sound, "SampleSize").asInteger();
    report.format.stereo = rt.get(sound, "Stereo").asBoolean();
    report.format.compressor = rt.get(sound, "Compressor").asString();
  }
  return report;
}

std::string Trimmed(const std::string& code) {
  std::string text = code;
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

void PrintText(const std::string& file, const MovieShape& shape, const std::vector<TrackReport>& tracks,
               const std::vector<std::pair<std::string, std::int32_t>>& userData) {
  std::printf("%s\n", file.c_str());
  std::printf("  duration %s (%d units at %d per second)\n", FormatSeconds(shape.seconds).c_str(), shape.duration,
              shape.timeScale);
  std::printf("  tracks %d\n", shape.trackCount);
  for (const TrackReport& t : tracks) {
    std::printf("  track %d: %s, ID %d, %s, %s, media time scale %d", t.index, t.mediaType.c_str(), t.trackID,
                t.enabled ? "enabled" : "disabled", FormatSeconds(t.seconds).c_str(), t.mediaTimeScale);
    if (t.video) {
      std::printf(", %gx%g, %zu samples, %zu key frames", t.dimensions.width, t.dimensions.height, t.sampleCount,
                  t.keyFrameCount);
    }
    if (t.sound) {
      // A compressed format (AAC) reports no bits per sample.
      const std::string depth = t.format.sampleSize > 0 ? std::to_string(t.format.sampleSize) + "-bit" : "compressed";
      std::printf(", %d Hz, %s, %s, %s", t.format.sampleRate, depth.c_str(), t.format.stereo ? "stereo" : "not stereo",
                  Trimmed(t.format.compressor).c_str());
    }
    std::printf("\n");
  }
  std::printf("  user data");
  if (userData.empty()) std::printf(" none");
  for (std::size_t i = 0; i < userData.size(); ++i) {
    std::printf("%s %s %d", i ? "," : "", userData[i].first.c_str(), userData[i].second);
  }
  std::printf("\n");
}

void PrintJson(const std::string& file, const MovieShape& shape, const std::vector<TrackReport>& tracks,
               const std::vector<std::pair<std::string, std::int32_t>>& userData) {
  JsonWriter json;
  json.beginObject();
  json.key("file");
  json.string(file);
  json.key("duration");
  json.number(shape.seconds);
  json.key("timeScale");
  json.integer(shape.timeScale);
  json.key("timeDuration");
  json.integer(shape.duration);
  json.key("tracks");
  json.beginArray();
  for (const TrackReport& t : tracks) {
    json.beginObject();
    json.key("index");
    json.integer(t.index);
    json.key("mediaType");
    json.string(t.mediaType);
    json.key("trackID");
    json.integer(t.trackID);
    json.key("enabled");
    json.boolean(t.enabled);
    json.key("duration");
    json.number(t.seconds);
    json.key("mediaTimeScale");
    json.integer(t.mediaTimeScale);
    json.key("mediaDuration");
    json.integer(t.mediaDuration);
    json.key("width");
    json.number(t.dimensions.width);
    json.key("height");
    json.number(t.dimensions.height);
    if (t.video) {
      json.key("sampleCount");
      json.integer(static_cast<long long>(t.sampleCount));
      json.key("keyFrameCount");
      json.integer(static_cast<long long>(t.keyFrameCount));
    }
    if (t.sound) {
      json.key("sound");
      json.beginObject();
      json.key("sampleRate");
      json.integer(t.format.sampleRate);
      json.key("sampleSize");
      json.integer(t.format.sampleSize);
      json.key("stereo");
      json.boolean(t.format.stereo);
      json.key("compressor");
      json.string(Trimmed(t.format.compressor));
      json.end();
    }
    json.end();
  }
  json.end();
  json.key("userData");
  json.beginObject();
  for (const auto& [type, count] : userData) {
    json.key(type);
    json.integer(count);
  }
  json.end();
  json.end();
  std::printf("%s\n", json.text().c_str());
}

}  // namespace

int RunInfo(Context& context, const ParsedArguments& arguments) {
  const std::filesystem::path file = arguments.positionals.at(0);
  OpenedMovie opened(context, file, CopyFolderFor(arguments));
  const orva::Ref& movie = opened.movie();
  const MovieShape shape = ShapeOf(context, movie);
  std::vector<TrackReport> tracks;
  for (std::int32_t index = 1; index <= shape.trackCount; ++index) tracks.push_back(ReportTrack(context, movie, index));
  // The types come from the host; their counts from the plugin's own QTUserData.
  std::vector<std::pair<std::string, std::int32_t>> userData;
  orva::Ref items = context.runtime.get(movie, "UserData").asObject();
  for (const orva::UserDataTypeCount& entry : context.runtime.userDataTypes(movie)) {
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) code.push_back(static_cast<char>((entry.type >> shift) & 0xFF));
    const std::int32_t count = items ? context.runtime.invoke(items, "UserDataCount", {code}).asInteger() : 0;
    userData.emplace_back(DisplayFourChar(entry.type), count);
  }
  items.reset();
  if (arguments.has("json")) {
    PrintJson(file.string(), shape, tracks, userData);
  } else {
    PrintText(file.string(), shape, tracks, userData);
  }
  return 0;
}

}  // namespace movietool
