// Decompression of movies ffmpeg made: frames come out in presentation order, and a frame
// asked for by its presentation time, decoded from the sync sample before it, is the
// frame ffmpeg shows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/ImagingTestSupport.h"
#include "imaging/CodecTypes.h"
#include "imaging/FrameDecoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qt::imaging {
namespace {

using namespace test;

struct MovieCase {
  const char* name;
  const char* encoderArguments;
  int maxDifference;  // against ffmpeg's own decode: colour conversion only
  bool reorders;      // the stream has frames whose presentation follows a later-decoded one
};

const MovieCase kMovieCases[] = {
    {"h264 with B-frames", "-c:v libx264 -bf 2 -g 8 -pix_fmt yuv420p", 3, true},
    {"mpeg4 with B-frames", "-c:v mpeg4 -bf 2 -g 6", 3, true},
    {"animation", "-c:v qtrle -g 5", 0, false},
    {"photo jpeg", "-c:v mjpeg -q:v 3", 3, false},
    {"png", "-c:v png", 0, false},
};

void PrintTo(const MovieCase& c, std::ostream* out) { *out << c.name; }

constexpr int32_t kWidth = 64, kHeight = 48;

// The atom ffmpeg wrote for MPEG-4 video, payload only, as an image description holds it.
std::vector<ExtensionAtom> extensionsFromFile(const std::vector<uint8_t>& file, const DemuxedMovie& movie) {
  std::vector<ExtensionAtom> atoms;
  if (movie.codecTag == codecTagOf(fourCharCode("avc1"))) atoms.push_back({fourCharCode("avcC"), movie.extradata});
  const char esds[] = "esds";
  auto at = std::search(file.begin(), file.end(), esds, esds + 4);
  if (at != file.end() && at - file.begin() >= 4) {
    size_t start = static_cast<size_t>(at - file.begin()) - 4;
    size_t size = size_t{file[start]} << 24 | file[start + 1] << 16 | file[start + 2] << 8 | file[start + 3];
    atoms.push_back({fourCharCode("esds"), std::vector<uint8_t>(file.begin() + start + 8, file.begin() + start + size)});
  }
  return atoms;
}

class FfmpegMovie : public ::testing::TestWithParam<MovieCase> {
 protected:
  void SetUp() override {
    path_ = scratch_.file("movie.mov");
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 2 " +
                         std::string(GetParam().encoderArguments) + " -y " + quoted(path_)).exitCode, 0);
    movie_ = readMovie(path_);
    ASSERT_TRUE(movie_.ok);
    ASSERT_EQ(movie_.samples.size(), 20u);
    theirs_ = ffmpegDecode(path_, "rgb24");
    ASSERT_EQ(theirs_.size(), 20u * kWidth * kHeight * 3);
    for (const MovieSample& s : movie_.samples) times_.push_back(s.pts);
    std::sort(times_.begin(), times_.end());
    settings_ = {codecTagOf(movie_.codecTag), movie_.width, movie_.height, movie_.depth,
                 extensionsFromFile(readFileBytes(path_), movie_), {}};
  }

  // Frame k of ffmpeg's decode is the k-th presentation time.
  ConstPixelView ffmpegFrameAt(int64_t time) const {
    size_t index = static_cast<size_t>(std::find(times_.begin(), times_.end(), time) - times_.begin());
    return packedView(theirs_, kWidth, kHeight, PixelFormat::rgb24, index);
  }
  CodedSample sample(size_t i) const {
    const MovieSample& s = movie_.samples[i];
    return {s.bytes, s.dts, s.pts, s.key};
  }

  ScratchDirectory scratch_;
  std::filesystem::path path_;
  DemuxedMovie movie_;
  std::vector<uint8_t> theirs_;
  std::vector<int64_t> times_;
  DecoderSettings settings_;
};

TEST_P(FfmpegMovie, DecodeOrderInGivesPresentationOrderOut) {
  bool reordered = false;
  for (size_t i = 1; i < movie_.samples.size(); ++i) reordered |= movie_.samples[i].pts < movie_.samples[i - 1].pts;
  EXPECT_EQ(reordered, GetParam().reorders) << "the fixture is not the stream the test needs";

  auto decoder = FrameDecoder::create(settings_);
  ASSERT_TRUE(decoder) << decoder.message();
  auto out = PixelBuffer::create(kWidth, kHeight, PixelFormat::rgb24);
  ASSERT_TRUE(out);
  std::vector<int64_t> shown;
  auto check = [&](const Result<std::optional<int64_t>>& r) {
    ASSERT_TRUE(r) << r.message();
    if (!r.value()) return;
    shown.push_back(*r.value());
    EXPECT_LE(comparePixels(out->view(), ffmpegFrameAt(*r.value())).maxChannel, GetParam().maxDifference)
        << "frame at " << *r.value();
  };
  for (size_t i = 0; i < movie_.samples.size(); ++i) check((*decoder)->decode(sample(i), out->view(), out->view().bounds()));
  while (true) {
    auto r = (*decoder)->drain(out->view(), out->view().bounds());
    ASSERT_TRUE(r) << r.message();
    if (!r.value()) break;
    check(r);
  }
  EXPECT_EQ(shown, times_);
}

