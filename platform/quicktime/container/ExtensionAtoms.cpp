#include "container/ExtensionAtoms.h"

#include "bytes/Reader.h"
#include "bytes/Writer.h"

namespace qt::container {

Outcome parseExtensionAtoms(std::span<const uint8_t> bytes, std::vector<ExtensionAtom>& atoms) {
  std::vector<ExtensionAtom> out;
  bytes::Reader r(bytes);
  while (r.remaining() > 0) {
    if (r.remaining() < 8) {
      if (r.remaining() == 4 && r.u32() == 0) break;
      return {Status::badImageDescription, "image description extension ends inside an atom header"};
    }
    const uint32_t size = r.u32();
    const uint32_t type = r.u32();
    if (size == 0 && type == 0) break;
    if (size < 8) return {Status::badImageDescription, "image description extension atom smaller than its header"};
    if (size - 8 > r.remaining())
      return {Status::badImageDescription,
              "image description extension atom '" + fourccText(type) + "' runs past the description"};
    auto payload = r.take(size - 8);
    out.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
  }
  atoms = std::move(out);
  return {};
}

std::vector<uint8_t> serializeExtensionAtoms(const std::vector<ExtensionAtom>& atoms) {
  bytes::Writer w;
  for (const ExtensionAtom& a : atoms) {
    w.u32(static_cast<uint32_t>(a.payload.size() + 8));
    w.u32(a.type);
    w.bytes(a.payload);
  }
  return w.release();
}

const ExtensionAtom* findExtension(const std::vector<ExtensionAtom>& atoms, uint32_t type) {
  for (const ExtensionAtom& a : atoms)
    if (a.type == type) return &a;
  return nullptr;
}

}  // namespace qt::container
