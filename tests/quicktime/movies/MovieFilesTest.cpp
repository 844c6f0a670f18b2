// Movie files through the C API: file specifications, creating and opening files, movies that
// ffmpeg made read as ffprobe reads them, and files that are not movies.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "support/MovieTestSupport.h"

namespace qt::movies::test {
namespace {

using container::test::fixture;
using container::test::readFile;
using container::test::writeFile;

// Gives each test an entered toolbox and a scratch folder. FfmpegMovies builds on it for the tests
// that run once per fixture.
class MovieToolbox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EnterMovies(), noErr); }
  ScratchFolder folder;
};

// --- File specifications ------------------------------------------------------------

TEST_F(MovieToolbox, FileSpecificationsCarryTheWholePath) {
  // 254 bytes, close to the longest name whose length fits in the one byte that leads an FSSpec
  // name.
  const std::string longName = std::string(250, 'n') + ".mov";
  // Each folder name is short enough by itself, but together they take the path past 400 bytes, so
  // it cannot fit in the name field of a specification.
  const std::string deepFolder = folder.path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  std::filesystem::create_directories(deepFolder);
  const std::string cases[] = {
      folder.file("plain.mov"),
      folder.file("with spaces and 'quotes'.mov"),
      folder.file("\xC3\xA9t\xC3\xA9 \xE2\x98\x83.mov"),  // UTF-8
      folder.file(longName),
      deepFolder + "/deep.mov",  // a path far longer than 255 bytes
  };
  // Creating a movie through the specification and then looking for the file at the original path
  // shows that the way from path to FSSpec and back loses nothing, be it quotes, UTF-8 or length.
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    FSSpec fileSpec = specFor(path);
    // Copied out first because the comparison macros bind references, which a packed struct does
    // not allow.
    const SInt16 volume = fileSpec.vRefNum;
    EXPECT_EQ(volume, 0);
    SInt16 refNum = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFile(&fileSpec, 0, smRoman, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile,
                              &refNum, &movie),
              noErr);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the file is made at exactly the path named";
    // The movie and the open file are released separately: disposing of the movie leaves the
    // reference number open until CloseMovieFile.
    DisposeMovie(movie);
    EXPECT_EQ(CloseMovieFile(refNum), noErr);
  }
  // The same folder gets the same number; the name is the file's own.
  FSSpec a = specFor(folder.file("a.mov")), b = specFor(folder.file("b.mov"));
  const SInt32 folderA = a.parID, folderB = b.parID;  // FSSpec is packed: no references into it
  EXPECT_EQ(folderA, folderB);
  // The name is a Pascal string: its first byte holds the length, here 5, and the text starts at
  // the second.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.name + 1), a.name[0]), "a.mov");
}

TEST_F(MovieToolbox, RelativePathsAreTakenFromTheWorkingFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  FSSpec fileSpec = specFor("relative.mov");
  // The working folder is put back before the file is created. The file can land in the scratch
  // folder only if the path was made absolute when the specification was made, not when it was
  // used.
  std::filesystem::current_path(previous);
  SInt16 refNum = 0;
  // No movie is asked for, so the place for one may be null.
  ASSERT_EQ(CreateMovieFile(&fileSpec, 0, 0, createMovieFileDontCreateResFile | createMovieFileDontCreateMovie, &refNum, nullptr), noErr);
  CloseMovieFile(refNum);
  EXPECT_TRUE(std::filesystem::exists(folder.file("relative.mov")));
}