TEST_P(FfmpegMovie, FrameAtAPresentationTimeComesFromTheSyncSampleBeforeIt) {
  auto decoder = FrameDecoder::create(settings_);
  ASSERT_TRUE(decoder) << decoder.message();
  auto out = PixelBuffer::create(kWidth, kHeight, PixelFormat::rgb24);
  ASSERT_TRUE(out);
  // Every frame, in an order that jumps back and forth across key frames.
  std::vector<size_t> order(times_.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = (k * 7) % order.size();
  for (size_t k : order) {
    int64_t target = times_[k];
    // The last sync sample, in decode order, presented no later than the target.
    size_t start = 0;
    for (size_t i = 0; i < movie_.samples.size(); ++i)
      if (movie_.samples[i].key && movie_.samples[i].pts <= target) start = i;
    size_t next = start, sent = 0;
    SampleSource source = [&]() -> std::optional<CodedSample> {
      if (next >= movie_.samples.size()) return std::nullopt;
      ++sent;
      return sample(next++);
    };
    auto time = (*decoder)->decodeFrameAt(source, target, out->view(), out->view().bounds());
    ASSERT_TRUE(time) << time.message();
    EXPECT_EQ(time.value(), target);
    EXPECT_LE(comparePixels(out->view(), ffmpegFrameAt(target)).maxChannel, GetParam().maxDifference) << "frame " << k;
    EXPECT_LE(sent, movie_.samples.size() - start);
  }
  // A time between two frames shows the earlier one; a time past the end, the last.
  auto source = [&, next = size_t{0}]() mutable -> std::optional<CodedSample> {
    if (next >= movie_.samples.size()) return std::nullopt;
    return sample(next++);
  };
  auto between = (*decoder)->decodeFrameAt(source, times_[1] + 1, out->view(), out->view().bounds());
  ASSERT_TRUE(between);
  EXPECT_EQ(between.value(), times_[1]);
}

TEST_P(FfmpegMovie, SteppingForwardSendsEverySampleOnce) {
  auto decoder = FrameDecoder::create(settings_);
  ASSERT_TRUE(decoder) << decoder.message();
  auto out = PixelBuffer::create(kWidth, kHeight, PixelFormat::rgb24);
  ASSERT_TRUE(out);
  size_t next = 0;
  SampleSource source = [&]() -> std::optional<CodedSample> {
    if (next >= movie_.samples.size()) return std::nullopt;
    return sample(next++);
  };
  // Every frame, then a time between two frames (the earlier one), then one past the end.
  for (int64_t target : times_) {
    auto time = (*decoder)->advanceTo(source, target, out->view(), out->view().bounds());
    ASSERT_TRUE(time) << time.message();
    EXPECT_EQ(time.value(), target);
    EXPECT_LE(comparePixels(out->view(), ffmpegFrameAt(target)).maxChannel, GetParam().maxDifference)
        << "frame at " << target;
  }
  EXPECT_EQ(next, movie_.samples.size()) << "each sample was sent exactly once";
  auto last = (*decoder)->advanceTo(source, times_.back() + 1000, out->view(), out->view().bounds());
  ASSERT_TRUE(last);
  EXPECT_EQ(last.value(), times_.back());
  EXPECT_FALSE((*decoder)->canAdvance()) << "the codec was drained";

  // After reset() it starts again from the first sync sample.
  (*decoder)->reset();
  next = 0;
  auto again = (*decoder)->advanceTo(source, times_[1], out->view(), out->view().bounds());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), times_[1]);
  EXPECT_LE(comparePixels(out->view(), ffmpegFrameAt(times_[1])).maxChannel, GetParam().maxDifference);
}

// What stepping forward gives, picture by picture, up to the first error: with frame threads
// the pictures must be the very same bytes, and a damaged sample must stop them at the same
// picture with the same error as on one thread.
struct Step {
  int64_t time = 0;
  std::vector<uint8_t> pixels;
  std::optional<ErrorCode> code;  // none for a picture
  std::string message;
  bool operator==(const Step&) const = default;
};

