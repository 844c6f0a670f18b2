// The bytes of Memory Manager handles that toolbox calls take in and hand out: looked at
// only once the Memory Manager has said the handle is live.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "api/MacMemory.h"

namespace qt::memory {

// The bytes of a live handle (empty for an emptied one), or nothing for nil or a handle
// that is not live. The span is valid until the handle is resized or disposed.
std::optional<std::span<uint8_t>> HandleBytes(Handle h);

// A new handle holding a copy of bytes, or nil when memory runs out.
Handle NewHandleWithBytes(std::span<const uint8_t> bytes);

// Resizes a live handle to the bytes and copies them in; the Memory Manager's error otherwise.
OSErr ReplaceHandleBytes(Handle h, std::span<const uint8_t> bytes);

}  // namespace qt::memory
