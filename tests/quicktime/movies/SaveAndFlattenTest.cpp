// Saving and flattening through the C API: updating a movie resource keeps every packet and
// every atom, a failed write at any point leaves a movie that opens, and flattened copies are
// self-contained, fast-start when asked, and report their progress.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/MovieTestSupport.h"
#include "container/DataReferences.h"

namespace qt::movies::test {
namespace {

using container::test::fixture;
using container::test::readFile;
using container::test::run;
using container::test::shellQuoted;

// Each test gets its own scratch folder and starts with no failure armed. Failures are cleared
// again in TearDown because an ASSERT can leave a test between arming one and clearing it, and the
// leftover would then hit the next test.
class Saving : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against a toolbox that
    // did not start.
    ASSERT_EQ(EnterMovies(), noErr);
    QTRuntimeClearInjectedFailures();
  }
  void TearDown() override { QTRuntimeClearInjectedFailures(); }

  // Tests write only to the copy, so the shared fixture stays as it is for the others. The path
  // depends on the name alone: a second call with the same name overwrites the first copy.
  std::string copyOf(const std::string& name) {
    const std::string path = folder.file(name + ".mov");
    std::filesystem::copy_file(fixture(name).path, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  ScratchFolder folder;
};

// Types that begin with 0xA9 are QuickTime's text user data, which is why setTitle goes through
// AddUserDataText. ffprobe shows this one as the "title" tag.
const OSType kTitle = QT_FOUR_CHAR(0xA9, 'n', 'a', 'm');

// Five raw 64x48 frames of 60 units each, placed at the start of the track.
void addFiveRawFrames(Track track, Media media) {
  // A depth of 24 bits makes each frame 64 * 48 * 3 = 9216 bytes, the figure the size checks in
  // later tests are built on.
  OwnedHandle description(imageDescription(QT_FOUR_CHAR('r', 'a', 'w', ' '), 64, 48, 24));
  for (int n = 0; n < 5; ++n) {
    OwnedHandle frame(handleWith(rawFrame(n, 64, 48)));
    // The sample time is not asked for. The media is expected to be empty, so the five samples run
    // from 0 to 5 * 60 = 300. ASSERT needs a void function, so a failure here returns to the
    // caller, which has to check for it.
    ASSERT_EQ(AddMediaSample(media, frame.h, 0, static_cast<UInt32>(GetHandleSize(frame.h)), 60,
                             reinterpret_cast<SampleDescriptionHandle>(description.h), 1, 0, nullptr),
              noErr);
  }
  // Samples in a media are not presented until an edit of the track refers to them. This one
  // covers all 300 units at rate 0x10000, which is 1.0 in 16.16 fixed point.
  ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, 300, 0x10000), noErr);
}

// Replaces the title instead of adding another. Removal always takes index 1, since the items
// behind it move down, and the loop ends when none is left; two calls in a row therefore leave one
// title, the later one.
void setTitle(Movie movie, const std::string& title) {
  OwnedHandle text(handleWith(std::vector<uint8_t>(title.begin(), title.end())));
  UserData data = GetMovieUserData(movie);
  while (CountUserDataType(data, kTitle) > 0) RemoveUserData(data, kTitle, 1);
  ASSERT_EQ(AddUserDataText(data, text.h, kTitle, 1, 0), noErr);
}

// Saving without an edit must not even rewrite the movie atom with equal content: the whole file
// is compared, not just what the movie means.
TEST_F(Saving, UpdatingAnUneditedMovieKeepsEveryByte) {
  for (const char* name : {"h264", "av", "faststart", "cut"}) {
    SCOPED_TRACE(name);
    const std::string path = copyOf(name);
    // Both the bytes and the checksums are taken before the movie is opened for writing, so a
    // change made by opening would show up as well.
    const std::vector<uint8_t> before = readFile(path);
    const std::string frames = frameChecksums(path);
    OpenedMovie opened;
    openMovie(path, fsRdWrPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), noErr);
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_EQ(frameChecksums(path), frames);
  }
}

TEST_F(Saving, UpdatedMoviesShowTheirEditsAndKeepTheirPackets) {
  const std::string path = copyOf("av");
  const std::string frames = frameChecksums(path);
  // This is the size of the whole file, movie atom included, and serves as the base for the growth
  // limit at the end.
  const uint64_t mediaBytes = std::filesystem::file_size(path);
  {
    // The block ends the life of the opened movie before the file is probed, so the checks see
    // what was left on disk.
    OpenedMovie opened;
    openMovie(path, fsRdWrPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    setTitle(opened.movie, "Updated");
    ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), noErr);
    // The second save runs on the same open movie and has to work from the file as the first save
    // left it, not as it was when opened.
    setTitle(opened.movie, "Updated again");
    ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), noErr);
  }
  EXPECT_EQ(probe(path)["format"]["tags"]["title"].text, "Updated again");
  EXPECT_EQ(frameChecksums(path), frames);
  // Only movie atoms were written: the file grew by less than two of them.
  EXPECT_LT(std::filesystem::file_size(path), mediaBytes + 16384);
}

