// trim and split on movies as cameras and phones make them (H.264 with B-frames at 25 and
// 29.97 fps, AAC sound), with times in every form a user writes, checked frame by frame
// with ffmpeg. At 29.97 fps only every 30th frame starts on a whole movie time unit (of
// 1000 a second); spans that start and end elsewhere need a finer scale.
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "movietool_test_support.h"

namespace {

class MovietoolTrimTest : public MovietoolTest {
 protected:
  // The rate is text so that 30000/1001 reaches ffmpeg as an exact fraction. With a key frame only
  // every 15 frames or so and B-frames between, a span can start on a frame that needs others to
  // decode.
  std::filesystem::path phoneMovie(const std::string& name, int seconds, const std::string& rate = "30000/1001") {
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + rate + ":duration=" + std::to_string(seconds), "-f",
            "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "15", "-c:a", "aac", at(name).string()});
    return at(name);
  }
};

// Results are compared by frame hashes with a slice of the source's own, so a span that is one
// frame off fails.
TEST_F(MovietoolTrimTest, TrimKeepsTheFramesEveryTimeFormNames) {
  const auto pal = phoneMovie("pal.mov", 4, "25");
  const auto ntsc = phoneMovie("ntsc.mov", 4);
  const Hashes palFrames = FrameHashes(pal);
  const Hashes ntscFrames = FrameHashes(ntsc);
  // Slice clamps its ends to the list, so a movie that came out short would quietly shorten the
  // expected frames too; the counts are settled first. 4 s at 30000/1001 is 119.88 frames, which
  // ffmpeg makes 120.
  ASSERT_EQ(palFrames.size(), 100u);
  ASSERT_EQ(ntscFrames.size(), 120u);
  struct Case {
    bool atNtsc;
    const char* from;
    const char* to;
    std::size_t first, end;  // the frames kept
  };
  // At 25 fps, 00:00:01:05 is 25 + 5 = frame 30, and 1.5 s is 37.5 frames, so frame 37 is on
  // screen. At 30000/1001, 30 frames last exactly 1.001 s, while frame 35 starts at 35 x 1001 /
  // 30000 = 1.16783 s, between two thousandths. 1.2 s falls in that same frame: 1.2 x 29.97 =
  // 35.96.
  const Case cases[] = {
      {false, "1", "2", 25, 50},
      {false, "30f", "60f", 30, 60},
      {false, "00:00:01:05", "00:00:02:10", 30, 60},
      {false, "1.5s", "2500ms", 37, 62},     // the frames on screen at those times
      {false, "0:00:01.5", "100f", 37, 100},  // the frame after the last is the end
      {true, "30f", "90f", 30, 90},
      {true, "00:00:01;00", "00:00:03;00", 30, 90},
      {true, "1001ms", "3.003s", 30, 90},
      // Frame starts the movie's scale cannot hold: the scale is raised for both ends.
      {true, "35f", "65f", 35, 65},
      {true, "1.2", "2.2", 35, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.atNtsc ? "29.97 fps " : "25 fps ") + c.from + " to " + c.to);
    const std::string out = at("trim.mov").string();
    // The cases share one output name, so from the second on the run needs -y.
    EXPECT_RAN(RunTool({"trim", (c.atNtsc ? ntsc : pal).string(), "--from", c.from, "--to", c.to, "-o", out, "-y"}));
    EXPECT_EQ(FrameHashes(out), Slice(c.atNtsc ? ntscFrames : palFrames, c.first, c.end));
    // 30 frames at 29.97 fps give 1.001 s. The tolerance of 0.05 s is a little over two AAC
    // packets, which hold 1024 samples, or 0.021 s at 48000 Hz.
    const double seconds = static_cast<double>(c.end - c.first) / (c.atNtsc ? 30000.0 / 1001 : 25.0);
    EXPECT_NEAR(std::atof(ProbeValue(out, "a", "duration").c_str()), seconds, 0.05) << "the sound is trimmed too";
  }
  // trim leaves the clipboard as it was.
  const RunResult paste = RunTool({"paste", pal.string(), "--at", "0", "-o", at("paste.mov").string()});
  // The clipboard folder is new for each test and only trims have run, so a trim that stored its
  // span there would make this message disappear.
  EXPECT_NE(paste.err.find("the clipboard holds no movie"), std::string::npos) << paste.err;
}

