// Any bytes as an image description handle, and as a run of extension atoms alone: reading
// must end in a result, and the extensions that read must serialize back to the same atoms.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "container/ExtensionAtoms.h"
#include "icm/image_descriptions.h"
#include "api/MacMemory.h"

using namespace qt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  std::vector<container::ExtensionAtom> atoms;
  if (container::parseExtensionAtoms(bytes, atoms)) {
    std::vector<container::ExtensionAtom> again;
    if (!container::parseExtensionAtoms(container::serializeExtensionAtoms(atoms), again) || again != atoms) std::abort();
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
