// Edits on movies that ffmpeg made, checked frame by frame with ffmpeg: the right frames, in
// the right order, without re-encoding, and the source file left as it was.
#include <algorithm>

#include "movietool_test_support.h"

namespace {

// Edits movies by running movietool and compares the result, frame by frame, with a list of hashes
// put together from the sources' own. SetUp makes two sources at ten frames a second, so second t
// starts at frame 10t, and keeps their hashes and bytes; the tests slice and join those hashes
// into the expected movie. Equal lists show the right pictures in the right order, and pictures
// that lossy coding has not changed. Tests on this fixture run once for each codec of EditCodecs,
// and some rely on the clipboard lasting from one run of the tool to the next. The track tests at
// the end make their own movies with sound.
class MovietoolEditTest : public MovietoolTest, public testing::WithParamInterface<CodecCase> {
 protected:
  void SetUp() override {
    MovietoolTest::SetUp();
    // The two test patterns differ, so a frame of one movie cannot pass for a frame of the other.
    a_ = makeMovie("a.mov", GetParam().args, 3, "testsrc");
    b_ = makeMovie("b.mov", GetParam().args, 2, "testsrc2");
    aFrames_ = FrameHashes(a_);
    bFrames_ = FrameHashes(b_);
    // The slices in the tests count on these lengths. A failed ASSERT in SetUp keeps the test body
    // from running.
    ASSERT_EQ(aFrames_.size(), 30u);
    ASSERT_EQ(bFrames_.size(), 20u);
    aBytes_ = FileBytes(a_);
    bBytes_ = FileBytes(b_);
  }

  // Compares content only, not permissions. It fits tests that write elsewhere or are refused, not
  // those that edit a source in place.
  void expectSourcesUntouched() {
    EXPECT_EQ(FileBytes(a_), aBytes_) << "a.mov changed";
    EXPECT_EQ(FileBytes(b_), bBytes_) << "b.mov changed";
  }

  std::filesystem::path a_, b_;
  Hashes aFrames_, bFrames_;
  std::string aBytes_, bBytes_;
};

struct EditCase {
  const char* name;
  std::vector<std::string> args;  // "A", "B" and "OUT" stand for the files
  // A plain function pointer, so the lambdas in the table capture nothing and get the fixture's
  // hashes as arguments.
  Hashes (*expected)(const Hashes& a, const Hashes& b);
};

TEST_P(MovietoolEditTest, EveryEditGivesTheFramesItNames) {
  // A time inside a frame moves back to that frame's start, so 1.05 to 2.04 removes frames 10 to
  // 19, just as 1 to 2 does. A missing --from means the start and a missing --to the end.
  // Inserting 0.5 to 1.5 of B at 1 puts its frames 5 to 14 before frame 10 of A, 40 frames in all.
  const EditCase cases[] = {
      {"cut", {"cut", "A", "--from", "1", "--to", "2", "-o", "OUT"},
       [](const Hashes& a, const Hashes&) { return Slice(a, 0, 10) + Slice(a, 20, 30); }},
      {"cut between frames",  // 1.05 is inside frame 10, 2.04 inside frame 20
       {"cut", "A", "--from", "0:00:01.05", "--to", "2.04", "-o", "OUT"},
       [](const Hashes& a, const Hashes&) { return Slice(a, 0, 10) + Slice(a, 20, 30); }},
      {"cut to the end", {"cut", "A", "--from", "2.5", "-o", "OUT"},
       [](const Hashes& a, const Hashes&) { return Slice(a, 0, 25); }},
      {"cut at the end's frames", {"cut", "A", "--from", "2.8", "--to", "2.9", "-o", "OUT"},
       [](const Hashes& a, const Hashes&) { return Slice(a, 0, 28) + Slice(a, 29, 30); }},
      {"insert", {"insert", "A", "B", "--at", "1", "--from", "0.5", "--to", "1.5", "-o", "OUT"},
       [](const Hashes& a, const Hashes& b) { return Slice(a, 0, 10) + Slice(b, 5, 15) + Slice(a, 10, 30); }},
      {"insert all of it at the start", {"insert", "A", "B", "--at", "0", "-o", "OUT"},
       [](const Hashes& a, const Hashes& b) { return b + a; }},
      {"append", {"append", "A", "B", "--from", "1.5", "-o", "OUT"},
       [](const Hashes& a, const Hashes& b) { return a + Slice(b, 15, 20); }},
      {"append from a frame that refers to a later one", {"append", "A", "B", "--from", "1", "-o", "OUT"},
       [](const Hashes& a, const Hashes& b) { return a + Slice(b, 10, 20); }},
      {"append in clock form", {"append", "A", "B", "--from", "0:00:00.3", "--to", "0:00:00.7", "-o", "OUT"},
       [](const Hashes& a, const Hashes& b) { return a + Slice(b, 3, 7); }},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path out = at("out.mov");
    // Without this, a run that wrote nothing could be judged by the file of the case before.
    std::filesystem::remove(out);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg == "A" ? a_.string() : arg == "B" ? b_.string() : arg == "OUT" ? out.string() : arg);
    EXPECT_RAN(RunTool(args));
    const Hashes expected = c.expected(aFrames_, bFrames_);
    EXPECT_EQ(FrameHashes(out), expected);
    // 20 frames must last 2.0 s; the tolerance is just over one tick of a time scale of 1000 a
    // second.
    EXPECT_NEAR(ProbeDuration(out), expected.size() / 10.0, 0.0011);
    expectSourcesUntouched();
  }
  EXPECT_EQ(files(), (std::set<std::string>{"a.mov", "b.mov", "out.mov"})) << "no temporary file is left";
}

