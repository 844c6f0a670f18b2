// QTSoundTrack as a host program sees it: the format of movies ffmpeg made, new sound
// tracks, segments and silence checked with ffprobe and ffmpeg, the levels and 3D settings
// through a save and a reopen, and objects that hold no track.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"
#include "plugin/plugin_host.h"

namespace {

using qt::container::test::Json;
using qt::container::test::probe;
using qt::container::test::run;
using qt::container::test::ScratchFolder;
using qt::container::test::shellQuoted;

class SoundTrackTest : public ::testing::Test {
 protected:
  PluginHost host;
  ScratchFolder folder;
  orva::Runtime& runtime = host.runtime;

  std::string file(const std::string& name) const { return folder.file(name); }

  // One second of seeded noise, as ffmpeg writes it into a movie: no stretch of it repeats,
  // so a span found in what ffmpeg plays shows where it came from.
  std::string makeSound(const std::string& name, const std::string& codec, int channels, int rate) {
    const std::string path = file(name);
    const auto made = run("ffmpeg -v error -y -f lavfi -i anoisesrc=seed=7:amplitude=0.5:sample_rate=" +
                          std::to_string(rate) +
                          " -t 1 -ac " + std::to_string(channels) + " -c:a " + codec + " " + shellQuoted(path) +
                          " 2>&1");
    EXPECT_TRUE(made.ok) << made.output;
    return path;
  }

  orva::Ref open(const std::string& path) {
    return runtime.invoke(runtime.folderItem(path), "OpenEditableMovie").asObject();
  }
  orva::Ref create(const std::string& path) {
    return runtime.invoke(runtime.folderItem(path), "CreateMovie").asObject();
  }
  orva::Value get(const orva::Ref& object, const char* property) { return runtime.get(object, property); }
  void set(const orva::Ref& object, const char* property, const orva::Value& value) {
    runtime.set(object, property, value);
  }
  orva::Value invoke(const orva::Ref& object, const char* method, std::initializer_list<orva::Value> args = {}) {
    return runtime.invoke(object, method, args);
  }

  // A new movie in its own file with one new, empty sound track.
  struct NewSound {
    orva::Ref movie, track;
  };
  NewSound newSoundMovie(const std::string& name) {
    NewSound made;
    made.movie = create(file(name));
    EXPECT_TRUE(made.movie);
    if (made.movie) made.track = invoke(made.movie, "NewSoundTrack").asObject();
    EXPECT_TRUE(made.track);
    return made;
  }

  // What ffmpeg decodes from the file's first audio stream, as 16-bit samples in the
  // stream's own channel count.
  std::string decodedPcm(const std::string& path) {
    const auto decoded = run("ffmpeg -v error -i " + shellQuoted(path) + " -map 0:a:0 -f s16le -");
    EXPECT_TRUE(decoded.ok) << "ffmpeg could not decode " << path;
    return decoded.output;
  }
};

// --- Format ----------------------------------------------------------------------------------

TEST_F(SoundTrackTest, FormatGettersReportWhatFfprobeSees) {
  const struct {
    const char* codec;
    int channels, rate;
  } cases[] = {{"pcm_u8", 1, 11025},    {"pcm_u8", 2, 22050},   {"pcm_s16le", 1, 44100},
               {"pcm_s16be", 2, 48000}, {"pcm_s16le", 4, 8000}};  // four channels are not stereo
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
    const std::string path =
        makeSound(std::string(c.codec) + std::to_string(c.channels) + ".mov", c.codec, c.channels, c.rate);
    const Json probed = probe(path);
    const Json& stream = probed["streams"][0];
    orva::Ref movie = open(path);
    ASSERT_TRUE(movie);
    orva::Ref sound = invoke(movie, "SoundTrack", {1}).asObject();
    ASSERT_TRUE(sound);
    EXPECT_TRUE(sound.isA("QTSoundTrack"));
    EXPECT_EQ(get(sound, "SampleRate").asInteger(), std::stoi(stream["sample_rate"].text));
    EXPECT_EQ(get(sound, "SampleSize").asInteger(), stream["bits_per_sample"].asInteger());
    EXPECT_EQ(get(sound, "Stereo").asBoolean(), stream["channels"].asInteger() == 2);
    EXPECT_EQ(get(sound, "Compressor").asString(), stream["codec_tag_string"].text);
    EXPECT_EQ(get(sound, "MediaType").asString(), "soun") << "it answers QTTrack's members too";
    EXPECT_EQ(get(sound, "TimeScale").asInteger(), c.rate);
    // Only a sound track is one; the index counts every track.
    EXPECT_FALSE(invoke(movie, "SoundTrack", {2}).asObject());
    EXPECT_FALSE(invoke(movie, "SoundTrack", {0}).asObject());
  }
}

