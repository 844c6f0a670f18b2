/*
 * Turns an 'ftyp' atom into a model::FileType and back, and picks the brands for a file about to
 * be written. That choice runs in a fixed order: what the movie contains comes first, then the
 * extension of the path, then the kind of file the movie was read from. Nothing here touches the
 * disk or keeps state between calls, so the path is looked at only as text.
 */
#include "container/FileTypes.h"

#include <algorithm>
#include <cctype>

#include "bytes/Reader.h"
#include "bytes/Writer.h"

namespace qt::container {

using model::fourcc;

namespace {

// A header, a major brand and a minor version; any more are compatible brands.
constexpr size_t kFileTypeFixedSize = 16;

enum class NamedKind { None, QuickTime, Iso, IsoAudio };

NamedKind kindOfName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: in "/a.b/movie" the dot is at 2 and the slash
  // at 4, so the name has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return NamedKind::None;
  std::string extension = path.substr(dot + 1);
  // Lower case first, so that "CLIP.MOV" matches too; the lambda takes unsigned char because
  // tolower is undefined for negative char values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "mov" || extension == "qt") return NamedKind::QuickTime;
  if (extension == "m4a") return NamedKind::IsoAudio;
  if (extension == "mp4" || extension == "m4v" || extension == "3gp" || extension == "3g2") return NamedKind::Iso;
  return NamedKind::None;
}

bool isoMediaKind(uint32_t mediaType) {
  constexpr uint32_t kKinds[] = {model::kVideoMediaType, model::kSoundMediaType, fourcc("hint"),
                                 fourcc("meta"),         fourcc("sbtl"),         fourcc("subt")};
  return std::find(std::begin(kKinds), std::end(kKinds), mediaType) != std::end(kKinds);
}

// What ffmpeg and most writers give a new ISO file.
model::FileType isoFileType(NamedKind kind) {
  if (kind == NamedKind::IsoAudio) return {fourcc("M4A "), 0x200, {fourcc("M4A "), fourcc("isom"), fourcc("iso2")}};
  return {fourcc("isom"), 0x200, {fourcc("isom"), fourcc("iso2"), fourcc("mp41")}};
}

}  // namespace

bool parseFileType(std::span<const uint8_t> atom, model::FileType& out) {
  bytes::Reader r(atom);
  const uint32_t size = r.u32();
  // The size field must equal the whole span, so the special sizes 0 (to the end) and 1 (64-bit)
  // are refused. 20 bytes hold one compatible brand; 18 would cut one in half.
  if (r.u32() != fourcc("ftyp") || size != atom.size() || size < kFileTypeFixedSize || (size - kFileTypeFixedSize) % 4)
    return false;
  model::FileType type;
  type.majorBrand = r.u32();
  type.minorVersion = r.u32();
  while (r.remaining() >= 4) type.compatibleBrands.push_back(r.u32());
  if (r.failed() || type.majorBrand == 0) return false;
  // Assigned only after every check, so a refused atom leaves the caller's value as it was.
  out = std::move(type);
  return true;
}

// The atom takes 16 bytes plus 4 for each compatible brand: 28 for the three that isoFileType
// lists.
std::vector<uint8_t> fileTypeAtom(const model::FileType& type) {
  bytes::Writer w;
  size_t start = w.beginAtom(fourcc("ftyp"));
  w.u32(type.majorBrand);
  w.u32(type.minorVersion);
  for (uint32_t brand : type.compatibleBrands) w.u32(brand);
  w.endAtom(start);
  return w.release();
}

model::FileType quickTimeFileType() {
  return {fourcc("qt  "), 0x20050300, {fourcc("qt  ")}};  // minor version: the format revision of 2005-03
}

// One track is enough to decide. planFlatten asks after it has made the movie self-contained, so
// there only the media kinds matter.
bool usesQuickTimeOnly(const model::Movie& movie) {
  for (const auto& track : movie.tracks) {
    const model::Media& media = track->media;
    if (!isoMediaKind(media.type())) return true;
    for (const model::DataReference& ref : media.dataReferences)
      if (!ref.isSelf()) return true;
  }
  return false;
}

model::FileType fileTypeForWriting(const model::Movie& movie, const std::string& path) {
  if (usesQuickTimeOnly(movie)) return quickTimeFileType();
  const bool sourceIsIso = movie.fileType.present() && !movie.fileType.isQuickTime();
  switch (kindOfName(path)) {
    case NamedKind::QuickTime: return quickTimeFileType();
    case NamedKind::IsoAudio:
      // An ISO source with another major brand, such as 'isom', does not keep its brands under an
      // .m4a name; it gets the new 'M4A ' set.
      if (sourceIsIso && movie.fileType.majorBrand == fourcc("M4A ")) return movie.fileType;
      return isoFileType(NamedKind::IsoAudio);
    case NamedKind::Iso: return sourceIsIso ? movie.fileType : isoFileType(NamedKind::Iso);
    case NamedKind::None: break;
  }
  return sourceIsIso ? movie.fileType : quickTimeFileType();
}

}  // namespace qt::container