TEST_F(Saving, SamplesAddedToAnOpenedMovieLandInItsFile) {
  const std::string path = folder.file("grow.mov");
  // Three frames of 60 units each, so the media ends at 180.
  ASSERT_EQ(writeTestMovie(path, 3, false), noErr);
  {
    OpenedMovie opened;
    openMovie(path, fsRdWrPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    Track track = GetMovieIndTrack(opened.movie, 1);
    Media media = GetTrackMedia(track);
    // The handle starts empty and is filled by the call that follows. Reusing the track's own
    // description means the new sample needs no second one.
    OwnedHandle description(NewHandle(0));
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description.h));
    // GetMediaSampleDescription returns nothing, so its result can only be learned from
    // GetMoviesError.
    ASSERT_EQ(GetMoviesError(), noErr);
    OwnedHandle frame(handleWith(rawFrame(9, 64, 48)));
    TimeValue at = 0;
    ASSERT_EQ(AddMediaSample(media, frame.h, 0, static_cast<UInt32>(GetHandleSize(frame.h)), 60,
                             reinterpret_cast<SampleDescriptionHandle>(description.h), 1, 0, &at),
              noErr);
    // The new sample starts where the media ended: 3 * 60 = 180.
    EXPECT_EQ(at, 180);
    // A track start of -1 appends the edit at the end of the track, while the media time comes
    // from what AddMediaSample reported.
    ASSERT_EQ(InsertMediaIntoTrack(track, -1, at, 60, 0x10000), noErr);
    ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), noErr);
  }
  const Json probed = probe(path);
  EXPECT_EQ(probed["streams"][0]["nb_frames"].asInteger(), 4);
  // Four frames of 60 units make 240, and at 600 units a second that is 0.4 seconds.
  EXPECT_NEAR(probed["format"]["duration"].asNumber(), 0.4, 1e-6);
  const std::string sums = frameChecksums(path);
  size_t decoded = 0;
  // Counts the lines for stream 0, one for each decoded frame. Stepping past each match keeps the
  // search from finding it again.
  for (size_t at = 0; (at = sums.find("\n0,", at)) != std::string::npos; ++at) ++decoded;
  EXPECT_EQ(decoded, 4u);
}

// A last atom whose size says "to the end of the file" is closed before samples follow it.
TEST_F(Saving, SamplesAfterAnOpenEndedAtomStayOutsideIt) {
  const std::string path = copyOf("faststart");
  std::vector<uint8_t> bytes = readFile(path);
  const std::vector<std::string> atoms = topLevelAtoms(path);
  // The size patched below is that of the last atom, so the test only means something if that atom
  // holds the media data.
  ASSERT_EQ(atoms.back(), "mdat");
  size_t at = 0, last = 0;
  // Hops from atom to atom by the 32-bit size at the start of each, with last trailing one step
  // behind. When at reaches the end of the file, last is the offset of the final atom. It relies
  // on every atom having a plain, nonzero 32-bit size.
  while (at + 8 <= bytes.size()) {
    last = at;
    at += bigEndian32(bytes, at);
  }
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(last), 4, 0);  // size 0: to the end of the file
  container::test::writeFile(path, bytes);
  // Probed after the patch, so the frame count and packet position describe the open-ended file
  // that is about to be edited.
  const Json before = probe(path);
  const Json& firstPacket = before["packets"][0];
  // The packet's bytes are added to track 1 again with that track's description, so they must come
  // from the first stream.
  ASSERT_EQ(firstPacket["stream_index"].asInteger(), 0);
  const auto pos = static_cast<size_t>(firstPacket["pos"].asInteger());
  const auto size = static_cast<size_t>(firstPacket["size"].asInteger());
  // Lifts the encoded bytes of the first frame straight out of the file. The patch changed a size
  // field but moved nothing, so the offset ffprobe gave is valid in this buffer.
  const std::vector<uint8_t> frame(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
  {
    OpenedMovie opened;
    openMovie(path, fsRdWrPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    Track track = GetMovieIndTrack(opened.movie, 1);
    Media media = GetTrackMedia(track);
    OwnedHandle description(NewHandle(0));
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description.h));
    OwnedHandle data(handleWith(frame));
    TimeValue sampleTime = 0;
    // The duration is a tenth of a second whatever the media's time scale is. The flags value 0
    // marks a sync sample, so the added frame has to decode without the ones before it.
    ASSERT_EQ(AddMediaSample(media, data.h, 0, static_cast<UInt32>(size), GetMediaTimeScale(media) / 10,
                             reinterpret_cast<SampleDescriptionHandle>(description.h), 1, 0, &sampleTime),
              noErr);
    // Before any save the file is already well formed: the new data in an atom of its own.
    std::vector<std::string> withData = atoms;
    withData.push_back("mdat");
    // If the old 'mdat' still said "to the end of the file", it would swallow the new bytes and
    // the list would show one 'mdat' instead of two.
    EXPECT_EQ(topLevelAtoms(path), withData);
    ASSERT_EQ(InsertMediaIntoTrack(track, -1, sampleTime, GetMediaTimeScale(media) / 10, 0x10000), noErr);
    ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), noErr);
  }
  // The old movie atom retired, then the new sample's media data, then the new movie atom.
  std::vector<std::string> expected = atoms;
  // For a file of ftyp, moov, mdat the expected result is ftyp, free, mdat, mdat, moov. Retiring
  // the old atom in place keeps the media behind it at the same offsets, so the old chunk offsets
  // stay right.
  std::replace(expected.begin(), expected.end(), std::string("moov"), std::string("free"));
  expected.push_back("mdat");
  expected.push_back("moov");
  EXPECT_EQ(topLevelAtoms(path), expected);
  const Json after = probe(path);
  EXPECT_EQ(after["streams"][0]["nb_frames"].asInteger(), before["streams"][0]["nb_frames"].asInteger() + 1);
  const std::string sums = frameChecksums(path);
  // Cuts out the first line for stream 0: it starts one past the newline that was matched and runs
  // up to the next newline.
  const std::string firstSum = sums.substr(sums.find("\n0,") + 1, sums.find('\n', sums.find("\n0,") + 1) - sums.find("\n0,") - 1);
  // The same cut made with rfind, which gives the last line for stream 0, the frame just added.
  const std::string lastSum = sums.substr(sums.rfind("\n0,") + 1, sums.find('\n', sums.rfind("\n0,") + 1) - sums.rfind("\n0,") - 1);
  // Only the field after the last comma, the checksum, is compared. The timestamps earlier in the
  // two lines differ even though the pictures are the same.
  EXPECT_EQ(firstSum.substr(firstSum.rfind(',')), lastSum.substr(lastSum.rfind(','))) << "the added frame is the first again";
}

