// What users meet at the command line: help, mistakes and their exit codes, awkward file
// names, the progress bar on a terminal.
#include <fstream>

#include "movietool_test_support.h"

namespace {

// Runs the movietool program as a user or a script would and checks what comes back: the exit
// code, both output streams and the files left in the test's folder. A good run exits with 0, a
// mistake in the command line itself with 2, and a failure over a file or the movie in it with 1.
// Results are compared as lists of frame hashes from ffmpeg, at ten frames a second. Two tests
// change the surroundings of the run: one makes the dynamic loader report on standard error, the
// other gives the tool a terminal.
class MovietoolCliTest : public MovietoolTest {};

TEST_F(MovietoolCliTest, HelpNamesEveryCommandAndEachCommandHasItsOwn) {
  const RunResult tool = RunTool({"--help"});
  EXPECT_EQ(tool.exitCode, 0);
  // Written out by hand, so a new command is covered only once its name is added here.
  const char* commands[] = {"info", "new", "meta", "copy", "cut", "trim", "split", "paste", "insert", "append",
                            "scale", "delete-track", "flatten"};
  for (const char* command : commands) {
    // The line break and two spaces before the name, and the space after it, tie the match to the
    // command's own entry in the listing, so "cut" inside a sentence does not count.
    EXPECT_NE(tool.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    for (const char* flag : {"--help", "-h"}) {
      const RunResult help = RunTool({command, flag});
      EXPECT_EQ(help.exitCode, 0) << command;
      // rfind with position 0 can match only at the very start, so the usage line must be the
      // first thing printed.
      EXPECT_EQ(help.out.rfind(std::string("usage: movietool ") + command + " ", 0), 0u) << help.out;
    }
  }
  // No command at all counts as a mistake: usage goes to standard error with exit code 2, where
  // --help writes to standard output and exits with 0.
  const RunResult bare = RunTool({});
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_NE(bare.err.find("usage: movietool COMMAND"), std::string::npos);
}

TEST_F(MovietoolCliTest, MistakesGiveOneClearLineAndTheirExitCode) {
  const auto movie = makeMovie("a.mov", {"-c:v", "png"}, 2);
  const std::string text = at("notes.mov").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before any
  // run reads it.
  std::ofstream(text) << "no movie here";
  std::filesystem::create_directory(at("folder.mov"));
  const std::string a = movie.string();
  const std::string out = at("out.mov").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* fragment;
  };
  // Rows with exit code 2 can be judged from the arguments alone. The missing.mov row with "--from
  // x" has both kinds of mistake and expects the complaint about the time, so options are checked
  // before the file is opened. The span 1.01 to 1.02 lies inside frame 10, which runs from 1.0 to
  // 1.1, so it holds no whole frame. The paste row needs an empty clipboard, so no row before it
  // may be a cut or copy that succeeds.
  const Case cases[] = {
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"cut", a, "--bogus", "-o", out}, 2, "unknown option '--bogus'"},
      {{"cut", a, "--from", "1", "--to", "1.5"}, 2, "-o OUT, or --in-place"},
      {{"cut", a, "--to", "1", "-o", out, "--in-place"}, 2, "not both"},
      {{"cut", a, "--from", "1.5", "--to", "1", "-o", out}, 2, "--from must come before --to"},
      {{"cut", a, "--from", "one", "-o", out}, 2, "'one' is not a time"},
      {{"cut", at("missing.mov").string(), "--from", "x", "-o", out}, 2, "is not a time"},
      {{"info"}, 2, "missing operand"},
      {{"info", a, a}, 2, "unexpected operand"},
      {{"paste", a, "-o", out}, 2, "needs --at"},
      {{"scale", a, "--to", "1", "-o", out}, 2, "needs --duration"},
      {{"new", out, "--size", "64", "--fps", "10", a}, 2, "--size must be WxH"},
      {{"new", out, "--size", "64x48", "--fps", "0", a}, 2, "--fps must be a whole number"},
      {{"new", out, "--size", "64x48", "--fps", "10", "--codec", "vp9", a}, 2, "--codec must be"},
      {{"new", out, "--size", "65x48", "--fps", "10", "--codec", "h264", a}, 2, "even width and height"},
      {{"meta", a, "--set", "toolong=1", "-o", out}, 2, "is not a user data type"},
      {{"meta", a, "--set", "name", "-o", out}, 2, "TYPE=TEXT"},
      {{"delete-track", a, "first", "-o", out}, 2, "track number"},
      {{"info", at("missing.mov").string()}, 1, "No such file"},
      {{"info", text}, 1, "not a movie file"},
      {{"info", at("folder.mov").string()}, 1, "is a folder"},
      {{"cut", a, "--from", "1", "--to", "9", "-o", out}, 1, "--to 9.000 s lies past the end"},
      {{"insert", a, a, "--at", "2.5", "-o", out}, 1, "--at 2.500 s lies past the end"},
      {{"cut", a, "--from", "1.01", "--to", "1.02", "-o", out}, 1, "holds no whole frame"},
      {{"paste", a, "--at", "0", "-o", out}, 1, "the clipboard holds no movie"},
      {{"new", out, "--size", "64x48", "--fps", "10", text}, 1, "not a picture"},
      {{"flatten", a, at("no/such/folder/out.mov").string()}, 1, "cannot write into"},
      {{"append", a, text, "-o", out}, 1, "not a movie file"},
  };
  // Taken once the inputs exist and compared after each row, so a leftover file is reported by the
  // first row that left it.
  const std::set<std::string> before = files();
  for (const Case& c : cases) {
    const RunResult run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << c.fragment << ": " << run.err;
    EXPECT_NE(run.err.find(c.fragment), std::string::npos) << "expected '" << c.fragment << "' in: " << run.err;
    // The first line break must also be the last character. An empty text would pass here, as npos
    // equals 0 - 1 in size_t, but the fragment check above fails on it.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(files(), before) << "nothing written or left behind by: " << c.fragment;
  }
}

