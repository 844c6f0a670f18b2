// What a sound track keeps beside its samples: the track volume, the sound media handler's
// balance, bass and treble, and the localization settings; which of them a saved file
// carries and where, and how the calls refuse what is not a sound track or a live handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/MovieTestSupport.h"

namespace qt::movies::test {
namespace {

using container::test::readFile;

// writeTestMovie puts the video track first and the sound track second.
constexpr SInt32 kVideoTrack = 1;
constexpr SInt32 kSoundTrack = 2;

class SoundSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnterMovies(), noErr);
    path = folder.file("sound.mov");
    ASSERT_EQ(writeTestMovie(path, 3, true), noErr);
  }

  // Opens the movie for writing, lets `edit` change it, saves and closes it.
  template <class Edit>
  void editAndSave(Edit edit) {
    OpenedMovie opened;
    openMovie(path, fsRdWrPerm, opened);
    ASSERT_EQ(opened.error, noErr);
    edit(opened.movie);
    ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), noErr);
  }

  MediaHandler handlerOf(Movie movie, SInt32 track) {
    return GetMediaHandler(GetTrackMedia(GetMovieIndTrack(movie, track)));
  }

  // The body of the n-th (from 0) atom of a type in the file's movie atom, found by its
  // header. An update writes a new movie atom after the old one, whose bytes stay behind, so
  // the search starts at the last.
  std::vector<uint8_t> nthAtomBody(const char* type, int n) {
    const std::vector<uint8_t> bytes = readFile(path);
    const char* moov = "moov";
    const auto lastMovie = std::find_end(bytes.begin(), bytes.end(), moov, moov + 4);
    if (lastMovie == bytes.end()) return {};
    size_t at = static_cast<size_t>(lastMovie - bytes.begin());
    for (int seen = 0;; ++seen, ++at) {
      const auto found = std::search(bytes.begin() + static_cast<long>(at), bytes.end(), type, type + 4);
      if (found == bytes.end()) return {};
      at = static_cast<size_t>(found - bytes.begin());
      if (seen == n) {
        const uint32_t size = bigEndian32(bytes, at - 4);
        if (size < 8 || at - 4 + size > bytes.size()) return {};
        return std::vector<uint8_t>(found + 4, found - 4 + size);
      }
    }
  }

  ScratchFolder folder;
  std::string path;
};

int16_t bigEndian16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}

TEST_F(SoundSettings, VolumeAndBalanceGoIntoTheTrackAndSoundMediaHeaders) {
  const struct {
    SInt16 volume, balance;
  } cases[] = {{0x100, 0}, {0x80, -128}, {-0x100, 256}, {0x7FFF, -32768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << ", balance " << c.balance);
    editAndSave([&](Movie movie) {
      SetTrackVolume(GetMovieIndTrack(movie, kSoundTrack), c.volume);
      EXPECT_EQ(GetMoviesError(), noErr);
      EXPECT_EQ(MediaSetSoundBalance(handlerOf(movie, kSoundTrack), c.balance), noErr);
    });
    OpenedMovie reread;
    openMovie(path, fsRdPerm, reread);
    ASSERT_EQ(reread.error, noErr);
    EXPECT_EQ(GetTrackVolume(GetMovieIndTrack(reread.movie, kSoundTrack)), c.volume);
    SInt16 balance = 1;
    EXPECT_EQ(MediaGetSoundBalance(handlerOf(reread.movie, kSoundTrack), &balance), noErr);
    EXPECT_EQ(balance, c.balance);

    // Where the file format puts them: the sound track's header (the second 'tkhd', version
    // 0, volume after 32 bytes of fields) and the sound media header (after its flags).
    const std::vector<uint8_t> tkhd = nthAtomBody("tkhd", 1);
    ASSERT_GE(tkhd.size(), 84u);
    ASSERT_EQ(tkhd[0], 0) << "a version 0 track header";
    EXPECT_EQ(bigEndian16(tkhd, 36), c.volume);
    const std::vector<uint8_t> smhd = nthAtomBody("smhd", 0);
    ASSERT_EQ(smhd.size(), 8u);
    EXPECT_EQ(bigEndian16(smhd, 4), c.balance);
  }
  EXPECT_TRUE(container::test::run("ffprobe -v error " + container::test::shellQuoted(path)).ok);
}

