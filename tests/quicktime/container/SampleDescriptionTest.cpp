// Sample descriptions: the fields of ffmpeg's video and sound descriptions (versions 0, 1
// and 2), building and reparsing them, and the machine-order in-memory forms the C API hands
// out, read at the offsets the toolbox's records have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/TestSupport.h"
#include "bytes/Endian.h"
#include "container/MovieFile.h"
#include "container/SampleDescriptions.h"

namespace qt::container::test {
namespace {

using model::fourcc;

// Takes sample descriptions from fixture movies or builds them from fields, sends them through
// parsing, building and conversion to and from machine order, and compares the results with known
// fields or the original bytes. The tests share no state; ASSERT checks on the conversions come
// before reads at fixed offsets, which could otherwise run past a short buffer. The later tests
// make headers by hand for a kind that is neither video nor sound and check which declared sizes
// are refused. A movie without the wanted track or description throws from at(), which ends that
// test.
model::SampleDescription firstDescription(const std::string& fixtureName, size_t track = 0) {
  model::Movie movie;
  EXPECT_TRUE(readMovieFile(fixture(fixtureName).path, movie).ok());
  return movie.tracks.at(track)->media.descriptions.at(0);
}

// Copies the bytes out instead of casting the pointer, so neither alignment nor aliasing rules
// matter. There is no bounds check: offset + sizeof(T) must lie within the buffer.
template <class T>
T nativeAt(const std::vector<uint8_t>& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

TEST(VideoDescriptions, FfmpegsDescriptionsParseWithTheirExtensions) {
  VideoDescriptionFields h264;
  ASSERT_TRUE(parseVideoDescription(firstDescription("h264"), h264).ok());
  EXPECT_EQ(h264.codecType, fourcc("avc1"));
  EXPECT_EQ(h264.width, 64);
  EXPECT_EQ(h264.height, 48);
  EXPECT_EQ(h264.depth, 24);
  // Resolution is 16.16 fixed point, so 72 dpi is 72 * 65536 = 4718592.
  EXPECT_EQ(h264.horizontalResolution, 72 << 16);
  EXPECT_NE(h264.compressorName.find("x264"), std::string::npos);
  const DescriptionExtension* avcC = h264.extension(fourcc("avcC"));
  ASSERT_NE(avcC, nullptr);
  // The codec configuration ffmpeg decodes from is the extension's body.
  Json json = probe(fixture("h264").path);
  // The extension's bytes begin with its own 4-byte size and 4-byte type, which ffprobe does not
  // count, hence the 8 taken off.
  EXPECT_EQ(static_cast<int64_t>(avcC->bytes.size() - 8), json["streams"][0]["extradata_size"].asInteger());

  VideoDescriptionFields raw;
  ASSERT_TRUE(parseVideoDescription(firstDescription("raw"), raw).ok());
  EXPECT_EQ(raw.codecType, fourcc("raw "));
  EXPECT_EQ(raw.depth, 24);
}

TEST(VideoDescriptions, BuiltDescriptionsParseToTheirFields) {
  VideoDescriptionFields f;
  f.codecType = fourcc("jpeg");
  f.width = 320;
  f.height = 240;
  f.spatialQuality = 0x200;
  f.compressorName = "Photo - JPEG";
  f.depth = 24;
  // An extension is held as a whole atom, header included: size 16, the type, then the two 32-bit
  // spacings 1 and 1.
  f.extensions.push_back({fourcc("pasp"), {0, 0, 0, 16, 'p', 'a', 's', 'p', 0, 0, 0, 1, 0, 0, 0, 1}});
  model::SampleDescription d = makeVideoDescription(f);
  EXPECT_EQ(d.bytes.size(), kImageDescriptionSize + 16);
  // The leading size counts the extensions too, so it must equal the length of the whole buffer.
  EXPECT_EQ(bytes::loadU32(d.bytes.data()), d.bytes.size());
  VideoDescriptionFields back;
  ASSERT_TRUE(parseVideoDescription(d, back).ok());
  EXPECT_EQ(back.width, 320);
  EXPECT_EQ(back.spatialQuality, 0x200u);
  EXPECT_EQ(back.compressorName, "Photo - JPEG");
  EXPECT_EQ(back.extensions, f.extensions);
}

TEST(VideoDescriptions, MachineOrderFormHasTheRecordsFieldsInPlace) {
  const model::SampleDescription d = firstDescription("h264");
  std::vector<uint8_t> native;
  ASSERT_TRUE(imageDescriptionToNative(d.bytes, native).ok());
  // Conversion changes byte order but not length; the reads below reach offset 85 and depend on
  // this.
  ASSERT_EQ(native.size(), d.bytes.size());
  EXPECT_EQ(nativeAt<int32_t>(native, 0), static_cast<int32_t>(d.bytes.size()));
  EXPECT_EQ(nativeAt<uint32_t>(native, 4), fourcc("avc1"));
  EXPECT_EQ(nativeAt<int16_t>(native, 14), 1);
  EXPECT_EQ(nativeAt<int16_t>(native, 32), 64);
  EXPECT_EQ(nativeAt<int16_t>(native, 34), 48);
  EXPECT_EQ(nativeAt<int32_t>(native, 36), 72 << 16);
  EXPECT_EQ(nativeAt<int16_t>(native, 48), 1);
  EXPECT_EQ(nativeAt<int16_t>(native, 82), 24);
  // The last fixed field is the colour table ID, where -1 means that the description brings no
  // table.
  EXPECT_EQ(nativeAt<int16_t>(native, 84), -1);
  EXPECT_TRUE(std::equal(d.bytes.begin() + 50, d.bytes.begin() + 82, native.begin() + 50)) << "the name is text";
  EXPECT_TRUE(std::equal(d.bytes.begin() + 86, d.bytes.end(), native.begin() + 86)) << "extensions stay big-endian";
  std::vector<uint8_t> file;
  // The round trip must be exact to the byte, including the text and extensions that were left
  // unswapped.
  ASSERT_TRUE(imageDescriptionFromNative(native, file).ok());
  EXPECT_EQ(file, d.bytes);
  // The fixed part ends at byte 86, so 85 bytes are one too few.
  EXPECT_EQ(imageDescriptionToNative(std::vector<uint8_t>(85, 0), native).status, Status::badImageDescription);
}

struct SoundCase {
  const char* fixture;
  uint32_t format;
  uint16_t version;
  double rate;
  uint32_t channels;
  // What the parser reads from the file. For aac it is 16 although the machine-order record shows
  // 0.
  uint16_t sampleSize;
  int16_t shownSampleSize;  // what callers are given: 0 for a compressed format
};

class SoundDescriptions : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundDescriptions, FfmpegsDescriptionsParseAndConvert) {
  const SoundCase& c = GetParam();
  const model::SampleDescription d = firstDescription(c.fixture);
  SoundDescriptionFields f;
  ASSERT_TRUE(parseSoundDescription(d, f).ok());
  EXPECT_EQ(f.format, c.format);
  EXPECT_EQ(f.version, c.version);
  EXPECT_DOUBLE_EQ(f.sampleRate, c.rate);
  EXPECT_EQ(f.channels, c.channels);
  EXPECT_EQ(f.sampleSize, c.sampleSize);