TEST_F(MovietoolTrimTest, DropFrameTimecodesSkipTheirMissingLabels) {
  const auto movie = phoneMovie("minute.mov", 62);
  const Hashes frames = FrameHashes(movie);
  // 00:01:00;02 is the first label of the second minute: frame 1800, where the non-drop
  // count would say 1802; 00:01:01;02 is frame 1830.
  EXPECT_RAN(RunTool({"trim", movie.string(), "--from", "00:01:00;02", "--to", "00:01:01;02", "-o",
                      at("df.mov").string()}));
  EXPECT_EQ(FrameHashes(at("df.mov")), Slice(frames, 1800, 1830));
  // Drop-frame counting leaves out the labels ;00 and ;01 at the start of each minute except every
  // tenth, so 00:01:00;01 names no frame.
  const RunResult missing = RunTool({"trim", movie.string(), "--from", "00:01:00;01", "-o", at("x.mov").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("is no timecode of"), std::string::npos) << missing.err;
}

TEST_F(MovietoolTrimTest, SplitWritesPartsThatAddUpToTheMovie) {
  const auto movie = phoneMovie("phone.mov", 3, "25");
  const Hashes frames = FrameHashes(movie);
  // Two --at make three parts, numbered from 1. At 25 fps, 1 s is frame 25, so the 75 frames
  // divide into 25, 35 and 15.
  EXPECT_RAN(RunTool({"split", movie.string(), "--at", "1", "--at", "60f", "-o", at("part%02d.mov").string()}));
  EXPECT_EQ(FrameHashes(at("part01.mov")), Slice(frames, 0, 25));
  EXPECT_EQ(FrameHashes(at("part02.mov")), Slice(frames, 25, 60));
  EXPECT_EQ(FrameHashes(at("part03.mov")), Slice(frames, 60, 75));
  EXPECT_FALSE(std::filesystem::exists(at("part04.mov")));
  EXPECT_EQ(StreamCodecs(at("part02.mov")), (std::vector<std::string>{"h264", "aac"}));

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* fragment;
  };
  const std::string pattern = at("p%d.mov").string();
  // Exit code 2 marks what the arguments alone show to be wrong, 1 what takes the movie or the
  // folder to know. The movie lasts 3 s, so 9 lies past it. 1.01 s is 25.25 frames, the same frame
  // 25 as 1 s, which would leave an empty part. At 25 fps the frame digits of a timecode end at
  // 24. The "already exists" row relies on the parts written above.
  const Case cases[] = {
      {{"split", movie.string(), "-o", pattern}, 2, "needs --at"},
      {{"split", movie.string(), "--at", "1", "-o", at("p.mov").string()}, 2, "needs one %d"},
      {{"split", movie.string(), "--at", "1", "-o", at("p%d%d.mov").string()}, 2, "needs one %d"},
      {{"split", movie.string(), "--at", "2", "--at", "1", "-o", pattern}, 2, "must ascend"},
      {{"split", movie.string(), "--at", "9", "-o", pattern}, 1, "lies past the end"},
      {{"split", movie.string(), "--at", "1", "--at", "1.01", "-o", pattern}, 1, "without a whole frame"},
      {{"split", movie.string(), "--at", "1", "-o", at("part%02d.mov").string()}, 1, "already exists"},
      {{"trim", movie.string(), "-o", pattern}, 2, "say which span to keep"},
      {{"trim", movie.string(), "--from", "3f", "--to", "2f", "-o", pattern}, 2, "--from must come before --to"},
      {{"trim", movie.string(), "--from", "00:00:00:25", "-o", pattern}, 1, "is no timecode of"},
      {{"trim", movie.string(), "--from", "00:00:00;05", "-o", pattern}, 1, "drop-frame"},
      {{"scale", movie.string(), "--all", "--duration", "30f", "-o", pattern}, 2, "is a length"},
  };
  // Taken after the good split, so its three parts are among the expected names; a failed split
  // may not leave even its first part.
  const std::set<std::string> before = files();
  for (const Case& c : cases) {
    const RunResult run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.fragment << ": " << run.err;
    EXPECT_NE(run.err.find(c.fragment), std::string::npos) << "expected '" << c.fragment << "' in: " << run.err;
    EXPECT_EQ(files(), before) << c.fragment;
  }
}

}  // namespace