// A write that fails at any step of UpdateMovieResource, as a crash would stop it, leaves the
// old movie or the new one, whole, and every packet where it was.
TEST_F(Saving, AFailedWriteAtAnyStepLeavesAMovieThatOpens) {
  const std::string original = copyOf("faststart");
  const std::string frames = frameChecksums(original);
  const std::vector<uint8_t> before = readFile(original);
  for (const char* step : {"file.write", "file.tornwrite"}) {
  int failedRuns = 0;
  // skip is the number of writes let through before one fails. Each round moves the failure one
  // write later, until a save finishes before reaching it and the loop breaks.
  for (int skip = 0; skip < 20; ++skip) {
    SCOPED_TRACE(std::string(step) + " " + std::to_string(skip + 1) + " fails");
    const std::string path = folder.file("step.mov");
    // Every round starts again from the original bytes, so no round builds on what a failed one
    // left.
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    OSErr err = noErr;
    {
      OpenedMovie opened;
      openMovie(path, fsRdWrPerm, opened);
      ASSERT_EQ(opened.error, noErr);
      // Large enough that the new atom cannot go where the old one is.
      OwnedHandle big(handleWith(std::vector<uint8_t>(5000, 'u')));
      ASSERT_EQ(AddUserData(GetMovieUserData(opened.movie), big.h, QT_FOUR_CHAR('B', 'i', 'g', 'U')), noErr);
      setTitle(opened.movie, "New");
      // Armed only after the movie is open and edited, so the count starts with the first write of
      // the update itself.
      QTRuntimeInjectFailure(step, dskFulErr, skip, 1);
      err = UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr);
      // In the round that succeeds the failure has not fired and is still armed. It has to go
      // before anything else touches a file.
      QTRuntimeClearInjectedFailures();
    }
    const Json probed = probe(path);
    // Checked whether the save failed or not: in either outcome the media must be untouched.
    EXPECT_EQ(frameChecksums(path), frames);
    OpenedMovie reread;
    openMovie(path, fsRdPerm, reread);
    ASSERT_EQ(reread.error, noErr);
    const std::string title = probed["format"]["tags"].has("title") ? probed["format"]["tags"]["title"].text : "";
    // No error means the save made fewer writes than were let through, so every write has had its
    // turn and the search ends.
    if (err == noErr) {
      EXPECT_EQ(title, "New");
      EXPECT_EQ(CountUserDataType(GetMovieUserData(reread.movie), QT_FOUR_CHAR('B', 'i', 'g', 'U')), 1);
      break;
    }
    ++failedRuns;
    EXPECT_EQ(err, dskFulErr);
    // This is stricter than a movie that opens: bytes already appended by the failed save, even
    // part of a torn write, must be gone again.
    EXPECT_TRUE(readFile(path) == before) << "a failed update leaves the file byte for byte";
    EXPECT_NE(title, "New") << "a failed update leaves the old movie";
    EXPECT_EQ(CountUserDataType(GetMovieUserData(reread.movie), QT_FOUR_CHAR('B', 'i', 'g', 'U')), 0);
  }
  EXPECT_GE(failedRuns, 2) << "the new atom and the retiring of the old one are separate writes";
  }
}

// Samples added to an open movie file reach the disk before the movie atom that refers to
// them is written: a flush that fails first stops the save with the file's movie as it was;
// any later one leaves the old movie or the new one, whole.
TEST_F(Saving, AFailedFlushInAnInPlaceSaveLeavesAMovieThatOpens) {
  const std::string original = folder.file("original.mov");
  ASSERT_EQ(writeTestMovie(original, 3, false), noErr);
  int failedRuns = 0;
  // As with the writes, each round lets one more flush through before the failure, and the loop
  // ends with the first save that needs no more flushes than that.
  for (int skip = 0; skip < 10; ++skip) {
    SCOPED_TRACE("flush " + std::to_string(skip + 1) + " fails");
    const std::string path = folder.file("grow.mov");
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::string> atomsBefore = topLevelAtoms(path);
    OSErr err = noErr;
    {
      OpenedMovie opened;
      openMovie(path, fsRdWrPerm, opened);
      ASSERT_EQ(opened.error, noErr);
      Track track = GetMovieIndTrack(opened.movie, 1);
      Media media = GetTrackMedia(track);
      OwnedHandle description(NewHandle(0));
      GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description.h));
      OwnedHandle frame(handleWith(rawFrame(9, 64, 48)));
      TimeValue at = 0;
      ASSERT_EQ(AddMediaSample(media, frame.h, 0, static_cast<UInt32>(GetHandleSize(frame.h)), 60,
                               reinterpret_cast<SampleDescriptionHandle>(description.h), 1, 0, &at),
                noErr);
      ASSERT_EQ(InsertMediaIntoTrack(track, -1, at, 60, 0x10000), noErr);
      // Armed after the sample has been added, so only flushes made by the save are counted. The
      // sample's bytes are already in the file by then.
      QTRuntimeInjectFailure("file.sync", ioErr, skip, 1);
      err = UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr);
      QTRuntimeClearInjectedFailures();
    }
    const int64_t frames = probe(path)["streams"][0]["nb_frames"].asInteger();
    EXPECT_FALSE(frameChecksums(path).empty());
    if (err == noErr) {
      EXPECT_EQ(frames, 4);
      break;
    }
    ++failedRuns;
    EXPECT_EQ(err, ioErr);
    // Which count appears depends on whether the new movie atom was already in force when the
    // flush failed. Unlike a failed write, a failed flush is not required to restore the file byte
    // for byte.
    EXPECT_TRUE(frames == 3 || frames == 4) << frames << " frames";
    // The first flush is the one for the media. When it fails the file must hold the added 'mdat'
    // and nothing after it, which shows that the movie atom was not written ahead of the data it
    // points to.
    if (skip == 0) {
      std::vector<std::string> expected = atomsBefore;
      expected.push_back("mdat");
      EXPECT_EQ(topLevelAtoms(path), expected) << "the new sample's media, and no movie atom yet";
    }
  }
  EXPECT_GE(failedRuns, 3) << "the media, the new atom and the retiring of the old one are flushed in turn";
}