TEST_P(FfmpegMovie, FrameThreadsGiveTheSamePicturesAndTheSameErrors) {
  auto stepThrough = [&](bool sequential, std::optional<size_t> damaged) {
    std::vector<Step> steps;
    auto decoder = FrameDecoder::create(settings_);
    EXPECT_TRUE(decoder) << decoder.message();
    if (!decoder) return steps;
    EXPECT_TRUE((*decoder)->setSequential(sequential));
    EXPECT_EQ((*decoder)->sequential(), sequential);
    auto out = PixelBuffer::create(kWidth, kHeight, PixelFormat::rgb24).value();
    size_t next = 0;
    std::vector<uint8_t> broken;
    SampleSource source = [&]() -> std::optional<CodedSample> {
      if (next >= movie_.samples.size()) return std::nullopt;
      CodedSample s = sample(next);
      if (damaged && next == *damaged) {
        // The sample's size kept, its bytes past the first few scrambled.
        broken.assign(s.bytes.begin(), s.bytes.end());
        for (size_t i = 4; i < broken.size(); ++i) broken[i] = static_cast<uint8_t>(i * 37 + 11);
        s.bytes = broken;
      }
      ++next;
      return s;
    };
    for (int64_t target : times_) {
      auto time = (*decoder)->advanceTo(source, target, out.view(), out.view().bounds());
      if (!time) {
        steps.push_back({target, {}, time.code(), time.message()});
        break;
      }
      steps.push_back({time.value(), std::vector<uint8_t>(out.data(), out.data() + out.byteCount()), std::nullopt, {}});
    }
    return steps;
  };
  const std::vector<Step> oneThread = stepThrough(false, std::nullopt);
  ASSERT_EQ(oneThread.size(), times_.size());
  EXPECT_TRUE(stepThrough(true, std::nullopt) == oneThread) << "frame threads changed a picture";

  const size_t damaged = 5;  // inside the first group of pictures of every fixture but photo JPEG's
  const std::vector<Step> damagedOneThread = stepThrough(false, damaged);
  const std::vector<Step> damagedThreads = stepThrough(true, damaged);
  ASSERT_FALSE(damagedOneThread.empty());
  EXPECT_EQ(damagedThreads.size(), damagedOneThread.size());
  EXPECT_TRUE(damagedThreads == damagedOneThread) << "first error on one thread: " << damagedOneThread.back().message
                                                  << "; with frame threads: " << damagedThreads.back().message;
  if (std::string(GetParam().name).starts_with("h264")) {
    EXPECT_EQ(damagedOneThread.back().code, ErrorCode::badData) << damagedOneThread.back().message;
    EXPECT_LT(damagedOneThread.size(), times_.size()) << "the damage went unnoticed";
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegMovie, ::testing::ValuesIn(kMovieCases),
                         [](const ::testing::TestParamInfo<MovieCase>& info) {
                           std::string name = info.param.name;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

TEST(Decoder, KnowsTheCodecsOfMovies) {
  for (OSType type : {fourCharCode("avc1"), fourCharCode("jpeg"), fourCharCode("rle "), fourCharCode("raw "),
                      fourCharCode("png "), fourCharCode("mp4v"), fourCharCode("SVQ3"), fourCharCode("cvid"),
                      fourCharCode("hvc1"), fourCharCode("ap4h")})
    EXPECT_TRUE(canDecode(type)) << fourccText(type);
  EXPECT_FALSE(canDecode(fourCharCode("zzzz")));
  EXPECT_EQ(FrameDecoder::create({fourCharCode("zzzz"), 8, 8, 24, {}, {}}).code(), ErrorCode::codecUnavailable);
}

// The runtime keeps its own table of codec types; ffmpeg's movie reader has one too, and a
// movie either of them names a codec for must get the same decoder from both.
TEST(Decoder, CodecTypesNameTheCodecsFfmpegsMovieReaderDoes) {
  struct Tag {  // libavformat's layout of a codec tag row, which it does not publish
    AVCodecID id;
    unsigned tag;
  };
  const auto* rows = reinterpret_cast<const Tag*>(avformat_get_mov_video_tags());
  const AVCodecTag* tables[] = {avformat_get_mov_video_tags(), nullptr};
  std::vector<OSType> types;
  for (const Tag* row = rows; row->id != AV_CODEC_ID_NONE; ++row) types.push_back(codecTagOf(row->tag));
  ASSERT_GT(types.size(), 100u);
  // Other spellings of known types, and types neither knows.
  for (OSType type : {fourCharCode("AVC1"), fourCharCode("Png "), fourCharCode("JPEG"), fourCharCode("zzzz"),
                      OSType{0}, fourCharCode("raw\0")})
    types.push_back(type);
  for (OSType type : types)
    EXPECT_EQ(codecIdForCodecType(type), av_codec_get_id(tables, codecTagOf(type))) << fourccText(type);
}

}  // namespace
}  // namespace qt::imaging
