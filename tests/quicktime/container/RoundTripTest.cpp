// Opening and saving loses nothing: movie atoms rewritten from the model decode to the same
// frames, keep the atoms and user data items we do not understand byte for byte, and land
// in the file where the toolbox would put them. Flattening makes a self-contained copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/TestSupport.h"
#include "bytes/Endian.h"
#include "bytes/Writer.h"
#include "container/DataReferences.h"
#include "container/DurableFile.h"
#include "container/FileIO.h"
#include "container/Flatten.h"
#include "container/MovieAtom.h"
#include "container/MovieFile.h"

namespace qt::container::test {
namespace {

using model::fourcc;

std::string copyOf(const ScratchFolder& folder, const std::string& name) {
  std::string path = folder.file(name + ".mov");
  std::filesystem::copy_file(fixture(name).path, path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::vector<uint8_t> atomBytes(uint32_t type, const std::vector<uint8_t>& body) {
  bytes::Writer w;
  size_t start = w.beginAtom(type);
  w.bytes(body);
  w.endAtom(start);
  return w.release();
}

// A text item as the toolbox stores one: length, language, text.
std::vector<uint8_t> textItem(const std::string& text) {
  bytes::Writer w;
  w.u16(static_cast<uint16_t>(text.size()));
  w.u16(0);
  w.bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return w.release();
}

void expectSameTables(const model::Movie& a, const model::Movie& b) {
  ASSERT_EQ(a.trackCount(), b.trackCount());
  EXPECT_EQ(a.timeScale, b.timeScale);
  EXPECT_EQ(a.duration(), b.duration());
  for (uint32_t i = 1; i <= a.trackCount(); ++i) {
    const model::Track& x = *a.track(i);
    const model::Track& y = *b.track(i);
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.edits, y.edits);
    EXPECT_EQ(x.hasEditList, y.hasEditList);
    EXPECT_EQ(x.media.timeScale, y.media.timeScale);
    EXPECT_EQ(x.media.descriptions, y.media.descriptions);
    EXPECT_EQ(x.media.dataReferences, y.media.dataReferences);
    EXPECT_TRUE(x.media.samples.tables() == y.media.samples.tables()) << "track " << i;
    EXPECT_EQ(x.kept, y.kept);
    EXPECT_EQ(x.media.kept, y.media.kept);
  }
  EXPECT_EQ(a.kept, b.kept);
  EXPECT_EQ(a.userData, b.userData);
}

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, RewrittenMovieAtomDecodesTheSameAndKeepsWhatItDidNotKnow) {
  ScratchFolder folder;
  const std::string path = copyOf(folder, GetParam());
  const std::string before = frameChecksums(path);
  const std::vector<uint8_t> original = readFile(path);

  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  Outcome written = writeMovieIntoFile(path, movie, layout);
  ASSERT_TRUE(written.ok()) << written.detail;
  EXPECT_EQ(frameChecksums(path), before);
  // ffmpeg's movie atoms come back exactly: field for field, atom for atom, in its order.
  EXPECT_TRUE(readFile(path) == original) << "the saved file differs from the one read";

  model::Movie again;
  MovieFileLayout againLayout;
  ASSERT_TRUE(readMovieFile(path, again, &againLayout).ok());
  expectSameTables(movie, again);
  EXPECT_EQ(againLayout.movieAtom.offset, layout.movieAtom.offset);
  // Atoms this layer does not know were in the file and still are, byte for byte.
  const std::vector<uint8_t> file = readFile(path);
  for (const model::KeptAtom& k : movie.kept) EXPECT_TRUE(contains(file, k.bytes));
  for (const auto& t : movie.tracks)
    for (const model::KeptAtom& k : t->media.kept) EXPECT_TRUE(contains(file, k.bytes)) << fourccText(bytes::loadU32(k.bytes.data() + 4));
  // Writing what was read gives the same movie atom again.
  EXPECT_EQ(serializeMovieAtom(again), serializeMovieAtom(movie));
}

INSTANTIATE_TEST_SUITE_P(EveryFixture, RoundTrip,
                         ::testing::Values("raw", "png", "mjpeg", "qtrle", "h264", "mono", "stereo", "aac", "hirate",
                                           "av", "faststart", "shifted", "cut"));

TEST(RoundTripKeeping, CustomUserDataAndUnknownAtomsSurviveByteForByte) {
  ScratchFolder folder;
  const std::string path = copyOf(folder, "av");
  const std::string before = frameChecksums(path);
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());

  const std::vector<uint8_t> title = textItem("Round Trip");
  const std::vector<uint8_t> custom = {0, 1, 2, 0, 0, 0xFF, 'x', 0};
  movie.userData.add(fourcc("\xA9nam"), title);
  movie.userData.add(fourcc("XtsT"), custom);
  movie.tracks[0]->userData.add(fourcc("TrkU"), {9, 8, 7});
  const std::vector<uint8_t> movieExtra = atomBytes(fourcc("xtra"), {1, 2, 3, 4, 5, 0, 0, 6});
  const std::vector<uint8_t> trackExtra = atomBytes(fourcc("zzzz"), {0xDE, 0xAD, 0xBE, 0xEF});
  movie.kept.push_back({fourcc("moov"), fourcc("mvhd"), movieExtra});
  movie.tracks[1]->kept.push_back({fourcc("trak"), fourcc("tkhd"), trackExtra});
  ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());