TEST_F(SoundTrackTest, NewSoundTrackReportsTheFormatItsMediaIsMadeFor) {
  NewSound made = newSoundMovie("new.mov");
  ASSERT_TRUE(made.track);
  const std::int32_t changes = runtime.movieChangeCount(made.movie);
  EXPECT_EQ(get(made.track, "TimeScale").asInteger(), 44100);
  EXPECT_EQ(get(made.track, "SampleRate").asInteger(), 44100);
  EXPECT_EQ(get(made.track, "SampleSize").asInteger(), 16);
  EXPECT_TRUE(get(made.track, "Stereo").asBoolean());
  EXPECT_EQ(get(made.track, "Compressor").asString(), "NONE");
  EXPECT_EQ(get(made.track, "Volume").asInteger(), 256);
  EXPECT_EQ(get(made.track, "Duration").asDouble(), 0.0);
  EXPECT_EQ(get(made.movie, "TrackCount").asInteger(), 1);
  EXPECT_EQ(runtime.movieChangeCount(made.movie), changes) << "reading changes nothing";
}

// --- Segments --------------------------------------------------------------------------------

// The decoded frames [first, first + count) of 16-bit sound with `channels` channels.
std::string frames(const std::string& pcm, int channels, size_t first, size_t count) {
  const size_t frameBytes = 2 * static_cast<size_t>(channels);
  if ((first + count) * frameBytes > pcm.size()) return "<past the end>";
  return pcm.substr(first * frameBytes, count * frameBytes);
}

struct Edit {
  std::int64_t duration;   // movie time units
  std::int64_t mediaTime;  // -1: empty time
  bool operator==(const Edit&) const = default;
};

// The edit list of the file's first track, read from the bytes of its last movie atom (a
// save writes a new one after the old).
std::vector<Edit> soundEdits(const std::string& path) {
  const std::vector<std::uint8_t> bytes = qt::container::test::readFile(path);
  const std::string text(bytes.begin(), bytes.end());
  const size_t movie = text.rfind("moov");
  const size_t list = movie == std::string::npos ? movie : text.find("elst", movie);
  if (list == std::string::npos || list + 12 > bytes.size()) return {};
  auto word = [&](size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
  };
  std::vector<Edit> edits;
  const std::uint32_t count = word(list + 8);
  for (std::uint32_t i = 0; i < count && list + 24 + 12 * i <= bytes.size(); ++i)
    edits.push_back({word(list + 12 + 12 * i), static_cast<std::int32_t>(word(list + 16 + 12 * i))});
  return edits;
}