  std::vector<uint8_t> native;
  ASSERT_TRUE(soundDescriptionToNative(d.bytes, native).ok());
  EXPECT_EQ(nativeAt<uint32_t>(native, 4), c.format);
  EXPECT_EQ(nativeAt<int16_t>(native, 16), c.version);
  // Every version shows its channels, sample size and rate where version 0 has them.
  EXPECT_EQ(nativeAt<int16_t>(native, 24), static_cast<int16_t>(c.channels));
  EXPECT_EQ(nativeAt<int16_t>(native, 26), c.shownSampleSize);
  // The rate is unsigned 16.16, so its whole part stops at 65535: 96000 is shown as 65535 * 65536
  // = 0xFFFF0000. 44100 * 65536 = 2890137600 already exceeds a signed 32-bit integer, hence the
  // uint32_t.
  EXPECT_EQ(nativeAt<uint32_t>(native, 32), static_cast<uint32_t>(std::min(c.rate, 65535.0) * 65536));
  if (c.version == 2) {
    // Version 2 has its own fields for the true values: the hirate fixture gives 96000 here,
    // though offset 32 holds the capped rate.
    EXPECT_EQ(nativeAt<double>(native, 40), c.rate);
    EXPECT_EQ(nativeAt<uint32_t>(native, 48), c.channels);
  }
  std::vector<uint8_t> file;
  // What the record shows differently from the file, such as the 0 for aac's sample size, must not
  // leak back into the file's bytes.
  ASSERT_TRUE(soundDescriptionFromNative(native, file).ok());
  EXPECT_EQ(file, d.bytes);

