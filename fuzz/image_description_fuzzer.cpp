// Any bytes as an image description handle, and as a run of extension atoms alone: reading
// must end in a result, and the extensions that read must serialize back to the same atoms.
// The same bytes as a video or sound description in file form, a 'chan' atom's contents and
// an AAC configuration give info's stream facts or nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "container/AudioConfig.h"
#include "container/ExtensionAtoms.h"
#include "container/StreamFacts.h"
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

  const model::SampleDescription description{size >= 8 ? static_cast<uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7] : 0,
                                              1, std::vector<uint8_t>(bytes.begin(), bytes.end())};
  container::describeStream(model::kVideoMediaType, description);
  container::describeStream(model::kSoundMediaType, description);
  uint32_t channels = 0;
  container::channelLayoutName(bytes, channels);
  container::parseAudioSpecificConfig(bytes);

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