TEST_F(MovietoolCliTest, FileNamesOfEveryKindWork) {
  const auto movie = makeMovie("plain.mov", {"-c:v", "png"}, 2);
  const Hashes frames = FrameHashes(movie);
  // One literal is split before "and" because a hex escape takes in every hex digit that follows,
  // and "a" is one.
  const char* names[] = {"with space.mov", "it's \"quoted\".mov", "-leading dash.mov", "\xC3\xB1" "and\xC3\xBA \xE6\x98\xA0\xE7\x94\xBB.mov",
                         "$HOME;`x`.mov"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(movie, at(name));
    const std::string out = at(std::string("out ") + name).string();
    // A name that starts with a dash goes after "--", as for every GNU tool.
    EXPECT_RAN(RunTool({"cut", "--from", "0.5", "--to", "1", "-o", out, "--", at(name).string()}));
    // From 0.5 to 1 s are frames 5 to 9, so 15 of the 20 frames stay.
    EXPECT_EQ(FrameHashes(out), Slice(frames, 0, 5) + Slice(frames, 10, 20));
    const RunResult absolute = RunTool({"info", "--json", at(name).string()});
    EXPECT_RAN(absolute);
    // The comma ends the number, so 2.5 or 20 would not match.
    EXPECT_NE(absolute.out.find("\"duration\":2,"), std::string::npos) << absolute.out;
  }
}

// Reading and rewriting movies never codes a frame, so it must not load the codec libraries,
// which with what they bring in are most of a command's start-up; making frames loads them.
// No command loads the movie reader's library or the network and disc libraries it brings.
TEST_F(MovietoolCliTest, OnlyCommandsThatCodeFramesLoadTheCodecLibraries) {
  const std::string movie = makeMovie("a.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 2, "testsrc", true);
  Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", at("p.png").string()});
  struct Case {
    std::vector<std::string> args;
    bool codesFrames;
  };
  // The order matters: paste takes what the cut row before it put on the clipboard.
  const Case cases[] = {
      {{"--help"}, false},
      {{"info", movie}, false},
      {{"info", "--json", movie}, false},
      {{"meta", movie}, false},
      {{"meta", movie, "--set", "abcd=item", "-o", at("meta.mov").string()}, false},
      {{"cut", movie, "--from", "0.5", "--to", "1", "-o", at("cut.mov").string()}, false},
      {{"paste", movie, "--at", "0.2", "-o", at("paste.mov").string()}, false},
      {{"delete-track", movie, "2", "-o", at("deleted.mov").string()}, false},
      {{"flatten", movie, at("flat.mov").string(), "--fast-start"}, false},
      {{"new", at("new.mov").string(), "--size", "64x48", "--fps", "10", "--codec", "jpeg", at("p.png").string()},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // The loader names every library it loads, at start and through dlopen, on standard error.
    const RunResult run = RunProgram(MOVIETOOL_PATH, c.args, {"LD_DEBUG=libs"});
    // The loader's report is long, so a failure prints only its last 2000 characters.
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
    // Without the loader's report, every check below that a library is absent would pass while
    // proving nothing.
    ASSERT_NE(run.err.find("libmediatoolbox.so"), std::string::npos) << "the loader reports what it loads";
    for (const char* library : {"libavcodec.so", "libswscale.so", "libswresample.so"})
      EXPECT_EQ(run.err.find(library) != std::string::npos, c.codesFrames) << library;
    // Names without ".so" also match variants whose file names go on differently, such as
    // libsrt-gnutls.
    for (const char* library : {"libavformat.so", "libbluray.so", "libssh", "libsrt", "librist.so", "libzmq.so",
                                "librabbitmq.so", "libgnutls.so"})
      EXPECT_EQ(run.err.find(library), std::string::npos) << library;
  }
}

TEST_F(MovietoolCliTest, ProgressShowsOnATerminalUnlessQuiet) {
  const auto movie = makeMovie("a.mov", {"-c:v", "png"}, 3);
  const RunResult shown = RunOnTerminal(MOVIETOOL_PATH, {"flatten", movie.string(), at("out.mov").string()});
  EXPECT_EQ(shown.exitCode, 0) << shown.out;
  EXPECT_NE(shown.out.find("100%"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find('\r'), std::string::npos) << "the bar redraws in place: " << shown.out;
  // Also on a terminal, so only --quiet can account for the silence.
  const RunResult quiet = RunOnTerminal(MOVIETOOL_PATH, {"flatten", "--quiet", movie.string(), at("quiet.mov").string()});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out;
  EXPECT_EQ(quiet.out, "");
  // Not on a terminal: standard error stays clean for scripts.
  EXPECT_RAN(RunTool({"flatten", movie.string(), at("piped.mov").string()}));
  EXPECT_EQ(FrameHashes(at("out.mov")), FrameHashes(movie));
}

}  // namespace
