/*
 * Writes and reads version 2 pictures whose content is direct RGB pixel maps. Encoding emits a
 * fixed header, one DirectBits opcode per vertical strip and an end opcode. Decoding walks the
 * opcodes, unpacks each pixel map into its own buffer, then returns the only one or draws them all
 * onto a canvas the size of the frame. A second route lays out or recognises a picture with
 * unpacked rows, so pixels are used inside the picture's own bytes; drawing tries that route
 * first. Both walks share the helpers that skip opcodes and read pixel map headers, and both
 * depend on the reader standing exactly after each item.
 */
#include "imaging/Pict.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "bytes/Endian.h"
#include "bytes/Reader.h"
#include "bytes/Writer.h"
#include "imaging/PackBits.h"

namespace qt::imaging {

namespace {

namespace op {
constexpr uint16_t nop = 0x0000;
constexpr uint16_t clipRegion = 0x0001;
constexpr uint16_t version = 0x0011;
constexpr uint16_t rgbForeColor = 0x001A;
constexpr uint16_t rgbBackColor = 0x001B;
constexpr uint16_t defaultHilite = 0x001E;
constexpr uint16_t opColor = 0x001F;
constexpr uint16_t directBitsRect = 0x009A;
constexpr uint16_t directBitsRegion = 0x009B;
constexpr uint16_t shortComment = 0x00A0;
constexpr uint16_t longComment = 0x00A1;
constexpr uint16_t endOfPicture = 0x00FF;
constexpr uint16_t header = 0x0C00;
}  // namespace op

constexpr uint16_t kVersion2 = 0x02FF;
// The row word combines this flag with the row length: 100 pixels of 32 bits take 400 bytes,
// 0x0190, and are stored as 0x8190. The mask removes the flag again and limits a row to 16383
// bytes.
constexpr uint16_t kPixMapFlag = 0x8000;
constexpr uint16_t kRowBytesMask = 0x3FFF;
constexpr uint16_t kRgbDirect = 16;
constexpr uint32_t kBaseAddrPlaceholder = 0x000000FF;
constexpr uint32_t kFixed72 = 0x00480000;
constexpr uint16_t kSrcCopy = 0;

enum PackType : uint16_t { packDefault = 0, packNone = 1, packDropPad = 2, packWords = 3, packComponents = 4 };

void writeRect(bytes::Writer& w, const PixelRect& r) {
  w.u16(static_cast<uint16_t>(r.top));
  w.u16(static_cast<uint16_t>(r.left));
  w.u16(static_cast<uint16_t>(r.bottom));
  w.u16(static_cast<uint16_t>(r.right));
}

PixelRect readRect(bytes::Reader& r) {
  PixelRect rect;
  rect.top = r.s16();
  rect.left = r.s16();
  rect.bottom = r.s16();
  rect.right = r.s16();
  return rect;
}

std::string hex4(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v & 0xFFFF);
  return text;
}

// One DirectBits opcode, its pixels already unpacked into a buffer over its bounds.
struct PixelOp {
  PixelBuffer pixels;
  PixelRect bounds, srcRect, dstRect;
};

// What a DirectBits opcode says about its pixels, checked, before the pixels themselves.
struct PixMapHeader {
  PixelRect bounds, srcRect, dstRect;
  PixelFormat format = PixelFormat::xrgb32;
  size_t rowBytes = 0;
  uint16_t packType = packDefault;  // the default already resolved for the depth
  uint16_t pixelSize = 0, cmpCount = 0;
};

// Leaves the reader on the first row of pixels, which both callers count on. The fields are read
// in file order and the reader's failure flag is tested once afterwards, before the row word,
// bounds and depth are judged. On success the bounds are valid dimensions and rowBytes covers at
// least one row of pixels.
Result<PixMapHeader> readPixMapHeader(bytes::Reader& r, bool withRegion) {
  r.skip(4);  // base address: meaningless in a picture
  uint16_t rowWord = r.u16();
  PixMapHeader result;
  result.bounds = readRect(r);
  r.skip(2);  // pmVersion
  uint16_t packType = r.u16();
  r.skip(4 + 8);  // packSize, resolution
  uint16_t pixelType = r.u16();
  uint16_t pixelSize = r.u16();
  uint16_t cmpCount = r.u16();
  uint16_t cmpSize = r.u16();
  r.skip(12);  // planeBytes, pmTable, pmReserved
  result.srcRect = readRect(r);
  result.dstRect = readRect(r);
  r.skip(2);  // transfer mode: a pixel-only picture is copied
  if (withRegion) {
    uint16_t regionSize = r.u16();
    if (regionSize < 10) return Error{ErrorCode::badData, "picture mask region smaller than its header"};
    // The region's size includes its own two-byte size word, already read. The smallest region,
    // 10, is that word and an 8-byte rectangle, so 8 bytes remain to be skipped.
    r.skip(regionSize - 2);
  }
  if (r.failed()) return Error{ErrorCode::truncated, "picture ends inside a pixel map header"};

  if (!(rowWord & kPixMapFlag)) return Error{ErrorCode::badData, "direct bits without a pixel map"};
  size_t rowBytes = rowWord & kRowBytesMask;
  int32_t width = result.bounds.width(), height = result.bounds.height();
  if (Outcome s = validateDimensions(width, height); !s)
    return Error{ErrorCode::badData, "picture pixel map: " + s.message()};
  if (pixelType != kRgbDirect) return Error{ErrorCode::unsupported, "picture pixel type " + std::to_string(pixelType) + " is not direct RGB"};
  PixelFormat format;
  if (pixelSize == 32 && cmpSize == 8 && (cmpCount == 3 || cmpCount == 4)) {
    // A fourth component means the pixels carry alpha; with three, the first byte of each pixel is
    // unused. The default pack type depends on depth, so it is resolved here and later code need
    // not treat 0 as a case of its own.
    format = cmpCount == 4 ? PixelFormat::argb32 : PixelFormat::xrgb32;
    if (packType == packDefault) packType = packComponents;
  } else if (pixelSize == 16 && cmpSize == 5 && cmpCount == 3) {
    format = PixelFormat::xrgb1555be;
    if (packType == packDefault) packType = packWords;
  } else {
    return Error{ErrorCode::unsupported, "picture pixels of " + std::to_string(pixelSize) + " bits in " +
                                             std::to_string(cmpCount) + " components of " + std::to_string(cmpSize) + " bits"};
  }
  size_t pixelBytes = static_cast<size_t>(width) * bytesPerPixel(format);
  // Longer rows are accepted, since they may end in padding. A shorter one would let the plain
  // copy in readDirectBits read beyond the row it took.
  if (rowBytes < pixelBytes)
    return Error{ErrorCode::badData, "picture row bytes " + std::to_string(rowBytes) + " too short for its width"};
  result.format = format;
  result.rowBytes = rowBytes;
  result.packType = packType;
  result.pixelSize = pixelSize;
  result.cmpCount = cmpCount;
  return result;
}

// Plain rows are stored as they are; so are all rows shorter than eight bytes.
bool storedPlain(const PixMapHeader& h) { return h.rowBytes < 8 || h.packType == packNone; }

// Unpacks one pixel map into a fresh buffer, row by row, and leaves the reader after the last row.
// The pack type is checked against the depth before the loop, so inside it packWords implies 16
// bits and packComponents implies 32. The rectangles are passed on untouched, for decodePict to
// apply.
Result<PixelOp> readDirectBits(bytes::Reader& r, bool withRegion) {
  auto header = readPixMapHeader(r, withRegion);
  if (!header) return header.error();
  const PixMapHeader& h = header.value();
  PixelOp result;
  result.bounds = h.bounds;
  result.srcRect = h.srcRect;
  result.dstRect = h.dstRect;
  const PixelFormat format = h.format;
  const size_t rowBytes = h.rowBytes;
  const uint16_t packType = h.packType, pixelSize = h.pixelSize, cmpCount = h.cmpCount;
  const int32_t width = h.bounds.width(), height = h.bounds.height();
  const size_t pixelBytes = static_cast<size_t>(width) * bytesPerPixel(format);

  auto made = PixelBuffer::create(width, height, format);
  if (!made) return made.error();
  result.pixels = std::move(made.value());
  PixelView out = result.pixels.view();
  bool plain = storedPlain(h);
  if (!plain && !(packType == packDropPad && pixelSize == 32) && !(packType == packWords && pixelSize == 16) &&
      !(packType == packComponents && pixelSize == 32))
    return Error{ErrorCode::unsupported, "picture pack type " + std::to_string(packType) + " at " + std::to_string(pixelSize) + " bits"};

  // One scratch row serves all packed rows. It has room for four one-byte planes or a full padded
  // row, whichever is larger, and its size is the limit unpackBits enforces.
  std::vector<uint8_t> row(std::max(rowBytes, static_cast<size_t>(width) * 4));
  const std::string cut = "picture ends inside its pixels";
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = out.row(y);
    if (plain || packType == packDropPad) {
      // Drop-pad rows hold three bytes per pixel and ignore rowBytes: 10 pixels occupy 30 bytes
      // although rowBytes is at least 40. Plain rows occupy all of rowBytes, padding included, or
      // the next row would start in the wrong place.
      size_t stored = plain ? rowBytes : static_cast<size_t>(width) * 3;
      auto src = r.take(stored);
      if (r.failed()) return Error{ErrorCode::truncated, cut};
      if (plain) {
        std::copy_n(src.begin(), pixelBytes, d);
      } else {
        for (int32_t x = 0; x < width; ++x)
          d[4 * x] = 0xFF, d[4 * x + 1] = src[3 * x], d[4 * x + 2] = src[3 * x + 1], d[4 * x + 3] = src[3 * x + 2];
      }
    } else {
      // The width of the count follows from the unpacked row length, not from the packed size.
      // With rowBytes 248 it is one byte, with 252 it is two. writeStrip makes the same test, and
      // the two must agree.
      size_t count = rowBytes > 250 ? r.u16() : r.u8();
      auto packed = r.take(count);
      if (r.failed()) return Error{ErrorCode::truncated, cut};
      int unit = packType == packWords ? 2 : 1;
      // The row must produce at least this much, or bytes left in the scratch row from an earlier
      // row would show up as pixels. Extra output is tolerated, as rows may carry padding: 100
      // pixels in three components need 300 bytes, while rowBytes is at least 400.
      size_t needed = packType == packWords ? pixelBytes : static_cast<size_t>(width) * cmpCount;
      auto produced = unpackBits(packed, unit, std::span(row));
      if (!produced) return Error{produced.code(), "picture row " + std::to_string(y) + ": " + produced.message()};
      if (produced.value() < needed) return Error{ErrorCode::badData, "picture row " + std::to_string(y) + " unpacks short"};
      if (packType == packWords) {
        std::copy_n(row.begin(), pixelBytes, d);
      } else {
        // Components come plane by plane: alpha (when counted), red, green, blue.
        const uint8_t* planes = row.data();
        // The index of the red plane. At width 100, red starts at byte 100 when an alpha plane
        // comes first and at byte 0 otherwise.
        int first = cmpCount == 4 ? 1 : 0;
        for (int32_t x = 0; x < width; ++x) {
          d[4 * x] = cmpCount == 4 ? planes[x] : 0xFF;
          d[4 * x + 1] = planes[(first + 0) * width + x];
          d[4 * x + 2] = planes[(first + 1) * width + x];
          d[4 * x + 3] = planes[(first + 2) * width + x];
        }
      }
    }
    // Plain rows bring along whatever their unused byte held, so it is forced to 0xFF here.
    if (format == PixelFormat::xrgb32)
      for (int32_t x = 0; x < width; ++x) d[4 * x] = 0xFF;
  }
  return result;
}

