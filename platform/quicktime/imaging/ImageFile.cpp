/*
 * Reads and writes still-image files held whole in memory, with libavcodec doing the coding and
 * decoding. A read finds the format from the leading bytes, walks that format's own structure to
 * refuse files cut short, and only then decodes one picture and draws it into pixels of the
 * caller's or into a new buffer. A write checks the view, picks the pixel layout and codec options
 * for the format, and sends a single frame through a freshly opened encoder. Between calls the
 * only state kept is the encoder's input frame, one per thread, reused while size and layout stay
 * the same.
 */
#include "imaging/ImageFile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "bytes/Endian.h"
#include "bytes/Reader.h"
#include "imaging/CodecSupport.h"
#include "imaging/PixelScaler.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace qt::imaging {

namespace {

// libavcodec's image decoders make the best of a damaged file and hand back whatever they
// could rebuild; a file that stops before its own end marker is refused here instead.
Outcome checkPngStructure(std::span<const uint8_t> bytes) {
  static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), signature, 8) != 0)
    return {ErrorCode::badData, "not a PNG file"};
  bytes::Reader r(bytes);
  r.skip(8);
  while (true) {
    // The smallest chunk is 12 bytes: length, type and checksum of 4 each, with no data. Testing
    // for them first means the two reads below cannot run short.
    if (r.remaining() < 12) return {ErrorCode::truncated, "PNG file ends before its IEND chunk"};
    uint32_t length = r.u32();
    uint32_t type = r.u32();
    if (length > 0x7FFFFFFFu) return {ErrorCode::badData, "PNG chunk length out of range"};
    // The stated length covers the data alone, so the 4 checksum bytes are added, in 64 bits. With
    // the length capped just above, the 32-bit sum in the skip below cannot wrap either.
    if (r.remaining() < uint64_t{length} + 4)
      return {ErrorCode::truncated, "PNG chunk runs past the end of the file"};
    // Reached only once the end chunk's checksum is known to be present. Checksums are not
    // compared here, and bytes after this chunk are ignored.
    if (type == 0x49454E44u) return {};  // IEND
    r.skip(length + 4);
  }
}