// A sample that cannot be added to the file (the disk full at any of its writes, or one torn)
// leaves the file as long as it was, byte for byte, so that a save after it still opens.
TEST_F(Saving, ASampleThatDoesNotFitLeavesTheFileAsItWas) {
  const std::string original = folder.file("original.mov");
  ASSERT_EQ(writeTestMovie(original, 3, false), noErr);
  for (const char* step : {"file.write", "file.tornwrite"}) {
    // The values 0 and 1 fail the first or second write of the first sample. The value 2 is a case
    // of its own: one sample is added successfully and the first write of the next one fails.
    for (int skip = 0; skip < 3; ++skip) {
      SCOPED_TRACE(std::string(step) + " " + std::to_string(skip + 1) + " fails");
      const std::string path = folder.file("grow.mov");
      std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
      OpenedMovie opened;
      openMovie(path, fsRdWrPerm, opened);
      ASSERT_EQ(opened.error, noErr);
      Media media = GetTrackMedia(GetMovieIndTrack(opened.movie, 1));
      OwnedHandle description(NewHandle(0));
      GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description.h));
      OwnedHandle frame(handleWith(rawFrame(9, 64, 48)));
      // One lambda makes the same call for the sample that succeeds, the one that fails and the
      // retry, so the only difference between them is the armed failure.
      const auto add = [&] {
        return AddMediaSample(media, frame.h, 0, static_cast<UInt32>(GetHandleSize(frame.h)), 60,
                              reinterpret_cast<SampleDescriptionHandle>(description.h), 1, 0, nullptr);
      };
      // A first sample makes the growing 'mdat'; the one that fails adds to it or starts it.
      if (skip == 2) {
        ASSERT_EQ(add(), noErr);
      }
      // Taken after the optional first sample, so for the last case "as it was" includes the
      // 'mdat' that sample started.
      const std::vector<uint8_t> beforeFailure = readFile(path);
      // The third case passes 0, not 2, because its earlier sample was added before anything was
      // armed.
      QTRuntimeInjectFailure(step, dskFulErr, skip == 2 ? 0 : skip, 1);
      EXPECT_EQ(add(), dskFulErr);
      QTRuntimeClearInjectedFailures();
      EXPECT_TRUE(readFile(path) == beforeFailure) << "the file is as it was before the sample";
      // The retry shows that the movie in memory is still usable after the failure, not only the
      // file.
      ASSERT_EQ(add(), noErr);
      ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), noErr);
      OpenedMovie reread;
      openMovie(path, fsRdPerm, reread);
      EXPECT_EQ(reread.error, noErr);
    }
  }
}

// --- Replacing a file ----------------------------------------------------------------------

// Saves that make a file whole and put it in place of the one there. A failure at any step
// leaves that file byte for byte and nothing beside it; a save that succeeds leaves a movie
// ffprobe reads, with the replaced file's mode.
class Replacing : public Saving {
 protected:
  void SetUp() override {
    // The base has to run first: it starts the toolbox that writeTestMovie and openMovie depend
    // on.
    Saving::SetUp();
    source = folder.file("source.mov");
    ASSERT_EQ(writeTestMovie(source, 5, true), noErr);
    openMovie(source, fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
  }

  // The entries of the folder, to see that nothing was left beside the target.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.insert(entry.path().filename());
    return names;
  }

  std::string source;
  // Members of this class are destroyed before those of the base, so the movie is let go before
  // the scratch folder it was opened from.
  OpenedMovie opened;
};

// Each save over target, with the error it reported.
OSErr flattenOver(Movie movie, const std::string& target) {
  FSSpec spec = specFor(target);
  // 0x90000000 sets bits 31 and 28, the same two flags createOver passes by name: delete the
  // current file and create no resource file. The cast is needed because the value does not fit a
  // positive 32-bit signed integer.
  Movie flat = FlattenMovieData(movie, flattenAddMovieToDataFork, &spec, 0, 0, static_cast<SInt32>(0x90000000));
  // FlattenMovieData returns a movie, not an error code, so a null result is turned into the error
  // by asking GetMoviesError straight away, before another call can change it.
  if (flat == nullptr) return GetMoviesError();
  DisposeMovie(flat);
  return noErr;
}

// The movie parameter has no name because a new file takes nothing from it. It is there so that
// the signature matches ReplacingSave::save.
OSErr createOver(Movie, const std::string& target) {
  FSSpec spec = specFor(target);
  SInt16 refNum = 0;
  Movie created = nullptr;
  // The error is kept before the cleanup. Both outputs start as null and zero, so what gets
  // released is only what the call really handed out.
  const OSErr err = CreateMovieFile(&spec, 0, smRoman, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile,
                                    &refNum, &created);
  if (created) DisposeMovie(created);
  if (refNum) CloseMovieFile(refNum);
  return err;
}