// Moves past the data of an opcode that draws no pixels. An unknown opcode has to end the walk,
// because its length is not known and the next opcode could not be found. Running out of bytes is
// not reported here: callers test r.failed() after each call.
Outcome skipOpcodeData(bytes::Reader& r, uint16_t opcode) {
  switch (opcode) {
    case op::nop:
    case op::defaultHilite: return {};
    case op::clipRegion: {
      uint16_t size = r.u16();
      if (size < 10) return {ErrorCode::badData, "picture clip region smaller than its header"};
      r.skip(size - 2);
      return {};
    }
    case op::rgbForeColor:
    case op::rgbBackColor:
    case op::opColor: r.skip(6); return {};
    case op::shortComment: r.skip(2); return {};
    case op::longComment: {
      r.skip(2);
      r.skip(r.u16());
      return {};
    }
    case op::header: r.skip(24); return {};
    default: return {ErrorCode::unsupported, "picture opcode " + hex4(opcode) + " is not part of a pixel picture"};
  }
}

// Writes exactly the 70 bytes that kDirectBitsHeaderSize promises, and in the order
// readPixMapHeader takes them. Adding or removing a field means changing all three.
void writeDirectBitsHeader(bytes::Writer& w, const PixelRect& bounds, uint32_t rowBytes, uint16_t packType,
                           int pixelSize, uint16_t cmpCount) {
  w.u16(op::directBitsRect);
  w.u32(kBaseAddrPlaceholder);
  w.u16(rowBytes | kPixMapFlag);
  writeRect(w, bounds);
  w.u16(0);  // pmVersion
  w.u16(packType);
  w.u32(0);  // packSize
  w.u32(kFixed72);
  w.u32(kFixed72);
  w.u16(kRgbDirect);
  w.u16(static_cast<uint32_t>(pixelSize));
  w.u16(cmpCount);
  w.u16(pixelSize == 32 ? 8 : 5);
  w.u32(0);  // planeBytes
  w.u32(0);  // pmTable
  w.u32(0);  // pmReserved
  writeRect(w, bounds);  // source
  writeRect(w, bounds);  // destination, in picture coordinates
  w.u16(kSrcCopy);
}

