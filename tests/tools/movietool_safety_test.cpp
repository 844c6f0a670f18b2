// The defaults that keep a user's files safe: nothing of the whole movie goes without --all,
// -o never names an input, an existing output stays unless the user says otherwise.
#include <fstream>

#include "movietool_test_support.h"

namespace {

class MovietoolSafetyTest : public MovietoolTest {};

// Without a newline, find gives npos and substr keeps the whole text, so a silent run yields "".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Each row is judged three ways: by exit code and message, by the bytes of a.mov, and by the names
// in the folder. A refusal that had already created or changed a file would show in the last two.
TEST_F(MovietoolSafetyTest, CommandLinesAreAcceptedOrRefusedWithTheirExitCodeAndFirstLine) {
  const std::string a = makeMovie("a.mov", {"-c:v", "png"}, 2).string();
  const std::string b = makeMovie("b.mov", {"-c:v", "png"}, 1).string();
  const std::string video = makeMovie("v.mov", {"-c:v", "png"}, 1).string();
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", at("p.png").string()});
  std::filesystem::create_symlink(a, at("link.mov"));
  std::filesystem::create_directory(at("sub"));
  // The path goes through sub and back, so as text it differs from a while naming the same file.
  // The folder sub has to exist for the path to resolve.
  const std::string other = (folder_ / "sub" / ".." / "a.mov").string();
  const std::string out = at("out.mov").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* firstLine;  // a part of standard error's first line; "" for a run that says nothing
    const char* writes;     // the file the run makes, nullptr for none
  };
  const Case cases[] = {
      // The whole movie only with --all.
      {{"cut", a, "-o", out}, 2, "--all for the whole movie", nullptr},
      {{"cut", a, "--in-place"}, 2, "--all for the whole movie", nullptr},
      {{"scale", a, "--duration", "1", "-o", out}, 2, "--all for the whole movie", nullptr},
      {{"cut", a, "--all", "--to", "1", "-o", out}, 2, "not both", nullptr},
      {{"delete-track", video, "1", "-o", out}, 2, "give --all to delete it", nullptr},
      {{"scale", a, "--all", "--duration", "1", "-o", out}, 0, "", "out.mov"},
      {{"cut", a, "--to", "1", "-o", out}, 0, "", "out.mov"},
      // -o naming an input, by any path.
      {{"cut", a, "--to", "1", "-o", a}, 2, "itself; to change it, give --in-place instead of -o", nullptr},
      {{"cut", a, "--to", "1", "-o", at("link.mov").string()}, 2, "give --in-place instead of -o", nullptr},
      {{"cut", at("link.mov").string(), "--to", "1", "-o", a}, 2, "give --in-place instead of -o", nullptr},
      {{"cut", a, "--to", "1", "-o", other}, 2, "give --in-place instead of -o", nullptr},
      {{"append", a, b, "-o", b}, 2, "write the result elsewhere", nullptr},
      {{"flatten", a, a}, 2, "itself", nullptr},
      {{"flatten", a, "-o", at("link.mov").string()}, 2, "itself", nullptr},
      {{"new", at("p.png").string(), "--size", "64x48", "--fps", "10", at("p.png").string()}, 2, "itself", nullptr},
      // flatten's two spellings.
      {{"flatten", a}, 2, "-o OUT", nullptr},
      {{"flatten", a, out, "-o", out}, 2, "not both", nullptr},
      {{"flatten", a, "-o", at("flat.mov").string()}, 0, "", "flat.mov"},
      {{"--version"}, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    // files() takes every entry but runtime, so sub and link.mov are listed too; comparing with
    // the names from before the run allows for them.
    const std::set<std::string> before = files();
    const std::string bytes = FileBytes(a);
    const RunResult run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(FirstLine(run.err).find(c.firstLine), std::string::npos) << run.err;
    if (c.exitCode != 0) {
      // The first newline must also be the last character, which allows exactly one line. For an
      // empty text both sides would be npos, but each refused row also has a fragment that the
      // check above must find.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    EXPECT_EQ(FileBytes(a), bytes) << "FILE is as it was";
    std::set<std::string> expected = before;
    if (c.writes) expected.insert(c.writes);
    EXPECT_EQ(files(), expected);
    // Several rows write out.mov; left in place, it would make the next of them meet an existing
    // output and be refused.
    if (c.writes) std::filesystem::remove(at(c.writes));
  }
  const RunResult version = RunTool({"--version"});
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(version.out.rfind("movietool ", 0), 0u) << version.out;
}

// cut fills the clipboard that paste reads, so the order of the runs matters: cut empties the
// movie, and pasting into the empty result has to give back the same frames.
TEST_F(MovietoolSafetyTest, AllCutsAndDeletesTheWholeMovieWhenAskedTo) {
  const auto movie = makeMovie("a.mov", {"-c:v", "png"}, 1);
  EXPECT_RAN(RunTool({"cut", movie.string(), "--all", "-o", at("none.mov").string()}));
  EXPECT_EQ(ProbeDuration(at("none.mov")), 0.0);
  EXPECT_RAN(RunTool({"paste", at("none.mov").string(), "--at", "0", "-o", at("back.mov").string()}));
  EXPECT_EQ(FrameHashes(at("back.mov")), FrameHashes(movie)) << "the clipboard holds the whole movie";
  // makeMovie adds no sound here, so track 1 is the only one and deleting it needs --all.
  EXPECT_RAN(RunTool({"delete-track", movie.string(), "1", "--all", "-o", at("empty.mov").string()}));
  EXPECT_EQ(StreamCodecs(at("empty.mov")), std::vector<std::string>{});
}

TEST_F(MovietoolSafetyTest, AnExistingOutputIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string a = makeMovie("a.mov", {"-c:v", "png"}, 2).string();
  const std::string out = at("out.mov").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool runs. It is no movie, only a marker whose survival is easy to compare.
  std::ofstream(out) << "precious";
  struct Case {
    std::vector<std::string> extra;
    int exitCode;
    const char* firstLine;
    bool replaced;
  };
  // The marker is written once, before the loop, so the -y row has to stay last: after it
  // "precious" is gone, and a row that expects it would fail.
  const Case cases[] = {
      {{}, 1, "already exists; give -y to replace it", false},  // no terminal: -n holds
      {{"-n"}, 1, "already exists; give -y to replace it", false},
      {{"--no-overwrite"}, 1, "already exists", false},
      {{"-y", "-n"}, 2, "not both", false},
      {{"-y"}, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "no choice" : c.extra[0]);
    std::vector<std::string> args = {"cut", a, "--to", "1", "-o", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(FirstLine(run.err).find(c.firstLine), std::string::npos) << run.err;
    EXPECT_EQ(FileBytes(out) == "precious", !c.replaced);
  }
  // The 2 s movie has 20 frames at 10 a second; cutting up to 1 s takes away 10 and leaves 10.
  EXPECT_EQ(FrameHashes(out).size(), 10u);
  // Every writing command keeps to the same rule.
  const std::vector<std::vector<std::string>> writers = {
      {"flatten", a, out},
      {"meta", a, "--set", "abcd=x", "-o", out},
      {"trim", a, "--from", "1", "-o", out},
      {"new", out, "--size", "64x48", "--fps", "10", a},
  };
  // By now out is the movie that the -y run wrote, so each run is checked against a fresh copy of
  // its bytes instead of the marker.
  for (const auto& args : writers) {
    const std::string bytes = FileBytes(out);
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1) << args[0] << ": " << run.err;
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
    EXPECT_EQ(FileBytes(out), bytes) << args[0];
  }
}

TEST_F(MovietoolSafetyTest, AtATerminalTheToolAsksBeforeReplacing) {
  const std::string a = makeMovie("a.mov", {"-c:v", "png"}, 2).string();
  const std::string out = at("out.mov").string();
  // An empty answer counts as no. The y has to come last, because the frame count after the loop
  // reads the movie it leaves.
  for (const char* answer : {"n\n", "\n", "y\n"}) {
    SCOPED_TRACE(answer);
    std::ofstream(out) << "precious";
    const RunResult run = RunOnTerminal(MOVIETOOL_PATH, {"cut", a, "--to", "1", "-o", out, "-q"}, answer);
    EXPECT_NE(run.out.find("already exists. Overwrite? [y/N]"), std::string::npos) << run.out;
    const bool yes = answer[0] == 'y';
    EXPECT_EQ(run.exitCode, yes ? 0 : 1) << run.out;
    EXPECT_EQ(FileBytes(out) == "precious", !yes);
  }
  EXPECT_EQ(FrameHashes(out).size(), 10u);
}

}  // namespace

namespace {

class MovietoolClipboardTest : public MovietoolTest {};

TEST_F(MovietoolClipboardTest, APasteWhoseSourceMovedSaysWhichFileIsGone) {
  const auto a = makeMovie("a.mov", {"-c:v", "png"}, 1);
  const auto source = makeMovie("source.mov", {"-c:v", "png"}, 2);
  EXPECT_RAN(RunTool({"copy", source.string(), "--from", "0.5", "--to", "1"}));
  std::filesystem::rename(source, at("moved.mov"));
  // Taken after the rename, so moved.mov is among the names and source.mov is not.
  const std::set<std::string> before = files();
  const RunResult run = RunTool({"paste", a.string(), "--at", "0", "-o", at("out.mov").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "movietool paste: the clipboard refers to " + source.string() + ", which no longer exists\n");
  EXPECT_EQ(files(), before);
  // Back where it was, the same clipboard pastes.
  std::filesystem::rename(at("moved.mov"), source);
  EXPECT_RAN(RunTool({"paste", a.string(), "--at", "0", "-o", at("out.mov").string()}));
  // The 10 frames of a.mov plus the 5 copied from 0.5 to 1 s.
  EXPECT_EQ(FrameHashes(at("out.mov")).size(), 15u);
}

}  // namespace
