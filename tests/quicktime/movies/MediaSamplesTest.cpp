// Reading what a movie holds beside its pictures and sound through the C API: the bytes of
// one sample (GetMediaSample), track time to media time, the display matrix, the media
// language and a description's stream facts, on movies ffmpeg made, against ffprobe.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "api/ImageCompression.h"
#include "api/RuntimeHooks.h"
#include "support/MovieTestSupport.h"

namespace qt::movies::test {
namespace {

using container::test::run;
using container::test::shellQuoted;

// Each test starts with the toolbox entered and a folder of its own. The assertion in SetUp is
// fatal, so the body of a test does not run when EnterMovies fails.
class MediaSamples : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }

  // Runs ffmpeg with the output path put last and its error text merged into the output, so that a
  // failure prints what ffmpeg said. The arguments reach the shell as they are: a caller quotes
  // the paths inside them. A failed run is recorded but still returns the path, as a fatal
  // assertion cannot be used in a function that returns a value.
  std::string make(const std::string& name, const std::string& arguments) {
    const std::string path = folder.file(name);
    const auto made = run("ffmpeg -v error -y " + arguments + " " + shellQuoted(path) + " 2>&1");
    EXPECT_TRUE(made.ok) << made.output;
    return path;
  }

  ScratchFolder folder;
};