TEST_F(MovieToolbox, PathsThatNameNoFileAreRefused) {
  FSSpec fileSpec{};
  struct Case {
    const char* path;
    OSErr error;
  };
  const std::string tooLong = "/tmp/" + std::string(256, 'x');
  // The first two have no last part that could name a file; the third has one of 256 bytes, one
  // more than a length byte can count.
  const Case cases[] = {{"", bdNamErr}, {"/", bdNamErr}, {tooLong.c_str(), bdNamErr}};
  for (const Case& c : cases) {
    EXPECT_EQ(NativePathNameToFSSpec(c.path, &fileSpec, 0), c.error) << c.path;
    // The error is both returned and kept for GetMoviesError, and the two must agree.
    EXPECT_EQ(GetMoviesError(), c.error);
  }
  EXPECT_EQ(NativePathNameToFSSpec(nullptr, &fileSpec, 0), paramErr);
  EXPECT_EQ(NativePathNameToFSSpec("/tmp/x.mov", nullptr, 0), paramErr);
  // A made-up file specification names nothing.
  FSSpec forged{};
  // The name is a well-formed Pascal string of one letter, which leaves the folder number, never
  // handed out for a path, as the part that names nothing.
  forged.parID = 0x7FFF0000;
  forged.name[0] = 1;
  forged.name[1] = 'x';
  SInt16 refNum = 0;
  EXPECT_EQ(OpenMovieFile(&forged, &refNum, fsRdPerm), paramErr);
  EXPECT_EQ(refNum, 0);
}

// --- Creating files -------------------------------------------------------------------

TEST_F(MovieToolbox, CreateMovieFileReplacesOnlyWhenAsked) {
  const std::string path = folder.file("existing.mov");
  // Three known bytes, so that a refused call which had already emptied the file would show in its
  // size.
  writeFile(path, {1, 2, 3});
  FSSpec fileSpec = specFor(path);
  SInt16 refNum = 0;
  Movie movie = nullptr;
  EXPECT_EQ(CreateMovieFile(&fileSpec, 0, 0, createMovieFileDontCreateResFile, &refNum, &movie), dupFNErr);
  EXPECT_EQ(GetMoviesError(), dupFNErr);
  EXPECT_EQ(movie, nullptr);
  EXPECT_EQ(readFile(path).size(), 3u) << "the file is left alone";

  // Now the options ask for replacement, and the call that failed on this same file succeeds.
  ASSERT_EQ(CreateMovieFile(&fileSpec, QT_FOUR_CHAR('T', 'V', 'O', 'D'), smRoman, static_cast<SInt32>(0x90000001), &refNum, &movie),
            noErr);
  // The refused call left dupFNErr behind; after a success the error reads noErr again.
  EXPECT_EQ(GetMoviesError(), noErr);
  ASSERT_NE(movie, nullptr);
  EXPECT_NE(refNum, 0);
  EXPECT_EQ(GetMovieTrackCount(movie), 0);
  EXPECT_EQ(GetMovieDuration(movie), 0);
  // Until a movie resource is added the file holds none.
  SInt16 otherRef = 0;
  // Opens the file a second time while the first reference number is still in use. Opening
  // succeeds although there is no movie in it yet; only reading one reports noMovieFound.
  ASSERT_EQ(OpenMovieFile(&fileSpec, &otherRef, fsRdPerm), noErr);
  Movie none = nullptr;
  EXPECT_EQ(NewMovieFromFile(&none, otherRef, nullptr, nullptr, 0, nullptr), noMovieFound);
  EXPECT_EQ(none, nullptr);
  CloseMovieFile(otherRef);

  SInt16 resId = 0;
  // This is the step that puts the movie into the file, so it has to come before the movie is
  // disposed of and the file closed.
  ASSERT_EQ(AddMovieResource(movie, refNum, &resId, nullptr), noErr);
  EXPECT_EQ(resId, movieInDataForkResID);
  DisposeMovie(movie);
  ASSERT_EQ(CloseMovieFile(refNum), noErr);
  EXPECT_EQ(CloseMovieFile(refNum), rfNumErr) << "a closed file's number names nothing";
  // An empty movie that other tools open.
  EXPECT_EQ(topLevelAtoms(path), (std::vector<std::string>{"ftyp", "moov"}));
  // ffprobe's exit status is the check: it must accept a movie without tracks.
  EXPECT_TRUE(container::test::run("ffprobe -v error " + container::test::shellQuoted(path)).ok);
}