TEST_P(MovietoolEditTest, CopyInOneRunPastesInAnother) {
  // Puts frames 5 to 9 of b.mov on the clipboard. Each RunTool is a process of its own, so the
  // clipboard must outlive the one that filled it.
  EXPECT_RAN(RunTool({"copy", b_.string(), "--from", "0.5", "--to", "1"}));
  EXPECT_EQ(FileBytes(b_), bBytes_);
  // The clipboard stays for as many pastes as one likes.
  EXPECT_RAN(RunTool({"paste", a_.string(), "--at", "1", "-o", at("middle.mov").string()}));
  // 3 s is exactly the end of a.mov, which is still a valid place to paste; only later times are
  // refused.
  EXPECT_RAN(RunTool({"paste", a_.string(), "--at", "3", "-o", at("end.mov").string()}));
  EXPECT_EQ(FrameHashes(at("middle.mov")), Slice(aFrames_, 0, 10) + Slice(bFrames_, 5, 10) + Slice(aFrames_, 10, 30));
  EXPECT_EQ(FrameHashes(at("end.mov")), aFrames_ + Slice(bFrames_, 5, 10));
  // cut puts what it removes on the clipboard too.
  EXPECT_RAN(RunTool({"cut", a_.string(), "--from", "0", "--to", "0.2", "-o", at("cut.mov").string()}));
  // cut.mov is 2.8 s long after losing 0.2 s, so this pastes at its end. The two frames come from
  // the cut just made, which has replaced the earlier copy on the clipboard.
  EXPECT_RAN(RunTool({"paste", at("cut.mov").string(), "--at", "2.8", "--in-place"}));
  EXPECT_EQ(FrameHashes(at("cut.mov")), Slice(aFrames_, 2, 30) + Slice(aFrames_, 0, 2));
  expectSourcesUntouched();
}