TEST_F(SoundTrackTest, AppendedSegmentsAndSilencePlayInFfmpegAsEdited) {
  const std::string source = makeSound("source.mov", "pcm_s16le", 2, 22050);
  const std::string sourcePcm = decodedPcm(source);
  const std::string path = file("edited.mov");
  {
    orva::Ref sourceMovie = open(source);
    ASSERT_TRUE(sourceMovie);
    orva::Ref from = invoke(sourceMovie, "SoundTrack", {1}).asObject();
    NewSound made = newSoundMovie("edited.mov");
    ASSERT_TRUE(from && made.track);
    const std::int32_t changes = runtime.movieChangeCount(made.movie);
    invoke(made.track, "AppendSoundTrackSegment", {from, 0.25, 0.5, true, false});
    EXPECT_EQ(get(made.track, "TimeScale").asInteger(), 22050) << "an empty track takes the source's time scale";
    EXPECT_DOUBLE_EQ(get(made.track, "Duration").asDouble(), 0.5);
    invoke(made.track, "AppendSoundTrackSegment", {from, 0.0, 0.3, true, false});
    EXPECT_DOUBLE_EQ(get(made.track, "Duration").asDouble(), 0.8);
    // Silence between the two spans.
    invoke(made.track, "InsertEmptySoundTrackSegment", {0.5, 0.2});
    EXPECT_DOUBLE_EQ(get(made.track, "Duration").asDouble(), 1.0);
    EXPECT_EQ(runtime.movieChangeCount(made.movie), changes + 3);
    // The new track now has the source's format.
    EXPECT_EQ(get(made.track, "SampleRate").asInteger(), 22050);
    EXPECT_EQ(get(made.track, "Compressor").asString(), "sowt");
    EXPECT_TRUE(invoke(made.movie, "CommitChanges").asBoolean());
  }
  // The media was copied: the movie plays without its source.
  std::filesystem::remove(source);
  const Json probed = probe(path);
  ASSERT_EQ(probed["streams"].items.size(), 1u);
  EXPECT_EQ(probed["streams"][0]["sample_rate"].text, "22050");
  EXPECT_NEAR(probed["format"]["duration"].asNumber(), 1.0, 1e-3);
  const std::string pcm = decodedPcm(path);
  // It starts with the first span, sample for sample (0.25 s is frame 5512 of the source)...
  EXPECT_TRUE(frames(pcm, 2, 0, 11025) == frames(sourcePcm, 2, 5512, 11025)) << "the first span";
  // ...and the second span follows. ffmpeg plays an empty edit in the middle of an edit
  // list as whatever media lies at its own packet bounds (1024 frames), so the silence is
  // checked in the edit list and the second span by its first and last 128 frames, in order.
  const size_t secondStart = pcm.find(frames(sourcePcm, 2, 0, 128), 11025 * 4);
  const size_t secondEnd = pcm.find(frames(sourcePcm, 2, 6615 - 128, 128), 11025 * 4);
  EXPECT_NE(secondStart, std::string::npos) << "the second span starts";
  EXPECT_NE(secondEnd, std::string::npos) << "the second span ends";
  EXPECT_LT(secondStart, secondEnd);
  // Movie time scale 600: 0.5 s of the first span, 0.2 s empty, 0.3 s from where the first
  // span's 11025 media frames end.
  EXPECT_EQ(soundEdits(path), (std::vector<Edit>{{300, 0}, {120, -1}, {180, 11025}}));
}

TEST_F(SoundTrackTest, InsertIntoAnEmptyTrackLeavesEmptyTimeBeforeTheSegment) {
  const std::string source = makeSound("source.mov", "pcm_u8", 1, 11025);
  const std::string sourcePcm = decodedPcm(source);
  const std::string path = file("inserted.mov");
  {
    orva::Ref sourceMovie = open(source);
    orva::Ref from = invoke(sourceMovie, "SoundTrack", {1}).asObject();
    NewSound made = newSoundMovie("inserted.mov");
    ASSERT_TRUE(from && made.track);
    invoke(made.track, "InsertSoundTrackSegment", {from, 0.0, 0.4, 0.5, false, false});
    EXPECT_EQ(get(made.track, "TimeScale").asInteger(), 11025);
    EXPECT_DOUBLE_EQ(get(made.track, "Duration").asDouble(), 0.9);
    EXPECT_EQ(get(made.track, "TrackOffset").asInteger(), 300) << "0.5 s of empty time first";
    // Into the middle of what is there now.
    invoke(made.track, "InsertSoundTrackSegment", {from, 0.5, 0.1, 0.6, false, false});
    EXPECT_DOUBLE_EQ(get(made.track, "Duration").asDouble(), 1.0);
    EXPECT_TRUE(invoke(made.movie, "CommitChanges").asBoolean());
  }
  // Without copyMedia the samples stayed in the source's file, which this movie refers to;
  // ffmpeg does not follow such references, so a flattened copy shows what it plays.
  EXPECT_LT(std::filesystem::file_size(path), 2000u);
  const std::string flat = file("flat.mov");
  {
    orva::Ref movie = open(path);
    ASSERT_TRUE(movie);
    orva::Ref sound = invoke(movie, "SoundTrack", {1}).asObject();
    ASSERT_TRUE(sound);
    EXPECT_DOUBLE_EQ(get(sound, "Duration").asDouble(), 1.0);
    EXPECT_EQ(get(sound, "TrackOffset").asInteger(), 300);
    invoke(movie, "Flatten", {runtime.folderItem(flat), false, false, false});
  }
  EXPECT_NEAR(probe(flat)["format"]["duration"].asNumber(), 1.0, 1e-3);
  const std::string pcm = decodedPcm(flat);
  // ffmpeg starts at the first sound, whatever empty time leads: the first 0.1 s of the
  // first segment, then 0.1 s of it later the 0.1 s inserted from 0.5 s of the source.
  EXPECT_TRUE(frames(pcm, 1, 0, 1102) == frames(sourcePcm, 1, 0, 1102)) << "the first segment";
  const size_t inserted = pcm.find(frames(sourcePcm, 1, 5512, 1102));
  EXPECT_NE(inserted, std::string::npos) << "the segment inserted into it";
  EXPECT_GE(inserted, 1102u * 2);
}