// Everything in front of the first pixel opcode: size word, frame, version, header, clip.
void writePictHeader(bytes::Writer& w, const PixelRect& frame) {
  w.u16(0);  // picSize, patched once the size is known
  writeRect(w, frame);
  w.u16(op::version);
  w.u16(kVersion2);
  w.u16(op::header);
  w.u16(0xFFFE);  // extended version 2 header
  w.u16(0);
  w.u32(kFixed72);
  w.u32(kFixed72);
  writeRect(w, frame);
  w.u32(0);
  w.u16(op::defaultHilite);
  w.u16(op::clipRegion);
  w.u16(10);
  writeRect(w, frame);
}

// The bytes in front of a plain picture's first row. Nops put the rows on a 16-byte
// boundary of the handle, so that they can be read and written where they lie.
constexpr size_t kPictHeaderSize = 54;
constexpr size_t kDirectBitsHeaderSize = 70;  // with its opcode
// The two headers take 54 + 70 = 124 bytes, so two nops of 2 bytes fill up to 128, a multiple of
// 16. The assertion below keeps the gap even, as a nop cannot fill a single byte.
constexpr size_t kPlainPictPrefix = 128;
static_assert((kPlainPictPrefix - kPictHeaderSize - kDirectBitsHeaderSize) % 2 == 0);
constexpr size_t kPlainPictSuffix = 2;  // the end opcode; rows are even, so no pad byte

