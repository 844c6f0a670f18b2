// atomdump end to end: on a movie ffmpeg makes and one the runtime writes, every line it
// prints is checked against the file's own bytes; on broken copies of them, the faults it
// marks, what it still shows after them and its exit codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/MovieTestSupport.h"
#include "tool_runner.h"

namespace {

using Bytes = std::string;

// Each test works on the exit code, standard output and error text of one complete run of the
// program, so nothing carries over between runs except the files on disk.
RunResult Dump(const std::vector<std::string>& args) { return RunProgram(ATOMDUMP_PATH, args); }

// A newline at the end of the text adds no empty last line, and empty lines in the middle are
// kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads an unsigned big-endian number: 00 00 01 02 at width 4 gives 258. The cast to uint8_t keeps
// a byte of 0x80 or more from being sign-extended over the bytes already read. The caller must
// make sure that `width` bytes exist at `at`.
uint64_t Big(const Bytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

// Writes the low `width` bytes of v over existing ones, last byte first; higher bits are dropped.
// The string never grows, so the offsets of everything after the field stay valid.
void PutBig(Bytes& b, size_t at, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) b[at + static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
}

// The string is made at its full width first, because PutBig only overwrites.
std::string BigBytes(uint64_t v, int width) {
  Bytes b(static_cast<size_t>(width), '\0');
  PutBig(b, 0, v, width);
  return b;
}

// The offset of the first atom of `type` inside [start, end), looking into `path`'s
// containers in order ("moov/trak/mdia").
size_t AtomAt(const Bytes& b, const std::string& path) {
  // The range [start, end) shrinks to the body of each container found, so the next name is looked
  // for only inside it. With several atoms of one type the first wins: "moov/trak" is the first
  // track.
  size_t start = 0, end = b.size(), found = std::string::npos;
  std::istringstream steps(path);
  for (std::string type; std::getline(steps, type, '/');) {
    found = std::string::npos;
    for (size_t pos = start; pos + 8 <= end;) {
      uint64_t size = Big(b, pos, 4);
      size_t header = 8;
      if (size == 1) size = Big(b, pos + 8, 8), header = 16;
      // A size of 0 means that the atom runs to the end of the range being searched.
      if (size == 0) size = end - pos;
      // A size below the header's would step to a place inside the header, or not move at all.
      // Comparing with end - pos instead of adding to pos cannot overflow on a huge 64-bit size.
      if (size < header || size > end - pos) break;
      if (b.compare(pos + 4, 4, type) == 0) {
        found = pos;
        start = pos + header;
        end = pos + static_cast<size_t>(size);
        break;
      }
      pos += static_cast<size_t>(size);
    }
    if (found == std::string::npos) break;
  }
  // This records a failure but does not stop the caller, which then gets npos back.
  EXPECT_NE(found, std::string::npos) << path;
  return found;
}

// One atom as the dump prints it. The numbers are the tool's claims, still to be compared with the
// file; the whole text is kept for remarks such as "(64-bit size)" and for failure messages.
struct Line {
  size_t depth;
  std::string type;
  uint64_t offset;
  uint64_t size;
  std::string text;
};

// The atom lines of a dump, with the depth their indentation gives.
std::vector<Line> AtomLines(const std::string& out) {
  // "  mvhd at 40, 108 bytes: ..." gives depth 1, type mvhd, offset 40 and size 108. Lines of
  // another shape, such as edits, the reader's verdict or "mvhd at 40, size field 4", do not match
  // and are left out.
  static const std::regex atom(R"(^( *)(.+?) at (\d+), (\d+) bytes.*$)");
  std::vector<Line> lines;
  for (const std::string& text : Lines(out)) {
    std::smatch m;
    if (std::regex_match(text, m, atom))
      lines.push_back({static_cast<size_t>(m[1].length()) / 2, m[2], std::stoull(m[3]), std::stoull(m[4]), text});
  }
  return lines;
}

// A dump of a whole file is the file: every atom's type and size field are at the offset it
// says, children tile their parent's body from its end backward, and the top level tiles
// the file.
void ExpectTreeMatchesBytes(const std::string& out, const Bytes& file) {
  const std::vector<Line> lines = AtomLines(out);
  // Without a minimum, a change in the output format that made no line match would leave the loop
  // below with nothing to check.
  ASSERT_GT(lines.size(), 10u) << out;
  std::vector<const Line*> open;     // the chain of parents of the current line
  std::vector<uint64_t> next(1, 0);  // where the next sibling must start, per depth
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    // Must be fatal and come first: the reads below index the file at this offset.
    ASSERT_LE(line.offset + line.size, file.size());
    // A type printed with an escape, such as \xa9nam, is longer than its four bytes in the file
    // and cannot be compared directly.
    if (line.type.find('\\') == std::string::npos) {
      EXPECT_EQ(file.substr(line.offset + 4, 4), line.type);
    }
    // The 32-bit field holds the size itself, 1 when the real size is in the 8 bytes after the
    // type, or 0 when the atom runs to the end of what holds it.
    const uint64_t field = Big(file, line.offset, 4);
    if (line.text.find("(64-bit size)") != std::string::npos)
      EXPECT_EQ(field == 1 ? Big(file, line.offset + 8, 8) : 0, line.size);
    else if (line.text.find("(size 0:") != std::string::npos)
      EXPECT_EQ(field, 0u);
    else
      EXPECT_EQ(field, line.size);
    // A line may be at most one level deeper than the line before it; otherwise its parent was
    // never printed.
    ASSERT_LE(line.depth, open.size());
    // Drops the previous line's chain down to this depth, which leaves this line's parent last.
    open.resize(line.depth);
    // Shrinking forgets where the children of an earlier atom ended; growing adds a 0, which
    // stands for "no sibling seen yet".
    next.resize(line.depth + 1, 0);
    if (line.depth > 0) {
      const Line& parent = *open.back();
      EXPECT_GT(line.offset, parent.offset);
      EXPECT_LE(line.offset + line.size, parent.offset + parent.size);
      // A first child is not held to a start, since a parent may have fields of its own before its
      // children. Later ones must begin where the last ended: after a child at 100 of 50 bytes,
      // the next is at 150.
      if (next[line.depth] != 0) {
        EXPECT_EQ(line.offset, next[line.depth]) << "a gap or overlap before it";
      }
    } else {
      EXPECT_EQ(line.offset, next[0]) << "a gap or overlap before it";
    }
    next[line.depth] = line.offset + line.size;
    if (line.depth + 1 < next.size()) next.resize(line.depth + 1);
    open.push_back(&line);
  }
  // The last top-level atom must end exactly at the end of the file, so that no trailing bytes go
  // unreported.
  EXPECT_EQ(next[0], file.size());
}

// Both parts must be on the same line, `rest` somewhere after `start`. An empty `rest` is always
// found, so then the start alone decides. Any line may match, which lets two "hdlr at"
// expectations be met by different tracks.
bool HasLine(const std::string& out, const std::string& start, const std::string& rest = "") {
  for (const std::string& line : Lines(out)) {
    const size_t from = line.find_first_not_of(' ');
    if (from != std::string::npos && line.compare(from, start.size(), start) == 0 &&
        line.find(rest, from + start.size()) != std::string::npos)
      return true;
  }
  return false;
}

// The folder and the movie's bytes are made once and shared by all the tests, so a test must not
// change ffmpeg.mov. Broken copies go beside it under their own names.
class AtomdumpTest : public testing::Test {
 protected:
  // One ffmpeg movie for the suite: H.264 with B-frames (an edit list, ctts), sound, a title.
  static void SetUpTestSuite() {
    folder_ = new qt::container::test::ScratchFolder();
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=22050:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
            "pcm_s16le", "-metadata", "title=Clip", folder_->file("ffmpeg.mov")});
    movie_ = new Bytes(FileBytes(folder_->file("ffmpeg.mov")));
  }
  static void TearDownTestSuite() {
    delete movie_;
    delete folder_;
  }

  static std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder_->file(name);
    qt::container::test::writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return path;
  }

  // Static because googletest makes a new fixture object for each test, while the suite's setup
  // runs once, without an object.
  static qt::container::test::ScratchFolder* folder_;
  static Bytes* movie_;
};