// Steps from segment to segment by their stated lengths and searches byte by byte only inside scan
// data. An end marker inside a segment, such as that of an embedded thumbnail, is therefore
// stepped over and does not end the walk.
Outcome checkJpegStructure(std::span<const uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return {ErrorCode::badData, "not a JPEG file"};
  size_t pos = 2;
  const Outcome cut{ErrorCode::truncated, "JPEG file ends before its end-of-image marker"};
  while (true) {
    while (pos < b.size() && b[pos] != 0xFF) ++pos;  // stray bytes between segments
    while (pos < b.size() && b[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return cut;
    uint8_t marker = b[pos++];
    if (marker == 0xD9) return {};
    // These codes stand alone with no length after them, so reading one would take unrelated bytes
    // for a size.
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
      continue;
    if (pos + 2 > b.size()) return cut;
    size_t length = bytes::loadU16(&b[pos]);
    // The length counts its own two bytes, and pos still points at them, so adding it lands
    // exactly on the next segment. A value below 2 would point back inside the length field.
    if (length < 2) return {ErrorCode::badData, "JPEG segment length out of range"};
    if (pos + length > b.size()) return cut;
    pos += length;
    if (marker == 0xDA) {
      // Entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
      while (true) {
        if (pos + 1 >= b.size()) return cut;
        // Leaves pos on the 0xFF so that the outer loop reads the marker itself. That may be the
        // end of the image, or tables and a further scan, as in a progressive file.
        if (b[pos] == 0xFF && b[pos + 1] != 0x00 && !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7))
          break;
        ++pos;
      }
    }
  }
}

Outcome checkGifStructure(std::span<const uint8_t> b) {
  if (b.size() < 13 || (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0))
    return {ErrorCode::badData, "not a GIF file"};
  const Outcome cut{ErrorCode::truncated, "GIF file ends inside a block"};
  size_t pos = 13;
  // Header and screen descriptor take 13 bytes, and a global colour table follows when the top
  // flag bit is set. The low three bits n give 2^(n+1) entries of 3 bytes: n = 7 makes 3 * 256 =
  // 768 bytes.
  if (b[10] & 0x80) pos += 3 * (size_t{2} << (b[10] & 7));
  // Sub-blocks are a length byte and that many bytes, closed by a length of 0. False means the
  // data ended without that 0; pos may then lie past the end, which is why both callers return at
  // once.
  auto skipSubBlocks = [&]() {
    while (pos < b.size()) {
      size_t n = b[pos++];
      if (n == 0) return true;
      pos += n;
    }
    return false;
  };
  int images = 0;
  while (true) {
    // A file that stops right after a whole image has lost nothing but its trailer.
    if (pos >= b.size()) return images > 0 && pos == b.size() ? Outcome() : cut;
    uint8_t block = b[pos++];
    if (block == 0x3B) return images > 0 ? Outcome() : Outcome(ErrorCode::badData, "GIF file has no image");
    if (block == 0x21) {
      // Steps over the extension's label byte; what kind of extension it is makes no difference to
      // the walk.
      ++pos;
      if (!skipSubBlocks()) return cut;
    } else if (block == 0x2C) {
      if (pos + 9 > b.size()) return cut;
      // The flags are the last of the descriptor's 9 bytes, after position and size of 2 bytes
      // each. They announce a local colour table in the same way as the global one.
      uint8_t flags = b[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += 3 * (size_t{2} << (flags & 7));
      ++pos;  // LZW minimum code size
      // The colour table's size was added unchecked, so pos is tested here before any sub-block is
      // read.
      if (pos > b.size() || !skipSubBlocks()) return cut;
      ++images;
    } else {
      return {ErrorCode::badData, "GIF file has an unknown block"};
    }
  }
}

// Run-length pixels: the codes must reach the end of the bitmap (its end code, or its last
// row) inside the file, and a size claimed far beyond what the codes could describe is refused
// before the decoder allocates it. Pixels the codes skip are left undefined, so a file may
// describe more pixels than it has bytes, but not without bound: more than 64 Ki pixels a
// byte (a 2-byte end-of-line per row of 128 Ki pixels) describes nothing a writer meant.
Outcome checkBmpRunLengths(std::span<const uint8_t> b, uint64_t pixelOffset, int64_t width, int64_t height,
                           uint32_t bitCount) {
  const Outcome cut{ErrorCode::truncated, "BMP file ends inside its run-length pixels"};
  if (pixelOffset > b.size()) return cut;
  const uint64_t data = b.size() - pixelOffset;
  constexpr uint64_t kPixelsPerByte = uint64_t{1} << 16;
  // With 9 bytes of data the limit is 65536 * 10 = 655360 pixels, so a claim of 1000x1000 is
  // refused while 800x800 passes. The added 1 keeps the limit above zero when no data follows.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kPixelsPerByte * (data + 1))
    return {ErrorCode::badData, "BMP claims " + std::to_string(width) + "x" + std::to_string(height) +
                                    " pixels, more than its " + std::to_string(data) + " bytes of run-length pixels describe"};
  size_t pos = static_cast<size_t>(pixelOffset);
  int64_t row = 0;
  // Rows advance only by end-of-line and delta codes. Reaching the full height ends the walk
  // successfully, so a file without an end-of-bitmap code is accepted.
  while (row < height) {
    if (pos + 2 > b.size()) return cut;
    const uint8_t count = b[pos], code = b[pos + 1];
    pos += 2;
    if (count > 0) continue;  // a run of one value
    if (code == 0) {
      ++row;
    } else if (code == 1) {
      return {};
    } else if (code == 2) {
      if (pos + 2 > b.size()) return cut;
      // A delta code carries a step right and then a step in rows; only the second affects how far
      // down the bitmap the codes have come.
      row += b[pos + 1];
      pos += 2;
    } else {
      // Literal pixels, padded to a 16-bit boundary.
      const size_t literal = bitCount == 8 ? code : (code + 1u) / 2;
      pos += (literal + 1) & ~size_t{1};
      if (pos > b.size()) return cut;
    }
  }
  return {};
}

Outcome checkBmpStructure(std::span<const uint8_t> bytes) {
  bytes::Reader r(bytes);
  if (r.u8() != 'B' || r.u8() != 'M') return {ErrorCode::badData, "not a BMP file"};
  r.seek(10);
  uint32_t pixelOffset = r.u32le();
  uint32_t headerSize = r.u32le();
  int64_t width = 0, height = 0;
  uint32_t bitCount = 0, compression = 0;
  // The 12-byte header has unsigned 16-bit dimensions and no compression field, so compression
  // keeps its 0 and the pixels are measured as plain rows.
  if (headerSize == 12) {
    width = r.u16le();
    height = r.u16le();
    r.skip(2);
    bitCount = r.u16le();
  } else {
    width = r.s32le();
    height = r.s32le();
    r.skip(2);
    bitCount = r.u16le();
    compression = r.u32le();
  }
  // The one test for all the header reads above; no value read is relied on for sizes before it.
  if (r.failed()) return {ErrorCode::truncated, "BMP file ends inside its header"};
  // A negative height means rows stored top to bottom and is allowed; only zero is refused.
  // Holding the height in 64 bits lets std::abs take even the lowest 32-bit value.
  if (width <= 0 || height == 0 || width > kMaxDimension || std::abs(height) > kMaxDimension)
    return {ErrorCode::badData, "BMP dimensions out of range"};
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return {ErrorCode::badData, "BMP depth of " + std::to_string(bitCount) + " bits per pixel"};
  if (compression == 0 || compression == 3) {
    // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so
    // 32 bytes instead of 30. The size can be worked out this way because compression 0 and 3 (bit
    // masks) both store every pixel.
    uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    if (pixelOffset + stride * static_cast<uint64_t>(std::abs(height)) > bytes.size())
      return {ErrorCode::truncated, "BMP file ends inside its pixels"};
    return {};
  }
  // Each run-length scheme goes with one depth, 1 with 8 bits and 2 with 4 bits. Any other pairing
  // falls through to the unsupported error.
  if ((compression == 1 && bitCount == 8) || (compression == 2 && bitCount == 4))
    return checkBmpRunLengths(bytes, pixelOffset, width, std::abs(height), bitCount);
  return {ErrorCode::unsupported, "BMP compression " + std::to_string(compression) + " at " + std::to_string(bitCount) +
                                      " bits per pixel"};
}

// The TIFF decoder reads strips it cannot find as blank; every strip of the first image
// must lie inside the file.
Outcome checkTiffStructure(std::span<const uint8_t> b) {
  if (b.size() < 8) return {ErrorCode::truncated, "TIFF file ends inside its header"};
  // Any first byte but 'I' is read as big-endian. The caller has already matched the full "II" or
  // "MM" signature, so the choice rests on that.
  bool little = b[0] == 'I';
  auto u16 = [&](size_t at) -> uint32_t { return little ? bytes::loadU16le(&b[at]) : bytes::loadU16(&b[at]); };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  // In 64 bits: a directory offset near 4 GiB must not wrap around to the file's start.
  const uint64_t ifdOffset = u32(4);
  if (ifdOffset < 8 || ifdOffset + 2 > b.size()) return {ErrorCode::truncated, "TIFF file ends before its first directory"};
  const size_t ifd = static_cast<size_t>(ifdOffset);
  size_t entries = u16(ifd);
  if (ifd + 2 + entries * 12 > b.size()) return {ErrorCode::truncated, "TIFF directory runs past the end of the file"};
  // Where one table of strip or tile numbers lies: how many values, the file position of the
  // first, and the bytes each takes.
  struct Array {
    size_t count = 0, at = 0, width = 0;
  } offsets, counts;
  for (size_t i = 0; i < entries; ++i) {
    size_t e = ifd + 2 + i * 12;
    uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    // Strip offsets and byte counts are tags 273 and 279; 324 and 325 are the same for tiles. Both
    // kinds are checked alike.
    if (tag != 273 && tag != 279 && tag != 324 && tag != 325) continue;
    size_t width = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (!width) return {ErrorCode::badData, "TIFF strip table has an unexpected type"};
    uint64_t bytes = uint64_t{count} * width;
    // Values of 4 bytes or fewer in total sit in the entry itself, larger tables at the offset
    // stored there. Two 16-bit values are inline; three need 6 bytes and are found through the
    // offset.
    size_t at = bytes <= 4 ? e + 8 : u32(e + 8);
    if (at + bytes > b.size()) return {ErrorCode::truncated, "TIFF strip table runs past the end of the file"};
    (tag == 273 || tag == 324 ? offsets : counts) = Array{count, at, width};
  }
  // The loop below indexes both tables with the same i, so equal counts are what keep it inside
  // the shorter one.
  if (offsets.count != counts.count) return {ErrorCode::badData, "TIFF strip tables disagree"};
  for (size_t i = 0; i < offsets.count; ++i) {
    auto read = [&](const Array& a) { return a.width == 2 ? u16(a.at + 2 * i) : u32(a.at + 4 * i); };
    // One operand is widened first, because an offset and a size of 32 bits each could otherwise
    // wrap to a small sum and pass.
    if (uint64_t{read(offsets)} + read(counts) > b.size())
      return {ErrorCode::truncated, "TIFF file ends inside its pixels"};
  }
  return {};
}

AVCodecID codecIdOf(ImageFileFormat format) {
  switch (format) {
    case ImageFileFormat::png: return AV_CODEC_ID_PNG;
    case ImageFileFormat::jpeg: return AV_CODEC_ID_MJPEG;
    case ImageFileFormat::bmp: return AV_CODEC_ID_BMP;
    case ImageFileFormat::tiff: return AV_CODEC_ID_TIFF;
    case ImageFileFormat::gif: return AV_CODEC_ID_GIF;
    case ImageFileFormat::sgi: return AV_CODEC_ID_SGI;
    case ImageFileFormat::targa: return AV_CODEC_ID_TARGA;
    case ImageFileFormat::jpeg2000: return AV_CODEC_ID_JPEG2000;
  }
  return AV_CODEC_ID_NONE;
}

// Hands the decoder the whole file as a single packet and takes a single frame back. Callers check
// the file's structure beforehand, since damage may still yield a frame.
Result<FramePtr> decodeWholeFile(ImageFileFormat format, std::span<const uint8_t> bytes) {
  // What the decoder finds wrong comes back as our error; its own log lines would be a second
  // report on the terminal.
  quietCodecLogging();
  const AVCodec* codec = ffmpeg::avcodec_find_decoder(codecIdOf(format));
  if (!codec)
    return Error{ErrorCode::codecUnavailable,
                 std::string("no decoder for ") + imageFileFormatName(format)};
  CodecContextPtr context(ffmpeg::avcodec_alloc_context3(codec));
  auto packet = makePacket();
  FramePtr frame(av_frame_alloc());
  if (!context || !packet || !frame) return Error{ErrorCode::outOfMemory, "no memory for a decoder"};
  prepareDecoder(*context, codec->id);
  if (Outcome s = openCodec(*context, *codec, nullptr); !s) return s;
  if (Outcome s = fillPacket(**packet, bytes); !s) return s;
  std::string what = std::string("decoding a ") + imageFileFormatName(format) + " file";
  if (int r = ffmpeg::avcodec_send_packet(context.get(), packet->get()); r < 0) return codecError(r, what);
  // The null packet says that no more input comes, so a decoder that holds frames back releases
  // its picture. Without it the receive below could ask for more data.
  if (int r = ffmpeg::avcodec_send_packet(context.get(), nullptr); r < 0) return codecError(r, what);
  if (int r = ffmpeg::avcodec_receive_frame(context.get(), frame.get()); r < 0) {
    if (r == AVERROR_EOF || r == AVERROR(EAGAIN))
      return Error{ErrorCode::badData, what + ": no picture in the file"};
    return codecError(r, what);
  }
  if (Outcome s = checkDecodedFrame(*frame); !s) return s;
  return frame;
}

// Tells whether the layout can carry transparency, not whether a pixel uses it. The flags do not
// settle that for indexed pictures, so their 256 palette entries are searched for an alpha below
// 255, used or not; a missing palette counts as opaque.
bool layoutHasAlpha(const AVFrame& frame) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (!d) return false;
  if (d->flags & AV_PIX_FMT_FLAG_PAL) {
    const uint32_t* palette = reinterpret_cast<const uint32_t*>(frame.data[1]);
    for (int i = 0; palette && i < 256; ++i)
      if ((palette[i] >> 24) != 0xFF) return true;
    return false;
  }
  return (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// Expects 4 bytes a pixel with alpha first, as in argb32; any other layout would have colour bytes
// tested as alpha.
bool allOpaque(const ConstPixelView& v) {
  for (int32_t y = 0; y < v.height; ++y) {
    const uint8_t* p = v.row(y);
    for (int32_t x = 0; x < v.width; ++x)
      if (p[4 * x] != 0xFF) return false;
  }
  return true;
}

// What the chosen format asks of the encoder's input. The colour range stays unspecified except
// where a format sets it, as JPEG does.
struct EncoderInput {
  AVCodecID codec;
  AVPixelFormat pixelFormat;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// Indexed pixels for GIF: the image's own colours when it has few enough, else an even
// 6x7x6 cube; transparent pixels share one entry of alpha 0.
struct IndexedImage {
  std::vector<uint8_t> indices;
  uint32_t palette[256] = {};
};

// Goes over the image twice: first to collect its distinct colours until a 257th turns up, then to
// give each pixel an index, either from that collection or from the fixed cube.
IndexedImage quantize(const ConstPixelView& image, bool keepAlpha) {
  IndexedImage out;
  out.indices.resize(static_cast<size_t>(image.width) * image.height);
  std::vector<uint32_t> row(image.width);
  // Reduces alpha to on or off, as GIF knows nothing between: 0x7F102030 becomes 0 and 0x80102030
  // becomes 0xFF102030. Opaque results have a top byte of 0xFF, so 0 can only mean transparent.
  auto key = [&](uint32_t argb) {
    return keepAlpha && (argb >> 24) < 128 ? 0u : (argb | 0xFF000000u);
  };
  std::unordered_map<uint32_t, uint8_t> exact;
  bool fits = true;
  for (int32_t y = 0; y < image.height && fits; ++y) {
    unpackRowToArgb(image.row(y), image.format, image.width, row.data());
    for (int32_t x = 0; x < image.width; ++x) {
      uint32_t c = key(row[x]);
      if (exact.count(c)) continue;
      if (exact.size() == 256) {
        fits = false;
        break;
      }
      uint8_t index = static_cast<uint8_t>(exact.size());
      exact.emplace(c, index);
      out.palette[index] = c;
    }
  }
  if (!fits) {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b)
          out.palette[(r * 7 + g) * 6 + b] = 0xFF000000u | uint32_t(r * 255 / 5) << 16 |
                                              uint32_t(g * 255 / 6) << 8 | uint32_t(b * 255 / 5);
    // The cube fills entries 0 to 251, the last being (5 * 7 + 6) * 6 + 5, and 252 is the
    // transparent one. Entries 253 to 255 may keep colours from the abandoned first pass, but no
    // pixel refers to them.
    out.palette[252] = 0;
  }
  for (int32_t y = 0; y < image.height; ++y) {
    unpackRowToArgb(image.row(y), image.format, image.width, row.data());
    uint8_t* dst = &out.indices[static_cast<size_t>(y) * image.width];
    for (int32_t x = 0; x < image.width; ++x) {
      uint32_t c = key(row[x]);
      if (fits) {
        // The lookup cannot miss: when the colours fit, the first pass has seen every pixel
        // through the same key.
        dst[x] = exact[c];
      } else if (c == 0) {
        dst[x] = 252;
      } else {
        // Rounds each channel to its nearest level. Red 200, green 100 and blue 30 give levels 4,
        // 2 and 1, so index (4 * 7 + 2) * 6 + 1 = 181, whose colour is 204, 85, 51.
        int r = ((c >> 16 & 0xFF) * 5 + 127) / 255, g = ((c >> 8 & 0xFF) * 6 + 127) / 255,
            b = ((c & 0xFF) * 5 + 127) / 255;
        dst[x] = static_cast<uint8_t>((r * 7 + g) * 6 + b);
      }
    }
  }
  return out;
}

// Layout, options and quality must all be settled before the encoder is opened; only then is the
// frame filled, in the same size and layout that the context was given.
Result<std::vector<uint8_t>> encodeWholeFile(ImageFileFormat format, const ConstPixelView& image,
                                             const ImageWriteOptions& options) {
  bool alpha = options.keepAlpha && hasAlpha(image.format);
  EncoderInput input{codecIdOf(format), AV_PIX_FMT_RGB24};
  DictionaryPtr codecOptions;
  switch (format) {
    case ImageFileFormat::png:
      input.pixelFormat = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
      // The line above predicts a picture's rows nearly as well as the costlier filters do,
      // at a fifth less time per frame; the utmost efforts buy their last percent with Paeth.
      setOption(codecOptions, "pred", options.pngCompressionLevel >= 8 ? "paeth" : "up");
      break;
    case ImageFileFormat::jpeg:
      input.pixelFormat = wantsFullChroma(options.quality) ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUVJ420P;
      input.range = AVCOL_RANGE_JPEG;
      break;
    case ImageFileFormat::bmp: input.pixelFormat = alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24; break;
    case ImageFileFormat::tiff: input.pixelFormat = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24; break;
    case ImageFileFormat::gif: input.pixelFormat = AV_PIX_FMT_PAL8; break;
    case ImageFileFormat::sgi: input.pixelFormat = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24; break;
    case ImageFileFormat::targa: input.pixelFormat = alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24; break;
    case ImageFileFormat::jpeg2000:
      input.pixelFormat = AV_PIX_FMT_RGB24;
      // The reversible 5/3 wavelet is the lossless one; below that grade the quantiser decides.
      if (options.quality >= codecq::lossless) setOption(codecOptions, "pred", "dwt53");
      break;
  }
  if (format == ImageFileFormat::tiff) {
    // Indexed by the numeric value of the compression setting, so the order here must follow that
    // enumeration.
    static constexpr const char* names[] = {"raw", "packbits", "lzw", "deflate"};
    setOption(codecOptions, "compression_algo", names[static_cast<int>(options.tiffCompression)]);
  }
  const AVCodec* codec = ffmpeg::avcodec_find_encoder(input.codec);
  if (!codec)
    return Error{ErrorCode::codecUnavailable,
                 std::string("no encoder for ") + imageFileFormatName(format)};
  CodecContextPtr context(ffmpeg::avcodec_alloc_context3(codec));
  auto packet = makePacket();
  if (!context || !packet) return Error{ErrorCode::outOfMemory, "no memory for an encoder"};
  context->width = image.width;
  context->height = image.height;
  context->pix_fmt = input.pixelFormat;
  context->color_range = input.range;
  context->time_base = AVRational{1, 25};
  context->thread_count = 1;
  if (format == ImageFileFormat::jpeg) {
    // A positive explicit scale overrides the quality setting and is held to 1 to 31, so 40
    // becomes 31. Otherwise the scale is derived from the quality.
    const int qscale = options.jpegQScale > 0 ? std::clamp(options.jpegQScale, 1, 31) : jpegQScaleFor(options.quality);
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * qscale;
    // The same limits as the clamp above, so that the encoder's default range does not narrow the
    // scale asked for.
    context->qmin = 1;
    context->qmax = 31;
  }
  // At lossless quality no scale is set, which goes with the reversible wavelet chosen above.
  if (format == ImageFileFormat::jpeg2000 && options.quality < codecq::lossless) {
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * jpegQScaleFor(options.quality);
  }
  if (format == ImageFileFormat::png && options.pngCompressionLevel >= 0)
    context->compression_level = std::clamp(options.pngCompressionLevel, 0, 9);
  if (Outcome s = openCodec(*context, *codec, std::move(codecOptions)); !s) return s;

  // The frame the encoder reads, kept from one file to the next: a frame grab writes file
  // after file of one size, and on a 32-bit system every block past 512 KiB is mapped afresh.
  // The encoder's own reference to it is gone with the encoder at the end of each file.
  thread_local FramePtr kept;
  // The kept frame is reused only if it matches exactly and nobody else holds its buffer, since
  // writing would change that holder's pixels too. Dropping it before making another avoids
  // holding both, and after a failure the next call simply starts from none.
  if (!kept || kept->width != image.width || kept->height != image.height || kept->format != input.pixelFormat ||
      !av_frame_is_writable(kept.get())) {
    kept.reset();
    auto made = makeFrame(image.width, image.height, input.pixelFormat);
    if (!made) return made.error();
    kept = std::move(made.value());
  }
  FramePtr* frame = &kept;
  (*frame)->color_range = input.range;
  if (format == ImageFileFormat::gif) {
    IndexedImage indexed = quantize(image, options.keepAlpha);
    // Copied row by row because the frame's rows may be padded beyond the image's width.
    for (int32_t y = 0; y < image.height; ++y)
      std::memcpy((*frame)->data[0] + static_cast<ptrdiff_t>(y) * (*frame)->linesize[0],
                  &indexed.indices[static_cast<size_t>(y) * image.width], image.width);
    // Indexed frames carry their palette in the second plane, 256 entries of 4 bytes, which is the
    // size of the whole array copied.
    std::memcpy((*frame)->data[1], indexed.palette, sizeof indexed.palette);
  } else {
    PixelScaler scaler;
    if (Outcome s = scaler.fillFrame(image, **frame); !s) return s;
  }
  (*frame)->pts = 0;
  (*frame)->quality = context->global_quality;
  std::string what = std::string("encoding a ") + imageFileFormatName(format) + " file";
  if (int r = ffmpeg::avcodec_send_frame(context.get(), frame->get()); r < 0) return codecError(r, what);
  // Ends the input after its single frame, so that an encoder which delays its output gives up the
  // packet now.
  if (int r = ffmpeg::avcodec_send_frame(context.get(), nullptr); r < 0) return codecError(r, what);
  if (int r = ffmpeg::avcodec_receive_packet(context.get(), packet->get()); r < 0) return codecError(r, what);
  // The packet is released when this function returns, so its bytes are copied out.
  std::vector<uint8_t> bytes((*packet)->data, (*packet)->data + (*packet)->size);
  if (format == ImageFileFormat::gif && (bytes.empty() || bytes.back() != 0x3B))
    bytes.push_back(0x3B);  // the encoder leaves the trailer to a muxer
  return bytes;
}

}  // namespace

const char* imageFileFormatName(ImageFileFormat format) {
  switch (format) {
    case ImageFileFormat::png: return "PNG";
    case ImageFileFormat::jpeg: return "JPEG";
    case ImageFileFormat::bmp: return "BMP";
    case ImageFileFormat::tiff: return "TIFF";
    case ImageFileFormat::gif: return "GIF";
    case ImageFileFormat::sgi: return "SGI";
    case ImageFileFormat::targa: return "Targa";
    case ImageFileFormat::jpeg2000: return "JPEG 2000";
  }
  return "?";
}

// Depends on the encoders that the libavcodec in use was built with, so the answer can differ
// between installations.
bool canWriteImageFile(ImageFileFormat format) { return ffmpeg::avcodec_find_encoder(codecIdOf(format)) != nullptr; }

// Looks at content alone, and only for formats that can be read here; SGI, Targa and JPEG 2000 are
// not detected. Input shorter than a signature, even empty, simply does not match it.
std::optional<ImageFileFormat> detectImageFileFormat(std::span<const uint8_t> b) {
  auto starts = [&](std::initializer_list<uint8_t> magic) {
    return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
  };
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return ImageFileFormat::png;
  if (starts({0xFF, 0xD8, 0xFF})) return ImageFileFormat::jpeg;
  if (starts({'B', 'M'})) return ImageFileFormat::bmp;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return ImageFileFormat::tiff;
  if (starts({'G', 'I', 'F', '8'})) return ImageFileFormat::gif;
  return std::nullopt;
}

namespace {

// A whole file's one picture, once its structure has been checked.
Result<FramePtr> decodeCheckedFile(std::span<const uint8_t> bytes) {
  auto format = detectImageFileFormat(bytes);
  if (!format) return Error{ErrorCode::unsupported, "not an image file of a known format"};
  Outcome structure;
  switch (*format) {
    case ImageFileFormat::png: structure = checkPngStructure(bytes); break;
    case ImageFileFormat::jpeg: structure = checkJpegStructure(bytes); break;
    case ImageFileFormat::gif: structure = checkGifStructure(bytes); break;
    case ImageFileFormat::bmp: structure = checkBmpStructure(bytes); break;
    case ImageFileFormat::tiff: structure = checkTiffStructure(bytes); break;
    // Detection does not return these three; they are listed so that the switch covers each
    // format.
    case ImageFileFormat::sgi:
    case ImageFileFormat::targa:
    case ImageFileFormat::jpeg2000: return Error{ErrorCode::unsupported, "a format written, never read, here"};
  }
  if (!structure) return structure;
  auto frame = decodeWholeFile(*format, bytes);
  if (!frame) return frame.error();
  // Checks the size the decoder arrived at, before any caller allocates or asks for pixels by it.
  if (Outcome s = validateDimensions((*frame)->width, (*frame)->height); !s) return s;
  return frame;
}

}  // namespace

// The target is asked for pixels only after the picture has decoded, so a bad file costs the
// caller no allocation. It must return a view of exactly the size it is told, as nothing is scaled
// here.
Outcome readImageFileInto(std::span<const uint8_t> bytes, const ImageFileTarget& target) {
  auto frame = decodeCheckedFile(bytes);
  if (!frame) return frame.outcome();
  const AVFrame& f = **frame;
  std::optional<PixelView> view = target(f.width, f.height);
  if (!view) return {ErrorCode::outOfMemory, "no pixels to decode the file into"};
  if (view->width != f.width || view->height != f.height)
    return {ErrorCode::invalidArgument, "pixels to decode into are not the file's size"};
  PixelScaler scaler;
  return scaler.drawFrame(f, *view, view->bounds());
}

Result<PixelBuffer> readImageFile(std::span<const uint8_t> bytes) {
  auto frame = decodeCheckedFile(bytes);
  if (!frame) return frame.error();
  const AVFrame& f = **frame;
  bool alpha = layoutHasAlpha(f);
  auto image = PixelBuffer::create(f.width, f.height, alpha ? PixelFormat::argb32 : PixelFormat::rgb24);
  if (!image) return image.error();
  PixelScaler scaler;
  if (Outcome s = scaler.drawFrame(f, image->view(), image->view().bounds()); !s) return s;
  // The layout only promised that alpha was possible. When every pixel turns out opaque the
  // picture is converted to rgb24, with both buffers alive during the copy, so callers see argb32
  // only where transparency is really used.
  if (alpha && allOpaque(image->view())) {
    auto opaque = PixelBuffer::create(f.width, f.height, PixelFormat::rgb24);
    if (!opaque) return opaque.error();
    if (Outcome s = convertPixels(image->view(), opaque->view()); !s) return s;
    return std::move(opaque.value());
  }
  return std::move(image.value());
}

Result<std::vector<uint8_t>> writeImageFile(ImageFileFormat format, const ConstPixelView& image,
                                            const ImageWriteOptions& options) {
  // The encoder path reads rows and dimensions without checks of its own, so the view has to be
  // validated first.
  if (Outcome s = validateView(image); !s) return s;
  return encodeWholeFile(format, image, options);
}

}  // namespace qt::imaging