TEST_F(SoundTrackTest, ShowProgressInstallsTheProgressProcedureOnTheSourceMovie) {
  const std::string source = makeSound("source.mov", "pcm_s16le", 1, 22050);
  int reports = 0;
  runtime.setProgressBarEnabled(false);
  runtime.setProgressObserver([&](std::string_view, orva::ProgressStep, double) { ++reports; });
  orva::Ref sourceMovie = open(source);
  orva::Ref external = invoke(sourceMovie, "SoundTrack", {1}).asObject();
  NewSound made = newSoundMovie("progress.mov");
  ASSERT_TRUE(external && made.track);
  invoke(made.track, "AppendSoundTrackSegment", {external, 0.0, 0.5, true, false});
  EXPECT_EQ(reports, 0) << "no procedure without showProgress";
  // With the source in this movie, the insert reports to the procedure installed on it.
  orva::Ref second = invoke(made.movie, "NewSoundTrack").asObject();
  ASSERT_TRUE(second);
  invoke(second, "AppendSoundTrackSegment", {made.track, 0.0, 0.25, true, true});
  EXPECT_DOUBLE_EQ(get(second, "Duration").asDouble(), 0.25);
  EXPECT_GT(reports, 0);
  // It stays installed for what follows.
  const int before = reports;
  invoke(second, "InsertSoundTrackSegment", {made.track, 0.0, 0.25, 0.0, true, false});
  EXPECT_GT(reports, before);
  runtime.setProgressObserver({});
}

TEST_F(SoundTrackTest, SegmentMethodsWithoutASourceOrAcceptableSpanChangeNothing) {
  const std::string source = makeSound("source.mov", "pcm_s16le", 1, 44100);
  orva::Ref sourceMovie = open(source);
  orva::Ref from = invoke(sourceMovie, "SoundTrack", {1}).asObject();
  NewSound made = newSoundMovie("untouched.mov");
  ASSERT_TRUE(from && made.track);
  const std::int32_t changes = runtime.movieChangeCount(made.movie);
  invoke(made.track, "AppendSoundTrackSegment", {orva::Value(), 0.0, 0.5, true, false});
  invoke(made.track, "InsertSoundTrackSegment", {orva::Value(), 0.0, 0.5, 0.0, true, false});
  EXPECT_EQ(get(made.track, "TimeScale").asInteger(), 44100);
  // Spans the source does not have, and silence past the track's end, are refused.
  invoke(made.track, "AppendSoundTrackSegment", {from, 0.5, 2.0, true, false});
  invoke(made.track, "InsertEmptySoundTrackSegment", {3.0, 1.0});
  EXPECT_EQ(get(made.track, "Duration").asDouble(), 0.0);
  EXPECT_EQ(runtime.movieChangeCount(made.movie), changes);
}

