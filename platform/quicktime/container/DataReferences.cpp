#include "container/DataReferences.h"

#include <algorithm>
#include <vector>

#include "bytes/Endian.h"
#include "bytes/Reader.h"
#include "bytes/Writer.h"
#include "container/FileIO.h"

namespace qt::container {

namespace {

constexpr size_t kAliasFixedSize = 150;
constexpr int16_t kTagFolderName = 0;
constexpr int16_t kTagMacPath = 2;
constexpr int16_t kTagPosixPath = 18;
constexpr int16_t kTagEnd = -1;
// The name this layer gives the one volume a POSIX file system has, in colon paths.
constexpr const char* kVolumeName = "Root";

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    if (next > i) parts.push_back(path.substr(i, next - i));
    i = next + 1;
  }
  return parts;
}

void writeCounted(bytes::Writer& w, const std::string& text, size_t capacity) {
  size_t length = std::min(text.size(), capacity);
  w.u8(static_cast<uint8_t>(length));
  w.bytes({reinterpret_cast<const uint8_t*>(text.data()), length});
  w.zeros(capacity - length);
}

void writeTag(bytes::Writer& w, int16_t tag, const std::string& text) {
  w.u16(static_cast<uint16_t>(tag));
  w.u16(static_cast<uint16_t>(text.size()));
  w.bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (text.size() % 2) w.u8(0);
}

std::string readCounted(const uint8_t* p, size_t capacity) {
  size_t length = std::min<size_t>(p[0], capacity);
  return std::string(reinterpret_cast<const char*>(p + 1), length);
}

// volume:folder:file -> /folder/file
std::string posixFromMacPath(const std::string& mac, const std::string& volume) {
  std::string rest = mac;
  if (!volume.empty() && rest.compare(0, volume.size(), volume) == 0) rest = rest.substr(volume.size());
  for (char& c : rest)
    if (c == ':') c = '/';
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  return rest;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '/';
}