// Writes columns left to right (right excluded) as one complete opcode. Its bounds keep their
// place in the picture and serve as source and destination too, so a reader puts each strip beside
// the previous one. `w` must append to `out`, whose length decides the padding at the end.
void writeStrip(bytes::Writer& w, std::vector<uint8_t>& out, const ConstPixelView& image, int32_t left,
                int32_t right, const PictWriteOptions& options, bool alpha) {
  int32_t width = right - left, height = image.height;
  int pixelBytes = options.pixelSize / 8;
  uint32_t rowBytes = static_cast<uint32_t>(width * pixelBytes);
  // Rows under 8 bytes are stored plain whatever the caller asked, matching storedPlain: a 32-bit
  // strip one pixel wide has 4-byte rows, and counts in front of them would be read as pixels.
  bool packed = options.packed && rowBytes >= 8;
  uint16_t packType = !packed ? packNone : options.pixelSize == 32 ? packComponents : packWords;
  uint16_t cmpCount = options.pixelSize == 32 && alpha ? 4 : 3;
  PixelRect bounds{left, 0, right, height};
  writeDirectBitsHeader(w, bounds, rowBytes, packType, options.pixelSize, cmpCount);

  PixelFormat rowFormat = options.pixelSize == 16 ? PixelFormat::xrgb1555be : alpha ? PixelFormat::argb32 : PixelFormat::xrgb32;
  std::vector<uint8_t> pixels(rowBytes), planes(static_cast<size_t>(width) * 4), packedRow;
  std::vector<uint32_t> argb(width);
  for (int32_t y = 0; y < height; ++y) {
    unpackRowToArgb(image.row(y) + static_cast<ptrdiff_t>(left) * bytesPerPixel(image.format), image.format, width, argb.data());
    packRowFromArgb(argb.data(), width, rowFormat, pixels.data());
    if (!packed) {
      w.bytes(pixels);
      continue;
    }
    packedRow.clear();
    if (options.pixelSize == 16) {
      packBits(pixels, 2, packedRow);
    } else {
      // Grouping each component into its own plane puts equal neighbours next to each other, which
      // gives longer runs. Without alpha, c starts at 1 and n ends at 3 * width, so only that much
      // of planes is packed.
      int first = cmpCount == 4 ? 0 : 1;  // skip the unused byte
      size_t n = 0;
      for (int c = first; c < 4; ++c)
        for (int32_t x = 0; x < width; ++x) planes[n++] = pixels[4 * x + c];
      packBits(std::span(planes).first(n), 1, packedRow);
    }
    // A one-byte count suffices up to 250: 62 pixels with alpha make 248 bytes, and without
    // repeats these pack as literal runs of 128 and 120, 250 bytes with their two codes.
    if (rowBytes > 250) w.u16(static_cast<uint32_t>(packedRow.size()));
    else w.u8(static_cast<uint32_t>(packedRow.size()));
    w.bytes(packedRow);
  }
  // Opcodes start at even offsets, and packed rows can add up to an odd length. decodePict skips
  // the same byte.
  if (out.size() & 1) w.u8(0);
}

}  // namespace

