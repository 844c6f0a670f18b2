// info, meta and new on movies ffmpeg made, and what ffprobe says of what they write.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "movietool_test_support.h"

namespace {

// Runs the tool on small generated movies and compares its reports and outputs with independent
// readings by ffprobe and ffmpeg. A test builds its source with makeMovie or Ffmpeg, runs the tool
// through RunTool, then checks the exit code, the text or JSON, and the written file, often by
// comparing frame hashes with the source's. The fixtures' movies run at ten frames a second, so a
// time in a command maps straight to a frame index: 0.5 s is frame 5. Steps inside a test build on
// each other, and expected values must be taken from a source before an --in-place command or a
// truncation changes it.
class MovietoolInfoTest : public MovietoolTest {};

// Ffprobe prints one line of flags per video packet, and a key frame's line starts with 'K'. The
// count therefore comes from ffprobe's reading and not from the tool's.
int KeyFrames(const std::filesystem::path& movie) {
  std::istringstream lines(Ffprobe({"-select_streams", "v:0", "-show_entries", "packet=flags", "-of",
                                    "default=nw=1:nk=1", movie.string()}));
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += !line.empty() && line[0] == 'K';
  return count;
}

TEST_F(MovietoolInfoTest, TracksAreDescribedAsFfprobeSeesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> codec;
  };
  // With -g 4 no two key frames are more than four frames apart, so 20 frames hold at least five.
  // This case has frames that are not key frames, which a report that simply repeated the sample
  // count would get wrong.
  const Case cases[] = {{"h264", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "4"}},
                        {"png", {"-c:v", "png"}},
                        {"qtrle", {"-c:v", "qtrle"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto movie = makeMovie(std::string(c.name) + ".mov", c.codec, 2, "testsrc", true,
                                 {"-metadata", "title=Clip", "-metadata", "comment=Notes"});
    // The number is measured for each codec because it depends on the encoder; the text and the
    // JSON report must both agree with it.
    const int keyFrames = KeyFrames(movie);
    const RunResult text = RunTool({"info", movie.string()});
    EXPECT_RAN(text);
    EXPECT_NE(text.out.find("duration 2.000 s"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("tracks 2"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("vide (video), ID 1, enabled, 2.000 s"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("64x48, 20 samples, " + std::to_string(keyFrames) + " key frames"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(
                  "soun (sound), ID 2, enabled, 2.000 s, media time scale 22050, 22050 Hz, 16-bit, 1 channel (mono)"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\xC2\xA9nam 1"), std::string::npos) << text.out;
    // The literal is split because a hex escape takes every hex digit that follows: 'c' is one, so
    // "\xA9cmt" would be read as a single, too large escape. "\xA9nam" needs no split, since 'n'
    // is not a hex digit.
    EXPECT_NE(text.out.find("\xC2\xA9" "cmt 1"), std::string::npos) << text.out;

    const RunResult json = RunTool({"info", "--json", movie.string()});
    EXPECT_RAN(json);
    // Each string holds neighbouring fields with their punctuation, so the order of the JSON
    // fields is checked as well as their values. The comma after "duration":2 keeps 2.5 or 20 from
    // matching.
    for (const std::string& field : {std::string("\"duration\":2,"), std::string("\"width\":64,\"height\":48"),
                                     std::string("\"sampleCount\":20,\"keyFrameCount\":" + std::to_string(keyFrames)),
                                     std::string("\"sound\":{\"sampleRate\":22050,\"sampleSize\":16,\"stereo\":false,"
                                                 "\"compressor\":\"sowt\",\"channels\":1,\"channelLayout\":\"mono\"}"),
                                     std::string("\"\xC2\xA9nam\":1")}) {
      EXPECT_NE(json.out.find(field), std::string::npos) << field << " in " << json.out;
    }
  }
}

TEST_F(MovietoolInfoTest, MetaListsAndChangesUserDataItems) {
  const auto movie = makeMovie("m.mov", {"-c:v", "png"}, 2, "testsrc", false,
                               {"-metadata", "title=Old title", "-metadata", "comment=Note"});
  const RunResult listed = RunTool({"meta", movie.string()});
  EXPECT_RAN(listed);
  // The columns are the item's type, its index, its size in bytes and its text. A text item stores
  // a two-byte length and a two-byte language before the characters, so "Old title" with 9
  // characters has size 13, and "Note" below has 4 + 4 = 8.
  EXPECT_NE(listed.out.find("\xC2\xA9nam\t1\t13\tOld title\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\xC2\xA9" "cmt\t1\t8\tNote\n"), std::string::npos) << listed.out;

  // Two sets and a remove go through one command, so they must all take effect together. The
  // output is a separate file, which leaves the source with its old items for the in-place step
  // further down.
  EXPECT_RAN(RunTool({"meta", movie.string(), "--set", "\xC2\xA9nam=T\xC3\xADtulo nuevo", "--remove", "\xC2\xA9" "cmt",
                      "--set", "abcd=raw item", "-o", at("changed.mov").string()}));
  const std::string tags = Ffprobe({"-show_entries", "format_tags", "-of", "default=nw=1", at("changed.mov").string()});
  EXPECT_NE(tags.find("title=T\xC3\xADtulo nuevo"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("Note"), std::string::npos) << tags;
  const RunResult after = RunTool({"meta", at("changed.mov").string()});
  EXPECT_NE(after.out.find("abcd\t1\t8\traw item\n"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("\xC2\xA9" "cmt"), std::string::npos) << after.out;
  // Changing user data must leave the pictures alone, so every frame has to hash the same as in
  // the source.
  EXPECT_EQ(FrameHashes(at("changed.mov")), FrameHashes(movie));

  // --in-place commits the change into the file itself.
  EXPECT_RAN(RunTool({"meta", movie.string(), "--remove", "\xC2\xA9nam", "--in-place"}));
  EXPECT_EQ(RunTool({"meta", movie.string()}).out.find("Old title"), std::string::npos);
  EXPECT_EQ(FrameHashes(movie).size(), 20u);
}

TEST_F(MovietoolInfoTest, EditsKeepMetadataTheyDoNotInterpret) {
  // use_metadata_tags makes ffmpeg write a 'meta' atom of keys, which the toolbox keeps
  // without interpreting it; it must come through every edit beside the user data items.
  const auto movie = makeMovie("m.mov", {"-c:v", "png"}, 2, "testsrc", false,
                               {"-metadata", "custom_key=custom value", "-movflags", "use_metadata_tags"});
  // Gives the same movie a user data item beside its 'meta' atom. The source of every case below
  // then carries both kinds of metadata, and each output is checked for both.
  EXPECT_RAN(RunTool({"meta", movie.string(), "--set", "\xC2\xA9nam=Named", "--in-place"}));
  struct Case {
    std::vector<std::string> args;
  };
  const std::string out = at("out.mov").string();
  // Each case replaces the last one's output (-y).
  const Case cases[] = {{{"cut", movie.string(), "--to", "1", "-o", out, "-y"}},
                        {{"append", movie.string(), movie.string(), "-o", out, "-y"}},
                        {{"scale", movie.string(), "--to", "1", "--duration", "0.5", "-o", out, "-y"}},
                        {{"flatten", movie.string(), out, "--fast-start", "-y"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_RAN(RunTool(c.args));
    const std::string tags = Ffprobe({"-show_entries", "format_tags", "-of", "default=nw=1", out});
    EXPECT_NE(tags.find("custom_key=custom value"), std::string::npos) << tags;
    EXPECT_NE(tags.find("title=Named"), std::string::npos) << tags;
  }
}

// One codec to test. The codec field is passed to --codec and also names the test instance, so it
// must be unique in the list and hold only letters, digits or underscores, as GoogleTest requires.
struct NewCase {
  const char* codec;
  const char* ffprobeName;
  int tolerance;  // how far a decoded colour may be from the picture's (0: lossless)
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NewCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const NewCase& codec, std::ostream* out) { *out << codec.codec; }

class MovietoolNewTest : public MovietoolTest, public testing::WithParamInterface<NewCase> {};

// The colour of the pixel in the middle of each decoded frame, as 0xRRGGBB.
std::vector<unsigned> MiddleColours(const std::filesystem::path& movie, int width, int height) {
  // Passthrough stops ffmpeg from repeating or dropping frames to even out the rate, so the output
  // holds one picture for each decoded frame. The caller's frame count depends on that.
  const RunResult run = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", movie.string(), "-map", "0:v:0",
                                              "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
  std::vector<unsigned> colours;
  // Only whole frames are read; a partial one at the end is left out. Empty output gives an empty
  // list, which makes the callers' at(0) or size check fail.
  for (std::size_t frame = 0; (frame + 1) * frameBytes <= run.out.size(); ++frame) {
    // Start of the middle pixel: the rows above it, then the pixels to its left, three bytes each.
    // For 64x48 that is (24 * 64 + 32) * 3 = 4704 bytes into a frame of 9216.
    const std::size_t at = frame * frameBytes + (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
    // Plain char may be signed, and a byte of 0xFF would then become -1 and set all the higher
    // bits once the channels are joined.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(run.out[at + i]); };
    colours.push_back(byte(0) << 16 | byte(1) << 8 | byte(2));
  }
  return colours;
}

// Compares red, green and blue separately, so an error in one channel cannot hide in another. The
// channels are made signed before subtracting, because an unsigned difference would wrap. With
// tolerance 12, 0xFF against 0xF4 passes (11) and 0xFF against 0xF0 fails (15).
bool Near(unsigned a, unsigned b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// Each picture is 40x30 and the movie 64x48, both 4:3, so the picture has to be scaled by 1.6 but
// keeps its shape. The middle pixel is enough to identify a picture, since each is a single flat
// colour.
TEST_P(MovietoolNewTest, PicturesBecomeFramesInTheChosenCodec) {
  const char* names[] = {"red", "blue", "lime"};
  std::vector<unsigned> colours;
  // Options come first; the loop below appends the picture paths in the order in which they must
  // appear in the movie. A tolerance of 0 selects the lossless quality, and the exact colour is
  // then expected back.
  std::vector<std::string> args = {"new", at("new.mov").string(), "--size", "64x48", "--fps", "10", "--codec",
                                   GetParam().codec, "--quality", GetParam().tolerance ? "high" : "lossless",
                                   "--hold", "0.5"};
  for (const char* name : names) {
    Ffmpeg({"-f", "lavfi", "-i", std::string("color=") + name + ":size=40x30", "-frames:v", "1",
            at(std::string(name) + ".png").string()});
    args.push_back(at(std::string(name) + ".png").string());
    // The expected colour is measured from the PNG with the same function that reads the movie, so
    // whatever rounding ffmpeg did when it made the picture is not counted against the tool.
    colours.push_back(MiddleColours(at(std::string(name) + ".png"), 40, 30).at(0));
  }
  EXPECT_RAN(RunTool(args));
  EXPECT_EQ(ProbeValue(at("new.mov"), "v", "codec_name"), GetParam().ffprobeName);
  EXPECT_EQ(ProbeValue(at("new.mov"), "v", "width"), "64");
  EXPECT_NEAR(ProbeDuration(at("new.mov")), 1.5, 0.0011);
  const std::vector<unsigned> decoded = MiddleColours(at("new.mov"), 64, 48);
  ASSERT_EQ(decoded.size(), 15u) << "three pictures held for five frames each";
  // A hold of 0.5 s at 10 frames a second is five frames, so frame / 5 gives the picture: frames 0
  // to 4 are red, 5 to 9 blue and 10 to 14 lime.
  for (std::size_t frame = 0; frame < decoded.size(); ++frame) {
    EXPECT_TRUE(Near(decoded[frame], colours[frame / 5], GetParam().tolerance))
        << "frame " << frame << " is " << std::hex << decoded[frame];
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MovietoolNewTest,
                         testing::Values(NewCase{"raw", "rawvideo", 0}, NewCase{"png", "png", 0},
                                         NewCase{"rle", "qtrle", 0}, NewCase{"jpeg", "mjpeg", 12},
                                         NewCase{"h264", "h264", 12}, NewCase{"hevc", "hevc", 12}),
                         [](const testing::TestParamInfo<NewCase>& info) { return std::string(info.param.codec); });

TEST_F(MovietoolInfoTest, NewTakesItsSoundFromAnotherMovie) {
  const auto sound = makeMovie("sound.mov", {"-c:v", "mjpeg"}, 3, "testsrc", true);
  Ffmpeg({"-f", "lavfi", "-i", "color=red:size=40x30", "-frames:v", "1", at("red.png").string()});
  // Two pictures at 5 frames a second last 0.4 s while the sound lasts 3 s. The checks below
  // expect the sound at its full length, neither cut to the pictures nor stretching them into more
  // than two frames. The same picture given twice must still count as two.
  EXPECT_RAN(RunTool({"new", at("new.mov").string(), "--size", "32x24", "--fps", "5", "--sound-from", sound.string(),
                      at("red.png").string(), at("red.png").string()}));
  EXPECT_EQ(StreamCodecs(at("new.mov")), (std::vector<std::string>{"mjpeg", "pcm_s16le"}));
  EXPECT_NEAR(std::stod(ProbeValue(at("new.mov"), "a", "duration")), 3.0, 0.001);
  EXPECT_EQ(ProbeValue(at("new.mov"), "v", "nb_frames"), "2");
  // The sound's samples were copied: the new movie plays without its source.
  std::filesystem::remove(sound);
  const RunResult decode = RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-i", at("new.mov").string(), "-map",
                                                 "0:a", "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0) << decode.err;
  EXPECT_EQ(decode.err, "");
}

// A 96 kHz sound description is of version 2 (its rate does not fit 16.16): info shows the
// rate it holds. One whose version byte is changed to one no reader knows reads as unknown,
// in text and JSON, and the rest of the report stays.
TEST_F(MovietoolInfoTest, SoundDescriptionsShowTheirRealRateOrUnknown) {
  Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=96000:duration=1", "-c:a", "pcm_s16le", at("96k.mov").string()});
  const RunResult text = RunTool({"info", at("96k.mov").string()});
  EXPECT_RAN(text);
  EXPECT_NE(text.out.find("media time scale 96000, 96000 Hz, 16-bit, 1 channel (mono), lpcm"), std::string::npos)
      << text.out;
  const RunResult json = RunTool({"info", "--json", at("96k.mov").string()});
  EXPECT_RAN(json);
  EXPECT_NE(json.out.find("\"sampleRate\":96000,"), std::string::npos) << json.out;

  std::ifstream in(at("96k.mov"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After the type come four bytes of version and flags and a four-byte entry count, so the first
  // description starts at stsd + 12. Its size, format, reserved bytes and data reference index
  // fill 16 bytes, and the big-endian version follows at 16 and 17. Index 17 is therefore its low
  // byte. The patch changes no length, so every offset in the file stays valid.
  const size_t stsd = bytes.find("stsd");
  ASSERT_NE(stsd, std::string::npos);
  ASSERT_EQ(bytes[stsd + 12 + 17], 2) << "ffmpeg wrote a version 2 description";
  bytes[stsd + 12 + 17] = 3;
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the tool opens the file.
  std::ofstream(at("unknown.mov"), std::ios::binary) << bytes;
  const RunResult unknown = RunTool({"info", at("unknown.mov").string()});
  EXPECT_RAN(unknown);
  EXPECT_NE(unknown.out.find("media time scale 96000, sound format unknown"), std::string::npos) << unknown.out;
  const RunResult unknownJson = RunTool({"info", "--json", at("unknown.mov").string()});
  EXPECT_RAN(unknownJson);
  EXPECT_NE(unknownJson.out.find("\"sampleRate\":null,"), std::string::npos) << unknownJson.out;
}

// A BMP that claims 15197x4287 pixels from a few bytes of run-length codes is refused with
// one line and a failure, and no movie is made.
TEST_F(MovietoolInfoTest, NewRefusesAPictureThatClaimsMoreThanItHolds) {
  std::string bmp = std::string("BM") + std::string(12, '\0');
  // Stores a 32-bit value in little-endian order, as BMP headers need. It overwrites bytes and
  // never extends the string, so the headers and palette must be appended before the first call.
  auto le = [&bmp](std::uint32_t v, std::size_t at) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  // A 40-byte info header, a palette of 256 four-byte entries and 53 bytes of codes. Read as pairs
  // of run length and colour index, the codes give 26 runs of five pixels, 130 in all, against the
  // more than 65 million that the header claims.
  bmp += std::string(40 + 1024, '\0') + std::string(53, '\x05');
  le(static_cast<std::uint32_t>(bmp.size()), 2);
  // The codes start after the file header, info header and palette: 14 + 40 + 1024 = 1078.
  le(14 + 40 + 1024, 10);
  le(40, 14), le(15197, 18), le(4287, 22);
  bmp[26] = 1, bmp[28] = 8, bmp[30] = 1;  // one plane, 8 bits, run-length codes
  std::ofstream(at("claims.bmp"), std::ios::binary) << bmp;
  const RunResult run =
      RunTool({"new", at("new.mov").string(), "--size", "64x48", "--fps", "10", at("claims.bmp").string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("claims.bmp"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(at("new.mov")));
}

}  // namespace

namespace {

// Files the way phones and the MP4 muxer write them: their brands, their AAC sound and what
// is left of them when the copy stopped early.
class MovietoolIsoTest : public MovietoolTest {
 protected:
  // Brands are four characters padded with spaces, so the trailing blanks go along with the line
  // break: "qt  " is returned as "qt". A file without a brand gives an empty string.
  std::string majorBrand(const std::filesystem::path& movie) {
    std::string out = Ffprobe({"-show_entries", "format_tags=major_brand", "-of", "default=nw=1:nk=1", movie.string()});
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // Counts the packets ffprobe actually reads, not the number the file declares. Output that is
  // not a number makes stoi throw, which fails the test.
  int packets(const std::filesystem::path& movie, const std::string& stream) {
    return std::stoi(Ffprobe({"-select_streams", stream, "-count_packets", "-show_entries", "stream=nb_read_packets",
                              "-of", "default=nw=1:nk=1", movie.string()}));
  }
};

TEST_F(MovietoolIsoTest, OutputsKeepTheSourcesBrandsOrTakeTheKindTheirNameAsksFor) {
  const auto mp4 = makeMovie("phone.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-brand", "mp42"}, 2);
  const auto mov = makeMovie("camera.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 2);
  ASSERT_EQ(majorBrand(mp4), "mp42");
  struct Case {
    std::filesystem::path source;
    const char* output;
    const char* brand;
  };
  // A name that asks for the source's own kind, or for none the tool knows, keeps the brand: mp42
  // stays mp42 and is not turned into isom. Only a name of the other kind changes it, to qt for
  // .mov and to isom for .mp4 or .m4v.
  const Case cases[] = {{mp4, "same.mp4", "mp42"},  {mp4, "any.bin", "mp42"},   {mp4, "asked.mov", "qt"},
                        {mov, "asked.mp4", "isom"}, {mov, "asked.m4v", "isom"}, {mov, "kept.bin", "qt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_RAN(RunTool({"flatten", c.source.string(), at(c.output).string()}));
    EXPECT_EQ(majorBrand(at(c.output)), c.brand);
    EXPECT_EQ(FrameHashes(at(c.output)), FrameHashes(c.source));
  }
  const Hashes before = FrameHashes(mp4);
  EXPECT_RAN(RunTool({"cut", mp4.string(), "--from", "0.5", "--to", "1", "--in-place"}));
  EXPECT_EQ(majorBrand(mp4), "mp42");
  // Removing 0.5 s to 1 s takes out frames 5 to 9, so 15 of the 20 stay.
  EXPECT_EQ(FrameHashes(mp4), Slice(before, 0, 5) + Slice(before, 10, 20));

  // A movie made from nothing takes the kind its name asks for.
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "2", at("p%d.png").string()});
  for (const char* name : {"made.mp4", "made.mov"}) {
    EXPECT_RAN(RunTool(
        {"new", at(name).string(), "--size", "64x48", "--fps", "10", at("p1.png").string(), at("p2.png").string()}));
  }
  EXPECT_EQ(majorBrand(at("made.mp4")), "isom");
  EXPECT_EQ(majorBrand(at("made.mov")), "qt");

  Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-c:a", "aac", at("song.mov").string()});
  EXPECT_RAN(RunTool({"flatten", at("song.mov").string(), at("song.m4a").string()}));
  EXPECT_EQ(majorBrand(at("song.m4a")), "M4A");
}

TEST_F(MovietoolIsoTest, AacReportsTheChannelsAndRateOfItsStream) {
  for (const char* layout : {"mono", "stereo"}) {
    SCOPED_TRACE(layout);
    const auto movie = at(std::string(layout) + ".mp4");
    Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-af",
            std::string("aformat=channel_layouts=") + layout, "-c:a", "aac", movie.string()});
    const RunResult text = RunTool({"info", movie.string()});
    EXPECT_RAN(text);
    // Only selects the expectations below; "not stereo" is never looked for in the output.
    const std::string stereo = std::string(layout) == "stereo" ? "stereo" : "not stereo";
    const std::string channels = stereo == "stereo" ? "2 channels (stereo)" : "1 channel (mono)";
    EXPECT_NE(text.out.find("48000 Hz, compressed, " + channels + ", mp4a"), std::string::npos) << text.out;
    const RunResult json = RunTool({"info", "--json", movie.string()});
    // A sample size of 0 in the JSON is what the text report words as "compressed".
    EXPECT_NE(json.out.find("\"sampleRate\":48000,\"sampleSize\":0,\"stereo\":" +
                            std::string(stereo == "stereo" ? "true" : "false")),
              std::string::npos)
        << json.out;
  }
}

TEST_F(MovietoolIsoTest, ACutShortFileOpensWithWhatItHoldsAndSaysSo) {
  const auto movie =
      makeMovie("cut.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "5", "-movflags", "faststart"}, 4);
  const Hashes frames = FrameHashes(movie);
  // The frames whose bytes will all be in the file (ffprobe on the cut file would also show
  // the one the cut runs through, shortened).
  const uint64_t size = std::filesystem::file_size(movie) / 2;
  std::istringstream lines(
      Ffprobe({"-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of", "csv=p=0", movie.string()}));
  // The packet list above has to be read first, while the file is still whole. Because faststart
  // put the movie atom at the front, halving the file removes only media and leaves the index that
  // describes it.
  std::filesystem::resize_file(movie, size);
  int whole = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // Position plus size is where the packet ends, whichever of the two fields ffprobe prints
    // first. A packet of 200 bytes at 1000 counts only if at least 1200 bytes remain.
    if (std::stoull(line.substr(0, comma)) + std::stoull(line.substr(comma + 1)) <= size) ++whole;
  }
  // The cut further down removes five frames, so more than five must survive for any to be left.
  // Fewer than 40, the full 4 s, proves that the truncation really lost some.
  ASSERT_GT(whole, 5);
  ASSERT_LT(whole, 40);

  // rfind with position 0 can match only at the start, so the warning must open the error output,
  // and the single line break shows that nothing else was printed. The run must still succeed.
  auto warnsOnce = [&](const RunResult& run) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.rfind("movietool: warning: " + movie.string() + ": the file is cut short", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  };
  const RunResult info = RunTool({"info", movie.string()});
  warnsOnce(info);
  EXPECT_NE(info.out.find(std::to_string(whole) + " samples"), std::string::npos) << info.out;

  warnsOnce(RunTool({"flatten", movie.string(), at("rescued.mp4").string()}));
  // The rescued copy holds exactly the whole frames: the one the truncation runs through is
  // dropped, not copied shortened. Its own info run must then be free of warnings.
  EXPECT_EQ(packets(at("rescued.mp4"), "v:0"), whole);
  const RunResult rescued = RunTool({"info", at("rescued.mp4").string()});
  EXPECT_RAN(rescued);
  EXPECT_EQ(rescued.err, "");
  EXPECT_EQ(FrameHashes(at("rescued.mp4")), Slice(frames, 0, whole));

  // Saved in place, the file is whole again and ffmpeg reads every frame it keeps.
  warnsOnce(RunTool({"cut", movie.string(), "--from", "0", "--to", "0.5", "--in-place"}));
  const RunResult after = RunTool({"info", movie.string()});
  EXPECT_RAN(after);
  EXPECT_EQ(after.err, "");
  // The first 0.5 s was cut away, which is frames 0 to 4, and the lost end does not come back, so
  // frames 5 up to the last whole one remain.
  EXPECT_EQ(FrameHashes(movie), Slice(frames, 5, whole));

  // With the movie atom last, the cut takes the movie atom: the clear error stays.
  const auto last = makeMovie("last.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 2);
  std::filesystem::resize_file(last, std::filesystem::file_size(last) - 200);
  const RunResult refused = RunTool({"info", last.string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("not a movie file"), std::string::npos) << refused.err;
}

}  // namespace
