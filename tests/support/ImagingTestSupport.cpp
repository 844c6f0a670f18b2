/*
 * Makes test pictures by formula, compares them pixel by pixel, and moves them through files, the
 * ffmpeg program and libavformat. Pictures are written and read as 0xAARRGGBB whatever their pixel
 * format, so one formula and one comparison serve all formats. Raw output from an ffmpeg decode is
 * a run of packed frames, which a packed view then exposes one at a time for comparison. Picture
 * and decoding helpers report trouble as a test failure and still return a value, while the movie
 * reader and writer report it in their result.
 */
#include "support/ImagingTestSupport.h"

#include "imaging/FFmpegHandles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qt::imaging::test {

namespace {

// A refused size or format is recorded as a test failure with its message, and the caller gets an
// empty buffer instead of an exception.
PixelBuffer makeImage(int32_t width, int32_t height, PixelFormat format) {
  auto made = PixelBuffer::create(width, height, format);
  if (!made) ADD_FAILURE() << made.message();
  return made ? std::move(made.value()) : PixelBuffer();
}

}  // namespace

PixelBuffer gradientImage(int32_t width, int32_t height, PixelFormat format, int phase) {
  PixelBuffer image = makeImage(width, height, format);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Triangle waves: ramps that turn back instead of jumping from white to black.
      auto ramp = [](int v) { v %= 510; return static_cast<uint32_t>(v > 255 ? 510 - v : v); };
      // The position is scaled so that the last column reaches 255, then shifted by the phase. At
      // phase 10 the last column is 255 + 40 = 295, which the ramp folds back to 510 - 295 = 215.
      // The lower bound of 1 avoids dividing by zero when the image is one pixel wide.
      uint32_t r = ramp(x * 255 / std::max(1, width - 1) + phase * 4);
      uint32_t g = ramp(y * 255 / std::max(1, height - 1) + phase * 2);
      // The sine keeps blue between 28 and 228, so it never turns negative or spills into the
      // green byte when the channels are packed.
      uint32_t b = static_cast<uint32_t>(128 + 100 * std::sin((x + y + phase) * 0.15));
      uint32_t a = hasAlpha(format) ? static_cast<uint32_t>(y * 255 / std::max(1, height - 1)) : 0xFF;
      writePixelArgb(image.view(), x, y, a << 24 | r << 16 | g << 8 | b);
    }
  return image;
}

PixelBuffer noiseImage(int32_t width, int32_t height, PixelFormat format, uint32_t seed) {
  PixelBuffer image = makeImage(width, height, format);
  std::mt19937 random(seed);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // One number is drawn for each pixel whatever the format, so a seed gives the same colours
      // in all formats. The generator's sequence is fixed by the C++ standard, which makes the
      // picture repeatable.
      uint32_t argb = static_cast<uint32_t>(random());
      if (!hasAlpha(format)) argb |= 0xFF000000u;
      writePixelArgb(image.view(), x, y, argb);
    }
  return image;
}

PixelBuffer movingSquareImage(int32_t width, int32_t height, PixelFormat format, int frame) {
  PixelBuffer image = makeImage(width, height, format);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The background is a checkerboard of 8-pixel squares that does not depend on the frame, so
      // only the square drawn over it changes.
      uint32_t shade = static_cast<uint32_t>(((x / 8 + y / 8) & 1) ? 0x30 : 0xC0);
      writePixelArgb(image.view(), x, y, 0xFF000000u | shade << 16 | (255 - shade) << 8 | 0x80);
    }
  int32_t side = std::max(2, width / 8);
  // The square moves 3 right and 2 down a frame and starts over before it would cross the edge. In
  // an 80 x 80 image its side is 10 and the range 70, so frame 24 puts it at left 72 % 70 = 2 and
  // top 48. The bound of 1 keeps the remainder defined when the square fills the image.
  int32_t left = (frame * 3) % std::max(1, width - side), top = (frame * 2) % std::max(1, height - side);
  fillRect(image.view(), {left, top, left + side, top + side}, 0xFFFF2000u);
  return image;
}

PixelDifference comparePixels(const ConstPixelView& a, const ConstPixelView& b, bool withAlpha) {
  PixelDifference d;
  if (a.width != b.width || a.height != b.height) {
    ADD_FAILURE() << "comparing " << a.width << "x" << a.height << " with " << b.width << "x" << b.height;
    // No real difference can exceed 255, so 999 also fails a caller's own limit on the largest
    // difference. The mean stays 0 and says nothing here.
    d.maxChannel = 999;
    return d;
  }
  double total = 0;
  // Channels are taken from the lowest byte up: blue, green, red, then alpha. Stopping at three is
  // what leaves alpha out.
  int channels = withAlpha ? 4 : 3;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x) {
      uint32_t p = readPixelArgb(a, x, y), q = readPixelArgb(b, x, y);
      for (int c = 0; c < channels; ++c) {
        int diff = std::abs(static_cast<int>((p >> (8 * c)) & 0xFF) - static_cast<int>((q >> (8 * c)) & 0xFF));
        d.maxChannel = std::max(d.maxChannel, diff);
        total += diff;
      }
    }
  // Converting the width first makes the whole product floating point, so a large picture cannot
  // overflow an integer.
  d.meanChannel = total / (double(a.width) * a.height * channels);
  return d;
}

// The mask covers the three colour bytes, so alpha is not compared. This tests equal top bits, not
// closeness: 0xF8 and 0xFF agree, while 0xF7 and 0xF8 do not.
bool sameAtFiveBits(const ConstPixelView& a, const ConstPixelView& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      if ((readPixelArgb(a, x, y) & 0xF8F8F8) != (readPixelArgb(b, x, y) & 0xF8F8F8)) return false;
  return true;
}

