// info on movies as cameras, phones and editors leave them: turned pictures, pixels that are
// not square, timecode tracks, chapters, AAC of each profile, surround sound and languages,
// in text and JSON, against what ffprobe and mediainfo read of the same files.
#include <fstream>
#include <sstream>

#include "movietool_test_support.h"

namespace {

class MovietoolInfoFactsTest : public MovietoolTest {
 protected:
  // Both forms of info on a movie: every text fragment and every JSON fragment must be there.
  void expectInfo(const std::filesystem::path& movie, const std::vector<std::string>& text,
                  const std::vector<std::string>& json) {
    const RunResult shown = RunTool({"info", movie.string()});
    EXPECT_RAN(shown);
    for (const std::string& fragment : text)
      EXPECT_NE(shown.out.find(fragment), std::string::npos) << fragment << " in\n" << shown.out;
    const RunResult asJson = RunTool({"info", "--json", movie.string()});
    EXPECT_RAN(asJson);
    for (const std::string& fragment : json)
      EXPECT_NE(asJson.out.find(fragment), std::string::npos) << fragment << " in\n" << asJson.out;
  }
};

std::string MediaInfo(const std::filesystem::path& movie, const std::string& form) {
  const RunResult run = RunProgram("mediainfo", {"--Inform=" + form, movie.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A turned picture shows turned and, a quarter turn either way, at the size with its sides
// swapped; the turn is the clockwise one mediainfo reports, ffprobe's counter-clockwise one
// the other way round.
TEST_F(MovietoolInfoFactsTest, TurnedPicturesShowTheirTurnAndTheSizeTheyAreShownAt) {
  const auto plain = makeMovie("plain.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 1);
  for (const char* rotate : {"90", "180", "270"}) {
    SCOPED_TRACE(rotate);
    const auto turned = at(std::string("turned") + rotate + ".mov");
    Ffmpeg({"-i", plain.string(), "-c", "copy", "-metadata:s:v", std::string("rotate=") + rotate, turned.string()});
    const int clockwise = static_cast<int>(std::stod(MediaInfo(turned, "Video;%Rotation%")));
    const int probed =
        std::stoi(Trimmed(Ffprobe({"-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", "-of",
                                   "default=nw=1:nk=1", turned.string()})));
    EXPECT_EQ(clockwise, ((-probed) % 360 + 360) % 360);
    const bool quarter = clockwise % 180 != 0;
    const std::string size = quarter ? "48x64" : "64x48";
    expectInfo(turned, {"64x48, 10 samples", ", rotated " + std::to_string(clockwise) + ", shown at " + size},
               {"\"display\":{\"width\":" + std::string(quarter ? "48,\"height\":64" : "64,\"height\":48") +
                ",\"rotation\":" + std::to_string(clockwise)});
  }
  expectInfo(plain, {},
             {"\"display\":{\"width\":64,\"height\":48,\"rotation\":0,\"mirrored\":false,"
              "\"matrix\":[1,0,0,0,1,0,0,0,1]}"});
  EXPECT_EQ(RunTool({"info", plain.string()}).out.find("shown at"), std::string::npos);

  // Matrices no ffmpeg option writes, put into the track header's matrix (a b u / c d v /
  // x y w after 44 bytes of a version 0 'tkhd'): a mirror, and a picture shown twice as large.
  const std::string bytes = FileBytes(plain);
  const std::size_t matrix = bytes.find("tkhd") + 44;
  ASSERT_EQ(bytes[bytes.find("tkhd") + 4], 0) << "a version 0 track header";
  auto withMatrix = [&](const std::string& name, std::int32_t a, std::int32_t d, std::int32_t x) {
    std::string changed = bytes;
    for (const auto& [at, value] : {std::pair{0, a}, std::pair{16, d}, std::pair{24, x}})
      for (int i = 0; i < 4; ++i)
        changed[matrix + at + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (24 - 8 * i));
    std::ofstream(at(name), std::ios::binary) << changed;
    return at(name);
  };
  expectInfo(withMatrix("mirrored.mov", -0x10000, 0x10000, 64 << 16), {", mirrored, shown at 64x48"},
             {"\"rotation\":0,\"mirrored\":true,\"matrix\":[-1,0,0,0,1,0,64,0,1]"});
  expectInfo(withMatrix("large.mov", 0x20000, 0x20000, 0), {"64x48, 10 samples", ", shown at 128x96"},
             {"\"display\":{\"width\":128,\"height\":96,\"rotation\":0,\"mirrored\":false"});
}

TEST_F(MovietoolInfoFactsTest, PixelAspectIsTheRatioFfprobeReads) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"aspect.mov", {"-aspect", "16:9"}}, {"sar.mp4", {"-vf", "setsar=4/3"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> codec = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    codec.insert(codec.end(), c.args.begin(), c.args.end());
    const auto movie = makeMovie(c.file, codec, 1);
    ASSERT_EQ(ProbeValue(movie, "v", "sample_aspect_ratio"), "4:3");
    expectInfo(movie, {", pixel aspect 4:3"}, {"\"pixelAspect\":{\"horizontal\":4,\"vertical\":3}"});
  }
  // Square pixels that a file states go without saying in text.
  const auto square = makeMovie("square.mov", {"-c:v", "png"}, 1);
  expectInfo(square, {}, {"\"pixelAspect\":{\"horizontal\":1,\"vertical\":1}"});
  EXPECT_EQ(RunTool({"info", square.string()}).out.find("pixel aspect"), std::string::npos);
}

// A timecode track starts at the label its first sample counts, drop-frame at 29.97; a movie
// whose edits show it from later starts at the label of its first frame shown (ffprobe reads
// the stored sample alone).
TEST_F(MovietoolInfoFactsTest, TimecodeTracksStartAtTheirFirstLabel) {
  struct Case {
    const char* file;
    const char* rate;
    const char* timecode;
    const char* shown;
  };
  const Case cases[] = {
      {"ntsc.mov", "30000/1001", "01:00:00;00", "starts at 01:00:00;00 (30 fps, drop-frame)"},
      {"pal.mov", "25", "10:00:00:00", "starts at 10:00:00:00 (25 fps)"},
      {"ntsc.mp4", "30000/1001", "00:59:59;29", "starts at 00:59:59;29 (30 fps, drop-frame)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Ffmpeg({"-f", "lavfi", "-i", std::string("testsrc=size=64x48:duration=2:rate=") + c.rate, "-c:v", "libx264",
            "-pix_fmt", "yuv420p", "-timecode", c.timecode, at(c.file).string()});
    ASSERT_EQ(Trimmed(Ffprobe({"-show_entries", "stream_tags=timecode", "-select_streams", "v:0", "-of",
                               "default=nw=1:nk=1", at(c.file).string()})),
              c.timecode);
    expectInfo(at(c.file), {"tmcd (timecode)", c.shown},
               {"\"kind\":\"timecode\"", std::string("\"timecode\":{\"start\":\"") + c.timecode + "\""});
  }
  EXPECT_RAN(RunTool({"trim", at("pal.mov").string(), "--from", "1", "-o", at("trimmed.mov").string()}));
  expectInfo(at("trimmed.mov"), {"starts at 10:00:01:00 (25 fps)"},
             {"\"timecode\":{\"start\":\"10:00:01:00\",\"frame\":900025,\"framesPerSecond\":25,\"dropFrame\":false"});
}

// Chapters from an FFMETADATA file: ffmpeg writes a chapter text track and a 'chpl' list;
// info reads the track, and the list once the track is gone.
TEST_F(MovietoolInfoFactsTest, ChaptersAreTheNamesAndTimesFfprobeReads) {
  const auto metadata = at("chapters.txt");
  std::ofstream(metadata) << ";FFMETADATA1\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1200\ntitle=Opening\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1200\nEND=2500\ntitle=\xC3\x9C"
                             "berleitung\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=3000\ntitle=End\n";
  for (const char* file : {"film.mov", "film.mp4"}) {
    SCOPED_TRACE(file);
    const auto movie = at(file);
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-i", metadata.string(), "-map", "0",
            "-map_chapters", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", movie.string()});
    ASSERT_EQ(
        Trimmed(Ffprobe({"-show_entries", "chapter=start_time:chapter_tags=title", "-of", "csv=p=0", movie.string()})),
        "0.000000,Opening\n1.200000,\xC3\x9C"
        "berleitung\n2.500000,End");
    const std::vector<std::string> listed = {"    1: 00:00:00.000 Opening\n",
                                             "    2: 00:00:01.200 \xC3\x9C"
                                             "berleitung\n",
                                             "    3: 00:00:02.500 End\n"};
    std::vector<std::string> text = {"track 2: text (chapters), ID 2, disabled", "  chapters 3 (track 2)\n"};
    text.insert(text.end(), listed.begin(), listed.end());
    expectInfo(movie, text,
               {"\"kind\":\"chapters\"",
                "\"chapterTrack\":2,\"chapters\":[{\"start\":0,\"title\":\"Opening\"},"
                "{\"start\":1.2,\"title\":\"\xC3\x9C"
                "berleitung\"},{\"start\":2.5,\"title\":\"End\"}]"});
    // The chapters are where the edits show them: a cut of the first second leaves the rest
    // of the first chapter at the start and the second 0.2 s in.
    const auto cut = at(std::string("cut-") + file);
    EXPECT_RAN(RunTool({"cut", movie.string(), "--from", "0", "--to", "1", "-o", cut.string()}));
    expectInfo(cut,
               {"  chapters 3 (track 2)\n    1: 00:00:00.000 Opening\n    2: 00:00:00.200 \xC3\x9C"
                "berleitung\n    3: 00:00:01.500 End\n"},
               {});
    const auto without = at(std::string("without-") + file);
    EXPECT_RAN(RunTool({"delete-track", movie.string(), "2", "-o", without.string()}));
    text = {"  chapters 3 (chpl)\n"};
    text.insert(text.end(), listed.begin(), listed.end());
    expectInfo(without, text, {"\"chapterTrack\":null,\"chapters\":[{\"start\":0,\"title\":\"Opening\"},"});
  }
  const auto none = makeMovie("none.mov", {"-c:v", "png"}, 1);
  expectInfo(none, {}, {"\"chapterTrack\":null,\"chapters\":[]"});
  EXPECT_EQ(RunTool({"info", none.string()}).out.find("chapters"), std::string::npos);
}

// ffmpeg's encoder writes LC only; the other profiles are its file with the configuration in
// 'esds' replaced by one of the same length. mediainfo reads the configuration as info does
// (ffprobe names the profile the decoder finds in the frames, which hold no SBR here).
TEST_F(MovietoolInfoFactsTest, AacProfilesComeFromTheCodecConfiguration) {
  Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-af", "aformat=channel_layouts=stereo", "-c:a",
          "aac", at("lc.mp4").string()});
  const std::string bytes = FileBytes(at("lc.mp4"));
  const std::string tag = "\x05\x80\x80\x80\x05";
  const std::size_t config = bytes.find(tag);
  ASSERT_NE(config, std::string::npos);
  ASSERT_EQ(bytes.substr(config + tag.size(), 2), "\x11\x90") << "LC at 48 kHz, two channels";
  struct Case {
    const char* profile;
    std::string config;  // five bytes
    const char* mediainfo;
    const char* named;
  };
  const Case cases[] = {
      {"lc", bytes.substr(config + tag.size(), 5), "LC", "mp4a (AAC LC)"},
      // LC at 24 kHz, then SBR at 48 kHz signalled after it.
      {"he", std::string("\x13\x10\x56\xE5\x98", 5), "LC SBR", "mp4a (HE-AAC)"},
      // Object type 29: PS over SBR over LC, one channel made two.
      {"hev2", std::string("\xEB\x09\x88\x00\x00", 5), "LC SBR PS", "mp4a (HE-AACv2)"},
      {"main", std::string("\x09\x90\x00\x00\x00", 5), "Main", "mp4a (AAC Main)"},
      {"ltp", std::string("\x21\x90\x00\x00\x00", 5), "LTP", "mp4a (AAC LTP)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const auto movie = at(std::string(c.profile) + ".mp4");
    std::ofstream(movie, std::ios::binary)
        << bytes.substr(0, config + tag.size()) << c.config << bytes.substr(config + tag.size() + 5);
    ASSERT_EQ(MediaInfo(movie, "Audio;%Format_AdditionalFeatures%"), c.mediainfo);
    const std::string profile = std::string(c.named).substr(6, std::string(c.named).size() - 7);
    expectInfo(movie, {"48000 Hz, compressed, 2 channels (stereo), " + std::string(c.named) + "\n"},
               {"\"codecName\":\"AAC\",\"profile\":\"" + (profile.rfind("AAC ", 0) == 0 ? profile.substr(4) : profile) +
                    "\",\"level\":null",
                "\"channels\":2,\"channelLayout\":\"stereo\""});
  }
}

// Surround sound: AAC's channel configuration, and PCM's 'chan' atom; the language of the
// media header, packed (ISO files) or as a Macintosh code (QuickTime files: ffmpeg writes
// only the languages that have one there).
TEST_F(MovietoolInfoFactsTest, ChannelLayoutsAndLanguagesAsFfprobeReadsThem) {
  struct Case {
    const char* file;
    const char* codec;
    const char* layout;
    const char* language;  // nullptr: none set
    const char* shown;
  };
  const Case cases[] = {
      {"aac51.mp4", "aac", "5.1", "fra", "compressed, 6 channels (5.1), mp4a (AAC LC), language fra\n"},
      {"aac51.mov", "aac", "5.1", "fra", "compressed, 6 channels (5.1), mp4a (AAC LC), language fra\n"},
      {"pcm51.mov", "pcm_s16le", "5.1", "jpn", "16-bit, 6 channels (5.1), sowt (PCM, little-endian), language jpn\n"},
      {"pcm.mov", "pcm_s16le", "stereo", nullptr, "16-bit, 2 channels (stereo), sowt (PCM, little-endian)\n"},
      {"aac.mp4", "aac", "mono", "deu", "compressed, 1 channel (mono), mp4a (AAC LC), language deu\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"-f",   "lavfi",
                                     "-i",   "sine=sample_rate=48000:duration=1",
                                     "-af",  std::string("aformat=channel_layouts=") + c.layout,
                                     "-c:a", c.codec};
    if (c.language) args.insert(args.end(), {"-metadata:s:a", std::string("language=") + c.language});
    args.push_back(at(c.file).string());
    Ffmpeg(args);
    ASSERT_EQ(ProbeValue(at(c.file), "a", "channel_layout"), c.layout);
    if (c.language) {
      ASSERT_EQ(
          Trimmed(Ffprobe({"-show_entries", "stream_tags=language", "-of", "default=nw=1:nk=1", at(c.file).string()})),
          c.language);
    }
    const std::string layout = std::string(c.layout);
    const int channels = layout == "5.1" ? 6 : layout == "stereo" ? 2 : 1;
    expectInfo(at(c.file), {c.shown},
               {"\"language\":\"" + std::string(c.language ? c.language : "und") + "\"",
                "\"channels\":" + std::to_string(channels) + ",\"channelLayout\":\"" + layout + "\""});
  }
}

}  // namespace