  // Built again from its fields, the description says the same.
  SoundDescriptionFields again;
  ASSERT_TRUE(parseSoundDescription(makeSoundDescription(f), again).ok());
  EXPECT_EQ(again.version, f.version);
  EXPECT_DOUBLE_EQ(again.sampleRate, f.sampleRate);
  EXPECT_EQ(again.channels, f.channels);
  EXPECT_EQ(again.extensions, f.extensions);
}

// Together the fixtures cover the three versions: 0 for plain PCM, 1 for compressed AAC, and 2 for
// a rate above 65535.
INSTANTIATE_TEST_SUITE_P(Fixtures, SoundDescriptions,
                         ::testing::Values(SoundCase{"mono", fourcc("sowt"), 0, 44100, 1, 16, 16},
                                           SoundCase{"stereo", fourcc("sowt"), 0, 22050, 2, 16, 16},
                                           SoundCase{"aac", fourcc("mp4a"), 1, 44100, 1, 16, 0},
                                           SoundCase{"hirate", fourcc("lpcm"), 2, 96000, 1, 24, 24}));

TEST(SoundDescriptionBuilding, RatesVersionZeroCannotHoldUseVersionTwo) {
  SoundDescriptionFields f;
  f.format = fourcc("twos");
  f.channels = 2;
  f.sampleSize = 16;
  // Version 0 holds a rate only if it is at most 65535 and a whole number of 1/65536 steps.
  // 11025.5 fits, its fraction being 32768/65536; 44100.3 does not, since 0.3 * 65536 = 19660.8,
  // so it needs version 2 despite its size.
  const std::pair<double, uint16_t> cases[] = {{8000, 0},  {44100, 0},  {65535, 0},   {11025.5, 0},
                                               {96000, 2}, {192000, 2}, {44100.3, 2}};
  for (auto [rate, version] : cases) {
    // The version field is left alone throughout, so the version that comes back is the builder's
    // choice from the rate.
    f.sampleRate = rate;
    SoundDescriptionFields back;
    ASSERT_TRUE(parseSoundDescription(makeSoundDescription(f), back).ok());
    EXPECT_EQ(back.version, version) << rate;
    EXPECT_DOUBLE_EQ(back.sampleRate, rate);
    EXPECT_EQ(back.channels, 2u);
  }
  std::vector<uint8_t> out;
  // A version 0 description takes 36 bytes, with the rate in the last four; 30 cannot hold it.
  EXPECT_EQ(soundDescriptionToNative(std::vector<uint8_t>(30, 0), out).status, Status::invalidSampleDescription);
  // Forty bytes would be enough for version 0. Setting the version to 1 adds four 32-bit fields,
  // 36 + 16 = 52, so the length has to be checked again once the version is known.
  std::vector<uint8_t> v1(40, 0);
  bytes::storeU16(v1.data() + 16, 1);
  EXPECT_EQ(soundDescriptionToNative(v1, out).status, Status::invalidSampleDescription) << "version 1 needs 52 bytes";
}

}  // namespace
}  // namespace qt::container::test