// --- Levels ----------------------------------------------------------------------------------

TEST_F(SoundTrackTest, LevelsRoundTripAndVolumeAndBalanceSurviveAReopen) {
  const std::string path = makeSound("levels.mov", "pcm_s16le", 2, 22050);
  const std::string fresh = makeSound("fresh.mov", "pcm_s16le", 2, 22050);
  const struct {
    const char* property;
    std::int32_t set, read;
  } levels[] = {
      {"Volume", 1000, 512}, {"Volume", -256, -256}, {"Volume", 128, 128},
      {"Balance", -128, -128}, {"Balance", 77, 77},
      {"Bass", 100, 100},    {"Treble", -50, -50},
  };
  {
    orva::Ref movie = open(path);
    orva::Ref sound = invoke(movie, "SoundTrack", {1}).asObject();
    ASSERT_TRUE(sound);
    EXPECT_EQ(get(sound, "Volume").asInteger(), 256);
    for (const char* level : {"Balance", "Bass", "Treble"}) EXPECT_EQ(get(sound, level).asInteger(), 0) << level;
    const std::int32_t changes = runtime.movieChangeCount(movie);
    for (const auto& l : levels) {
      set(sound, l.property, l.set);
      EXPECT_EQ(get(sound, l.property).asInteger(), l.read) << l.property << " = " << l.set;
    }
    // Setting one of bass and treble sends the other as last seen.
    EXPECT_EQ(get(sound, "Bass").asInteger(), 100);
    // A second object on the same track sees the handler's levels.
    orva::Ref other = invoke(movie, "SoundTrack", {1}).asObject();
    EXPECT_EQ(get(other, "Treble").asInteger(), -50);
    EXPECT_EQ(runtime.movieChangeCount(movie), changes) << "the level setters leave the count alone";
    EXPECT_TRUE(invoke(movie, "CommitChanges").asBoolean());
  }
  orva::Ref reopened = open(path);
  orva::Ref sound = invoke(reopened, "SoundTrack", {1}).asObject();
  ASSERT_TRUE(sound);
  EXPECT_EQ(get(sound, "Volume").asInteger(), 128);
  EXPECT_EQ(get(sound, "Balance").asInteger(), 77);
  // Bass and treble have no place in a movie file.
  EXPECT_EQ(get(sound, "Bass").asInteger(), 0);
  EXPECT_EQ(get(sound, "Treble").asInteger(), 0);
  EXPECT_EQ(decodedPcm(path), decodedPcm(fresh)) << "the saved movie still plays as ffmpeg made it";
}

// --- 3D sound --------------------------------------------------------------------------------

TEST_F(SoundTrackTest, Set3DThenGet3DGivesTheSameSettingsAfterAReopen) {
  const std::string path = makeSound("3d.mov", "pcm_s16be", 1, 22050);
  const struct {
    const char* property;
    orva::Value value;
  } settings[] = {
      {"CPULoad", true},          {"Medium", 1},
      {"Humidity", 40.5},         {"RoomSize", 12.25},
      {"RoomReflectivity", -2.5}, {"ReverbAttenuation", -6.0},
      {"SourceMode", 3},          {"ReferenceDistance", 2.0},
      {"ConeAngleCos", 0.5},      {"ConeAttenuation", -3.0},
      {"LocationElevation", 15.0}, {"LocationAzimuth", -90.0},
      {"LocationDistance", 4.0},  {"LocationProjectionAngle", 0.75},
      {"LocationSourceVelocity", 1.5}, {"LocationListenerVelocity", -0.5},
  };
  auto expectSettings = [&](const orva::Ref& audio) {
    ASSERT_TRUE(audio);
    EXPECT_TRUE(audio.isA("QT3DAudio"));
    for (const auto& s : settings) EXPECT_EQ(get(audio, s.property), s.value) << s.property;
  };
  {
    orva::Ref movie = open(path);
    orva::Ref sound = invoke(movie, "SoundTrack", {1}).asObject();
    ASSERT_TRUE(sound);
    EXPECT_TRUE(invoke(sound, "Get3D").isNil()) << "a track never given settings has none";
    orva::Ref audio = runtime.newInstance("QT3DAudio");
    for (const auto& s : settings) set(audio, s.property, s.value);
    const std::int32_t changes = runtime.movieChangeCount(movie);
    invoke(sound, "Set3D", {audio});
    EXPECT_EQ(runtime.movieChangeCount(movie), changes);
    // Later changes to the object do not reach the track.
    set(audio, "Humidity", 99.0);
    expectSettings(invoke(sound, "Get3D").asObject());
    // No CommitChanges: Set3D marked the movie changed, so releasing it saves it.
  }
  orva::Ref reopened = open(path);
  orva::Ref sound = invoke(reopened, "SoundTrack", {1}).asObject();
  ASSERT_TRUE(sound);
  expectSettings(invoke(sound, "Get3D").asObject());
  // The settings ride in the track's user data, which other tools read past.
  EXPECT_EQ(probe(path)["streams"].items.size(), 1u);
  EXPECT_EQ(decodedPcm(path).size(), 22050u * 2);
}