// Lets one loop drive both kinds of save. The name goes into the trace, and the pointer also tells
// the tests which save they are dealing with.
struct ReplacingSave {
  const char* name;
  OSErr (*save)(Movie, const std::string&);
};
const ReplacingSave kSaves[] = {{"FlattenMovieData", flattenOver}, {"CreateMovieFile", createOver}};

TEST_F(Replacing, AFailureAtAnyStepLeavesTheFileThatWasThere) {
  const std::string target = folder.file("target.mov");
  struct Step {
    const char* name;
    int skip;
    bool flattenOnly;  // a new movie file takes a single write
  };
  // The entry with skip 2 fails the third write, which a new movie file never reaches; without
  // flattenOnly the failure would not fire and the expected ioErr would not come.
  const Step steps[] = {{"file.write", 0, false}, {"file.write", 2, true}, {"file.sync", 0, false},
                        {"file.rename", 0, false}};
  for (const ReplacingSave& save : kSaves) {
    for (const Step& step : steps) {
      if (step.flattenOnly && save.save != flattenOver) continue;
      SCOPED_TRACE(std::string(save.name) + ", " + step.name + " " + std::to_string(step.skip + 1));
      std::filesystem::copy_file(fixture("faststart").path, target, std::filesystem::copy_options::overwrite_existing);
      const std::vector<uint8_t> before = readFile(target);
      // Listed after the target has been copied in, so any extra name seen later was left by the
      // save.
      const std::set<std::string> entriesBefore = entries();
      QTRuntimeInjectFailure(step.name, ioErr, step.skip, 1);
      EXPECT_EQ(save.save(opened.movie, target), ioErr);
      QTRuntimeClearInjectedFailures();
      EXPECT_TRUE(readFile(target) == before) << "the file there is as it was";
      EXPECT_EQ(entries(), entriesBefore) << "no temporary file is left";
    }
  }
}

// Every write of a save that replaces a file, failed or torn in turn until the save goes
// through: each failure says why and leaves the file there byte for byte, with nothing beside it.
TEST_F(Replacing, EveryWriteFailedOrTornLeavesTheFileThatWasThere) {
  const std::string target = folder.file("target.mov");
  for (const ReplacingSave& save : kSaves) {
    for (const char* step : {"file.write", "file.tornwrite"}) {
      int failed = 0;
      for (int skip = 0;; ++skip) {
        SCOPED_TRACE(std::string(save.name) + ", " + step + " " + std::to_string(skip + 1));
        // The loop has no bound of its own, and this check is what stops it if a save keeps
        // failing.
        ASSERT_LT(skip, 200) << "the save never went through";
        std::filesystem::copy_file(fixture("faststart").path, target, std::filesystem::copy_options::overwrite_existing);
        const std::vector<uint8_t> before = readFile(target);
        const std::set<std::string> entriesBefore = entries();
        QTRuntimeInjectFailure(step, dskFulErr, skip, 1);
        const OSErr err = save.save(opened.movie, target);
        QTRuntimeClearInjectedFailures();
        // Checked ahead of the result, so a temporary file left behind by a successful save is
        // caught too.
        EXPECT_EQ(entries(), entriesBefore) << "no temporary file is left";
        if (err == noErr) {
          // A new movie file holds its file type and nothing else yet.
          if (save.save == createOver) {
            EXPECT_EQ(topLevelAtoms(target), std::vector<std::string>{"ftyp"});
          } else {
            OpenedMovie saved;
            openMovie(target, fsRdPerm, saved);
            EXPECT_EQ(saved.error, noErr);
          }
          break;
        }
        ++failed;
        EXPECT_EQ(err, dskFulErr);
        EXPECT_TRUE(readFile(target) == before) << "the file there is as it was";
      }
      // Without at least one failure, the injection never reached a write and the loop would have
      // passed without testing anything.
      EXPECT_GE(failed, 1);
    }
  }
}

TEST_F(Replacing, AReplacedFileIsAWholeMovieWithTheModeItHad) {
  const std::string target = folder.file("target.mov");
  std::filesystem::copy_file(fixture("faststart").path, target, std::filesystem::copy_options::overwrite_existing);
  // With the common umask of 022 a new file would get 0644, so finding 0640 afterwards shows that
  // the mode was carried over from the replaced file.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(flattenOver(opened.movie, target), noErr);
  EXPECT_EQ(frameChecksums(target), frameChecksums(source));
  EXPECT_EQ(probe(target)["format"]["duration"].asNumber(), probe(source)["format"]["duration"].asNumber());
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds and keeps the permission bits with
  // setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), (std::set<std::string>{"source.mov", "target.mov"}));

  // A movie file made over it, given its media and its movie, reads the same.
  ASSERT_EQ(writeTestMovie(target, 5, true), noErr);
  EXPECT_EQ(frameChecksums(target), frameChecksums(source));
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), (std::set<std::string>{"source.mov", "target.mov"}));
}

// --- Flattening --------------------------------------------------------------------------

struct ProgressStep {
  std::string operation;
  int16_t message;
  Fixed percent;
};

// Has the plain function signature the observer needs; steps is the vector given at registration.
// The operation text is copied into a std::string, so the entry does not depend on the caller's
// pointer.
void recordProgress(const char* operation, int16_t message, Fixed percent, void* steps) {
  static_cast<std::vector<ProgressStep>*>(steps)->push_back({operation, message, percent});
}

// Pairs flatten flags with the exact order of top-level atoms the copy must have.
struct FlattenCase {
  SInt32 flags;
  std::vector<std::string> atoms;
};