// ffmpeg stores the chapters as a text track which the video track points to with a 'chap'
// reference, so the test goes from video to text and reads one text sample for each chapter. Both
// chapters last 1.5 seconds, which is where the 0.75 and 1.5 below come from.
TEST_F(MediaSamples, ChapterTextSamplesReadAtTheirMediaTimes) {
  const std::string chapters = folder.file("chapters.txt");
  container::test::writeFile(chapters, [] {
    const std::string text =
        ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Second part\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
  // The picture comes from the first input and the chapters from the second, the metadata file,
  // which holds no stream to map.
  const std::string path = make("chapters.mov", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 -i " +
                                                    shellQuoted(chapters) + " -map 0 -map_chapters 1 -c:v png");
  const container::test::Json probed = container::test::probe(path, "-show_chapters");
  ASSERT_EQ(probed["chapters"].items.size(), 2u);
  OpenedMovie opened;
  openMovie(path, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  Track video = GetMovieIndTrack(opened.movie, 1);
  ASSERT_EQ(GetTrackReferenceCount(video, QT_FOUR_CHAR('c', 'h', 'a', 'p')), 1);
  Track text = GetTrackReference(video, QT_FOUR_CHAR('c', 'h', 'a', 'p'), 1);
  ASSERT_NE(text, nullptr);
  Media media = GetTrackMedia(text);
  const TimeScale mediaScale = GetMediaTimeScale(media), movieScale = GetMovieTimeScale(opened.movie);

  // Both handles start empty and serve both chapters, so the second read also has to replace what
  // the first one left.
  OwnedHandle sample(NewHandle(0)), description(NewHandle(0));
  for (int chapter = 0; chapter < 2; ++chapter) {
    SCOPED_TRACE(chapter);
    const double start = probed["chapters"][chapter]["start_time"].asNumber();
    // Halfway into the chapter, in movie time, names the chapter's sample.
    const TimeValue trackTime = static_cast<TimeValue>((start + 0.75) * movieScale);
    // The text track shows its media from time 0, so a moment has the same seconds in both scales.
    // For the second chapter that is 1.5 + 0.75 = 2.25 seconds, or 2250 in a scale of 1000.
    const TimeValue mediaTime = TrackTimeToMediaTime(trackTime, text);
    EXPECT_EQ(mediaTime, static_cast<TimeValue>((start + 0.75) * mediaScale));
    SInt32 size = 0, descriptionIndex = 0, count = 0;
    // The first chapter starts at 0 and the flags are expected to be 0, so both variables begin at
    // -1: a call that left them alone would not pass.
    TimeValue sampleTime = -1, duration = 0;
    SInt16 flags = -1;
    ASSERT_EQ(
        GetMediaSample(media, sample.h, 0, &size, mediaTime, &sampleTime, &duration,
                       reinterpret_cast<SampleDescriptionHandle>(description.h), &descriptionIndex, 1, &count, &flags),
        noErr);
    // The time that comes back is where the sample starts, not the time asked for in the middle of
    // it.
    EXPECT_EQ(sampleTime, static_cast<TimeValue>(start * mediaScale));
    EXPECT_EQ(duration, static_cast<TimeValue>(1.5 * mediaScale));
    EXPECT_EQ(descriptionIndex, 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(flags, 0);
    const std::vector<uint8_t> bytes = bytesOf(sample.h);
    ASSERT_EQ(static_cast<SInt32>(bytes.size()), size);
    const std::string title = probed["chapters"][chapter]["tags"]["title"].text;
    // Only a lower bound, because bytes may follow the title in a text sample.
    ASSERT_GE(bytes.size(), 2 + title.size());
    // A QuickTime text sample begins with the length of its text as two big-endian bytes: 0 and 7
    // for "Opening", 0 and 11 for "Second part".
    EXPECT_EQ((bytes[0] << 8 | bytes[1]), static_cast<int>(title.size()));
    EXPECT_EQ(std::string(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(title.size())), title);
    // The description begins with its four-byte size, so the data format lies at offset 4.
    EXPECT_EQ(nativeField<OSType>(bytesOf(description.h), 4), QT_FOUR_CHAR('t', 'e', 'x', 't'));
  }
  // Every output may be nil; a sample larger than the caller lets the handle grow is refused,
  // and so is a time the media does not show.
  EXPECT_EQ(GetMediaSample(media, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            noErr);
  // The first chapter's sample takes at least 2 + 7 = 9 bytes, more than the limit of 4. The limit
  // of 0 in the calls above did not stop a read.
  EXPECT_EQ(GetMediaSample(media, sample.h, 4, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
            paramErr);
  // The media covers 0 up to but not including 3 seconds, so its end is already a time outside it.
  // The count starts at -1 to show that a refused call sets it to 0.
  for (const TimeValue outside : {TimeValue{-1}, static_cast<TimeValue>(3 * mediaScale)}) {
    SInt32 count = -1;
    EXPECT_EQ(
        GetMediaSample(media, sample.h, 0, nullptr, outside, nullptr, nullptr, nullptr, nullptr, 1, &count, nullptr),
        invalidTime);
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(GetMediaSample(nullptr, sample.h, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
            invalidMedia);
  EXPECT_EQ(TrackTimeToMediaTime(3 * movieScale, text), -1);
  // A missing track gives the same -1 as a time without media; the error tells the two apart.
  EXPECT_EQ(TrackTimeToMediaTime(0, nullptr), -1);
  EXPECT_EQ(GetMoviesError(), invalidTrack);
}

// An empty edit first: the track shows no media until it ends.
TEST_F(MediaSamples, TrackTimesInAnEmptyEditShowNoMedia) {
  const std::string base = make("base.mov", "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v png");
  // The copy keeps the pictures as they are and only delays them by half a second, which the file
  // expresses as an empty edit.
  const std::string path = make("shifted.mov", "-itsoffset 0.5 -i " + shellQuoted(base) + " -c copy");
  OpenedMovie opened;
  openMovie(path, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  Track track = GetMovieIndTrack(opened.movie, 1);
  const TimeScale movieScale = GetMovieTimeScale(opened.movie), mediaScale = GetMediaTimeScale(GetTrackMedia(track));
  EXPECT_EQ(TrackTimeToMediaTime(movieScale / 4, track), -1);
  // 0.6 seconds into the track is 0.1 seconds past the empty edit, so it maps to a tenth of a
  // second of media, not to six tenths.
  EXPECT_EQ(TrackTimeToMediaTime(movieScale / 2 + movieScale / 10, track), mediaScale / 10);
}

// The nine numbers ffprobe prints as the display matrix of a track.
std::vector<Fixed> ProbedMatrix(const container::test::Json& stream) {
  std::vector<Fixed> numbers;
  for (const container::test::Json& side : stream["side_data_list"].items) {
    // A stream without a matrix gives an empty list, which the caller catches by asking for nine
    // numbers.
    if (!side.has("displaymatrix")) continue;
    std::istringstream lines(side["displaymatrix"].text);
    for (std::string row; std::getline(lines, row);) {
      // Each row is printed as an offset, a colon and three integers. What stands before the colon
      // is dropped, and lines without one hold no numbers. The integers are the raw fixed-point
      // values, so they need no scaling.
      if (row.find(':') == std::string::npos) continue;
      std::istringstream values(row.substr(row.find(':') + 1));
      for (long long value; values >> value;) numbers.push_back(static_cast<Fixed>(value));
    }
  }
  return numbers;
}

TEST_F(MediaSamples, MatrixLanguageAndStreamFactsAsTheFileHasThem) {
  const std::string plain = make("plain.mov",
                                 "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 "
                                 "-pix_fmt yuv420p -aspect 16:9");
  const std::string rotated = make("rotated.mov", "-i " + shellQuoted(plain) + " -c copy -metadata:s:v rotate=90");
  const std::vector<Fixed> probedMatrix = ProbedMatrix(container::test::probe(rotated)["streams"][0]);
  ASSERT_EQ(probedMatrix.size(), 9u);
  const std::string sound = make("french.mp4", "-f lavfi -i sine=duration=1 -c:a aac -metadata:s:a language=fra");
  struct Case {
    std::string path;
    std::vector<Fixed> matrix;
    SInt16 language;
  };
  // The identity has 0x10000 for 1.0 in 16.16 fixed point, but 0x40000000 in the last place, which
  // is 2.30. 'fra' packs each letter as its place in the alphabet: 6, 18 and 1 make 0x1A41.
  const Case cases[] = {
      {rotated, probedMatrix, 0x7FFF},
      {plain, {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}, 0x7FFF},
      // 'fra' packed in five bits a letter.
      {sound, {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}, (6 << 10) | (18 << 5) | 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OpenedMovie opened;
    openMovie(c.path, fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    Track track = GetMovieIndTrack(opened.movie, 1);
    MatrixRecord matrix;
    GetTrackMatrix(track, &matrix);
    ASSERT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(std::vector<Fixed>(&matrix.matrix[0][0], &matrix.matrix[0][0] + 9), c.matrix);
    EXPECT_EQ(GetMediaLanguage(GetTrackMedia(track)), c.language);
  }

  OpenedMovie opened;
  openMovie(plain, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  Media media = GetTrackMedia(GetMovieIndTrack(opened.movie, 1));
  QTStreamFacts facts;
  ASSERT_EQ(QTRuntimeGetStreamFacts(media, 1, &facts), noErr);
  EXPECT_STREQ(facts.profile, "High");
  // Multiplied crosswise, so any pair in the ratio 4 to 3 passes, 8 and 6 as well.
  EXPECT_EQ(facts.pixelAspectHSpacing * 3, facts.pixelAspectVSpacing * 4) << "16:9 of 64x48 is pixels of 4:3";
  // Descriptions count from 1 and this media has one, so 2 and 0 are both out of range. The facts
  // still hold "High" from the call before, which is what makes the empty profile below mean
  // something.
  EXPECT_EQ(QTRuntimeGetStreamFacts(media, 2, &facts), invalidSampleDescIndex);
  EXPECT_STREQ(facts.profile, "") << "a failure leaves nothing behind";
  EXPECT_EQ(QTRuntimeGetStreamFacts(media, 0, &facts), invalidSampleDescIndex);
  EXPECT_EQ(QTRuntimeGetStreamFacts(media, 1, nullptr), paramErr);
  EXPECT_EQ(QTRuntimeGetStreamFacts(nullptr, 1, &facts), invalidMedia);
  // All zero beforehand, so the identity found below must have been written by the call.
  MatrixRecord none{};
  GetTrackMatrix(nullptr, &none);
  EXPECT_EQ(GetMoviesError(), invalidTrack);
  EXPECT_EQ(none.matrix[0][0], 0x10000) << "a track that is not there shows as the identity";
}

}  // namespace
}  // namespace qt::movies::test