Result<std::vector<uint8_t>> encodePict(const ConstPixelView& image, const PictWriteOptions& options) {
  if (Outcome s = validateView(image); !s) return s;
  if (options.pixelSize != 32 && options.pixelSize != 16)
    return Error{ErrorCode::unsupported, "pictures are written with 16 or 32 bits per pixel, not " + std::to_string(options.pixelSize)};
  // 16-bit pixels are written as xrgb1555be, so alpha is kept only at 32 bits.
  bool alpha = options.pixelSize == 32 && hasAlpha(image.format);
  PixelRect frame = PixelRect::ofSize(image.width, image.height);
  std::vector<uint8_t> out;
  bytes::Writer w(out);
  writePictHeader(w, frame);
  // A pixel map row holds at most 0x3FFF bytes; wider images go in strips.
  int32_t maxStrip = kRowBytesMask / (options.pixelSize / 8);
  // At 32 bits a strip holds 16383 / 4 = 4095 pixels, so an image 5000 wide becomes columns 0 to
  // 4095 and 4095 to 5000. At 16 bits the limit is 8191.
  for (int32_t left = 0; left < image.width; left += maxStrip)
    writeStrip(w, out, image, left, std::min(image.width, left + maxStrip), options, alpha);
  w.u16(op::endOfPicture);
  // Only the low 16 bits fit: a picture of 70000 bytes stores 4464. The readers here skip this
  // word and go by the span's length.
  w.patchU16(0, static_cast<uint32_t>(out.size() & 0xFFFF));
  return out;
}

Result<PixelRect> readPictFrame(std::span<const uint8_t> pict) {
  bytes::Reader r(pict);
  r.skip(2);
  PixelRect frame = readRect(r);
  if (r.failed()) return Error{ErrorCode::truncated, "picture shorter than its header"};
  if (frame.empty()) return Error{ErrorCode::badData, "picture frame is empty"};
  return frame;
}