// The view points into the vector and owns nothing, so the vector must outlive it and keep its
// size. For a 4 x 2 picture at 3 bytes a pixel, a frame is 24 bytes; frame 1 starts at byte 24 and
// needs 48 bytes to be present.
ConstPixelView packedView(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, PixelFormat format,
                          size_t frameIndex) {
  size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel(format);
  size_t frameBytes = rowBytes * height;
  if (bytes.size() < (frameIndex + 1) * frameBytes) {
    ADD_FAILURE() << "frame " << frameIndex << " missing from " << bytes.size() << " bytes";
    return {};
  }
  return {bytes.data() + frameIndex * frameBytes, width, height, static_cast<int32_t>(rowBytes), format};
}

ScratchDirectory::ScratchDirectory() {
  std::string base = (std::filesystem::temp_directory_path() / "imaging-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so the path may be taken from
  // the string only after the call.
  if (!mkdtemp(base.data())) ADD_FAILURE() << "cannot make a scratch directory";
  path_ = base;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty vector, with no failure reported.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.insert(result.output.end(), chunk, chunk + n);
  // The output is read to its end before closing, so a command with much to say is never stuck on
  // a full pipe. An exit code of -1 means that the command did not exit normally, for example
  // because a signal ended it.
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::vector<uint8_t> ffmpegDecode(const std::filesystem::path& path, const std::string& pixelFormat) {
  // Our own scaler's settings, so that colour conversion differs as little as it can.
  CommandResult r = runCommand("ffmpeg -nostdin -v error -i " + quoted(path) +
                               " -sws_flags bicubic+accurate_rnd+full_chroma_int+full_chroma_inp -f rawvideo -pix_fmt " +
                               pixelFormat + " - 2>/dev/null");
  if (r.exitCode != 0) ADD_FAILURE() << "ffmpeg could not decode " << path << " (exit " << r.exitCode << ")";
  return r.output;
}

bool writeMovie(const std::filesystem::path& path, const MovieStream& info, const std::vector<MovieSample>& samples) {
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, "mov", path.c_str()) < 0) return false;
  // Each early return below relies on this owner. The file is closed only if it was opened, and
  // freeing the context also frees the stream and its extradata.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(format, [](AVFormatContext* f) {
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  });
  AVStream* stream = avformat_new_stream(format, nullptr);
  if (!stream) return false;
  AVCodecParameters* p = stream->codecpar;
  p->codec_type = AVMEDIA_TYPE_VIDEO;
  p->codec_id = info.codecId;
  p->codec_tag = info.codecTag;
  p->width = info.width;
  p->height = info.height;
  p->format = info.pixelFormat;
  p->bits_per_coded_sample = info.bitsPerCodedSample;
  if (!info.extradata.empty()) {
    // libavcodec expects zeroed padding after extradata, and the context frees the block with its
    // own allocator, so it has to come from av_mallocz.
    p->extradata = static_cast<uint8_t*>(av_mallocz(info.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(info.extradata.begin(), info.extradata.end(), p->extradata);
    p->extradata_size = static_cast<int>(info.extradata.size());
  }
  // This is only a request: writing the header may replace the stream's time base. Packet times
  // are therefore converted for each sample, after the header is written.
  stream->time_base = info.timeBase;
  if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(format, nullptr) < 0) return false;
  PacketPtr owned(av_packet_alloc());
  AVPacket* packet = owned.get();
  bool ok = packet != nullptr;
  for (const MovieSample& s : samples) {
    if (!ok || av_new_packet(packet, static_cast<int>(s.bytes.size())) < 0) {
      ok = false;
      break;
    }
    std::copy(s.bytes.begin(), s.bytes.end(), packet->data);
    packet->pts = s.pts;
    packet->dts = s.dts;
    packet->duration = 1;
    packet->flags = s.key ? AV_PKT_FLAG_KEY : 0;
    packet->stream_index = 0;
    av_packet_rescale_ts(packet, info.timeBase, stream->time_base);
    if (av_write_frame(format, packet) < 0) ok = false;
    // av_write_frame does not take over the packet's data, so it is released here before the next
    // sample allocates its own.
    av_packet_unref(packet);
  }
  // Once the header is written the trailer is due even after a failed sample, because it completes
  // the file and releases what the writer holds.
  if (av_write_trailer(format) < 0) ok = false;
  return ok;
}

DemuxedMovie readMovie(const std::filesystem::path& path) {
  DemuxedMovie movie;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return movie;
  // The owner keeps the address of the local pointer, since avformat_close_input takes that and
  // sets the pointer to null. It is created only after a successful open; a failed open frees the
  // context itself.
  std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> owner(&format, avformat_close_input);
  if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams < 1) return movie;
  AVCodecParameters* p = format->streams[0]->codecpar;
  movie.extradata.assign(p->extradata, p->extradata + p->extradata_size);
  movie.codecTag = p->codec_tag;
  movie.width = p->width;
  movie.height = p->height;
  movie.depth = p->bits_per_coded_sample;
  PacketPtr owned(av_packet_alloc());
  AVPacket* packet = owned.get();
  while (packet && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == 0)
      movie.samples.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size), packet->pts,
                               packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
    // Each packet read carries its own reference, so packets of other streams must be released
    // too, although only the first stream's are kept.
    av_packet_unref(packet);
  }
  movie.ok = packet != nullptr;
  return movie;
}

}  // namespace qt::imaging::test