std::string percentEncode(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int high = hexValue(in[i + 1]), low = hexValue(in[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

Outcome pickExisting(const std::vector<std::string>& candidates, ResolvedReference& out) {
  if (candidates.empty()) return {Status::invalidDataRef, "a data reference that names no file"};
  for (const std::string& c : candidates) {
    if (fileExists(c)) {
      out = {false, absolutePath(c)};
      return {};
    }
  }
  out = {false, candidates.front()};
  return {Status::couldNotResolveDataRef, "no file at " + candidates.front()};
}

Outcome resolveAlias(const model::DataReference& reference, const std::string& movieFolder, ResolvedReference& out) {
  AliasRecord alias;
  if (Outcome o = parseAliasRecord(reference.data, alias); !o) return o;
  std::string absolute = !alias.posixPath.empty() ? alias.posixPath
                         : !alias.macPath.empty() ? posixFromMacPath(alias.macPath, alias.volumeName)
                                                  : std::string();
  std::vector<std::string> candidates;
  if (!absolute.empty() && alias.levelsFrom >= 1 && alias.levelsTo >= 1) {
    std::vector<std::string> parts = splitPath(absolute);
    if (parts.size() >= static_cast<size_t>(alias.levelsTo)) {
      std::string relative;
      for (int i = 1; i < alias.levelsFrom; ++i) relative += "../";
      for (size_t i = parts.size() - static_cast<size_t>(alias.levelsTo); i < parts.size(); ++i)
        relative += parts[i] + (i + 1 < parts.size() ? "/" : "");
      candidates.push_back(joinPath(movieFolder, relative));
    }
  }
  if (!absolute.empty()) candidates.push_back(absolute);
  if (!alias.fileName.empty()) candidates.push_back(joinPath(movieFolder, alias.fileName));
  return pickExisting(candidates, out);
}

Outcome resolveUrl(const model::DataReference& reference, const std::string& movieFolder, ResolvedReference& out) {
  std::string url;
  for (uint8_t c : reference.data) {
    if (c == 0) break;
    url += static_cast<char>(c);
  }
  if (url.empty()) return {Status::invalidDataRef, "an empty URL"};
  std::string path;
  if (url.compare(0, 7, "file://") == 0) {
    std::string rest = url.substr(7);
    if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
    if (rest.empty() || rest.front() != '/') return {Status::couldNotResolveDataRef, "a file URL of another host: " + url};
    if (!percentDecode(rest, path)) return {Status::invalidDataRef, "a URL with a broken escape: " + url};
  } else {
    size_t colon = url.find(':'), slash = url.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
      return {Status::couldNotResolveDataRef, "only file URLs can be resolved: " + url};
    std::string relative;
    if (!percentDecode(url, relative)) return {Status::invalidDataRef, "a URL with a broken escape: " + url};
    path = joinPath(movieFolder, relative);
  }
  return pickExisting({path}, out);
}

}  // namespace

Outcome parseAliasRecord(std::span<const uint8_t> record, AliasRecord& alias) {
  if (record.size() < kAliasFixedSize) return {Status::invalidDataRef, "an alias record shorter than its fixed part"};
  const uint8_t* p = record.data();
  AliasRecord out;
  out.volumeName = readCounted(p + 10, 27);
  out.fileName = readCounted(p + 50, 63);
  out.levelsFrom = static_cast<int16_t>(bytes::loadU16(p + 130));
  out.levelsTo = static_cast<int16_t>(bytes::loadU16(p + 132));
  bytes::Reader r(record.subspan(kAliasFixedSize));
  while (r.remaining() >= 4) {
    int16_t tag = r.s16();
    uint16_t length = r.u16();
    if (tag == kTagEnd) break;
    std::span<const uint8_t> data = r.take(length);
    if (r.failed()) return {Status::invalidDataRef, "an alias record entry runs past the record"};
    if (length % 2) r.skip(1);
    std::string text(data.begin(), data.end());
    if (tag == kTagMacPath) out.macPath = text;
    if (tag == kTagPosixPath) out.posixPath = text;
  }
  alias = std::move(out);
  return {};
}

Outcome resolveDataReference(const model::DataReference& reference, const std::string& movieFolder, ResolvedReference& out) {
  if (reference.isSelf()) {
    out = {true, {}};
    return {};
  }
  if (reference.type == model::kAliasDataRefType) return resolveAlias(reference, movieFolder, out);
  if (reference.type == model::kUrlDataRefType) return resolveUrl(reference, movieFolder, out);
  return {Status::couldNotResolveDataRef, "a data reference of kind '" + fourccText(reference.type) + "'"};
}

model::DataReference makeSelfReference() { return model::DataReference{}; }

model::DataReference makeAliasReference(const std::string& target, const std::string& movieFolder) {
  const std::string absoluteTarget = absolutePath(target);
  const std::vector<std::string> targetParts = splitPath(absoluteTarget);
  const std::vector<std::string> folderParts = splitPath(absolutePath(movieFolder));
  size_t common = 0;
  while (common < folderParts.size() && common + 1 < targetParts.size() && folderParts[common] == targetParts[common]) ++common;
  const int16_t levelsFrom = static_cast<int16_t>(folderParts.size() - common + 1);
  const int16_t levelsTo = static_cast<int16_t>(targetParts.size() - common);

  std::string macPath = kVolumeName;
  for (const std::string& part : targetParts) macPath += ":" + part;
  const std::string fileName = targetParts.empty() ? std::string() : targetParts.back();
  const std::string folderName = targetParts.size() >= 2 ? targetParts[targetParts.size() - 2] : std::string();

  bytes::Writer w;
  w.u32(0);  // application type
  w.u16(0);  // record size, set below
  w.u16(2);  // alias record version
  w.u16(0);  // a file, not a folder
  writeCounted(w, kVolumeName, 27);
  w.u32(0);       // volume creation date
  w.u16(0x482B);  // 'H+'
  w.u16(0);       // fixed disk
  w.u32(0);       // parent folder ID
  writeCounted(w, fileName, 63);
  w.u32(0);  // file number
  w.u32(0);  // file creation date
  w.u32(0);  // file type
  w.u32(0);  // creator
  w.u16(static_cast<uint16_t>(levelsFrom));
  w.u16(static_cast<uint16_t>(levelsTo));
  w.u32(0);  // volume attributes
  w.u16(0);  // volume file system ID
  w.zeros(10);
  writeTag(w, kTagFolderName, folderName);
  writeTag(w, kTagMacPath, macPath);
  writeTag(w, kTagPosixPath, absoluteTarget);
  w.u16(static_cast<uint16_t>(kTagEnd));
  w.u16(0);
  std::vector<uint8_t> record = w.release();
  bytes::storeU16(record.data() + 4, static_cast<uint16_t>(record.size()));
  return model::DataReference{model::kAliasDataRefType, 0, 0, std::move(record)};
}

model::DataReference makeUrlReference(const std::string& target, const std::string& movieFolder) {
  const std::string absoluteTarget = absolutePath(target);
  std::string folder = absolutePath(movieFolder);
  if (folder.back() != '/') folder += '/';
  std::string url = absoluteTarget.compare(0, folder.size(), folder) == 0 ? percentEncode(absoluteTarget.substr(folder.size()))
                                                                          : "file://" + percentEncode(absoluteTarget);
  std::vector<uint8_t> data(url.begin(), url.end());
  data.push_back(0);
  return model::DataReference{model::kUrlDataRefType, 0, 0, std::move(data)};
}

}  // namespace qt::container