TEST_P(MovietoolEditTest, InPlaceEditsChangeOnlyTheirFile) {
  // cut commits into the file; insert brings in media of another file, which flattening
  // copies in, so that the file stands on its own.
  chmod(a_.c_str(), 0640);
  EXPECT_RAN(RunTool({"cut", a_.string(), "--from", "1", "--to", "2", "--in-place"}));
  EXPECT_EQ(FrameHashes(a_), Slice(aFrames_, 0, 10) + Slice(aFrames_, 20, 30));
  EXPECT_RAN(RunTool({"insert", a_.string(), b_.string(), "--at", "0", "--to", "0.5", "--in-place"}));
  // Five frames of b.mov, then the 20 that the cut left: 25.
  EXPECT_EQ(FrameHashes(a_), Slice(bFrames_, 0, 5) + Slice(aFrames_, 0, 10) + Slice(aFrames_, 20, 30));
  // With b.mov gone from its old name, a reference to it could no longer be followed, so the count
  // of 25 holds only if the media was copied in.
  std::filesystem::rename(b_, at("b-moved.mov"));
  EXPECT_EQ(FrameHashes(a_).size(), 25u) << "the inserted frames live in a.mov itself";
  struct stat info{};
  ASSERT_EQ(stat(a_.c_str(), &info), 0);
  // The mask drops the file type bits. A file newly created under the common umask of 022 would
  // show 0644, so 0640 tells that the mode was carried over.
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the file keeps its permissions";
  EXPECT_EQ(files(), (std::set<std::string>{"a.mov", "b-moved.mov"}));
}