namespace {

class MovietoolInfoWordsTest : public MovietoolTest {};

// info names what the codes mean, counts in words that agree with their number, and gives
// the frame rate exactly and the bit rate as ffprobe measures them.
TEST_F(MovietoolInfoWordsTest, InfoGivesKindsExactFrameRatesBitRatesAndRightPlurals) {
  struct Case {
    const char* rate;
    const char* exact;  // numerator/denominator
    std::vector<std::string> codec;
    const char* counts;
  };
  // -g 300 is more than the 60 frames made, so the H.264 movie has one key frame and tests the
  // singular, while each PNG frame is a key frame.
  const Case cases[] = {
      {"30000/1001", "30000/1001 fps (29.970)", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "300"},
       "60 samples, 1 key frame,"},
      {"25", "25/1 fps (25.000)", {"-c:v", "png"}, "60 samples, 60 key frames,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string movie = at(std::string("m") + (c.codec[1] == "png" ? "25" : "30") + ".mov").string();
    std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("testsrc=size=64x48:rate=") + c.rate,
                                     "-frames:v", "60"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(movie);
    Ffmpeg(args);
    const RunResult text = RunTool({"info", movie});
    EXPECT_RAN(text);
    for (const std::string& part : {std::string("tracks 1\n"), std::string("track 1: vide (video), ID 1"),
                                    std::string(c.counts), std::string(c.exact)}) {
      EXPECT_NE(text.out.find(part), std::string::npos) << part << " in " << text.out;
    }
    const RunResult json = RunTool({"info", "--json", movie});
    EXPECT_RAN(json);
    const std::string rate = c.exact;
    const std::string numerator = rate.substr(0, rate.find('/'));
    // In "30000/1001 fps (29.970)" the slash is at 5 and the space at 10, so 10 - 5 - 1 = 4
    // characters are taken: "1001".
    const std::string denominator = rate.substr(rate.find('/') + 1, rate.find(' ') - rate.find('/') - 1);
    EXPECT_NE(json.out.find("\"kind\":\"video\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"frameRate\":{\"numerator\":" + numerator + ",\"denominator\":" + denominator),
              std::string::npos)
        << json.out;
    const std::size_t bitRateAt = json.out.find("\"bitRate\":");
    ASSERT_NE(bitRateAt, std::string::npos) << json.out;
    // The key with its quotes and colon is 10 characters long, and atof stops by itself where the
    // number ends. The assertion above has to come first, since adding 10 to npos would wrap
    // round.
    const double bitRate = std::atof(json.out.c_str() + bitRateAt + 10);
    const double probed = std::atof(ProbeValue(movie, "format", "bit_rate").c_str());
    EXPECT_NEAR(bitRate, probed, probed * 0.01) << json.out;
  }
}

}  // namespace

