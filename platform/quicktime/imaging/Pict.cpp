#include "Pict.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "ByteIO.h"
#include "PackBits.h"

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
constexpr uint16_t kPixMapFlag = 0x8000;
constexpr uint16_t kRowBytesMask = 0x3FFF;
constexpr uint16_t kRgbDirect = 16;
constexpr uint32_t kBaseAddrPlaceholder = 0x000000FF;
constexpr uint32_t kFixed72 = 0x00480000;
constexpr uint16_t kSrcCopy = 0;

enum PackType : uint16_t { packDefault = 0, packNone = 1, packDropPad = 2, packWords = 3, packComponents = 4 };

void writeRect(ByteWriter& w, const PixelRect& r) {
  w.u16be(static_cast<uint16_t>(r.top));
  w.u16be(static_cast<uint16_t>(r.left));
  w.u16be(static_cast<uint16_t>(r.bottom));
  w.u16be(static_cast<uint16_t>(r.right));
}

PixelRect readRect(ByteReader& r) {
  PixelRect rect;
  rect.top = r.s16be();
  rect.left = r.s16be();
  rect.bottom = r.s16be();
  rect.right = r.s16be();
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

Result<PixelOp> readDirectBits(ByteReader& r, bool withRegion) {
  r.skip(4);  // base address: meaningless in a picture
  uint16_t rowWord = r.u16be();
  PixelOp result;
  result.bounds = readRect(r);
  r.skip(2);  // pmVersion
  uint16_t packType = r.u16be();
  r.skip(4 + 8);  // packSize, resolution
  uint16_t pixelType = r.u16be();
  uint16_t pixelSize = r.u16be();
  uint16_t cmpCount = r.u16be();
  uint16_t cmpSize = r.u16be();
  r.skip(12);  // planeBytes, pmTable, pmReserved
  result.srcRect = readRect(r);
  result.dstRect = readRect(r);
  r.skip(2);  // transfer mode: a pixel-only picture is copied
  if (withRegion) {
    uint16_t regionSize = r.u16be();
    if (regionSize < 10) return Error{ErrorCode::badData, "picture mask region smaller than its header"};
    r.skip(regionSize - 2);
  }
  if (r.failed()) return Error{ErrorCode::truncated, "picture ends inside a pixel map header"};

  if (!(rowWord & kPixMapFlag)) return Error{ErrorCode::badData, "direct bits without a pixel map"};
  size_t rowBytes = rowWord & kRowBytesMask;
  int32_t width = result.bounds.width(), height = result.bounds.height();
  if (Status s = validateDimensions(width, height); !s)
    return Error{ErrorCode::badData, "picture pixel map: " + s.message()};
  if (pixelType != kRgbDirect) return Error{ErrorCode::unsupported, "picture pixel type " + std::to_string(pixelType) + " is not direct RGB"};
  PixelFormat format;
  if (pixelSize == 32 && cmpSize == 8 && (cmpCount == 3 || cmpCount == 4)) {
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
  if (rowBytes < pixelBytes)
    return Error{ErrorCode::badData, "picture row bytes " + std::to_string(rowBytes) + " too short for its width"};

  auto made = PixelBuffer::create(width, height, format);
  if (!made) return made.error();
  result.pixels = std::move(made.value());
  PixelView out = result.pixels.view();
  bool plain = rowBytes < 8 || packType == packNone;
  if (!plain && !(packType == packDropPad && pixelSize == 32) && !(packType == packWords && pixelSize == 16) &&
      !(packType == packComponents && pixelSize == 32))
    return Error{ErrorCode::unsupported, "picture pack type " + std::to_string(packType) + " at " + std::to_string(pixelSize) + " bits"};

  std::vector<uint8_t> row(std::max(rowBytes, static_cast<size_t>(width) * 4));
  const std::string cut = "picture ends inside its pixels";
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = out.row(y);
    if (plain || packType == packDropPad) {
      size_t stored = plain ? rowBytes : static_cast<size_t>(width) * 3;
      auto src = r.bytes(stored);
      if (r.failed()) return Error{ErrorCode::truncated, cut};
      if (plain) {
        std::copy_n(src.begin(), pixelBytes, d);
      } else {
        for (int32_t x = 0; x < width; ++x)
          d[4 * x] = 0xFF, d[4 * x + 1] = src[3 * x], d[4 * x + 2] = src[3 * x + 1], d[4 * x + 3] = src[3 * x + 2];
      }
    } else {
      size_t count = rowBytes > 250 ? r.u16be() : r.u8();
      auto packed = r.bytes(count);
      if (r.failed()) return Error{ErrorCode::truncated, cut};
      int unit = packType == packWords ? 2 : 1;
      size_t needed = packType == packWords ? pixelBytes : static_cast<size_t>(width) * cmpCount;
      auto produced = unpackBits(packed, unit, std::span(row));
      if (!produced) return Error{produced.code(), "picture row " + std::to_string(y) + ": " + produced.message()};
      if (produced.value() < needed) return Error{ErrorCode::badData, "picture row " + std::to_string(y) + " unpacks short"};
      if (packType == packWords) {
        std::copy_n(row.begin(), pixelBytes, d);
      } else {
        // Components come plane by plane: alpha (when counted), red, green, blue.
        const uint8_t* planes = row.data();
        int first = cmpCount == 4 ? 1 : 0;
        for (int32_t x = 0; x < width; ++x) {
          d[4 * x] = cmpCount == 4 ? planes[x] : 0xFF;
          d[4 * x + 1] = planes[(first + 0) * width + x];
          d[4 * x + 2] = planes[(first + 1) * width + x];
          d[4 * x + 3] = planes[(first + 2) * width + x];
        }
      }
    }
    if (format == PixelFormat::xrgb32)
      for (int32_t x = 0; x < width; ++x) d[4 * x] = 0xFF;
  }
  return result;
}

Status skipOpcodeData(ByteReader& r, uint16_t opcode) {
  switch (opcode) {
    case op::nop:
    case op::defaultHilite: return {};
    case op::clipRegion: {
      uint16_t size = r.u16be();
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
      r.skip(r.u16be());
      return {};
    }
    case op::header: r.skip(24); return {};
    default: return {ErrorCode::unsupported, "picture opcode " + hex4(opcode) + " is not part of a pixel picture"};
  }
}

void writeStrip(ByteWriter& w, std::vector<uint8_t>& out, const ConstPixelView& image, int32_t left,
                int32_t right, const PictWriteOptions& options, bool alpha) {
  int32_t width = right - left, height = image.height;
  int pixelBytes = options.pixelSize / 8;
  uint32_t rowBytes = static_cast<uint32_t>(width * pixelBytes);
  bool packed = options.packed && rowBytes >= 8;
  uint16_t packType = !packed ? packNone : options.pixelSize == 32 ? packComponents : packWords;
  uint16_t cmpCount = options.pixelSize == 32 && alpha ? 4 : 3;
  PixelRect bounds{left, 0, right, height};

  w.u16be(op::directBitsRect);
  w.u32be(kBaseAddrPlaceholder);
  w.u16be(rowBytes | kPixMapFlag);
  writeRect(w, bounds);
  w.u16be(0);  // pmVersion
  w.u16be(packType);
  w.u32be(0);  // packSize
  w.u32be(kFixed72);
  w.u32be(kFixed72);
  w.u16be(kRgbDirect);
  w.u16be(static_cast<uint32_t>(options.pixelSize));
  w.u16be(cmpCount);
  w.u16be(options.pixelSize == 32 ? 8 : 5);
  w.u32be(0);  // planeBytes
  w.u32be(0);  // pmTable
  w.u32be(0);  // pmReserved
  writeRect(w, bounds);  // source
  writeRect(w, bounds);  // destination, in picture coordinates
  w.u16be(kSrcCopy);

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
      int first = cmpCount == 4 ? 0 : 1;  // skip the unused byte
      size_t n = 0;
      for (int c = first; c < 4; ++c)
        for (int32_t x = 0; x < width; ++x) planes[n++] = pixels[4 * x + c];
      packBits(std::span(planes).first(n), 1, packedRow);
    }
    if (rowBytes > 250) w.u16be(static_cast<uint32_t>(packedRow.size()));
    else w.u8(static_cast<uint32_t>(packedRow.size()));
    w.bytes(packedRow);
  }
  if (out.size() & 1) w.u8(0);
}

}  // namespace