TEST_F(SoundSettings, EachSoundMediaHasOneHandlerThatKeepsBassAndTrebleForItsLife) {
  OpenedMovie opened;
  openMovie(path, fsRdWrPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  MediaHandler mh = handlerOf(opened.movie, kSoundTrack);
  ASSERT_NE(mh, nullptr);
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_EQ(handlerOf(opened.movie, kSoundTrack), mh) << "the same handler every time";

  SInt16 bass = 1, treble = 1;
  EXPECT_EQ(MediaGetSoundBassAndTreble(mh, &bass, &treble), noErr);
  EXPECT_EQ(bass, 0);
  EXPECT_EQ(treble, 0);
  const struct {
    SInt16 bass, treble;
  } levels[] = {{100, -50}, {-256, 256}, {32767, -32768}, {0, 0}, {7, 9}};
  for (const auto& l : levels) {
    EXPECT_EQ(MediaSetSoundBassAndTreble(mh, l.bass, l.treble), noErr);
    EXPECT_EQ(MediaGetSoundBassAndTreble(handlerOf(opened.movie, kSoundTrack), &bass, &treble), noErr);
    EXPECT_EQ(bass, l.bass);
    EXPECT_EQ(treble, l.treble);
  }
  EXPECT_EQ(MediaGetSoundBassAndTreble(mh, nullptr, &treble), paramErr);
  EXPECT_EQ(MediaGetSoundBalance(mh, nullptr), paramErr);

  // A caller that closes the handler it was lent gets a new one; the balance, which the media
  // holds, stays, while bass and treble went with the old handler.
  EXPECT_EQ(MediaSetSoundBalance(mh, 64), noErr);
  EXPECT_EQ(CloseComponent(mh), noErr);
  EXPECT_EQ(MediaGetSoundBalance(mh, &bass), invalidComponentID);
  MediaHandler again = handlerOf(opened.movie, kSoundTrack);
  ASSERT_NE(again, nullptr);
  SInt16 balance = 0;
  EXPECT_EQ(MediaGetSoundBalance(again, &balance), noErr);
  EXPECT_EQ(balance, 64);
  EXPECT_EQ(MediaGetSoundBassAndTreble(again, &bass, &treble), noErr);
  EXPECT_EQ(bass, 0);

  // Bass and treble have no place in a file: a reopened movie's handler starts at 0.
  EXPECT_EQ(MediaSetSoundBassAndTreble(again, 30, 40), noErr);
  ASSERT_EQ(UpdateMovieResource(opened.movie, opened.refNum, movieInDataForkResID, nullptr), noErr);
  OpenedMovie reread;
  openMovie(path, fsRdPerm, reread);
  ASSERT_EQ(reread.error, noErr);
  EXPECT_EQ(MediaGetSoundBassAndTreble(handlerOf(reread.movie, kSoundTrack), &bass, &treble), noErr);
  EXPECT_EQ(bass, 0);
  EXPECT_EQ(treble, 0);

  // The handler of a disposed movie's media names nothing any more.
  DisposeMovie(opened.movie);
  opened.movie = nullptr;
  EXPECT_EQ(MediaGetSoundBalance(again, &balance), invalidMedia);
  EXPECT_EQ(MediaSetSoundBassAndTreble(again, 1, 2), invalidMedia);
}

TEST_F(SoundSettings, OnlyLiveSoundMediaHaveAHandler) {
  OpenedMovie opened;
  openMovie(path, fsRdPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  const struct {
    const char* what;
    Media media;
    OSErr error;
  } cases[] = {
      {"video media", GetTrackMedia(GetMovieIndTrack(opened.movie, kVideoTrack)), noMediaHandler},
      {"nil", nullptr, invalidMedia},
      {"a made-up reference", reinterpret_cast<Media>(0x1234), invalidMedia},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetMediaHandler(c.media), nullptr) << c.what;
    EXPECT_EQ(GetMoviesError(), c.error) << c.what;
  }
  // Whatever is not a sound media handler is refused, never read.
  ComponentInstance compressor = OpenDefaultComponent(StandardCompressionType, StandardCompressionSubType);
  ASSERT_NE(compressor, nullptr);
  SInt16 value = 0;
  for (MediaHandler mh : {static_cast<MediaHandler>(nullptr), compressor, reinterpret_cast<MediaHandler>(0x40)}) {
    EXPECT_EQ(MediaGetSoundBalance(mh, &value), invalidComponentID);
    EXPECT_EQ(MediaSetSoundBassAndTreble(mh, 1, 1), invalidComponentID);
  }
  CloseComponent(compressor);
  // One opened by type alone serves no media.
  ComponentInstance loose = OpenDefaultComponent(MediaHandlerType, SoundMediaType);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(MediaSetSoundBalance(loose, 3), invalidMedia);
  CloseComponent(loose);
}

// A localization record whose every word differs, virtual sources included.
std::vector<uint8_t> distinctSettings(float base) {
  SoundLocalizationSettings s{};
  s.cpuLoad = 1;
  s.medium = 1;
  s.humidity = base + 0.5f;
  s.roomSize = base * 2;
  s.roomReflectivity = -base;
  s.sourceMode = 3;
  s.currentLocation.azimuth = -90.25f;
  s.currentLocation.listenerVelocity = base / 3;
  s.reserved2 = 0xDEADBEEF;
  s.virtualSourceCount = 2;
  s.virtualSource[3].location.distance = base + 1.75f;
  std::vector<uint8_t> bytes(sizeof s);
  std::memcpy(bytes.data(), &s, sizeof s);
  return bytes;
}

std::vector<uint8_t> readSettings(Track track, OSErr& err) {
  Handle h = reinterpret_cast<Handle>(1);
  err = GetTrackSoundLocalizationSettings(track, &h);
  if (err != noErr) {
    EXPECT_EQ(h, nullptr) << "no handle comes with an error";
    return {};
  }
  std::vector<uint8_t> bytes = bytesOf(h);
  DisposeHandle(h);
  return bytes;
}

TEST_F(SoundSettings, LocalizationSettingsStayWithTheTrackThroughASave) {
  const std::vector<uint8_t> first = distinctSettings(10.0f), second = distinctSettings(-4.0f);
  editAndSave([&](Movie movie) {
    Track sound = GetMovieIndTrack(movie, kSoundTrack);
    OSErr err = noErr;
    EXPECT_TRUE(readSettings(sound, err).empty());
    EXPECT_EQ(err, userDataItemNotFound) << "a track that was never given settings has none";
    EXPECT_EQ(GetMoviesError(), userDataItemNotFound);

    OwnedHandle h(handleWith(first));
    EXPECT_EQ(SetTrackSoundLocalizationSettings(sound, h.h), noErr);
    EXPECT_EQ(readSettings(sound, err), first);
    // The new settings replace the old; bytes past the record are not part of it.
    std::vector<uint8_t> longer = second;
    longer.resize(second.size() + 9, 0xAB);
    OwnedHandle h2(handleWith(longer));
    EXPECT_EQ(SetTrackSoundLocalizationSettings(sound, h2.h), noErr);
    EXPECT_EQ(readSettings(sound, err), second);
  });
  OpenedMovie reread;
  openMovie(path, fsRdPerm, reread);
  ASSERT_EQ(reread.error, noErr);
  OSErr err = noErr;
  EXPECT_EQ(readSettings(GetMovieIndTrack(reread.movie, kSoundTrack), err), second);
  EXPECT_EQ(err, noErr);
  // Other tools read past the item, and the sound still decodes.
  const Json probed = probe(path);
  ASSERT_EQ(probed["streams"].items.size(), 2u);
  EXPECT_NEAR(probed["streams"][1]["duration"].asNumber(), 1.0, 1e-9);
  frameChecksums(path);
}

TEST_F(SoundSettings, LocalizationSettingsRefuseWhatCannotHoldThem) {
  OpenedMovie opened;
  openMovie(path, fsRdWrPerm, opened);
  ASSERT_EQ(opened.error, noErr);
  Track sound = GetMovieIndTrack(opened.movie, kSoundTrack);
  Track video = GetMovieIndTrack(opened.movie, kVideoTrack);
  Track mediumless = NewMovieTrack(opened.movie, 0, 0, 0x100);
  const std::vector<uint8_t> settings = distinctSettings(1.0f);
  OwnedHandle whole(handleWith(settings));
  OwnedHandle shortOne(handleWith(std::vector<uint8_t>(settings.begin(), settings.end() - 1)));
  OwnedHandle disposed(NewHandle(4));
  Handle stale = disposed.h;
  DisposeHandle(disposed.h);
  disposed.h = nullptr;
  const struct {
    const char* what;
    Track track;
    Handle h;
    OSErr error;
  } cases[] = {
      {"a video track", video, whole.h, noMediaHandler},
      {"a track without media", mediumless, whole.h, invalidMedia},
      {"nil track", nullptr, whole.h, invalidTrack},
      {"nil handle", sound, nullptr, nilHandleErr},
      {"a handle one byte short", sound, shortOne.h, paramErr},
      {"a disposed handle", sound, stale, memWZErr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetTrackSoundLocalizationSettings(c.track, c.h), c.error) << c.what;
    EXPECT_EQ(GetMoviesError(), c.error) << c.what;
    OSErr err = noErr;
    readSettings(c.track, err);
    EXPECT_NE(err, noErr) << c.what << ": nothing was kept";
  }
  EXPECT_EQ(GetTrackSoundLocalizationSettings(sound, nullptr), paramErr);
}

}  // namespace
}  // namespace qt::movies::test