namespace {

class MovietoolCodecNamesTest : public MovietoolTest {};

// Codec names come from the runtime's own table, their profiles from the descriptions: info
// names them without loading a codec library
// (MovietoolCliTest.OnlyCommandsThatCodeFramesLoadTheCodecLibraries).
TEST_F(MovietoolCodecNamesTest, InfoNamesTheCodecsBesideTheirCodes) {
  struct Case {
    const char* file;
    std::vector<std::string> codec;
    const char* named;
  };
  const Case cases[] = {
      {"h264.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, "avc1 (H.264 High, level 1.0)"},
      {"hq.mov", {"-c:v", "prores_ks", "-profile:v", "3", "-c:a", "aac"}, "apch (ProRes 422 HQ)"},
      {"png.mov", {"-c:v", "png", "-c:a", "pcm_s16le"}, "png (PNG)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                     "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(at(c.file).string());
    Ffmpeg(args);
    const RunResult text = RunTool({"info", at(c.file).string()});
    EXPECT_RAN(text);
    // The frame rate in front and the newline behind pin the name to the end of its line, so extra
    // words after it fail.
    EXPECT_NE(text.out.find(std::string(", 10/1 fps (10.000), ") + c.named + "\n"), std::string::npos)
        << text.out;
    // This reads the sound codec from the end of the row, so a new row has to keep -c:a and its
    // value last.
    const bool aac = c.codec.back() == "aac";
    EXPECT_NE(text.out.find(aac ? ", mp4a (AAC LC)\n" : ", sowt (PCM, little-endian)\n"), std::string::npos)
        << text.out;
    const RunResult json = RunTool({"info", "--json", at(c.file).string()});
    EXPECT_NE(json.out.find(aac ? "\"codec\":\"mp4a\",\"codecName\":\"AAC\",\"profile\":\"LC\""
                                : "\"codecName\":\"PCM, little-endian\""),
              std::string::npos)
        << json.out;
  }
}

class MovietoolNamedMetaTest : public MovietoolTest {};

// The values mediainfo gives for a movie's title, whichever field it reads it into.
std::vector<std::string> MediainfoTitles(const std::filesystem::path& movie) {
  const RunResult run = RunProgram("mediainfo", {movie.string()});
  // One caller expects an empty list, which a mediainfo that failed would also give; the exit code
  // tells the two apart.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> titles;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // Splitting at the first " : " keeps a value that contains the same characters whole. Lines
    // without one, such as section headings, are skipped.
    const std::size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string label = line.substr(0, colon);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    if (label == "Movie name" || label == "Title" || label == "title") titles.push_back(line.substr(colon + 3));
  }
  return titles;
}

// nw=1 and nk=1 drop the section wrappers and the key, which leaves the value and a newline, or ""
// for a movie without a title.
std::string ProbedTitle(const std::filesystem::path& movie) {
  return Ffprobe({"-show_entries", "format_tags=title", "-of", "default=nw=1:nk=1", movie.string()});
}

TEST_F(MovietoolNamedMetaTest, ANameSetsEveryCopySoThatFfprobeAndMediainfoAgree) {
  struct Case {
    const char* file;
    std::vector<std::string> tagging;
    const char* listed;  // how meta lists the title before the change
  };
  // The first three rows keep the title in different places, as the second column shows; the last
  // has none, so --set must create it.
  const Case cases[] = {
      {"tagged.mp4", {"-metadata", "title=Old", "-metadata", "artist=Band"}, "title\tmeta/ilst/\xC2\xA9nam\t1\t3\tOld\n"},
      {"keyed.mov", {"-metadata", "title=Old", "-movflags", "use_metadata_tags"}, "title\tmeta/ilst/title\t1\t3\tOld\n"},
      {"plain.mov", {"-metadata", "title=Old"}, "title\t\xC2\xA9nam\t1\t7\tOld\n"},
      {"untagged.mp4", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> tagging = c.tagging;
    tagging.insert(tagging.begin(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const auto movie = makeMovie(c.file, tagging, 1);
    const RunResult before = RunTool({"meta", movie.string()});
    EXPECT_RAN(before);
    if (c.listed) {
      EXPECT_NE(before.out.find(c.listed), std::string::npos) << before.out;
    }
    const std::string out = at(std::string("new-") + c.file).string();
    // \xC3\xAD is an i with an acute accent in UTF-8. A hex escape takes in every hex digit that
    // follows, so it ends here only because t is none; a letter from a to f would need a split
    // literal.
    EXPECT_RAN(RunTool({"meta", movie.string(), "--set", "title=T\xC3\xADtulo", "--set", "year=2024", "-o", out}));
    EXPECT_EQ(ProbedTitle(out), "T\xC3\xADtulo\n");
    const std::vector<std::string> titles = MediainfoTitles(out);
    // The loop below would pass on an empty list without checking anything.
    EXPECT_FALSE(titles.empty());
    for (const std::string& title : titles) EXPECT_EQ(title, "T\xC3\xADtulo");
    EXPECT_NE(Ffprobe({"-show_entries", "format_tags", "-of", "default=nw=1", out}).find("=2024"), std::string::npos);
    if (std::string(c.file) == "tagged.mp4") {
      EXPECT_NE(Ffprobe({"-show_entries", "format_tags=artist", "-of", "default=nw=1:nk=1", out}), "")
          << "the other tags stay";
    }
    const RunResult json = RunTool({"meta", "--json", out});
    EXPECT_RAN(json);
    EXPECT_NE(json.out.find("\"name\":\"title\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"text\":\"T\xC3\xADtulo\""), std::string::npos) << json.out;
    // This changes out itself, so it has to follow the checks that read the new title.
    EXPECT_RAN(RunTool({"meta", out, "--remove", "title", "--in-place"}));
    EXPECT_EQ(ProbedTitle(out), "");
    EXPECT_TRUE(MediainfoTitles(out).empty());
  }
  // Four characters still name any type.
  const auto movie = makeMovie("raw.mov", {"-c:v", "png"}, 1);
  EXPECT_RAN(RunTool({"meta", movie.string(), "--set", "abcd=raw", "-o", at("raw-out.mov").string()}));
  // The first column holds the name, as title in the rows above; for abcd it is "-".
  EXPECT_NE(RunTool({"meta", at("raw-out.mov").string()}).out.find("-\tabcd\t1\t3\traw\n"), std::string::npos);
}

}  // namespace