TEST_F(MovieToolbox, CreateMovieFileInAMissingFolderFails) {
  FSSpec fileSpec = specFor(folder.file("no such folder/new.mov"));
  // Both outputs start with values that are not empty, to show that a failing call resets them to
  // 0 and null.
  SInt16 refNum = 3;
  Movie movie = reinterpret_cast<Movie>(3);
  EXPECT_EQ(CreateMovieFile(&fileSpec, 0, 0, static_cast<SInt32>(0x90000001), &refNum, &movie), dirNFErr);
  EXPECT_EQ(refNum, 0);
  EXPECT_EQ(movie, nullptr);
  // The specification now names the scratch folder itself. The options are those that replaced an
  // existing file in CreateMovieFileReplacesOnlyWhenAsked, so they must not extend to folders.
  // Which error comes back is left open.
  FSSpec directory = specFor(folder.path());
  EXPECT_NE(CreateMovieFile(&directory, 0, 0, static_cast<SInt32>(0x90000001), &refNum, &movie), noErr);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path())) << "a folder is never replaced";
}

TEST_F(MovieToolbox, MovieCallsNeedEnterMovies) {
  // Undoes the EnterMovies of SetUp, so the call below meets a toolbox that is not running.
  ExitMovies();
  FSSpec fileSpec = specFor(folder.file("early.mov"));
  SInt16 refNum = 0;
  Movie movie = nullptr;
  EXPECT_EQ(CreateMovieFile(&fileSpec, 0, 0, createMovieFileDontCreateResFile, &refNum, &movie), movieToolboxUninitialized);
  // The refusal has to come before the disk is touched.
  EXPECT_FALSE(std::filesystem::exists(folder.file("early.mov")));
  // Enters again, so the test ends in the state SetUp gave it.
  EXPECT_EQ(EnterMovies(), noErr);
}

// --- Reading ffmpeg's movies --------------------------------------------------------------

std::vector<const Json*> packetsOf(const Json& probed, size_t stream) {
  // The list points into the probed tree instead of copying from it, so the caller must keep that
  // tree alive for as long as it uses the list. The packets stay in the order ffprobe printed
  // them.
  std::vector<const Json*> list;
  for (const Json& p : probed["packets"].items)
    if (static_cast<size_t>(p["stream_index"].asInteger()) == stream) list.push_back(&p);
  return list;
}

// Walks a track's samples (or sync samples) forward as the sample search does.
int countTrackSamples(Track track, SInt16 flag) {
  int count = 0;
  TimeValue t = 0;
  // With nextTimeEdgeOK a sample that starts exactly at the time asked about counts, which is
  // needed to find the one at 0. Later turns drop the flag, otherwise the search would return the
  // same sample again. Samples at 0, 10 and 20 are found from 0 with the flag, then from 0 and
  // from 10 without it; the search from 20 ends the loop.
  SInt16 flags = static_cast<SInt16>(flag | nextTimeEdgeOK);
  // The bound keeps a search that never reports an end from hanging the test.
  for (int guard = 0; guard < 100000; ++guard) {
    // A negative time means there is no further sample. Starting at -2 ends the loop as well if
    // the call writes nothing.
    TimeValue next = -2;
    GetTrackNextInterestingTime(track, flags, t, 0x10000, &next, nullptr);
    EXPECT_EQ(GetMoviesError(), noErr);
    if (next < 0) break;
    EXPECT_TRUE(count == 0 || next > t) << "the search moves forward";
    ++count;
    t = next;
    flags = flag;
  }
  return count;
}

struct FixtureCase {
  const char* name;
  bool plainEdits;  // the tracks show their whole media from time 0
};