class Flattening : public Saving, public ::testing::WithParamInterface<FlattenCase> {};

TEST_P(Flattening, CopiesAreSelfContainedWithTheMovieAtomWhereAsked) {
  const std::string source = folder.file("source.mov");
  ASSERT_EQ(writeTestMovie(source, 5, true), noErr);
  const std::string frames = frameChecksums(source);
  OpenedMovie opened;
  openMovie(source, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);

  std::vector<ProgressStep> steps;
  // The observer holds the address of a local vector, so it must be removed before the test
  // returns. Nothing between here and its removal may leave the test early, which is why no ASSERT
  // stands there.
  QTRuntimeSetProgressObserver(&recordProgress, &steps);
  QTRuntimeSetProgressBarEnabled(false);
  SetMovieProgressProc(opened.movie, kQTDefaultMovieProgressProc, 0);
  const std::string target = folder.file("flat.mov");
  FSSpec fileSpec = specFor(target);
  Movie flat = FlattenMovieData(opened.movie, GetParam().flags, &fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman,
                                static_cast<SInt32>(0x90000000));
  QTRuntimeSetProgressObserver(nullptr, nullptr);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_EQ(GetMovieTrackCount(flat), 2);
  EXPECT_EQ(GetMovieDuration(flat), GetMovieDuration(opened.movie));
  DisposeMovie(flat);

  EXPECT_EQ(topLevelAtoms(target), GetParam().atoms);
  EXPECT_EQ(frameChecksums(target), frames);
  // The smallest valid report is an open, one percentage and a close. The indexing below relies on
  // this too.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps.front().message, movieProgressOpen);
  EXPECT_EQ(steps.back().message, movieProgressClose);
  EXPECT_EQ(steps.front().operation, "Flatten");
  Fixed last = 0;
  // Runs over the updates between the open and the close. Percentages may repeat but not go back,
  // and the final one must be 0x10000, which is 1.0 or 100 percent in fixed point.
  for (size_t i = 1; i + 1 < steps.size(); ++i) {
    EXPECT_EQ(steps[i].message, movieProgressUpdatePercent);
    EXPECT_GE(steps[i].percent, last);
    last = steps[i].percent;
  }
  EXPECT_EQ(last, 0x10000);
}

// Both cases carry the same media and differ only in placement. With the second flag the movie
// atom comes before the data, so a player can start before the whole file has arrived.
INSTANTIATE_TEST_SUITE_P(Placements, Flattening,
                         ::testing::Values(FlattenCase{flattenAddMovieToDataFork, {"ftyp", "mdat", "moov"}},
                                           FlattenCase{flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData,
                                                       {"ftyp", "moov", "mdat"}}));

TEST_F(Saving, FlattenedCopiesKeepUserDataAndMetadataTheyDoNotInterpret) {
  const std::string source = folder.file("tagged.mov");
  // The streams are copied, not encoded again, and the language is set explicitly so that the
  // later comparison has a real value to lose.
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + shellQuoted(fixture("av").path) +
                  " -c copy -metadata title=Tagged -metadata comment='kept as it was' -metadata:s:v:0 language=fra " +
                  shellQuoted(source) + " 2>&1")
                  .ok);
  OpenedMovie opened;
  openMovie(source, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  // A leading zero and a 0xFF byte make this data that would be damaged if it were handled as a C
  // string or converted as text.
  OwnedHandle custom(handleWith({0, 1, 2, 0xFF}));
  // The source is open read-only, so this item exists in memory alone. Finding it in the copy
  // shows that flattening writes the movie as it stands, not the atom in the source file.
  AddUserData(GetMovieUserData(opened.movie), custom.h, QT_FOUR_CHAR('X', 'y', 'z', 'w'));
  const std::string target = folder.file("tagged-flat.mov");
  FSSpec fileSpec = specFor(target);
  Movie flat = FlattenMovieData(opened.movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData,
                                &fileSpec, 0, 0, static_cast<SInt32>(0x90000000));
  ASSERT_NE(flat, nullptr);
  OwnedHandle out(NewHandle(0));
  EXPECT_EQ(GetUserData(GetMovieUserData(flat), out.h, QT_FOUR_CHAR('X', 'y', 'z', 'w'), 1), noErr);
  EXPECT_EQ(bytesOf(out.h), (std::vector<uint8_t>{0, 1, 2, 0xFF}));
  DisposeMovie(flat);
  const Json before = probe(source), after = probe(target);
  EXPECT_EQ(after["format"]["tags"]["title"].text, "Tagged");
  EXPECT_EQ(after["format"]["tags"]["comment"].text, "kept as it was");
  // Compared with what ffprobe reports for the source, so the check does not depend on how the
  // container spells the language.
  EXPECT_EQ(after["streams"][0]["tags"]["language"].text, before["streams"][0]["tags"]["language"].text);
  EXPECT_EQ(frameChecksums(target), frameChecksums(source));
}

// The parameter is the type of data reference, so the whole test runs once for an alias record and
// once for a URL.
class OtherFiles : public Saving, public ::testing::WithParamInterface<OSType> {};