TEST_P(MovietoolEditTest, ReadOnlySourcesWorkAndStayReadOnly) {
  chmod(a_.c_str(), 0444);
  EXPECT_RAN(RunTool({"cut", a_.string(), "--from", "0", "--to", "1", "-o", at("out.mov").string()}));
  EXPECT_EQ(FrameHashes(at("out.mov")), Slice(aFrames_, 10, 30));
  // What the cut put on the clipboard is still there to paste once the run is over.
  EXPECT_RAN(RunTool({"paste", b_.string(), "--at", "2", "-o", at("cut-pasted.mov").string()}));
  // No copy was run in between, so these ten frames can only come from the cut.
  EXPECT_EQ(FrameHashes(at("cut-pasted.mov")), bFrames_ + Slice(aFrames_, 0, 10));
  EXPECT_RAN(RunTool({"info", a_.string()}));
  EXPECT_RAN(RunTool({"copy", a_.string(), "--from", "2", "--to", "2.5"}));
  EXPECT_RAN(RunTool({"paste", b_.string(), "--at", "0", "-o", at("pasted.mov").string()}));
  EXPECT_EQ(FrameHashes(at("pasted.mov")), Slice(aFrames_, 20, 25) + bFrames_);
  // An edit in place has to write to the source itself, so here the read-only mode must stop it,
  // with the bytes unchanged.
  const RunResult refused = RunTool({"scale", a_.string(), "--to", "1", "--duration", "2", "--in-place"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("read-only"), std::string::npos) << refused.err;
  expectSourcesUntouched();
  EXPECT_EQ(files(), (std::set<std::string>{"a.mov", "b.mov", "out.mov", "cut-pasted.mov", "pasted.mov"}));
}

TEST_P(MovietoolEditTest, ScaleWritesARateIntoTheEditList) {
  EXPECT_RAN(RunTool({"scale", a_.string(), "--from", "0", "--to", "1", "--duration", "2", "-o", at("out.mov").string()}));
  EXPECT_NEAR(ProbeDuration(at("out.mov")), 4.0, 0.0011);
  const RunResult info = RunTool({"info", "--json", at("out.mov").string()});
  EXPECT_NE(info.out.find("\"duration\":4,"), std::string::npos) << info.out;
  // The first second now lasts two: an edit that plays it at half speed, then the rest as
  // before. (ffmpeg ignores edit rates when it decodes, so the edit list is what tells.)
  const auto lists = EditLists(at("out.mov"));
  ASSERT_EQ(lists.size(), 1u);
  const std::int64_t movieScale = 1000;  // ffmpeg's movie time scale, which edits keep
  // Durations are added up rather than entries counted, so the slowed span may be spread over
  // several entries.
  std::int64_t total = 0;
  std::int64_t halfSpeed = 0;
  for (const EditEntry& entry : lists[0]) {
    total += entry.duration;
    // Rates are 16.16 fixed-point numbers: 0x8000 is 0.5 and 0x10000 is 1.
    if (entry.rate == 0x8000) halfSpeed += entry.duration;
    else EXPECT_EQ(entry.rate, 0x10000);
  }
  // 4000 ticks in all: 2000 for the first second at half speed and 2000 for the other two seconds
  // as they were.
  EXPECT_EQ(total, 4 * movieScale);
  EXPECT_EQ(halfSpeed, 2 * movieScale);
  EXPECT_EQ(lists[0].front().rate, 0x8000) << "the slowed span comes first";
  expectSourcesUntouched();
}

INSTANTIATE_TEST_SUITE_P(Codecs, MovietoolEditTest, testing::ValuesIn(EditCodecs()),
                         [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

class MovietoolTrackTest : public MovietoolTest {};

TEST_F(MovietoolTrackTest, DeleteTrackLeavesTheOthers) {
  const auto movie = makeMovie("av.mov", {"-c:v", "mjpeg"}, 2, "testsrc", true);
  const Hashes frames = FrameHashes(movie);
  struct Case {
    const char* number;
    std::vector<std::string> codecs;
  };
  // Track 1 is the video and track 2 the sound, and each row lists what remains. The row that
  // deletes the sound must stay last, as the frame check after the loop reads the file it leaves.
  for (const Case& c : {Case{"1", {"pcm_s16le"}}, Case{"2", {"mjpeg"}}}) {
    // -y: the second run replaces the first one's output.
    EXPECT_RAN(RunTool({"delete-track", movie.string(), c.number, "-o", at("out.mov").string(), "-y"}));
    EXPECT_EQ(StreamCodecs(at("out.mov")), c.codecs) << "deleting track " << c.number;
  }
  EXPECT_EQ(FrameHashes(at("out.mov")), frames);
  // The movie has two tracks, so 3 is well formed but names nothing: exit code 1, and no output
  // file.
  const RunResult missing = RunTool({"delete-track", movie.string(), "3", "-o", at("none.mov").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("no track 3"), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(at("none.mov")));
}

TEST_F(MovietoolTrackTest, FlattenPutsTheHeaderFirstOnlyForFastStart) {
  const auto movie = makeMovie("av.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 2, "testsrc", true);
  // The fast-start run comes last, so the edit in place below starts from a file with its header
  // already first and must keep it there.
  for (bool fastStart : {false, true}) {
    std::vector<std::string> args = {"flatten", movie.string(), at("flat.mov").string(), "--overwrite"};
    if (fastStart) args.push_back("--fast-start");
    EXPECT_RAN(RunTool(args));
    // Only the order of these two types matters, so other top-level atoms are passed over.
    std::vector<std::string> order;
    for (const std::string& type : TopLevelAtoms(at("flat.mov")))
      if (type == "moov" || type == "mdat") order.push_back(type);
    EXPECT_EQ(order, fastStart ? (std::vector<std::string>{"moov", "mdat"}) : (std::vector<std::string>{"mdat", "moov"}));
    EXPECT_EQ(FrameHashes(at("flat.mov")), FrameHashes(movie));
    EXPECT_EQ(StreamCodecs(at("flat.mov")), (std::vector<std::string>{"h264", "pcm_s16le"}));
  }
  // An edit in place with --fast-start rewrites the file header first too.
  EXPECT_RAN(RunTool({"cut", at("flat.mov").string(), "--to", "1", "--in-place", "--fast-start"}));
  const std::vector<std::string> atoms = TopLevelAtoms(at("flat.mov"));
  const auto moov = std::find(atoms.begin(), atoms.end(), "moov");
  // Compares positions only, as other atoms may stand around them. A missing moov would get the
  // index past the end and fail.
  EXPECT_LT(moov - atoms.begin(), std::find(atoms.begin(), atoms.end(), "mdat") - atoms.begin());
  // --to without --from cuts from the start, which removes frames 0 to 9 of the 20.
  EXPECT_EQ(FrameHashes(at("flat.mov")), Slice(FrameHashes(movie), 10, 20));
}

}  // namespace