TEST_F(SoundTrackTest, Set3DWithoutSettingsMarksNothing) {
  const std::string path = makeSound("nil3d.mov", "pcm_u8", 1, 11025);
  const auto before = std::filesystem::last_write_time(path);
  const auto size = std::filesystem::file_size(path);
  {
    orva::Ref movie = open(path);
    orva::Ref sound = invoke(movie, "SoundTrack", {1}).asObject();
    ASSERT_TRUE(sound);
    invoke(sound, "Set3D", {orva::Value()});
    EXPECT_TRUE(invoke(sound, "Get3D").isNil());
  }
  EXPECT_EQ(std::filesystem::file_size(path), size) << "an unchanged movie is not written on release";
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

// --- Objects no factory made -------------------------------------------------------------------

TEST_F(SoundTrackTest, AnObjectThatHoldsNoTrackDoesNothing) {
  orva::Ref sound = runtime.newInstance("QTSoundTrack");
  orva::Ref audio = runtime.newInstance("QT3DAudio");
  for (const char* property : {"Volume", "Balance", "Bass", "Treble"}) {
    set(sound, property, 100);
    EXPECT_EQ(get(sound, property).asInteger(), 0) << property;
  }
  EXPECT_EQ(get(sound, "SampleRate").asInteger(), 0);
  EXPECT_EQ(get(sound, "SampleSize").asInteger(), 0);
  EXPECT_FALSE(get(sound, "Stereo").asBoolean());
  EXPECT_TRUE(get(sound, "Compressor").isNil()) << "a nil String, as QTTrack.MediaType gives";
  invoke(sound, "Set3D", {audio});
  EXPECT_TRUE(invoke(sound, "Get3D").isNil());
  invoke(sound, "InsertEmptySoundTrackSegment", {0.0, 1.0});
  invoke(sound, "AppendSoundTrackSegment", {sound, 0.0, 1.0, true, true});
  invoke(sound, "InsertSoundTrackSegment", {sound, 0.0, 1.0, 0.0, false, true});
  EXPECT_EQ(get(sound, "Duration").asDouble(), 0.0);

  // Neither does a zero-filled EditableMovie make tracks.
  orva::Ref movie = runtime.newInstance("EditableMovie");
  EXPECT_TRUE(invoke(movie, "NewSoundTrack").isNil());
  EXPECT_TRUE(invoke(movie, "SoundTrack", {1}).isNil());
}

TEST_F(SoundTrackTest, TrackObjectsKeepTheirMovieAliveUntilTheLastGoes) {
  NewSound made = newSoundMovie("kept.mov");
  ASSERT_TRUE(made.track);
  made.movie.reset();
  EXPECT_EQ(runtime.liveInstances("EditableMovie"), 1) << "the track holds its movie";
  set(made.track, "Volume", 200);
  EXPECT_EQ(get(made.track, "Volume").asInteger(), 200);
  made.track.reset();
  EXPECT_EQ(runtime.liveInstances("EditableMovie"), 0);
  EXPECT_EQ(runtime.liveInstances("QTSoundTrack"), 0);
}

}  // namespace