  // ffmpeg reads the movie as before and sees our title; the rest it skips.
  EXPECT_EQ(frameChecksums(path), before);
  EXPECT_EQ(probe(path)["format"]["tags"]["title"].text, "Round Trip");

  model::Movie reread;
  ASSERT_TRUE(readMovieFile(path, reread, &layout).ok());
  ASSERT_NE(reread.userData.find(fourcc("XtsT"), 1), nullptr);
  EXPECT_EQ(reread.userData.find(fourcc("XtsT"), 1)->data, custom);
  EXPECT_EQ(reread.userData.find(fourcc("\xA9nam"), 1)->data, title);
  EXPECT_EQ(reread.userData.items.size(), movie.userData.items.size()) << "ffmpeg's own items stay too";
  EXPECT_EQ(reread.tracks[0]->userData, movie.tracks[0]->userData);
  EXPECT_EQ(reread.kept, movie.kept);
  EXPECT_EQ(reread.tracks[1]->kept, movie.tracks[1]->kept);

  // Saved once more without changes: the same bytes, the unknown atom right after the header.
  ASSERT_TRUE(writeMovieIntoFile(path, reread, layout).ok());
  const std::vector<uint8_t> file = readFile(path);
  EXPECT_TRUE(contains(file, movieExtra));
  EXPECT_TRUE(contains(file, trackExtra));
  std::vector<uint8_t> movieAtom(file.begin() + static_cast<std::ptrdiff_t>(layout.movieAtom.offset),
                                 file.begin() + static_cast<std::ptrdiff_t>(layout.movieAtom.offset + layout.movieAtom.size));
  EXPECT_EQ(movieAtom, serializeMovieAtom(movie));
  const size_t mvhdSize = bytes::loadU32(movieAtom.data() + 8);
  EXPECT_TRUE(std::equal(movieExtra.begin(), movieExtra.end(), movieAtom.begin() + 8 + static_cast<std::ptrdiff_t>(mvhdSize)));
}

// Saving never overwrites the movie atom it replaces: the new one is written whole first, at
// the end of the file or into free space it fits, and only then is the old one retired as
// 'free'. Free space before the media takes the movie back there, fast start again.
TEST(RoundTripPlacement, NewMovieAtomIsWrittenBeforeTheOldOneIsRetired) {
  ScratchFolder folder;
  const std::string path = copyOf(folder, "faststart");
  const std::string before = frameChecksums(path);
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  const model::Movie original = movie;
  const AtomLocation first = layout.movieAtom;
  const uint64_t mediaStart = layout.mediaData.front().offset;
  const uint64_t originalSize = readFile(path).size();
  ASSERT_LT(first.offset, mediaStart);

  // Smaller: it goes to the end all the same; its old place becomes one free atom.
  ASSERT_FALSE(movie.userData.empty());
  movie.userData.items.clear();
  ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());
  std::vector<uint8_t> file = readFile(path);
  EXPECT_EQ(layout.movieAtom.offset, originalSize);
  EXPECT_EQ(layout.movieAtom.offset + layout.movieAtom.size, file.size());
  EXPECT_EQ(bytes::loadU32(file.data() + first.offset), first.size);
  EXPECT_EQ(bytes::loadU32(file.data() + first.offset + 4), fourcc("free"));
  EXPECT_EQ(frameChecksums(path), before);

  // The same movie again: nothing is written.
  ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());
  EXPECT_TRUE(readFile(path) == file);

  // The original size fits the free space before the media exactly: back there it goes, and
  // the atom at the end is retired.
  const AtomLocation atEnd = layout.movieAtom;
  ASSERT_TRUE(writeMovieIntoFile(path, original, layout).ok());
  file = readFile(path);
  EXPECT_EQ(layout.movieAtom.offset, first.offset);
  EXPECT_EQ(bytes::loadU32(file.data() + atEnd.offset + 4), fourcc("free"));
  EXPECT_EQ(file.size(), atEnd.offset + atEnd.size) << "no write but the retiring one touched the end";
  model::Movie reread;
  MovieFileLayout rereadLayout;
  ASSERT_TRUE(readMovieFile(path, reread, &rereadLayout).ok());
  EXPECT_EQ(rereadLayout.movieAtom.offset, first.offset);
  expectSameTables(original, reread);
  EXPECT_EQ(frameChecksums(path), before);

  // The smaller movie once more: of the two free spaces it takes the one it fits best, the
  // atom it was retired from, and the file does not grow.
  const uint64_t sizeBefore = file.size();
  ASSERT_TRUE(writeMovieIntoFile(path, movie, rereadLayout).ok());
  file = readFile(path);
  EXPECT_EQ(rereadLayout.movieAtom.offset, atEnd.offset);
  EXPECT_EQ(file.size(), sizeBefore);
  EXPECT_EQ(bytes::loadU32(file.data() + first.offset + 4), fourcc("free"));
  EXPECT_EQ(frameChecksums(path), before);
}

