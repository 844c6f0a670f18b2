// Bad input: one table of damaged movie files, each read to a clear error, with the movie
// handed in left alone and no allocation beyond a small multiple of the input.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "bytes/Endian.h"
#include "bytes/Writer.h"
#include "container/MovieAtom.h"
#include "container/MovieFile.h"
#include "container/SampleDescriptions.h"
#include "support/CountingAllocator.h"

namespace qt::container::test {
namespace {

using model::fourcc;
using Bytes = std::vector<uint8_t>;

// A valid file to damage: two tracks (three video frames with an edit list, a sound track),
// media data, then the movie atom; or with the movie atom first.
Bytes validFile(bool movieFirst) {
  model::Movie movie;
  movie.timeScale = 600;
  model::Track& video = movie.addTrack(model::kVideoMediaType, 600);
  VideoDescriptionFields v;
  v.codecType = fourcc("raw ");
  v.width = 4;
  v.height = 4;
  const uint32_t vd = video.media.addDescription(makeVideoDescription(v));
  model::Track& sound = movie.addTrack(model::kSoundMediaType, 8000);
  SoundDescriptionFields s;
  s.format = fourcc("twos");
  s.sampleRate = 8000;
  const uint32_t sd = sound.media.addDescription(makeSoundDescription(s));
  video.hasEditList = true;
  video.edits = {{60, -1, model::kFixedOne}, {120, 0, model::kFixedOne}};

  const Bytes payload(3 * 48 + 800, 0x11);
  const Bytes ftyp = fileTypeAtom();
  const Bytes mdat = mediaDataHeader(payload.size());
  auto place = [&](uint64_t base) {
    video.media.samples = {};
    sound.media.samples = {};
    video.media.appendSamples({base, 48, 3, 60, vd, true, 0});
    sound.media.appendSamples({base + 3 * 48, 2, 400, 1, sd, true, 0});
  };
  place(0);
  const size_t moovSize = serializeMovieAtom(movie).size();
  place(ftyp.size() + (movieFirst ? moovSize : 0) + mdat.size());
  Bytes file = ftyp;
  Bytes moov = serializeMovieAtom(movie);
  if (movieFirst) file.insert(file.end(), moov.begin(), moov.end());
  file.insert(file.end(), mdat.begin(), mdat.end());
  file.insert(file.end(), payload.begin(), payload.end());
  if (!movieFirst) file.insert(file.end(), moov.begin(), moov.end());
  return file;
}

// The offset of the atom at a path of types (the first of each), or npos.
size_t locate(const Bytes& file, std::initializer_list<const char*> path, size_t nth = 0) {
  size_t start = 0, end = file.size();
  size_t found = std::string::npos;
  for (const char* type : path) {
    found = std::string::npos;
    size_t skip = (type == *(path.end() - 1)) ? nth : 0;
    for (size_t at = start; at + 8 <= end;) {
      size_t size = bytes::loadU32(file.data() + at);
      if (size < 8) return std::string::npos;
      if (bytes::loadU32(file.data() + at + 4) == fourcc(type) && skip-- == 0) {
        found = at;
        break;
      }
      at += size;
    }
    if (found == std::string::npos) return found;
    start = found + 8;
    end = found + bytes::loadU32(file.data() + found);
  }
  return found;
}

void put32(Bytes& file, size_t at, uint32_t v) { bytes::storeU32(file.data() + at, v); }

// Adds `delta` to the size of every atom on the path to (and including) the atom at `at`.
void growAtoms(Bytes& file, std::initializer_list<const char*> path, int64_t delta) {
  std::vector<const char*> types(path);
  for (size_t depth = 1; depth <= types.size(); ++depth) {
    std::vector<const char*> prefix(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(depth));
    size_t at = 0, start = 0, end = file.size();
    for (const char* type : prefix) {
      for (at = start; at + 8 <= end; at += bytes::loadU32(file.data() + at))
        if (bytes::loadU32(file.data() + at + 4) == fourcc(type)) break;
      start = at + 8;
      end = at + bytes::loadU32(file.data() + at);
    }
    put32(file, at, static_cast<uint32_t>(bytes::loadU32(file.data() + at) + delta));
  }
}

Bytes atom(const char* type, const Bytes& body) {
  bytes::Writer w;
  size_t s = w.beginAtom(fourcc(type));
  w.bytes(body);
  w.endAtom(s);
  return w.release();
}

Bytes movieHeaderOnly() {
  model::Movie m;
  Bytes moov = serializeMovieAtom(m);
  return Bytes(moov.begin() + 8, moov.end());  // the mvhd inside
}

struct BadInput {
  const char* name;
  std::function<Bytes()> make;
  Status expected;
};

Bytes damaged(bool movieFirst, std::initializer_list<const char*> path, size_t field, uint32_t value) {
  Bytes f = validFile(movieFirst);
  size_t at = locate(f, path);
  EXPECT_NE(at, std::string::npos);
  put32(f, at + field, value);
  return f;
}

const BadInput kBadInputs[] = {
    {"EmptyFile", [] { return Bytes{}; }, Status::noMovieFound},
    {"NoMovieAtom", [] { Bytes f = fileTypeAtom(); Bytes m = mediaDataHeader(4); f.insert(f.end(), m.begin(), m.end()); f.resize(f.size() + 4); return f; }, Status::noMovieFound},
    {"CutInsideTheMovieAtom", [] { Bytes f = validFile(false); f.resize(f.size() - 40); return f; }, Status::badPublicMovieAtom},
    {"CutInsideTheOnlyMovieAtomsHeader", [] { Bytes f = validFile(false); f.resize(locate(f, {"moov"}) + 5); return f; }, Status::badPublicMovieAtom},
    {"ChunkPastTheEndOfTheFile", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stco"}, 16, 0x7FFFFFF0); }, Status::badPublicMovieAtom},
    {"TopLevelSizePastTheFile", [] { Bytes f = validFile(false); growAtoms(f, {"moov"}, 100); return f; }, Status::badPublicMovieAtom},
    {"ChildSizePastItsParent", [] { return damaged(false, {"moov", "trak", "tkhd"}, 0, 0x10000); }, Status::badPublicMovieAtom},
    {"ChildSmallerThanItsHeader", [] { return damaged(false, {"moov", "trak", "mdia", "mdhd"}, 0, 4); }, Status::badPublicMovieAtom},
    {"GiantTimeToSampleCount", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stts"}, 12, 0x40000000); }, Status::invalidSampleTable},
    {"GiantSampleSizeCount", [] { Bytes f = validFile(false); size_t at = locate(f, {"moov", "trak", "mdia", "minf", "stbl", "stsz"}); put32(f, at + 12, 0); put32(f, at + 16, 0x3FFFFFFF); return f; }, Status::invalidSampleTable},
    {"GiantSampleToChunkCount", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stsc"}, 12, 0x20000000); }, Status::invalidSampleTable},
    {"GiantChunkOffsetCount", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stco"}, 12, 0xFFFFFFFF); }, Status::invalidSampleTable},
    {"GiantSyncSampleCount", [] { Bytes f = validFile(false); size_t at = locate(f, {"moov", "trak", "mdia", "minf", "stbl", "stsz"}); Bytes stss = atom("stss", {0, 0, 0, 0, 0x10, 0, 0, 0}); f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), stss.begin(), stss.end()); growAtoms(f, {"moov", "trak", "mdia", "minf", "stbl"}, static_cast<int64_t>(stss.size())); return f; }, Status::invalidSampleTable},
    {"GiantDescriptionCount", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, 12, 0x10000000); }, Status::invalidSampleDescription},
    {"GiantDataReferenceCount", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "dinf", "dref"}, 12, 0x10000000); }, Status::invalidDataRef},
    {"GiantEditCount", [] { return damaged(false, {"moov", "trak", "edts", "elst"}, 12, 0x10000000); }, Status::badEditList},
    // Four billion one-byte samples in one chunk: tables that fit in a few bytes and agree
    // with each other, but describe 4 GB of data the file does not have.
    {"FourBillionSamples", [] {
       Bytes f = validFile(false);
       put32(f, locate(f, {"moov", "trak", "mdia", "minf", "stbl", "stts"}) + 16, 0xFFFFFFFF);
       put32(f, locate(f, {"moov", "trak", "mdia", "minf", "stbl", "stts"}) + 20, 1);
       put32(f, locate(f, {"moov", "trak", "mdia", "minf", "stbl", "stsc"}) + 20, 0xFFFFFFFF);
       put32(f, locate(f, {"moov", "trak", "mdia", "minf", "stbl", "stsz"}) + 12, 1);
       put32(f, locate(f, {"moov", "trak", "mdia", "minf", "stbl", "stsz"}) + 16, 0xFFFFFFFF);
       return f; }, Status::badPublicMovieAtom},
    {"ZeroMovieTimeScale", [] { return damaged(false, {"moov", "mvhd"}, 20, 0); }, Status::invalidMovie},
    {"ZeroMediaTimeScale", [] { return damaged(false, {"moov", "trak", "mdia", "mdhd"}, 20, 0); }, Status::invalidMedia},
    {"AbsurdDescriptionSize", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, 16, 0xFFFFFFF0); }, Status::invalidSampleDescription},
    {"DescriptionSmallerThanItsHeader", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, 16, 8); }, Status::invalidSampleDescription},
    {"DescriptionNamesNoDataReference", [] { Bytes f = validFile(false); size_t at = locate(f, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}); bytes::storeU16(f.data() + at + 16 + 14, 7); return f; }, Status::badDataRefIndex},
    {"ChunkNamesNoDescription", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stsc"}, 24, 5); }, Status::invalidSampleDescIndex},
    {"TimesDisagreeWithSizes", [] { return damaged(false, {"moov", "trak", "mdia", "minf", "stbl", "stts"}, 16, 4); }, Status::invalidSampleTable},
    {"UnknownHeaderVersion", [] { Bytes f = validFile(false); f[locate(f, {"moov", "mvhd"}) + 8] = 7; return f; }, Status::badPublicMovieAtom},
    {"EditBeforeItsMedia", [] { return damaged(false, {"moov", "trak", "edts", "elst"}, 20, 0xFFFFFFF0); }, Status::badEditList},
    {"EditsTooLongToAddUp", [] {
       Bytes f = validFile(false);
       size_t at = locate(f, {"moov", "trak", "edts", "elst"});
       bytes::Writer w;
       w.versionFlags(1, 0);
       w.u32(2);
       for (int i = 0; i < 2; ++i) {
         w.u64(0x7000'0000'0000'0000ull);
         w.u64(0);
         w.u32(0x10000);
       }
       Bytes elst = atom("elst", w.release());
       const size_t old = bytes::loadU32(f.data() + at);
       f.erase(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + old));
       f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), elst.begin(), elst.end());
       growAtoms(f, {"moov", "trak", "edts"}, static_cast<int64_t>(elst.size() - old));
       return f; }, Status::badEditList},
    {"TwoMovieHeaders", [] { Bytes f = validFile(false); size_t at = locate(f, {"moov", "mvhd"}); Bytes mvhd(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + bytes::loadU32(f.data() + at))); f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), mvhd.begin(), mvhd.end()); growAtoms(f, {"moov"}, static_cast<int64_t>(mvhd.size())); return f; }, Status::badPublicMovieAtom},
    {"TrackWithoutMedia", [] { Bytes moov = atom("moov", [] { Bytes b = movieHeaderOnly(); Bytes t = atom("trak", {}); b.insert(b.end(), t.begin(), t.end()); return b; }()); return moov; }, Status::invalidTrack},
    {"TwoTracksWithOneID", [] { Bytes f = validFile(false); put32(f, locate(f, {"moov", "trak"}, 1) + 8 + 20, 1); return f; }, Status::invalidTrack},
    {"PartialUserDataItem", [] { Bytes b = movieHeaderOnly(); Bytes u = atom("udta", {0, 0, 0, 9, 'a', 'b', 'c', 'd', 1, 2, 3}); b.insert(b.end(), u.begin(), u.end()); return atom("moov", b); }, Status::badPublicMovieAtom},
    // Ten thousand nested track atoms: never walked into, since a track holds no tracks;
    // the outer one lacks its header.
    {"NestingDepthBomb", [] {
       constexpr uint32_t kDepth = 10000;
       Bytes body = movieHeaderOnly();
       for (uint32_t d = 0; d < kDepth; ++d) {
         bytes::Writer header;
         header.u32(8 * (kDepth - d));
         header.u32(fourcc("trak"));
         body.insert(body.end(), header.buffer().begin(), header.buffer().end());
       }
       return atom("moov", body); }, Status::invalidTrack},
};

class MalformedInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(MalformedInput, GivesItsErrorAndKeepsNothing) {
  const BadInput& c = GetParam();
  const Bytes file = c.make();
  model::Movie movie;
  movie.timeScale = 12345;
  movie.addTrack(model::kSoundMediaType, 22050);

  Outcome o;
  const size_t largest = qt::test::AllocationsOf([&] { o = readMovieFileBytes(file, movie); }).largest;
  EXPECT_EQ(o.status, c.expected) << o.detail;
  EXPECT_FALSE(o.detail.empty());
  EXPECT_LE(largest, 4 * file.size() + 4096) << "no allocation beyond what the input could fill";
  EXPECT_EQ(movie.timeScale, 12345u);
  ASSERT_EQ(movie.trackCount(), 1u);
  EXPECT_EQ(movie.tracks[0]->media.timeScale, 22050u);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedInput, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Media data cut short at the end of the file is no error: the samples wholly in the file
// stay (the three frames, 350 of the 400 sound samples), the rest are left out.
TEST(MalformedInputCutShort, MediaDataCutShortKeepsTheSamplesInTheFile) {
  Bytes f = validFile(true);
  f.resize(f.size() - 100);
  model::Movie movie;
  MovieFileLayout layout;
  Outcome o = readMovieFileBytes(f, movie, &layout);
  ASSERT_TRUE(o.ok()) << o.detail;
  EXPECT_EQ(movie.tracks[0]->media.samples.sampleCount(), 3u);
  EXPECT_EQ(movie.tracks[1]->media.samples.sampleCount(), 350u);
  EXPECT_EQ(layout.cutShort.missingBytes, 100u);
  EXPECT_EQ(layout.cutShort.samplesLeftOut, 50u);
  // The cut inside a chunk leaves that chunk shorter, ending at the end of the file.
  const model::ChunkInfo last = movie.tracks[1]->media.samples.chunk(movie.tracks[1]->media.samples.chunkCount() - 1);
  EXPECT_EQ(last.offset + last.byteSize, f.size());
}

// A last atom that runs past the end of the file (a movie atom whose appending was cut off,
// a stray header, a size that lies) is left out with the movie before it kept; a junk movie
// atom does not hide the real one on either side of it.
struct Damaged {
  const char* name;
  std::function<Bytes()> make;
  uint32_t tornType;  // 0: no torn end, or one without a whole header; see tornMissing
  uint64_t tornMissing;
  size_t movieAtomIndex;  // which of the file's movie atoms is read
};

Bytes movieAtomOf(const Bytes& file) {
  const size_t at = locate(file, {"moov"});
  return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + bytes::loadU32(file.data() + at)));
}