Result<PixelBuffer> decodePict(std::span<const uint8_t> pict) {
  auto frameResult = readPictFrame(pict);
  if (!frameResult) return frameResult.error();
  PixelRect frame = frameResult.value();
  if (Outcome s = validateDimensions(frame.width(), frame.height()); !s)
    return Error{ErrorCode::badData, "picture frame: " + s.message()};
  bytes::Reader r(pict);
  // The version opcode follows the 2-byte size and the 8-byte frame. The seek also leaves the
  // reader even, as the alignment test in the loop needs.
  r.seek(10);
  uint16_t version = r.u16();
  if (version == 0x1101) return Error{ErrorCode::unsupported, "version 1 pictures are not supported"};
  if (version != op::version || r.u16() != kVersion2)
    return Error{r.failed() ? ErrorCode::truncated : ErrorCode::badData, "not a version 2 picture"};

  std::vector<PixelOp> ops;
  while (true) {
    if (r.position() & 1) r.skip(1);
    if (!r.has(2)) return Error{ErrorCode::truncated, "picture ends before its end opcode"};
    uint16_t opcode = r.u16();
    if (opcode == op::endOfPicture) break;
    if (opcode == op::directBitsRect || opcode == op::directBitsRegion) {
      auto pixels = readDirectBits(r, opcode == op::directBitsRegion);
      if (!pixels) return pixels.error();
      ops.push_back(std::move(pixels.value()));
      continue;
    }
    if (Outcome s = skipOpcodeData(r, opcode); !s) return s;
    if (r.failed()) return Error{ErrorCode::truncated, "picture ends inside opcode " + hex4(opcode)};
  }
  if (ops.empty()) return Error{ErrorCode::badData, "picture holds no pixels"};

  // The usual picture, one pixel map exactly over the frame, needs no second buffer.
  PixelOp& first = ops.front();
  if (ops.size() == 1 && first.srcRect == first.bounds && first.dstRect == frame &&
      first.bounds.width() == frame.width() && first.bounds.height() == frame.height())
    return std::move(first.pixels);

  PixelFormat format = first.pixels.format();
  bool alpha = false;
  // Maps of one format keep it, so 16-bit strips give a 16-bit canvas. Mixed formats widen to
  // xrgb32, and to argb32 if one of them has alpha: 16-bit with argb32 ends as argb32.
  for (const PixelOp& p : ops) {
    alpha |= hasAlpha(p.pixels.format());
    if (p.pixels.format() != format) format = PixelFormat::xrgb32;
  }
  if (format == PixelFormat::xrgb32 && alpha) format = PixelFormat::argb32;
  auto canvas = PixelBuffer::create(frame.width(), frame.height(), format);
  if (!canvas) return canvas.error();
  // The pixel maps need not cover the whole frame, so the canvas is erased before they are drawn,
  // in file order, later ones over earlier ones.
  eraseRect(canvas->view(), canvas->view().bounds());
  PixelScaler scaler;
  for (const PixelOp& p : ops) {
    PixelRect src = p.srcRect.intersect(p.bounds);
    if (src.empty()) continue;
    // Source coordinates become relative to the map's own buffer, destination coordinates relative
    // to the frame. A strip with left 4095 in a frame starting at 0 is read from column 0 and
    // drawn at column 4095.
    PixelRect local{src.left - p.bounds.left, src.top - p.bounds.top, src.right - p.bounds.left, src.bottom - p.bounds.top};
    PixelRect dst{p.dstRect.left - frame.left, p.dstRect.top - frame.top, p.dstRect.right - frame.left,
                  p.dstRect.bottom - frame.top};
    if (Outcome s = scaler.draw(p.pixels.view(), local, canvas->view(), dst); !s) return s;
  }
  return std::move(canvas.value());
}

// Returns 0 when no single plain pixel map can hold the image, which layoutPlainPict turns into an
// error. For 100 by 50 in xrgb32 it is 128 + 400 * 50 + 2 = 20130.
size_t plainPictByteCount(int32_t width, int32_t height, PixelFormat rowFormat) {
  if (rowFormat != PixelFormat::argb32 && rowFormat != PixelFormat::xrgb32 && rowFormat != PixelFormat::xrgb1555be)
    return 0;
  if (!validateDimensions(width, height)) return 0;
  const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel(rowFormat);
  if (rowBytes > kRowBytesMask) return 0;
  return kPlainPictPrefix + rowBytes * static_cast<size_t>(height) + kPlainPictSuffix;
}