// Takes SetUp from MovieToolbox and the movie from the parameter, so each fixture runs and fails
// as a test of its own.
class FfmpegMovies : public MovieToolbox, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(FfmpegMovies, OpenWithTheTracksAndTablesFfprobeSees) {
  const FixtureCase& c = GetParam();
  const std::string path = fixture(c.name).path;
  OpenedMovie opened;
  openMovie(path, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  ASSERT_NE(opened.movie, nullptr);
  // Without the edit list ffprobe reports the whole media, as the sample tables hold it. The
  // second probe below keeps the edits, because the duration of the movie depends on them.
  const Json probed = probe(path, "-ignore_editlist 1");
  const Json& streams = probed["streams"];
  // Fatal, because the loop below pairs track s + 1 with stream s.
  ASSERT_EQ(GetMovieTrackCount(opened.movie), static_cast<SInt32>(streams.items.size()));
  EXPECT_EQ(GetMovieIndTrack(opened.movie, 0), nullptr);
  EXPECT_EQ(GetMoviesError(), badTrackIndex);
  // Tracks count from 1, so 0 and the count plus one are the nearest wrong indexes on either side.
  EXPECT_EQ(GetMovieIndTrack(opened.movie, GetMovieTrackCount(opened.movie) + 1), nullptr);

  const Json withEdits = probe(path);
  const double movieSeconds = static_cast<double>(GetMovieDuration(opened.movie)) / GetMovieTimeScale(opened.movie);
  EXPECT_NEAR(movieSeconds, withEdits["format"]["duration"].asNumber(), 0.05);

  for (size_t s = 0; s < streams.items.size(); ++s) {
    SCOPED_TRACE("track " + std::to_string(s + 1));
    const Json& stream = streams[s];
    Track track = GetMovieIndTrack(opened.movie, static_cast<SInt32>(s + 1));
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(GetTrackMovie(track), opened.movie);
    Media media = GetTrackMedia(track);
    ASSERT_NE(media, nullptr);
    // ffprobe prints the track ID as a hexadecimal string such as "0x1", which base 16 accepts
    // with its prefix.
    EXPECT_EQ(GetTrackID(track), std::stol(stream["id"].text, nullptr, 16));
    OSType type = 0;
    Str255 name{};
    GetMediaHandlerDescription(media, &type, name, nullptr);
    EXPECT_EQ(GetMoviesError(), noErr);
    const bool video = stream["codec_type"].text == "video";
    EXPECT_EQ(type, video ? VideoMediaType : SoundMediaType);
    // ffprobe's time base is one unit in seconds, so a media scale of 600 would read "1/600".
    EXPECT_EQ("1/" + std::to_string(GetMediaTimeScale(media)), stream["time_base"].text);
    // Both sides are in media units, and neither is shortened by an edit.
    EXPECT_EQ(GetMediaDuration(media), stream["duration_ts"].asInteger());

    OwnedHandle description(NewHandle(0));
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description.h));
    ASSERT_EQ(GetMoviesError(), noErr);
    const std::vector<uint8_t> d = bytesOf(description.h);
    // Both the picture and the sound fields read below end at byte 36, so a shorter description
    // would be read past its end.
    ASSERT_GE(d.size(), 36u);
    // The first field is the description's own size and must match the size of the handle.
    EXPECT_EQ(nativeField<int32_t>(d, 0), static_cast<int32_t>(d.size()));
    const std::string tag = stream["codec_tag_string"].text;
    EXPECT_EQ(nativeField<uint32_t>(d, 4), QT_FOUR_CHAR(tag[0], tag[1], tag[2], tag[3]));
    if (video) {
      EXPECT_EQ(nativeField<int16_t>(d, offsetof(ImageDescription, width)), stream["width"].asInteger());
      EXPECT_EQ(nativeField<int16_t>(d, offsetof(ImageDescription, height)), stream["height"].asInteger());
      Fixed width = 0, height = 0;
      GetTrackDimensions(track, &width, &height);
      // Track dimensions are 16.16 fixed point; the shift leaves whole pixels.
      EXPECT_EQ(width >> 16, stream["width"].asInteger());
    } else {
      EXPECT_EQ(nativeField<int16_t>(d, offsetof(SoundDescription, numChannels)), stream["channels"].asInteger());
      const double rate = std::stod(stream["sample_rate"].text);
      // The rate is an unsigned 16.16 number, whose whole part ends at 65535. 44100 is stored as
      // 44100 * 65536, while a rate of 96000 is expected as 65535 * 65536.
      EXPECT_EQ(nativeField<uint32_t>(d, offsetof(SoundDescription, sampleRate)),
                static_cast<uint32_t>(std::min(rate, 65535.0) * 65536));
    }
    // The handle still holds the first description here, so a size of 0 afterwards shows that the
    // failing call emptied it.
    GetMediaSampleDescription(media, 2, reinterpret_cast<SampleDescriptionHandle>(description.h));
    EXPECT_EQ(GetMoviesError(), invalidSampleDescIndex);
    EXPECT_EQ(GetHandleSize(description.h), 0);