Result<std::vector<uint8_t>> encodePict(const ConstPixelView& image, const PictWriteOptions& options) {
  if (Status s = validateView(image); !s) return s;
  if (options.pixelSize != 32 && options.pixelSize != 16)
    return Error{ErrorCode::unsupported, "pictures are written with 16 or 32 bits per pixel, not " + std::to_string(options.pixelSize)};
  bool alpha = options.pixelSize == 32 && hasAlpha(image.format);
  PixelRect frame = PixelRect::ofSize(image.width, image.height);
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u16be(0);  // picSize, patched below
  writeRect(w, frame);
  w.u16be(op::version);
  w.u16be(kVersion2);
  w.u16be(op::header);
  w.u16be(0xFFFE);  // extended version 2 header
  w.u16be(0);
  w.u32be(kFixed72);
  w.u32be(kFixed72);
  writeRect(w, frame);
  w.u32be(0);
  w.u16be(op::defaultHilite);
  w.u16be(op::clipRegion);
  w.u16be(10);
  writeRect(w, frame);
  // A pixel map row holds at most 0x3FFF bytes; wider images go in strips.
  int32_t maxStrip = kRowBytesMask / (options.pixelSize / 8);
  for (int32_t left = 0; left < image.width; left += maxStrip)
    writeStrip(w, out, image, left, std::min(image.width, left + maxStrip), options, alpha);
  w.u16be(op::endOfPicture);
  w.patch16be(0, static_cast<uint32_t>(out.size() & 0xFFFF));
  return out;
}

