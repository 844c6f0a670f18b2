#include "memory/handle_bytes.h"

#include <cstring>

namespace qt::memory {

std::optional<std::span<uint8_t>> HandleBytes(Handle h) {
  if (h == nullptr) return std::nullopt;
  const Size size = GetHandleSize(h);
  if (MemError() != noErr) return std::nullopt;
  if (*h == nullptr) return std::span<uint8_t>();
  return std::span<uint8_t>(reinterpret_cast<uint8_t*>(*h), static_cast<size_t>(size));
}

Handle NewHandleWithBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(kMaxHandleSize)) return nullptr;
  Handle h = NewHandle(static_cast<Size>(bytes.size()));
  if (h == nullptr) return nullptr;
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

OSErr ReplaceHandleBytes(Handle h, std::span<const uint8_t> bytes) {
  if (!HandleBytes(h)) return h == nullptr ? nilHandleErr : memWZErr;
  if (bytes.size() > static_cast<size_t>(kMaxHandleSize)) return memFullErr;
  SetHandleSize(h, static_cast<Size>(bytes.size()));
  if (OSErr error = MemError()) return error;
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return noErr;
}

}  // namespace qt::memory