TEST_P(OtherFiles, MediaInOtherFilesFlattensIntoOneFile) {
  // The video's samples live in a file of their own, named by an alias record or a URL.
  const std::string moviePath = folder.file("referring.mov");
  const std::string mediaPath = folder.file("frames.raw");
  // The file starts empty, so its size later is that of the samples alone.
  container::test::writeFile(mediaPath, {});
  FSSpec fileSpec = specFor(moviePath);
  SInt16 refNum = 0;
  Movie movie = nullptr;
  ASSERT_EQ(CreateMovieFile(&fileSpec, 0, 0, static_cast<SInt32>(0x90000001), &refNum, &movie), noErr);
  const model::DataReference reference = GetParam() == QT_FOUR_CHAR('a', 'l', 'i', 's')
                                             ? container::makeAliasReference(mediaPath, folder.path())
                                             : container::makeUrlReference(mediaPath, folder.path());
  ASSERT_EQ(reference.type, GetParam());
  OwnedHandle dataRef(handleWith(reference.data));
  Track track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
  // The data reference given here decides where AddMediaSample puts its bytes: into the referenced
  // file and not the movie file.
  Media media = NewTrackMedia(track, VideoMediaType, 600, dataRef.h, GetParam());
  ASSERT_NE(media, nullptr);
  // An ASSERT that fails inside the helper returns only from the helper. This wrapper ends the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(addFiveRawFrames(track, media));
  SInt16 resId = 0;
  // Both files reach the disk before the movie atom that refers to the samples is written:
  // a failure of either flush leaves the movie file without one.
  for (const int skip : {0, 1}) {
    QTRuntimeInjectFailure("file.sync", ioErr, skip, 1);
    // The same call is repeated after each failure and finally succeeds, so a failed attempt must
    // leave both the movie and refNum fit for another.
    EXPECT_EQ(AddMovieResource(movie, refNum, &resId, nullptr), ioErr);
    QTRuntimeClearInjectedFailures();
    EXPECT_EQ(topLevelAtoms(moviePath), std::vector<std::string>{"ftyp"}) << "flush " << skip + 1;
  }
  ASSERT_EQ(AddMovieResource(movie, refNum, &resId, nullptr), noErr);
  // Five frames of 9216 bytes make 46080.
  EXPECT_EQ(std::filesystem::file_size(mediaPath), 5u * 64 * 48 * 3) << "the samples went to the other file";
  // One frame alone would exceed this limit, so the movie file cannot be holding any of them.
  EXPECT_LT(std::filesystem::file_size(moviePath), 4096u);
  DisposeMovie(movie);
  CloseMovieFile(refNum);

  const std::string selfContained = folder.file("self-contained.mov");
  // The same five frames in an ordinary file without sound give the checksums the flattened copy
  // has to match.
  ASSERT_EQ(writeTestMovie(selfContained, 5, false), noErr);
  OpenedMovie opened;
  openMovie(moviePath, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  const std::string target = folder.file("flattened.mov");
  FSSpec flatSpec = specFor(target);
  Movie flat = FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &flatSpec, 0, 0, static_cast<SInt32>(0x90000000));
  ASSERT_NE(flat, nullptr);
  DisposeMovie(flat);
  // Removed before the copy is decoded, because a copy that still referred to it would otherwise
  // pass.
  std::filesystem::remove(mediaPath);
  EXPECT_EQ(frameChecksums(target), frameChecksums(selfContained)) << "the copy holds the frames itself";

  // With the other file gone, there is nothing to flatten from.
  FSSpec againSpec = specFor(folder.file("again.mov"));
  // The source movie is still open but its media file is gone, so the call has to fail when it
  // resolves the reference.
  EXPECT_EQ(FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &againSpec, 0, 0, static_cast<SInt32>(0x90000000)), nullptr);
  EXPECT_EQ(GetMoviesError(), couldNotResolveDataRef);
  EXPECT_FALSE(std::filesystem::exists(folder.file("again.mov"))) << "no partial file is left";
}

// Media past 4 GiB: 64-bit atom sizes and chunk offsets that ffmpeg follows, and a flattened
// copy that brings the frames back below 4 GiB. The space before them is a sparse 'free' atom.
TEST_F(Saving, MediaPastFourGigabytesUsesSixtyFourBitOffsets) {
  const std::string path = folder.file("large.mov");
  FSSpec fileSpec = specFor(path);
  SInt16 refNum = 0;
  Movie movie = nullptr;
  ASSERT_EQ(CreateMovieFile(&fileSpec, 0, 0, static_cast<SInt32>(0x90000001), &refNum, &movie), noErr);
  // Cut to 32 bits, an offset this large would lose 4 GiB and point about 0.5 GiB into the hole,
  // where there are only zeros, so the checksums would not match.
  const uint64_t hole = (uint64_t{9} << 29) + 12345;  // 4.5 GiB and a little
  {
    const uint64_t start = std::filesystem::file_size(path);
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes this
    // header 16 bytes long.
    std::vector<uint8_t> header = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    // Writes the size with its high byte first, as atoms store numbers. The size counts the header
    // itself.
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(hole >> shift));
    // Opening with "r+b" keeps the 'ftyp' already there. The hole is written behind the toolbox's
    // back while refNum is open, so samples added later have to go by the file's current length.
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(start), SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), file);
    std::fclose(file);
    std::error_code error;
    // Extends the file to exactly the end of the 'free' atom, so the next bytes begin a new atom.
    // The added range reads as zeros.
    std::filesystem::resize_file(path, start + hole, error);
    // A file system that cannot hold such a file is a limit of the machine, so the test is skipped
    // instead of failed.
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
  }
  Track track = NewMovieTrack(movie, 64 << 16, 48 << 16, 0);
  // With no data reference the samples go into the movie file itself, after the hole.
  Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
  ASSERT_NO_FATAL_FAILURE(addFiveRawFrames(track, media));
  SInt16 resId = 0;
  ASSERT_EQ(AddMovieResource(movie, refNum, &resId, nullptr), noErr);
  DisposeMovie(movie);
  CloseMovieFile(refNum);

  const auto positions = run("ffprobe -v error -show_entries packet=pos -of csv=p=0 " + shellQuoted(path));
  ASSERT_TRUE(positions.ok);
  ASSERT_FALSE(positions.output.empty());
  // The output has one position to a line, and stoull stops at the first character that is not a
  // digit, so this reads the first packet only.
  EXPECT_GT(std::stoull(positions.output), uint64_t{1} << 32) << "the first frame lies past 4 GiB";
  const std::string inOrder = folder.file("small.mov");
  ASSERT_EQ(writeTestMovie(inOrder, 5, false), noErr);
  const std::string frames = frameChecksums(inOrder);
  EXPECT_EQ(frameChecksums(path), frames);

  OpenedMovie opened;
  openMovie(path, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  EXPECT_EQ(GetTrackDataSize(GetMovieIndTrack(opened.movie, 1), 0, 300), 5 * 64 * 48 * 3);
  const std::string flat = folder.file("flat.mov");
  FSSpec flatSpec = specFor(flat);
  Movie copy = FlattenMovieData(opened.movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData,
                                &flatSpec, 0, 0, static_cast<SInt32>(0x90000000));
  ASSERT_NE(copy, nullptr);
  DisposeMovie(copy);
  // The frames take 46080 bytes, so the limit leaves room for the atoms but would expose any
  // copying of the hole.
  EXPECT_LT(std::filesystem::file_size(flat), 100000u);
  EXPECT_EQ(frameChecksums(flat), frames);
}