    // The track search sees only what the edits show, while ffprobe was told to ignore them. The
    // counts can be compared only where the edits show all of the media once.
    if (video && c.plainEdits) {
      const std::vector<const Json*> packets = packetsOf(probed, s);
      size_t keys = 0;
      // A 'K' in the flags marks a key frame, which should match a sync sample of the track.
      for (const Json* p : packets) keys += p->fields.at("flags").text.find('K') != std::string::npos;
      EXPECT_EQ(countTrackSamples(track, nextTimeMediaSample), static_cast<int>(packets.size()));
      EXPECT_EQ(countTrackSamples(track, nextTimeSyncSample), static_cast<int>(keys));
      int64_t bytes = 0;
      for (const Json* p : packets) bytes += p->fields.at("size").asInteger();
      // Over the whole length of the track, the data size is the sum of its packets.
      EXPECT_EQ(GetTrackDataSize(track, 0, GetTrackDuration(track)), bytes);
    }
  }
}

// The fixture's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores. The fixtures marked false skip the comparison of sample counts and sizes
// but go through all the other checks.
INSTANTIATE_TEST_SUITE_P(Fixtures, FfmpegMovies,
                         ::testing::Values(FixtureCase{"raw", true}, FixtureCase{"png", true}, FixtureCase{"mjpeg", true},
                                           FixtureCase{"qtrle", true}, FixtureCase{"h264", false},
                                           FixtureCase{"mono", true}, FixtureCase{"stereo", true},
                                           FixtureCase{"aac", false}, FixtureCase{"hirate", true},
                                           FixtureCase{"av", false}, FixtureCase{"faststart", true},
                                           FixtureCase{"shifted", false}, FixtureCase{"cut", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieToolbox, EditListsPlaceTracksAsFfmpegShowsThem) {
  // -itsoffset 0.5: the track starts half a second into the movie.
  OpenedMovie shifted;
  openMovie(fixture("shifted").path, fsRdPerm, shifted);
  ASSERT_EQ(shifted.error, noErr);
  Track track = GetMovieIndTrack(shifted.movie, 1);
  const TimeScale scale = GetMovieTimeScale(shifted.movie);
  // The offset is in the movie's time scale and has to be divided by it to give seconds.
  EXPECT_NEAR(static_cast<double>(GetTrackOffset(track)) / scale, 0.5, 0.01);
  TimeValue first = -1;
  // The search starts at 0 with the edge allowed, so a sample shown at the very start would be
  // found. The first hit has to be the offset itself.
  GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, 0x10000, &first, nullptr);
  EXPECT_EQ(first, GetTrackOffset(track)) << "nothing plays before the offset";
  EXPECT_NEAR(static_cast<double>(GetTrackDuration(track)) / scale,
              probe(fixture("shifted").path)["format"]["duration"].asNumber(), 0.05);
}

// Frames of ffmpeg's movies, B-frames and edit lists included, as ffmpeg itself decodes them:
// exactly for lossless codecs, and closer than either neighbouring frame for the others.
TEST_F(MovieToolbox, MoviePicturesMatchWhatFfmpegDecodes) {
  struct Case {
    const char* name;
    bool lossless;
  };
  for (const Case& c : {Case{"h264", false}, Case{"mjpeg", false}, Case{"qtrle", true}, Case{"png", true}}) {
    SCOPED_TRACE(c.name);
    const std::string path = fixture(c.name).path;
    OpenedMovie opened;
    openMovie(path, fsRdPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    // Ten frames a second: frame k is shown from k/10 s to (k+1)/10 s. Forward steps go on
    // decoding from the last picture; the step back starts again from a sync sample.
    for (int frame : {3, 4, 6, 8, 2}) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      // Asks for the middle of the frame, away from the edges where rounding could pick a
      // neighbour: frame 3 gives 7/20, or 0.35 seconds, between 0.3 and 0.4.
      PicHandle picture = GetMoviePict(opened.movie, GetMovieTimeScale(opened.movie) * (2 * frame + 1) / 20);
      ASSERT_NE(picture, nullptr);
      OwnedHandle dib(GetDIBFromPICT(picture));
      KillPicture(picture);
      ASSERT_NE(dib.h, nullptr);
      const std::vector<uint8_t> ours = bytesOf(dib.h);
      // The DIB begins with a 40-byte BITMAPINFOHEADER, which has the bits per pixel at offset 14.
      const int bits = nativeField<int16_t>(ours, 14);
      // DIB rows are padded to a multiple of four bytes. 64 pixels take 192 bytes at 24 bits and
      // 256 at 32 bits, both already a multiple.
      const size_t stride = (64u * bits / 8 + 3) & ~3u;
      auto differenceTo = [&](int shownFrame) {
        // Picks one frame by its number and writes it to standard output as bare RGB bytes. Error
        // text is not merged in here, since it would mix with the pixels. The comma is escaped
        // because a bare one would end the filter.
        const auto decoded = container::test::run("ffmpeg -v error -i " + container::test::shellQuoted(path) +
                                                  " -vf 'select=eq(n\\," + std::to_string(shownFrame) +
                                                  ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
        EXPECT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.output.size(), 64u * 48 * 3);
        // Without a full picture there is nothing to index, and the large value stands for no
        // likeness at all.
        if (decoded.output.size() != 64u * 48 * 3) return 1e9;
        double difference = 0;
        for (int y = 0; y < 48; ++y)
          for (int x = 0; x < 64; ++x)
            for (int channel = 0; channel < 3; ++channel) {
              // DIB rows run from the bottom up and their pixels are stored blue first, whereas
              // ffmpeg's start at the top with red. At 24 bits, red of pixel x = 1 in the top row
              // is at 40 + 47 * 192 + 3 + 2 = 9069.
              const uint8_t mine = ours[40 + (47 - y) * stride + static_cast<size_t>(x) * bits / 8 + (2 - channel)];
              const auto theirs = static_cast<uint8_t>(decoded.output[(static_cast<size_t>(y) * 64 + x) * 3 + channel]);
              difference += std::abs(mine - theirs);
            }
        // The mean difference per colour value, so 0 means that every byte agrees.
        return difference / (64 * 48 * 3);
      };
      const double shown = differenceTo(frame);
      // Lossy pictures may differ slightly between decoders, but a picture that is off by one
      // frame would be closer to a neighbour. The frames chosen, 2 to 8, have a neighbour on both
      // sides.
      EXPECT_LT(shown, differenceTo(frame - 1));
      EXPECT_LT(shown, differenceTo(frame + 1));
      if (c.lossless) {
        EXPECT_EQ(shown, 0.0);
      }
    }
  }
}

// A damaged sample costs the pictures that need it and no more: stepping forward past it, as
// a player or a frame grab does, the groups of pictures after it draw again.
TEST_F(MovieToolbox, PicturesAfterADamagedSampleDrawAgain) {
  const std::string path = folder.file("damaged.mov");
  std::vector<uint8_t> bytes = readFile(fixture("h264").path);
  const Json probed = probe(fixture("h264").path);
  const std::vector<const Json*> packets = packetsOf(probed, 0);
  // Holds the positions of the key frames in the packet list; each one begins a group of pictures.
  std::vector<size_t> syncs;
  for (size_t i = 0; i < packets.size(); ++i)
    if ((*packets[i])["flags"].text.starts_with("K")) syncs.push_back(i);
  ASSERT_GE(syncs.size(), 3u) << "the fixture needs three groups of pictures";
  // The second group's third sample, its size kept and its bytes past the length scrambled.
  const Json& damaged = *packets[syncs[1] + 2];
  const size_t at = static_cast<size_t>(damaged["pos"].asInteger()), size = static_cast<size_t>(damaged["size"].asInteger());
  ASSERT_LE(at + size, bytes.size());
  // The first four bytes hold the length of what follows in an H.264 sample. They stay, so the
  // sample can still be split up and the damage reaches the decoder itself.
  for (size_t i = 4; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(i * 37 + 11);
  writeFile(path, bytes);
  // At ten frames a second the presentation time times ten is the frame number: 2.4 seconds is
  // frame 24. Rounding absorbs the error of the decimal fraction.
  const int64_t thirdGroup = std::llround((*packets[syncs[2]])["pts_time"].asNumber() * 10);

  OpenedMovie opened;
  openMovie(path, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  int failed = 0;
  // One movie stays open and is stepped through in order, so the decoder has to recover by itself
  // when it reaches the third group.
  for (int frame = 0; frame < static_cast<int>(packets.size()); ++frame) {
    PicHandle picture = GetMoviePict(opened.movie, GetMovieTimeScale(opened.movie) * (2 * frame + 1) / 20);
    // The last pictures before the damage may need it too, to be told from a picture after them.
    if (frame == 0 || frame >= thirdGroup) {
      EXPECT_NE(picture, nullptr) << "frame " << frame;
    }
    // Frames between the first and the third group may draw or fail; failures there are only
    // counted.
    if (picture == nullptr) ++failed;
    KillPicture(picture);
  }
  // At least one picture must be missing, otherwise the test would pass without the damage having
  // had any effect.
  EXPECT_GT(failed, 0) << "the damage went unnoticed";
}

// --- Files that are not movies ---------------------------------------------------------------

struct BadFile {
  const char* name;
  OSErr expected;  // 0: any error
  // Receives a good movie and returns the bytes to write, made from it or from nothing. A plain
  // function pointer is enough because the lambdas in the table capture nothing.
  std::vector<uint8_t> (*make)(const std::vector<uint8_t>& movie);
};

std::vector<uint8_t> atomAt(std::vector<uint8_t> bytes, const char* type, uint32_t newSize) {
  // Looks for the four letters as bytes and does not walk the atoms, so the first place where they
  // occur is the one changed. The search starts at 4 because the size is stored in the four bytes
  // before the type.
  for (size_t i = 4; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, type, 4) == 0) {
      // Atom sizes are big-endian: 0x7FFFFFF0 is written as 7F FF FF F0.
      bytes[i - 4] = static_cast<uint8_t>(newSize >> 24);
      bytes[i - 3] = static_cast<uint8_t>(newSize >> 16);
      bytes[i - 2] = static_cast<uint8_t>(newSize >> 8);
      bytes[i - 1] = static_cast<uint8_t>(newSize);
      return bytes;
    }
  // A movie without the atom would test nothing, so that is reported as a failure of its own.
  ADD_FAILURE() << "no " << type;
  return bytes;
}

std::vector<uint8_t> zeroFieldAfter(std::vector<uint8_t> bytes, const char* type, size_t offset, size_t width) {
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, type, 4) == 0) {
      // The offset counts from the first letter of the type, not from the start of the atom. In
      // 'mvhd' and 'mdhd' of version 0, 16 skips the type, the version with its flags and two
      // four-byte times, which leads to the time scale.
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(i + offset), width, 0);
      return bytes;
    }
  ADD_FAILURE() << "no " << type;
  return bytes;
}