// A movie atom of the right size with nothing a movie atom holds inside.
Bytes junkMovieAtom() {
  Bytes junk(64, 0xEE);
  put32(junk, 0, 64);
  put32(junk, 4, fourcc("moov"));
  return junk;
}

const Damaged kDamagedEnds[] = {
    {"FiveStrayBytes", [] { Bytes f = validFile(false); f.resize(f.size() + 5, 0x20); return f; }, 0, 3, 0},
    {"LargeSizePastTheFile", [] { Bytes f = validFile(false); Bytes big = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 1, 0, 0, 0, 0, 0}; f.insert(f.end(), big.begin(), big.end()); return f; }, fourcc("free"), (uint64_t{1} << 40) - 16, 0},
    {"SecondMovieAtomCutOff", [] { Bytes f = validFile(false); Bytes m = movieAtomOf(f); f.insert(f.end(), m.begin(), m.begin() + 100); return f; }, fourcc("moov"), 0, 0},
    {"JunkMovieAtomAfter", [] { Bytes f = validFile(true); Bytes j = junkMovieAtom(); f.insert(f.end(), j.begin(), j.end()); return f; }, 0, 0, 0},
    {"JunkMovieAtomBefore", [] { Bytes f = validFile(false); Bytes j = junkMovieAtom(); f.insert(f.end() - static_cast<long>(movieAtomOf(f).size()), j.begin(), j.end()); return f; }, 0, 0, 1},
};