// Test names may hold only letters, digits and underscores, so the cases are named in words; the
// URL type ends in a space.
INSTANTIATE_TEST_SUITE_P(References, OtherFiles,
                         ::testing::Values(QT_FOUR_CHAR('a', 'l', 'i', 's'), QT_FOUR_CHAR('u', 'r', 'l', ' ')),
                         [](const auto& info) { return info.param == QT_FOUR_CHAR('a', 'l', 'i', 's') ? "alias" : "url"; });

TEST_F(Saving, FlattenStopsWhenTheProgressProcedureSaysSo) {
  const std::string source = folder.file("source.mov");
  ASSERT_EQ(writeTestMovie(source, 5, true), noErr);
  OpenedMovie opened;
  openMovie(source, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  struct Seen {
    int calls = 0;
    Movie movie = nullptr;
    SInt32 refcon = 0;
  } seen;
  // The API takes a plain function pointer, so the lambda captures nothing.
  SetMovieProgressProc(
      opened.movie,
      [](Movie m, SInt16 message, SInt16 operation, Fixed, SInt32 refcon) -> OSErr {
        Seen& s = *reinterpret_cast<Seen*>(static_cast<intptr_t>(refcon));
        ++s.calls;
        s.movie = m;
        // A check that is not fatal works inside a callback that returns a value, where ASSERT
        // would not compile.
        EXPECT_EQ(operation, progressOpFlatten);
        // The open message is accepted and the first percentage refused, so the stop comes after
        // the work has begun. That also accounts for the minimum of two calls.
        return message == movieProgressUpdatePercent ? OSErr(-1) : noErr;
      },
      static_cast<SInt32>(reinterpret_cast<intptr_t>(&seen)));
  const std::string target = folder.file("aborted.mov");
  FSSpec fileSpec = specFor(target);
  EXPECT_EQ(FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &fileSpec, 0, 0, static_cast<SInt32>(0x90000000)), nullptr);
  // The caller sees the toolbox's own error for a stopped operation, not the -1 the procedure
  // returned.
  EXPECT_EQ(GetMoviesError(), progressProcAborted);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_GE(seen.calls, 2);
  EXPECT_EQ(seen.movie, opened.movie);

  // Refused targets: an existing file without the flag to replace it, and the source itself.
  SetMovieProgressProc(opened.movie, nullptr, 0);
  container::test::writeFile(target, {1});
  // The same spec as before, now with flags 0, so the file already there must be refused instead
  // of replaced.
  EXPECT_EQ(FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &fileSpec, 0, 0, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), dupFNErr);
  FSSpec sourceSpec = specFor(source);
  EXPECT_EQ(FlattenMovieData(opened.movie, flattenAddMovieToDataFork, &sourceSpec, 0, 0, static_cast<SInt32>(0x90000000)),
            nullptr);
  EXPECT_NE(GetMoviesError(), noErr);
  // Decoding the source again shows that the call was refused before it truncated or overwrote the
  // file it was reading from.
  EXPECT_FALSE(frameChecksums(source).empty());
}

TEST_F(Saving, FlatteningActiveTracksOnlyDropsDisabledOnes) {
  const std::string source = folder.file("source.mov");
  ASSERT_EQ(writeTestMovie(source, 5, true), noErr);
  OpenedMovie opened;
  openMovie(source, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  // Track 1 is the video. The change is made in memory only, since the source is open read-only,
  // and flattening has to follow it.
  SetTrackEnabled(GetMovieIndTrack(opened.movie, 1), false);
  const std::string target = folder.file("sound-only.mov");
  FSSpec fileSpec = specFor(target);
  Movie flat = FlattenMovieData(opened.movie, flattenAddMovieToDataFork | flattenActiveTracksOnly, &fileSpec, 0, 0,
                                static_cast<SInt32>(0x90000000));
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(GetMovieTrackCount(flat), 1);
  DisposeMovie(flat);
  const Json probed = probe(target);
  ASSERT_EQ(probed["streams"].items.size(), 1u);
  EXPECT_EQ(probed["streams"][0]["codec_type"].text, "audio");
  // The five video frames alone take 46080 bytes, so a file this small cannot contain them, even
  // as data no track refers to.
  EXPECT_LT(std::filesystem::file_size(target), 20000u) << "no video data was copied";
}

}  // namespace
}  // namespace qt::movies::test