namespace qt::container::test {
namespace {

// A machine-order description of a kind without fields of its own: a header, then `tail`.
std::vector<uint8_t> nativeDescription(int32_t declaredSize, uint32_t format, uint16_t dataRefIndex,
                                       const std::vector<uint8_t>& tail) {
  // The vector starts zeroed, which leaves the reserved bytes 8 to 13 at 0. The declared size is
  // stored as given, not worked out from the tail, so that tests can declare a wrong one.
  std::vector<uint8_t> native(kDescriptionHeaderSize + tail.size());
  std::memcpy(native.data(), &declaredSize, 4);
  std::memcpy(native.data() + 4, &format, 4);
  std::memcpy(native.data() + 14, &dataRefIndex, 2);
  std::copy(tail.begin(), tail.end(), native.begin() + kDescriptionHeaderSize);
  return native;
}

TEST(AnyDescription, OtherKindsConvertOnlyTheirHeader) {
  const uint32_t kText = fourcc("text");
  model::SampleDescription d;
  // Declares 20 bytes but passes 21: a 16-byte header and five more. The final 9 lies beyond the
  // declared size and must not reach the model.
  ASSERT_TRUE(descriptionFromNative(kText, nativeDescription(20, fourcc("tx3g"), 2, {1, 2, 3, 4, 9}), d));
  EXPECT_EQ(d.format, fourcc("tx3g"));
  EXPECT_EQ(d.dataRefIndex, 2);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{0, 0, 0, 20, 't', 'x', '3', 'g', 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 3, 4}))
      << "the declared size ends the description";

  // The model's format and index win over the stored header.
  d.format = fourcc("abcd");
  d.dataRefIndex = 3;
  std::vector<uint8_t> native;
  // The stored bytes still say 'tx3g' and 2 here, so 'abcd' and 3 in the result can come only from
  // the two fields.
  ASSERT_TRUE(descriptionToNative(kText, d, native));
  EXPECT_EQ(native, nativeDescription(20, fourcc("abcd"), 3, {1, 2, 3, 4}));
}

TEST(AnyDescription, ASizeThatDoesNotFitIsRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> native;
    Status expected;
  };
  // The header is 16 bytes, so 15 is too small and 17 is one more than the buffer has. In the last
  // case the buffer holds 16 + 1048576 bytes, more than the 1048577 declared, so the limit itself
  // is what refuses it.
  const Case cases[] = {
      {"fewer bytes than a header", std::vector<uint8_t>(kDescriptionHeaderSize - 1), Status::paramErr},
      {"a size below the header", nativeDescription(15, fourcc("tx3g"), 1, {0}), Status::invalidSampleDescription},
      {"a size past the bytes", nativeDescription(17, fourcc("tx3g"), 1, {}), Status::invalidSampleDescription},
      {"a size over 1 MB", nativeDescription((1 << 20) + 1, fourcc("tx3g"), 1, std::vector<uint8_t>(1 << 20)),
       Status::invalidSampleDescription},
  };
  for (const Case& c : cases) {
    model::SampleDescription d;
    EXPECT_EQ(descriptionFromNative(fourcc("text"), c.native, d).status, c.expected) << c.name;
  }
  // The way back needs a whole stored header as well, even though format and index come from the
  // fields.
  model::SampleDescription shortStored{fourcc("tx3g"), 1, std::vector<uint8_t>(kDescriptionHeaderSize - 1)};
  std::vector<uint8_t> native;
  EXPECT_EQ(descriptionToNative(fourcc("text"), shortStored, native).status, Status::invalidSampleDescription);
}

}  // namespace
}  // namespace qt::container::test