Result<PixelView> layoutPlainPict(std::span<uint8_t> out, int32_t width, int32_t height, PixelFormat rowFormat) {
  const size_t total = plainPictByteCount(width, height, rowFormat);
  if (total == 0 || out.size() != total)
    return Error{ErrorCode::invalidArgument, "no plain picture of " + std::to_string(width) + "x" +
                                                 std::to_string(height) + " fits " + std::to_string(out.size()) + " bytes"};
  const int pixelSize = rowFormat == PixelFormat::xrgb1555be ? 16 : 32;
  const auto rowBytes = static_cast<uint32_t>(width * bytesPerPixel(rowFormat));
  const PixelRect frame = PixelRect::ofSize(width, height);
  std::vector<uint8_t> prefix;
  prefix.reserve(kPlainPictPrefix);
  bytes::Writer w(prefix);
  writePictHeader(w, frame);
  while (prefix.size() + kDirectBitsHeaderSize < kPlainPictPrefix) w.u16(op::nop);
  writeDirectBitsHeader(w, frame, rowBytes, packNone, pixelSize, rowFormat == PixelFormat::argb32 ? 4 : 3);
  if (prefix.size() != kPlainPictPrefix) return Error{ErrorCode::invalidArgument, "plain picture header miscounted"};
  w.patchU16(0, static_cast<uint32_t>(total & 0xFFFF));
  std::copy(prefix.begin(), prefix.end(), out.begin());
  bytes::storeU16(out.data() + total - kPlainPictSuffix, op::endOfPicture);
  // The view points into `out`, so that memory must outlive it. Everything but the rows is written
  // by now; the picture is complete once the caller has filled them.
  return PixelView{out.data() + kPlainPictPrefix, width, height, static_cast<int32_t>(rowBytes), rowFormat};
}

// An empty result means only that the rows cannot be used in place; the picture may still be
// decodable, so no error is given. The returned view borrows the bytes of `pict`.
std::optional<ConstPixelView> plainPictPixels(std::span<const uint8_t> pict) {
  auto frameResult = readPictFrame(pict);
  if (!frameResult) return std::nullopt;
  const PixelRect frame = frameResult.value();
  bytes::Reader r(pict);
  r.seek(10);
  if (r.u16() != op::version || r.u16() != kVersion2 || r.failed()) return std::nullopt;
  while (true) {
    if (r.position() & 1) r.skip(1);
    if (!r.has(2)) return std::nullopt;
    const uint16_t opcode = r.u16();
    if (opcode == op::directBitsRect) break;
    if (opcode == op::endOfPicture || opcode == op::directBitsRegion) return std::nullopt;
    if (Outcome s = skipOpcodeData(r, opcode); !s || r.failed()) return std::nullopt;
  }
  auto header = readPixMapHeader(r, false);
  if (!header) return std::nullopt;
  const PixMapHeader& h = header.value();
  if (!storedPlain(h) || h.srcRect != h.bounds || h.dstRect != frame || h.bounds.width() != frame.width() ||
      h.bounds.height() != frame.height())
    return std::nullopt;
  const size_t start = r.position();
  // The product is formed in 64 bits and compared with the picture's size before it is narrowed,
  // so a 32-bit size_t cannot cut a huge value down to one that seems to fit.
  const uint64_t pixelBytes = uint64_t{h.rowBytes} * static_cast<uint64_t>(h.bounds.height());
  if (pixelBytes > pict.size() || !r.has(static_cast<size_t>(pixelBytes))) return std::nullopt;
  r.skip(static_cast<size_t>(pixelBytes));
  // Only a picture that ends after its one pixel map shows nothing but these rows.
  if (r.position() & 1) r.skip(1);
  if (!r.has(2) || r.u16() != op::endOfPicture) return std::nullopt;
  return ConstPixelView{pict.data() + start, h.bounds.width(), h.bounds.height(), static_cast<int32_t>(h.rowBytes),
                        h.format};
}

// Draws from the picture's own rows when they qualify, and otherwise decodes into a temporary
// buffer first. Malformed pictures also take the second path, since plainPictPixels gives no
// reason and decodePict supplies the error.
Outcome drawPict(std::span<const uint8_t> pict, const PixelView& dst, PixelRect dstRect, PixelScaler& scaler) {
  // Unused bytes as stored would be carried into an xrgb32 port, where decoding writes 0xFF.
  if (auto rows = plainPictPixels(pict); rows && !(rows->format == PixelFormat::xrgb32 && dst.format == PixelFormat::xrgb32))
    return scaler.draw(*rows, rows->bounds(), dst, dstRect);
  auto pixels = decodePict(pict);
  if (!pixels) return pixels.outcome();
  return scaler.draw(pixels->view(), pixels->view().bounds(), dst, dstRect);
}

}  // namespace qt::imaging