// Media that a writer keeps inside an atom it calls 'free' is still media: a new movie atom
// never goes there.
TEST(RoundTripPlacement, FreeSpaceThatHoldsSamplesIsNotReused) {
  ScratchFolder folder;
  const std::string path = copyOf(folder, "faststart");
  const std::string before = frameChecksums(path);
  model::Movie movie;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  std::vector<uint8_t> file = readFile(path);
  const AtomLocation media = layout.mediaData.front();
  bytes::storeU32(file.data() + media.offset + 4, fourcc("free"));
  writeFile(path, file);
  ASSERT_EQ(frameChecksums(path), before) << "players follow the chunk offsets, whatever the atom is called";
  ASSERT_TRUE(readMovieFile(path, movie, &layout).ok());
  ASSERT_FALSE(layout.freeSpace.empty());
  movie.userData.items.clear();  // smaller, so it would fit
  ASSERT_TRUE(writeMovieIntoFile(path, movie, layout).ok());
  EXPECT_GE(layout.movieAtom.offset, file.size());
  EXPECT_EQ(frameChecksums(path), before);
}

// Carries a flatten plan out the way the C API will: head, blocks copied from their sources,
// tail.
void carryOut(const FlattenPlan& plan, const std::string& moviePath, const std::string& out) {
  DurableFile output;
  ASSERT_TRUE(DurableFile::begin(out, output).ok());
  RandomAccessFile& target = output.file();
  ASSERT_TRUE(target.writeAt(0, plan.head.data(), plan.head.size()).ok());
  uint64_t expected = plan.head.size();
  for (const FlattenBlock& block : plan) {
    ASSERT_EQ(block.destinationOffset, expected) << "blocks are back to back";
    const FlattenSource& source = plan.sources[block.source];
    std::string from = moviePath;
    if (!source.self) {
      ResolvedReference resolved;
      ASSERT_TRUE(resolveDataReference(source.reference, folderOf(moviePath), resolved).ok());
      from = resolved.path;
    }
    RandomAccessFile input;
    ASSERT_TRUE(RandomAccessFile::open(from, RandomAccessFile::Mode::Read, input).ok());
    std::vector<uint8_t> bytes(static_cast<size_t>(block.size));
    ASSERT_TRUE(input.readAt(block.sourceOffset, bytes.data(), bytes.size()).ok());
    ASSERT_TRUE(target.writeAt(block.destinationOffset, bytes.data(), bytes.size()).ok());
    expected += block.size;
  }
  ASSERT_TRUE(target.writeAt(expected, plan.tail.data(), plan.tail.size()).ok());
  ASSERT_EQ(expected + plan.tail.size(), plan.fileSize);
  ASSERT_TRUE(output.commit().ok());
}

class Flattening : public ::testing::TestWithParam<MoviePlacement> {};

TEST_P(Flattening, CopyDecodesTheSameWithTheMovieAtomWhereAsked) {
  ScratchFolder folder;
  const std::string source = fixture("av").path;
  model::Movie movie;
  ASSERT_TRUE(readMovieFile(source, movie).ok());
  FlattenPlan plan;
  ASSERT_TRUE(planFlatten(movie, GetParam(), plan).ok());
  // One file, mostly in order: the copy runs in a few large blocks, not one per chunk.
  size_t chunks = 0;
  for (const auto& t : movie.tracks) chunks += t->media.samples.chunkCount();
  EXPECT_LT(plan.blocks.size(), chunks);
  const std::string out = folder.file("flat.mov");
  carryOut(plan, source, out);

  EXPECT_EQ(frameChecksums(out), frameChecksums(source));
  model::Movie flat;
  MovieFileLayout layout;
  ASSERT_TRUE(readMovieFile(out, flat, &layout).ok());
  ASSERT_EQ(layout.mediaData.size(), 1u);
  if (GetParam() == MoviePlacement::BeforeMediaData)
    EXPECT_LT(layout.movieAtom.offset, layout.mediaData[0].offset);
  else
    EXPECT_GT(layout.movieAtom.offset, layout.mediaData[0].offset);
  for (uint32_t i = 1; i <= flat.trackCount(); ++i) {
    EXPECT_EQ(flat.track(i)->media.samples.sampleCount(), movie.track(i)->media.samples.sampleCount());
    EXPECT_EQ(flat.track(i)->edits, movie.track(i)->edits);
    ASSERT_EQ(flat.track(i)->media.dataReferences.size(), 1u);
    EXPECT_TRUE(flat.track(i)->media.dataReferences[0].isSelf());
  }
}

INSTANTIATE_TEST_SUITE_P(BothPlacements, Flattening,
                         ::testing::Values(MoviePlacement::BeforeMediaData, MoviePlacement::AfterMediaData));

}  // namespace
}  // namespace qt::container::test
