#include "imaging/CodecTypes.h"

#include "bytes/Reader.h"
#include "bytes/Writer.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qt::imaging {

std::string fourCharText(OSType code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(code >> (24 - 8 * i));
    text[i] = (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

AVCodecID codecIdForCodecType(OSType codecType) {
  // The movie reader's own table knows every video codec type libavcodec can decode.
  const AVCodecTag* tables[] = {avformat_get_mov_video_tags(), nullptr};
  return av_codec_get_id(tables, codecTagOf(codecType));
}

Result<std::vector<ExtensionAtom>> parseExtensionAtoms(std::span<const uint8_t> bytes) {
  std::vector<ExtensionAtom> atoms;
  bytes::Reader r(bytes);
  while (r.remaining() > 0) {
    if (r.remaining() < 8) {
      if (r.remaining() == 4 && r.u32() == 0) break;
      return Error{ErrorCode::truncated, "image description extension ends inside an atom header"};
    }
    uint32_t size = r.u32();
    OSType type = r.u32();
    if (size == 0 && type == 0) break;
    if (size < 8) return Error{ErrorCode::badData, "image description extension atom smaller than its header"};
    if (size - 8 > r.remaining())
      return Error{ErrorCode::truncated, "image description extension atom '" + fourCharText(type) +
                                             "' runs past the description"};
    auto payload = r.take(size - 8);
    atoms.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
  }
  return atoms;
}

std::vector<uint8_t> serializeExtensionAtoms(const std::vector<ExtensionAtom>& atoms) {
  std::vector<uint8_t> out;
  bytes::Writer w(out);
  for (const ExtensionAtom& a : atoms) {
    w.u32(static_cast<uint32_t>(a.payload.size() + 8));
    w.u32(a.type);
    w.bytes(a.payload);
  }
  return out;
}

const ExtensionAtom* findExtension(const std::vector<ExtensionAtom>& atoms, OSType type) {
  for (const ExtensionAtom& a : atoms)
    if (a.type == type) return &a;
  return nullptr;
}

}  // namespace qt::imaging