class DamagedEnd : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedEnd, ReadsTheWholeMovieBeforeIt) {
  const Damaged& c = GetParam();
  const Bytes file = c.make();
  model::Movie movie;
  MovieFileLayout layout;
  Outcome o = readMovieFileBytes(file, movie, &layout);
  ASSERT_TRUE(o.ok()) << o.detail;
  EXPECT_EQ(movie.trackCount(), 2u);
  EXPECT_EQ(movie.tracks[0]->media.samples.sampleCount(), 3u);
  EXPECT_EQ(movie.tracks[1]->media.samples.sampleCount(), 400u);
  ASSERT_GT(layout.movieAtoms.size(), c.movieAtomIndex);
  EXPECT_EQ(layout.movieAtom.offset, layout.movieAtoms[c.movieAtomIndex].offset);
  EXPECT_EQ(layout.tornEnd.present(), c.tornType != 0 || c.tornMissing != 0);
  EXPECT_EQ(layout.tornEnd.type, c.tornType);
  if (c.tornMissing != 0) {
    EXPECT_EQ(layout.tornEnd.missingBytes, c.tornMissing);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedEnd, ::testing::ValuesIn(kDamagedEnds),
                         [](const ::testing::TestParamInfo<Damaged>& info) { return std::string(info.param.name); });

// The file the table damages is itself fine, in both layouts.
TEST(MalformedInputBase, UndamagedFilesRead) {
  for (bool movieFirst : {false, true}) {
    model::Movie movie;
    Outcome o = readMovieFileBytes(validFile(movieFirst), movie);
    ASSERT_TRUE(o.ok()) << o.detail;
    EXPECT_EQ(movie.trackCount(), 2u);
    EXPECT_EQ(movie.tracks[0]->media.samples.sampleCount(), 3u);
  }
}

// Edits that show media past its end (the video's three frames are 180 units) are cut to it
// on reading, those that start past it left out, and the layout says in how many tracks;
// edits within the media, or past it by less than a movie unit, stay as the file has them.
TEST(MalformedInputEdits, EditsPastTheMediaEndWhereItDoes) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int32_t kOne = model::kFixedOne;
  struct Case {
    const char* name;
    std::vector<model::EditSegment> written, read;
  };
  const Case cases[] = {
      {"WithinTheMedia", {{60, -1, kOne}, {180, 0, kOne}}, {{60, -1, kOne}, {180, 0, kOne}}},
      {"FarTooLong", {{100000, 0, kOne}}, {{180, 0, kOne}}},
      {"EndingPastTheMedia", {{120, 100, kOne}, {30, 0, kOne}}, {{80, 100, kOne}, {30, 0, kOne}}},
      {"AtDoubleRate", {{100, 0, 2 * kOne}}, {{90, 0, 2 * kOne}}},
      {"StartingAtTheLimitOfTime", {{60, -1, kOne}, {60, kMax, kOne}, {60, 0, kOne}}, {{60, -1, kOne}, {60, 0, kOne}}},
      {"DwellPastTheMedia", {{60, 500, 0}, {60, 120, 0}}, {{60, 120, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = validFile(false);
    const size_t at = locate(f, {"moov", "trak", "edts", "elst"});
    bytes::Writer w;
    w.versionFlags(1, 0);
    w.u32(static_cast<uint32_t>(c.written.size()));
    for (const model::EditSegment& e : c.written) {
      w.u64(static_cast<uint64_t>(e.trackDuration));
      w.u64(static_cast<uint64_t>(e.mediaTime));
      w.u32(static_cast<uint32_t>(e.rate));
    }
    const Bytes elst = atom("elst", w.release());
    const size_t old = bytes::loadU32(f.data() + at);
    f.erase(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + old));
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), elst.begin(), elst.end());
    growAtoms(f, {"moov", "trak", "edts"}, static_cast<int64_t>(elst.size()) - static_cast<int64_t>(old));

    model::Movie movie;
    MovieFileLayout layout;
    const Outcome o = readMovieFileBytes(f, movie, &layout);
    ASSERT_TRUE(o.ok()) << o.detail;
    EXPECT_EQ(movie.tracks[0]->edits, c.read);
    EXPECT_EQ(layout.tracksWithEditsPastMedia, c.read == c.written ? 0u : 1u);
  }
}

}  // namespace
}  // namespace qt::container::test