Result<PixelRect> readPictFrame(std::span<const uint8_t> pict) {
  ByteReader r(pict);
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
  if (Status s = validateDimensions(frame.width(), frame.height()); !s)
    return Error{ErrorCode::badData, "picture frame: " + s.message()};
  ByteReader r(pict);
  r.seek(10);
  uint16_t version = r.u16be();
  if (version == 0x1101) return Error{ErrorCode::unsupported, "version 1 pictures are not supported"};
  if (version != op::version || r.u16be() != kVersion2)
    return Error{r.failed() ? ErrorCode::truncated : ErrorCode::badData, "not a version 2 picture"};

  std::vector<PixelOp> ops;
  while (true) {
    if (r.position() & 1) r.skip(1);
    if (!r.has(2)) return Error{ErrorCode::truncated, "picture ends before its end opcode"};
    uint16_t opcode = r.u16be();
    if (opcode == op::endOfPicture) break;
    if (opcode == op::directBitsRect || opcode == op::directBitsRegion) {
      auto pixels = readDirectBits(r, opcode == op::directBitsRegion);
      if (!pixels) return pixels.error();
      ops.push_back(std::move(pixels.value()));
      continue;
    }
    if (Status s = skipOpcodeData(r, opcode); !s) return s;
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
  for (const PixelOp& p : ops) {
    alpha |= hasAlpha(p.pixels.format());
    if (p.pixels.format() != format) format = PixelFormat::xrgb32;
  }
  if (format == PixelFormat::xrgb32 && alpha) format = PixelFormat::argb32;
  auto canvas = PixelBuffer::create(frame.width(), frame.height(), format);
  if (!canvas) return canvas.error();
  eraseRect(canvas->view(), canvas->view().bounds());
  PixelScaler scaler;
  for (const PixelOp& p : ops) {
    PixelRect src = p.srcRect.intersect(p.bounds);
    if (src.empty()) continue;
    PixelRect local{src.left - p.bounds.left, src.top - p.bounds.top, src.right - p.bounds.left, src.bottom - p.bounds.top};
    PixelRect dst{p.dstRect.left - frame.left, p.dstRect.top - frame.top, p.dstRect.right - frame.left,
                  p.dstRect.bottom - frame.top};
    if (Status s = scaler.draw(p.pixels.view(), local, canvas->view(), dst); !s) return s;
  }
  return std::move(canvas.value());
}

Status drawPict(std::span<const uint8_t> pict, const PixelView& dst, PixelRect dstRect, PixelScaler& scaler) {
  auto pixels = decodePict(pict);
  if (!pixels) return pixels.status();
  return scaler.draw(pixels->view(), pixels->view().bounds(), dst, dstRect);
}

}  // namespace qt::imaging