qt::container::test::ScratchFolder* AtomdumpTest::folder_ = nullptr;
Bytes* AtomdumpTest::movie_ = nullptr;

TEST_F(AtomdumpTest, FfmpegMovieIsShownWholeWithTheFieldsTheRuntimeReads) {
  const RunResult run = Dump({folder_->file("ffmpeg.mov")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find('!'), std::string::npos) << run.out;
  ExpectTreeMatchesBytes(run.out, *movie_);
  // The numbers follow from the ffmpeg arguments: 2 s is 2000 at time scale 1000 and 20480 at
  // 10240; 10 frames a second give 20 samples, and 22050 Hz gives 44100 samples of 2 bytes.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ftyp at 0, 20 bytes", ": major brand 'qt  ', minor version 0x00000200, compatible 'qt  '"},
      {"mvhd at", ": version 0, time scale 1000, duration 2000, rate 1, next track ID 3"},
      {"tkhd at", ": version 0, track ID 1, enabled, duration 2000, 64x48"},
      {"- edit 1: duration 2000, media time ", ", rate 1"},
      {"mdhd at", ": version 0, time scale 10240, duration 20480"},
      {"hdlr at", ": component 'mhlr', subtype 'vide', name \"VideoHandler\""},
      {"hdlr at", ": component 'mhlr', subtype 'soun'"},
      {"avc1 at", ": data reference 1, 64x48, depth 24, compressor \"Lavc"},
      {"avcC at", ""},
      {"sowt at", ": data reference 1, version 0, 1 channel, 16-bit, 22050 Hz"},
      {"stts at", ": 1 entry, 20 samples"},
      {"stsz at", ": 20 samples"},
      {"stsz at", ": 44100 samples, all of 2 bytes"},
      {"\\xa9nam at", ": \"Clip\" (language "},
      {"reader: the runtime reads this movie, 2 tracks, time scale 1000, duration 2000", ""},
  };
  for (const auto& [start, rest] : expected)
    EXPECT_TRUE(HasLine(run.out, start, rest)) << start << rest << "\n" << run.out;
  // The track's tables are under its sample table, five levels down.
  EXPECT_NE(run.out.find("\n          stco at"), std::string::npos) << run.out;
}