// Each entry pairs a way to spoil a movie with the error it should give. Where the expected error
// is 0 the damage may be noticed at more than one point, and any error will do.
const BadFile kBadFiles[] = {
    {"empty", noMovieFound, [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; }},
    {"text", badPublicMovieAtom,
     [](const std::vector<uint8_t>&) {
       // Read as an atom, the first four letters are a size of 0x74686973, far more than the text
       // has.
       const std::string text = "this is not a movie file at all, only words\n";
       return std::vector<uint8_t>(text.begin(), text.end());
     }},
    {"truncated in the middle", 0,
     [](const std::vector<uint8_t>& m) { return std::vector<uint8_t>(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(m.size() / 2)); }},
    {"truncated by one byte", badPublicMovieAtom,
     [](const std::vector<uint8_t>& m) { return std::vector<uint8_t>(m.begin(), m.end() - 1); }},
    {"track atom past its parent", badPublicMovieAtom, [](const std::vector<uint8_t>& m) { return atomAt(m, "trak", 0x7FFFFFF0); }},
    {"sample size table count past its atom", 0,
     [](const std::vector<uint8_t>& m) {
       std::vector<uint8_t> b = m;
       for (size_t i = 0; i + 20 <= b.size(); ++i)
         if (std::memcmp(b.data() + i, "stsz", 4) == 0) {
           // After the type come the version and flags, the common sample size and then the count.
           // Changing its highest byte claims more than two billion samples in an atom that has
           // room for few.
           b[i + 12] = 0x7F;  // sample count
           return b;
         }
       return b;
     }},
    {"absurd description size", 0,
     [](const std::vector<uint8_t>& m) {
       std::vector<uint8_t> b = m;
       for (size_t i = 0; i + 20 <= b.size(); ++i)
         if (std::memcmp(b.data() + i, "stsd", 4) == 0) {
           // After the type come the version and flags, the entry count and then the size of the
           // first entry, which now claims about two gigabytes.
           b[i + 12] = 0x7F;  // the first entry's size
           return b;
         }
       return b;
     }},
    {"zero movie time scale", invalidMovie, [](const std::vector<uint8_t>& m) { return zeroFieldAfter(m, "mvhd", 16, 4); }},
    {"zero media time scale", invalidMedia, [](const std::vector<uint8_t>& m) { return zeroFieldAfter(m, "mdhd", 16, 4); }},
};

