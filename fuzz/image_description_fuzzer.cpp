// Any bytes as an image description handle, and as a run of extension atoms alone: reading
// must end in a result, and the extensions that read must serialize back to the same atoms.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "imaging/CodecTypes.h"
#include "icm/image_descriptions.h"
#include "api/MacMemory.h"

using namespace qt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto atoms = imaging::parseExtensionAtoms(bytes);
  if (atoms.ok()) {
    auto again = imaging::parseExtensionAtoms(imaging::serializeExtensionAtoms(atoms.value()));
    if (!again.ok() || again->size() != atoms->size()) std::abort();
    for (size_t i = 0; i < atoms->size(); ++i)
      if ((*again)[i].type != (*atoms)[i].type || (*again)[i].payload != (*atoms)[i].payload) std::abort();
  }

  Handle h = NewHandle(static_cast<Size>(size));
  if (h == nullptr) return 0;
  if (size > 0) std::memcpy(*h, data, size);
  icm::DescriptionFields fields;
  if (icm::ReadDescription(reinterpret_cast<ImageDescriptionHandle>(h), fields) == noErr) {
    if (auto layout = icm::SourcePixelLayout(fields.fixed)) icm::SourceRowBytes(fields.fixed, *layout);
  }
  DisposeHandle(h);
  return 0;
}
