// movietool info: what a movie holds, through the plugin's properties, with the facts no
// member gives (dimensions, sample counts, user data types) from the host runtime.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "commands.h"
#include "four_char.h"
#include "json_writer.h"

namespace movietool {
namespace {

// Filled for tracks whose SoundTrack gives an object. A rate of 0 counts as unknown in both
// printers; an empty compressor name also makes the text output say "sound format unknown", even
// where a rate was read.
struct SoundFormat {
  double sampleRate = 0;  // 0: a description the runtime cannot read
  std::int32_t sampleSize = 0;
  bool stereo = false;
  std::string compressor;
};

// What the two printers need about one track, gathered beforehand so that they ask the runtime
// nothing. The defaults stand wherever a value could not be read, so the printers test for 0 or an
// empty string before they show many of them.
struct TrackReport {
  std::int32_t index = 0;
  std::string mediaType;
  std::int32_t trackID = 0;
  double seconds = 0;
  std::int32_t mediaTimeScale = 0;
  std::int32_t mediaDuration = 0;
  bool enabled = false;
  // Set when the plugin gives a VideoTrack object for the index, not from mediaType; sound is
  // decided likewise through SoundTrack.
  bool video = false;
  orva::TrackDimensions dimensions;
  std::size_t sampleCount = 0;
  std::size_t keyFrameCount = 0;
  bool sound = false;
  SoundFormat format;
  // 0 when the track has no sample description, which makes both printers leave out the codec.
  std::uint32_t codecType = 0;  // of the first sample description
  std::string codecName;
  orva::TrackStreamFacts stream;
  orva::TrackDisplay display;
  std::string language;  // ISO 639-2/T; "und" when undetermined
  orva::TrackTimecode timecode;
  // Set by RunInfo once the whole track list exists; ReportTrack leaves it false.
  bool chapters = false;  // the text track the movie's chapters come from
};

// Reads one track, counted from 1. Names, times and flags come from members of the plugin's track
// objects; dimensions, formats, display, language and timecode come from the host runtime, which
// takes the movie and the index instead of a track object.
TrackReport ReportTrack(Context& context, const orva::Ref& movie, std::int32_t index) {
  orva::Runtime& rt = context.runtime;
  TrackReport report;
  report.index = index;
  orva::Ref track = rt.invoke(movie, "Track", {index}).asObject();
  // A track that gives no object still yields a report holding its index, so the list keeps one
  // entry per track and RunInfo can find track n at position n - 1.
  if (!track) return report;
  report.mediaType = rt.get(track, "MediaType").asString();
  report.trackID = rt.get(track, "TrackID").asInteger();
  report.seconds = rt.get(track, "Duration").asDouble();
  report.mediaTimeScale = rt.get(track, "TimeScale").asInteger();
  report.mediaDuration = rt.get(track, "TimeDuration").asInteger();
  report.enabled = rt.get(track, "Enabled").asBoolean();
  report.dimensions = rt.trackDimensions(movie, index);
  // A track may have several sample descriptions; the first one names the codec. With none,
  // codecType stays 0 and the stream facts keep their defaults.
  if (const std::vector<orva::TrackSampleFormat> formats = rt.trackSampleFormats(movie, index); !formats.empty()) {
    report.codecType = formats.front().format;
    report.codecName = rt.codecName(report.codecType);
    report.stream = rt.trackStreamFacts(movie, index);
  }
  report.display = rt.trackDisplay(movie, index);
  report.language = rt.trackLanguage(movie, index);
  report.timecode = rt.trackTimecode(movie, index);
  // The object itself is not used further: getting one is the test for video, and the sample
  // counts are read for video tracks alone.
  if (orva::Ref video = rt.invoke(movie, "VideoTrack", {index}).asObject()) {
    report.video = true;
    const orva::TrackSampleCounts counts = rt.trackSampleCounts(movie, index);
    report.sampleCount = static_cast<std::size_t>(counts.samples);
    report.keyFrameCount = static_cast<std::size_t>(counts.syncSamples);
  }
  if (orva::Ref sound = rt.invoke(movie, "SoundTrack", {index}).asObject()) {
    report.sound = true;
    // The exact rate from the description: SampleRate's 16.16 cannot hold 96 kHz.
    report.format.sampleRate = rt.trackSoundSampleRate(movie, index);
    report.format.sampleSize = rt.get(sound, "SampleSize").asInteger();
    report.format.stereo = rt.get(sound, "Stereo").asBoolean();
    // A description the runtime cannot read names no compressor.
    const orva::Value compressor = rt.get(sound, "Compressor");
    // An empty name stands for nil, and PrintText takes it as a format it cannot describe.
    report.format.compressor = compressor.isNil() ? std::string() : compressor.asString();
  }
  return report;
}

// What a track's media type code means, for people who do not know the codes.
std::string MediaTypeWord(const std::string& code) {
  struct Entry {
    const char* code;
    const char* word;
  };
  static constexpr Entry kWords[] = {{"vide", "video"},       {"soun", "sound"},    {"text", "text"},
                                     {"tmcd", "timecode"},    {"chap", "chapters"}, {"sbtl", "subtitles"},
                                     {"clcp", "captions"},    {"meta", "metadata"}, {"hint", "hint"},
                                     {"subp", "subpictures"}, {"musi", "music"},    {"sprt", "sprite"}};
  // The whole code is compared, case included, so a code outside the table falls through to
  // "other".
  for (const Entry& entry : kWords)
    if (code == entry.code) return entry.word;
  return "other";
}

// The word for a track: a text track that holds the movie's chapters is its chapters.
std::string KindOf(const TrackReport& t) { return t.chapters ? "chapters" : MediaTypeWord(t.mediaType); }

// "1 key frame", "2 key frames".
std::string Counted(std::size_t count, const char* noun) {
  // Zero takes the plural, as in "0 samples". The plural is a plain "s", so pass nouns that form
  // it that way.
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The codec as people name it with its profile: "H.264 High, level 4.0", "AAC LC", and
// "HE-AAC" alone where the profile already names the codec.
std::string CodecText(const TrackReport& t) {
  std::string text = t.codecName;
  const std::string& profile = t.stream.profile;
  if (!profile.empty()) {
    // With the name "AAC" and the profile "HE-AAC", the profile contains the name and replaces it;
    // with "AAC" and "LC" it does not, and the two are joined as "AAC LC".
    if (text.empty() || profile.find(text) != std::string::npos) {
      text = profile;
    } else {
      text += " " + profile;
    }
  }
  // The comma is needed only after a name or profile: with both empty, a level 4.0 reads "level
  // 4.0" alone.
  if (!t.stream.level.empty()) text += (text.empty() ? "level " : ", level ") + t.stream.level;
  return text;
}

// What the matrix does, where it does anything: a turn, or a size other than the track's.
bool Transformed(const TrackReport& t) {
  // The sizes are floating point, so a difference of up to a millionth counts as equal and
  // rounding alone does not report a resize.
  return t.display.rotation != 0 || t.display.mirrored || std::abs(t.display.width - t.dimensions.width) > 1e-6 ||
         std::abs(t.display.height - t.dimensions.height) > 1e-6;
}

// 4:3 as the smallest whole numbers; a ratio with a zero in it says nothing (0:0).
std::pair<std::uint32_t, std::uint32_t> PixelAspect(const orva::TrackStreamFacts& stream) {
  // Returning before the division also keeps 0:0 from dividing by its own divisor, which would be
  // 0. Callers rely on the pair being equal here: PrintText shows nothing when h equals v, and
  // PrintJson writes null when h is 0.
  if (stream.pixelAspectHSpacing == 0 || stream.pixelAspectVSpacing == 0) return {0, 0};
  // 40:30 has the divisor 10 and becomes 4:3; 10:10 becomes 1:1.
  const std::uint32_t divisor = std::gcd(stream.pixelAspectHSpacing, stream.pixelAspectVSpacing);
  return {stream.pixelAspectHSpacing / divisor, stream.pixelAspectVSpacing / divisor};
}

// The start as text for both outputs. A counter track numbers its frames plainly, so its start is
// the bare number and not a time of day.
std::string TimecodeStart(const orva::TrackTimecode& timecode) {
  if (timecode.counter) return std::to_string(timecode.frame);
  return TimecodeText(timecode.frame, timecode.framesPerSecond, timecode.dropFrame, timecode.wraps24Hours);
}

// A chapter title on one line; bytes that are no text (a title in an unknown encoding) show
// as none rather than as garbage on the terminal.
std::string ShownTitle(std::string title) {
  if (!LooksLikeText(title)) return {};
  // A line break inside a title would split its row in the chapter list, so "Part\n1" is shown as
  // "Part 1".
  for (char& c : title)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return title;
}

// hh:mm:ss.mmm, as chapter lists give their times.
std::string ClockTime(double seconds) {
  // Rounding to whole milliseconds comes before the split into fields, so a carry reaches the
  // larger ones: 59.9996 s becomes 60000 ms and prints 00:01:00.000, not 00:00:59.1000. Negative
  // times count as 0. Hours do not wrap and simply grow wider past 99.
  const long long millis = std::llround(std::max(seconds, 0.0) * 1000);
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
                millis / 1000 % 60, millis % 1000);
  return text;
}

// A video track's frame rate as the exact fraction its samples and media time make, reduced
// (30000/1001, 25/1); 0/0 when it has no frames or no duration.
struct FrameRate {
  long long numerator = 0;
  long long denominator = 0;
  // Gives 0 for the 0/0 of a track without a rate, instead of dividing by zero.
  double value() const { return denominator ? static_cast<double>(numerator) / static_cast<double>(denominator) : 0; }
};

// Samples divided by the media's length in seconds, which makes it the mean rate where frames
// differ in length. For 300 samples over 300300 units at 30000 per second, 9000000/300300 is
// divided by 300 to give 30000/1001.
FrameRate FrameRateOf(const TrackReport& t) {
  // These tests also keep the denominator above zero, so callers can take a denominator of 0 to
  // mean that there is no rate.
  if (!t.video || t.sampleCount == 0 || t.mediaDuration <= 0 || t.mediaTimeScale <= 0) return {};
  // Widened before multiplying, since a long track's sample count times its time scale can pass
  // the 32-bit range.
  long long numerator = static_cast<long long>(t.sampleCount) * t.mediaTimeScale;
  long long denominator = t.mediaDuration;
  const long long divisor = std::gcd(numerator, denominator);
  return {numerator / divisor, denominator / divisor};
}

// Whole hertz as they are, a fractional rate with the digits it has (11025, 22254.545).
std::string FormatRate(double hertz) {
  char text[32];
  // Ten significant digits without trailing zeros: 44100 prints as 44100, not 44100.000000.
  std::snprintf(text, sizeof text, "%.10g", hertz);
  return text;
}

// Drops the spaces and zero bytes that pad a short code to four characters, so "raw " becomes
// "raw". Padding at the front stays, and a code of padding alone becomes empty.
std::string Trimmed(const std::string& code) {
  std::string text = code;
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

// Writes one line per track, in pieces: each optional piece brings its own leading comma, and the
// newline comes after the last, so a new piece must go before that newline and start the same way.
void PrintText(const std::string& file, const MovieShape& shape, long long bitRate,
               const std::vector<TrackReport>& tracks, const orva::MovieChapters& chapters,
               const std::vector<std::pair<std::string, std::int32_t>>& userData) {
  std::printf("%s\n", file.c_str());
  std::printf("  duration %s (%d units at %d per second)\n", FormatSeconds(shape.seconds).c_str(), shape.duration,
              shape.timeScale);
  // Rounded to the nearest thousand: 1499 gives 1 and 1500 gives 2. A rate of 0 means it could not
  // be worked out, and the line is left out.
  if (bitRate > 0) std::printf("  bit rate %lld kb/s\n", (bitRate + 500) / 1000);
  std::printf("  tracks %d\n", shape.trackCount);
  for (const TrackReport& t : tracks) {
    std::printf("  track %d: %s (%s), ID %d, %s, %s, media time scale %d", t.index, t.mediaType.c_str(),
                KindOf(t).c_str(), t.trackID, t.enabled ? "enabled" : "disabled", FormatSeconds(t.seconds).c_str(),
                t.mediaTimeScale);
    if (t.video) {
      std::printf(", %gx%g, %s, %s", t.dimensions.width, t.dimensions.height,
                  Counted(t.sampleCount, "sample").c_str(), Counted(t.keyFrameCount, "key frame").c_str());
      if (const FrameRate rate = FrameRateOf(t); rate.denominator != 0) {
        std::printf(", %lld/%lld fps (%.3f)", rate.numerator, rate.denominator, rate.value());
      }
    }
    if (t.sound) {
      // A compressed format (AAC) reports no bits per sample.
      const std::string depth = t.format.sampleSize > 0 ? std::to_string(t.format.sampleSize) + "-bit" : "compressed";
      const std::string compressor = Trimmed(t.format.compressor);
      if (t.format.sampleRate <= 0 || compressor.empty()) {
        std::printf(", sound format unknown");
      } else {
        // The channels a decoder puts out and their layout, where the description tells them.
        std::string channels = t.format.stereo ? "stereo" : "not stereo";
        // Without a channel count the stereo flag is what remains, and a false flag does not say
        // how many channels there are, hence "not stereo" rather than "mono".
        if (t.stream.channels > 0) {
          channels = Counted(static_cast<std::size_t>(t.stream.channels), "channel");
          if (!t.stream.channelLayout.empty()) channels += " (" + t.stream.channelLayout + ")";
        }
        std::printf(", %s Hz, %s, %s", FormatRate(t.format.sampleRate).c_str(), depth.c_str(), channels.c_str());
        // The compressor appears here just where no sample description gave a code; otherwise the
        // codec piece below names the format.
        if (t.codecType == 0) std::printf(", %s", compressor.c_str());
      }
    }
    if (t.codecType != 0) {
      std::printf(", %s", Trimmed(DisplayFourChar(t.codecType)).c_str());
      if (const std::string codec = CodecText(t); !codec.empty()) std::printf(" (%s)", codec.c_str());
    }
    // The shown size is printed for a turned or mirrored picture too, even when it equals the
    // track's own.
    if (t.video && Transformed(t)) {
      if (t.display.mirrored) std::printf(", mirrored");
      if (t.display.rotation != 0) std::printf(", rotated %d", t.display.rotation);
      std::printf(", shown at %gx%g", t.display.width, t.display.height);
    }
    // Square pixels, which many writers state, go without saying.
    if (const auto [h, v] = PixelAspect(t.stream); h != v) std::printf(", pixel aspect %u:%u", h, v);
    if (t.timecode.present) {
      std::printf(", starts at %s (%d fps%s)", TimecodeStart(t.timecode).c_str(), t.timecode.framesPerSecond,
                  t.timecode.counter     ? ", a counter"
                  : t.timecode.dropFrame ? ", drop-frame"
                                         : "");
    }
    // "und" says nothing to a reader, so the text leaves it out; the JSON keeps it.
    if (t.language != "und") std::printf(", language %s", t.language.c_str());
    std::printf("\n");
  }
  if (!chapters.chapters.empty()) {
    std::printf("  chapters %zu", chapters.chapters.size());
    // A track index of 0 means the chapters do not come from a text track.
    if (chapters.trackIndex != 0) {
      std::printf(" (track %d)\n", chapters.trackIndex);
    } else {
      std::printf(" (chpl)\n");
    }
    for (std::size_t i = 0; i < chapters.chapters.size(); ++i) {
      std::printf("    %zu: %s %s\n", i + 1, ClockTime(chapters.chapters[i].start).c_str(),
                  ShownTitle(chapters.chapters[i].title).c_str());
    }
  }
  std::printf("  user data");
  if (userData.empty()) std::printf(" none");
  for (std::size_t i = 0; i < userData.size(); ++i) {
    // The comma goes before every entry but the first, so two types print as "user data abcd 1,
    // efgh 2".
    std::printf("%s %s %d", i ? "," : "", userData[i].first.c_str(), userData[i].second);
  }
  std::printf("\n");
}

// The same facts for programs: times as plain seconds, the bit rate in bits per second rather than
// kb/s, and a 0 there where the text drops the line. The document is built whole and printed at
// the end. Every beginObject and beginArray needs its own end, in nesting order.
void PrintJson(const std::string& file, const MovieShape& shape, long long bitRate,
               const std::vector<TrackReport>& tracks, const orva::MovieChapters& chapters,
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
  json.key("bitRate");
  json.integer(bitRate);
  json.key("tracks");
  json.beginArray();
  for (const TrackReport& t : tracks) {
    json.beginObject();
    json.key("index");
    json.integer(t.index);
    json.key("mediaType");
    json.string(t.mediaType);
    json.key("kind");
    json.string(KindOf(t));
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
    // The codec keys are absent when there is no sample description; a null name, profile or level
    // instead means that the codec is known but that detail is not.
    if (t.codecType != 0) {
      json.key("codec");
      json.string(Trimmed(DisplayFourChar(t.codecType)));
      json.key("codecName");
      if (t.codecName.empty()) {
        json.null();
      } else {
        json.string(t.codecName);
      }
      // Pointers let both pairs share one type and avoid copying the strings; they point into t,
      // which outlives the loop.
      for (const auto& [name, value] : {std::pair{"profile", &t.stream.profile}, std::pair{"level", &t.stream.level}}) {
        json.key(name);
        if (value->empty()) {
          json.null();
        } else {
          json.string(*value);
        }
      }
    }
    json.key("language");
    json.string(t.language);
    // Written for tracks of any type, unlike the display size below, which belongs to video.
    json.key("width");
    json.number(t.dimensions.width);
    json.key("height");
    json.number(t.dimensions.height);
    if (t.video) {
      json.key("sampleCount");
      json.integer(static_cast<long long>(t.sampleCount));
      json.key("keyFrameCount");
      json.integer(static_cast<long long>(t.keyFrameCount));
      // With no rate the frameRate key is left out, not written as null.
      if (const FrameRate rate = FrameRateOf(t); rate.denominator != 0) {
        json.key("frameRate");
        json.beginObject();
        json.key("numerator");
        json.integer(rate.numerator);
        json.key("denominator");
        json.integer(rate.denominator);
        json.key("value");
        json.number(rate.value());
        json.end();
      }
      // Written even when the matrix changes nothing, where the text output stays silent.
      json.key("display");
      json.beginObject();
      json.key("width");
      json.number(t.display.width);
      json.key("height");
      json.number(t.display.height);
      json.key("rotation");
      json.integer(t.display.rotation);
      json.key("mirrored");
      json.boolean(t.display.mirrored);
      json.key("matrix");
      json.beginArray();
      for (const double value : t.display.matrix) json.number(value);
      json.end();
      json.end();
      json.key("pixelAspect");
      // Square pixels are written as 1:1 here, although the text omits them; null means the ratio
      // is not stated.
      if (const auto [h, v] = PixelAspect(t.stream); h != 0) {
        json.beginObject();
        json.key("horizontal");
        json.integer(h);
        json.key("vertical");
        json.integer(v);
        json.end();
      } else {
        json.null();
      }
    }
    if (t.sound) {
      json.key("sound");
      json.beginObject();
      json.key("sampleRate");  // null: unknown
      // NaN is handed over in place of 0 so that an unknown rate cannot be taken for a real one.
      json.number(t.format.sampleRate > 0 ? t.format.sampleRate : std::nan(""));
      json.key("sampleSize");
      json.integer(t.format.sampleSize);
      json.key("stereo");
      json.boolean(t.format.stereo);
      json.key("compressor");
      json.string(Trimmed(t.format.compressor));
      json.key("channels");
      json.integer(t.stream.channels);
      json.key("channelLayout");
      if (t.stream.channelLayout.empty()) {
        json.null();
      } else {
        json.string(t.stream.channelLayout);
      }
      json.end();
    }
    if (t.timecode.present) {
      json.key("timecode");
      json.beginObject();
      json.key("start");
      // The start is given twice, as text here and as the raw frame number next. For a counter the
      // two hold the same digits, one as a string and one as a number.
      json.string(TimecodeStart(t.timecode));
      json.key("frame");
      json.integer(t.timecode.frame);
      json.key("framesPerSecond");
      json.integer(t.timecode.framesPerSecond);
      json.key("dropFrame");
      json.boolean(t.timecode.dropFrame);
      json.key("counter");
      json.boolean(t.timecode.counter);
      json.end();
    }
    json.end();
  }
  json.end();
  json.key("chapterTrack");
  // Null covers both a movie without chapters and one whose chapters come from no track; the
  // chapters array tells the two apart.
  if (chapters.trackIndex != 0) {
    json.integer(chapters.trackIndex);
  } else {
    json.null();
  }
  json.key("chapters");
  json.beginArray();
  for (const orva::Chapter& chapter : chapters.chapters) {
    json.beginObject();
    json.key("start");
    json.number(chapter.start);
    json.key("title");
    json.string(ShownTitle(chapter.title));
    json.end();
  }
  json.end();
  json.key("userData");
  json.beginObject();
  // The type codes serve as the keys, in the printable form RunInfo made of them.
  for (const auto& [type, count] : userData) {
    json.key(type);
    json.integer(count);
  }
  json.end();
  json.end();
  std::printf("%s\n", json.text().c_str());
}

}  // namespace

// Gathers everything first and prints last, so a failure thrown while reading leaves no partial
// report on the output. `movie` refers into `opened`, which therefore has to live as long as
// anything reads from the movie.
int RunInfo(Context& context, const ParsedArguments& arguments) {
  const std::filesystem::path file = arguments.positionals.at(0);
  OpenedMovie opened(context, file, CopyFolderFor(arguments));
  const orva::Ref& movie = opened.movie();
  const MovieShape shape = ShapeOf(context, movie);
  std::vector<TrackReport> tracks;
  // The plugin counts tracks from 1, so track n lands at tracks[n - 1].
  for (std::int32_t index = 1; index <= shape.trackCount; ++index) tracks.push_back(ReportTrack(context, movie, index));
  const orva::MovieChapters chapters = context.runtime.movieChapters(movie);
  // Index 0 (no chapter track) and an index past the list mark nothing. Marking has to follow the
  // loop above, and it changes the track's word from "text" to "chapters" in both outputs.
  if (chapters.trackIndex >= 1 && chapters.trackIndex <= static_cast<std::int32_t>(tracks.size()))
    tracks[static_cast<std::size_t>(chapters.trackIndex) - 1].chapters = true;
  // The types come from the host; their counts from the plugin's own QTUserData.
  std::vector<std::pair<std::string, std::int32_t>> userData;
  orva::Ref items = context.runtime.get(movie, "UserData").asObject();
  for (const orva::UserDataTypeCount& entry : context.runtime.userDataTypes(movie)) {
    std::string code;
    // The code's characters, highest byte first: 0x76696465 gives "vide". The plugin is asked with
    // these raw bytes, while the report keeps the form DisplayFourChar makes for showing.
    for (int shift = 24; shift >= 0; shift -= 8) code.push_back(static_cast<char>((entry.type >> shift) & 0xFF));
    // Without a UserData object the type is still listed, with a count of 0.
    const std::int32_t count = items ? context.runtime.invoke(items, "UserDataCount", {code}).asInteger() : 0;
    userData.emplace_back(DisplayFourChar(entry.type), count);
  }
  // Lets go of the user data object while the movie it came from is still open.
  items.reset();
  // The whole file's bits over the movie's duration, as players and probes report it.
  std::error_code error;
  // The overload with an error code does not throw: a size that cannot be read costs the report
  // its bit rate, not the whole run.
  const std::uintmax_t bytes = std::filesystem::file_size(file, error);
  // A file of 1000000 bytes lasting 8 s gives 1000000 bits per second. The test for a duration of
  // 0 or less prevents a division by zero, and any fraction of a bit is cut off.
  const long long bitRate =
      error || shape.seconds <= 0 ? 0 : static_cast<long long>(static_cast<double>(bytes) * 8 / shape.seconds);
  if (arguments.has("json")) {
    PrintJson(file.string(), shape, bitRate, tracks, chapters, userData);
  } else {
    PrintText(file.string(), shape, bitRate, tracks, chapters, userData);
  }
  return 0;
}

}  // namespace movietool