TEST_F(MovieToolbox, FilesThatAreNotMoviesGiveAnErrorAndLeaveNothingOpen) {
  const std::vector<uint8_t> good = readFile(fixture("mjpeg").path);
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(bad.name);
    const std::string path = folder.file("bad.mov");
    writeFile(path, bad.make(good));
    // Counted before the file is opened and compared after it is closed, so a descriptor kept by
    // the failed read shows up.
    const int descriptors = openDescriptorCount();
    FSSpec fileSpec = specFor(path);
    SInt16 refNum = 0;
    // Opening does not look at the content: even the empty file opens. It is NewMovieFromFile that
    // has to refuse it.
    ASSERT_EQ(OpenMovieFile(&fileSpec, &refNum, fsRdWrPerm), noErr);
    // Starts as a pointer to nothing real, so the null expected below must come from the failing
    // call.
    Movie movie = reinterpret_cast<Movie>(1);
    SInt16 resId = 0;
    const OSErr err = NewMovieFromFile(&movie, refNum, &resId, nullptr, newMovieActive, nullptr);
    EXPECT_NE(err, noErr);
    if (bad.expected != 0) {
      EXPECT_EQ(err, bad.expected);
    }
    EXPECT_EQ(GetMoviesError(), err);
    EXPECT_EQ(movie, nullptr);
    // The caller still owns the reference number after a failed read and has to close it.
    EXPECT_EQ(CloseMovieFile(refNum), noErr);
    EXPECT_EQ(openDescriptorCount(), descriptors);
  }
  // A directory and a missing file do not open at all.
  for (const std::string& path : {folder.path(), folder.file("missing.mov")}) {
    const int descriptors = openDescriptorCount();
    FSSpec fileSpec = specFor(path);
    // Starts at 7 to show that a failed open sets it to 0.
    SInt16 refNum = 7;
    EXPECT_EQ(OpenMovieFile(&fileSpec, &refNum, fsRdPerm), fnfErr) << path;
    EXPECT_EQ(refNum, 0);
    EXPECT_EQ(openDescriptorCount(), descriptors);
  }
  Movie movie = nullptr;
  // A reference number that no open call returned is refused before any file is read.
  EXPECT_EQ(NewMovieFromFile(&movie, 12345, nullptr, nullptr, 0, nullptr), rfNumErr);
}

TEST_F(MovieToolbox, ReadOnlyFilesTakeNoMovieResource) {
  const std::string path = folder.file("readonly.mov");
  ASSERT_EQ(writeTestMovie(path, 3, false), noErr);
  // The bytes as first written, to compare with once the update has been refused.
  const std::vector<uint8_t> before = readFile(path);
  OpenedMovie opened;
  openMovie(path, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  // Changes the movie in memory, so that an update which went through would have something
  // different to write.
  SetTrackEnabled(GetMovieIndTrack(opened.movie, 1), false);
  // The movie can be changed, but its file was opened for reading only, and that decides whether
  // it can be stored.
  EXPECT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), permErr);
  EXPECT_EQ(GetMoviesError(), permErr);
  EXPECT_TRUE(readFile(path) == before);
}

}  // namespace
}  // namespace qt::movies::test