TEST_F(AtomdumpTest, MovieTheRuntimeWritesIsShownWhole) {
  const std::string path = folder_->file("runtime.mov");
  ASSERT_EQ(qt::movies::test::writeTestMovie(path, 10, true), noErr);
  const RunResult run = Dump({path});
  EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
  EXPECT_EQ(run.out.find('!'), std::string::npos) << run.out;
  ExpectTreeMatchesBytes(run.out, FileBytes(path));
  EXPECT_TRUE(HasLine(run.out, "mvhd at", "time scale 600, duration 600")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "hdlr at", "subtype 'vide'")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "stsz at", ": 10 samples")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "reader: the runtime reads this movie, 2 tracks, time scale 600")) << run.out;
}

TEST_F(AtomdumpTest, MaxDepthStopsTheTree) {
  const RunResult run = Dump({"--max-depth", "1", folder_->file("ffmpeg.mov")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(HasLine(run.out, "trak at")) << run.out;
  // Indentation is two spaces a level, so a line that begins with four would be at depth 2.
  EXPECT_EQ(run.out.find("\n    "), std::string::npos) << "nothing below depth 1:\n" << run.out;
}

// A broken copy of the ffmpeg movie: what it prints and how it ends.
struct BrokenCase {
  // Serves as the trace label and as the name of the file written, so it must be unique and usable
  // as a file name.
  const char* name;
  // A plain function pointer, so the lambdas cannot capture; each finds its offsets again in the
  // bytes it is given.
  Bytes (*make)(const Bytes& movie);
  // 0 marks the unusual but valid forms. It also decides whether the test demands output without
  // any '!' or an error text that mentions a fault.
  int exitCode;
  std::vector<std::pair<std::string, std::string>> lines;  // a line's start (after indentation) and a later part
  std::vector<std::string> absent;                         // starts of lines that must not be there
};

std::string Offset(const Bytes& movie, const std::string& path) { return std::to_string(AtomAt(movie, path)); }

// Expected offsets come from the intact movie and hold in the copies because the edits keep the
// length before the atoms named. In the last case the text itself is read as a header: "atom" is
// the size 0x61746F6D, 1635020653, and "less" the type.
std::vector<BrokenCase> BrokenCases(const Bytes& m) {
  const size_t moov = AtomAt(m, "moov");
  const size_t mdat = AtomAt(m, "mdat");
  const std::string atMoov = std::to_string(moov), atUdta = Offset(m, "moov/udta"), atMvhd = Offset(m, "moov/mvhd");
  const std::string refused = "! the runtime does not read this movie: error -2002";
  EXPECT_LT(mdat, moov);  // ffmpeg writes the media first and the movie last; the cases rely on it
  // The movie atom must end the file, or a size of 0 would make it take in whatever followed.
  EXPECT_EQ(AtomAt(m, "moov") + Big(m, moov, 4), m.size());
  return {
      {"TruncatedInsideTheMovieAtom",
       [](const Bytes& b) { return b.substr(0, AtomAt(b, "moov/trak/mdia/minf/stbl/stsz") + 30); },
       1,
       {{"moov at " + atMoov, "  ! size runs past end of file ("},
        {"stsz at", "  ! size runs past end of file ("},
        {"stts at", ": 1 entry, 20 samples"},  // what is there is still shown
        {"reader", refused}},
       {"udta at"}},
      {"TruncatedInsideAHeader",
       [](const Bytes& b) { return b.substr(0, AtomAt(b, "moov") + 5); },
       1,
       {{"mdat at", ""}, {"(5 bytes at " + atMoov, "  ! header cut short: 5 of 8 bytes"}, {"reader", refused}},
       {"moov at"}},
      {"SizePastTheEndOfItsParent",
       [](const Bytes& b) {
         Bytes out = b;
         // Only the size field changes, to 2147483647; the items inside udta stay intact and can
         // still be listed.
         PutBig(out, AtomAt(b, "moov/udta"), 0x7FFFFFFF, 4);
         return out;
       },
       1,
       {{"udta at " + atUdta + ", 2147483647 bytes", "  ! size runs past end of its parent 'moov'"},
        {"\\xa9nam at", "\"Clip\""},  // the items inside are still read
        {"reader", "an atom runs past its parent"}},
       {}},
      {"SizeSmallerThanItsHeader",
       [](const Bytes& b) {
         Bytes out = b;
         // 4 is less than the 8 bytes of the header, so there is no telling where the next atom
         // starts; that is why no trak line may follow.
         PutBig(out, AtomAt(b, "moov/mvhd"), 4, 4);
         return out;
       },
       1,
       {{"mvhd at " + atMvhd + ", size field 4", "  ! size 4 is smaller than its header"}, {"reader", refused}},
       {"trak at"}},
      {"SizeZeroAtTheTopLevel",  // the movie atom, last in the file, runs to its end
       [](const Bytes& b) {
         Bytes out = b;
         PutBig(out, AtomAt(b, "moov"), 0, 4);
         return out;
       },
       0,
       {{"moov at " + atMoov + ", " + std::to_string(m.size() - moov) + " bytes (size 0: to end of file)", ""},
        {"reader: the runtime reads this movie, 2 tracks", ""}},
       {}},
      {"SizeOf64Bits",
       [](const Bytes& b) {
         const size_t media = AtomAt(b, "mdat");
         // The size grows by 8 for the longer header, while the atom starts 8 bytes earlier. The
         // media bytes and the movie atom therefore stay at their offsets.
         const uint64_t mediaSize = Big(b, media, 4);
         // The 64-bit header takes the 8 bytes of the 'wide' atom before the media, as it is meant to.
         return b.substr(0, media - 8) + BigBytes(1, 4) + "mdat" + BigBytes(mediaSize + 8, 8) + b.substr(media + 8);
       },
       0,
       {{"mdat at " + std::to_string(mdat - 8) + ", " + std::to_string(Big(m, mdat, 4) + 8) + " bytes (64-bit size)",
         ""},
        {"moov at " + atMoov, ""},
        {"reader: the runtime reads this movie, 2 tracks", ""}},
       {"wide at"}},
      {"SizeZeroInsideAnAtom",  // the last child of the movie atom runs to its parent's end
       [](const Bytes& b) {
         Bytes out = b;
         PutBig(out, AtomAt(b, "moov/udta"), 0, 4);
         return out;
       },
       0,
       {{"udta at " + atUdta + ", " + std::to_string(m.size() - AtomAt(m, "moov/udta")) +
             " bytes (size 0: to end of its parent 'moov')",
         ""},
        {"\\xa9nam at", "\"Clip\""},
        {"reader: the runtime reads this movie", ""}},
       {}},
      {"NestedTooDeep",
       [](const Bytes&) {
         Bytes nested;
         // Built from the inside out: each turn puts an 8-byte header before what exists, so the
         // innermost trak is 8 bytes and the outermost 1600. 200 levels are well past the limit of
         // 64.
         for (int i = 0; i < 200; ++i) nested = BigBytes(nested.size() + 8, 4) + "trak" + nested;
         return BigBytes(nested.size() + 8, 4) + "moov" + nested;
       },
       1,
       {{"trak at ", "  ! nested deeper than 64 atoms"}, {"reader", "! the runtime does not read this movie"}},
       {}},
      {"NotAMovieFile",
       [](const Bytes&) { return Bytes("atomless text\n"); },
       1,
       {{"less at 0, 1635020653 bytes", "  ! size runs past end of file"}, {"reader", "! the runtime does not read"}},
       {}},
  };
}

TEST_F(AtomdumpTest, BrokenFilesAreShownAsFarAsTheyGoWithTheirFaultsMarked) {
  for (const BrokenCase& c : BrokenCases(*movie_)) {
    SCOPED_TRACE(c.name);
    // The broken copy is made from the shared bytes, which stay unchanged for the next case.
    const RunResult run = Dump({write(std::string(c.name) + ".mov", c.make(*movie_))});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    for (const auto& [start, rest] : c.lines)
      EXPECT_TRUE(HasLine(run.out, start, rest)) << start << rest << "\n" << run.out;
    for (const std::string& start : c.absent) EXPECT_FALSE(HasLine(run.out, start)) << start << "\n" << run.out;
    if (c.exitCode == 0) {
      EXPECT_EQ(run.out.find('!'), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.err.find("fault"), std::string::npos) << run.err;
    }
  }
}

TEST_F(AtomdumpTest, UsageAndOpenErrorsExitWithTwoAndOneLine) {
  // Each case pairs the arguments with the beginning of the error text; the system's own wording
  // after it is left open.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "atomdump: no file given\n"},
      {{folder_->file("missing.mov")}, "atomdump: cannot open " + folder_->file("missing.mov") + ": No such file"},
      {{folder_->path()}, "atomdump: " + folder_->path() + " is not a file\n"},
      {{"--max-depth", "deep", folder_->file("ffmpeg.mov")}, "atomdump: --max-depth takes a number"},
      {{"--frobnicate", folder_->file("ffmpeg.mov")}, "atomdump: unknown option '--frobnicate'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const RunResult run = Dump(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    // Searching backward from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(run.err.rfind(message, 0), 0u) << run.err;
  }
}

}  // namespace
