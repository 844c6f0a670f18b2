/*
 * Converts H.264 Annex B streams, whose NAL units follow 00 00 01 start codes, to length-prefixed
 * units and to an AVC decoder configuration record. One scanner finds the units for every function
 * here, and the spans it yields point into the caller's stream.
 */
#include "imaging/AvcConfig.h"

#include "bytes/Writer.h"

namespace qt::imaging {

namespace {

// For 00 00 00 01 67 42 00 00 01 68 the visits are 67 42 and 68. Bytes before the first start code
// are skipped, and empty units are not visited, so callers may read unit[0].
template <class Visit>
void forEachNalUnit(std::span<const uint8_t> s, Visit&& visit) {
  size_t i = 0, start = SIZE_MAX;
  auto finish = [&](size_t end) {
    if (start == SIZE_MAX) return;
    while (end > start && s[end - 1] == 0) --end;  // zero bytes belong to the next start code
    if (end > start) visit(s.subspan(start, end - start));
  };
  while (i + 2 < s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      finish(i);
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  finish(s.size());
}

}  // namespace

std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> s) {
  std::vector<std::span<const uint8_t>> units;
  forEachNalUnit(s, [&](std::span<const uint8_t> unit) { units.push_back(unit); });
  return units;
}

void annexBToLengthPrefixed(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
  out.clear();
  bytes::Writer w(out);
  forEachNalUnit(stream, [&](std::span<const uint8_t> unit) {
    // Four bytes, matching the length size the configuration record declares.
    w.u32(static_cast<uint32_t>(unit.size()));
    w.bytes(unit);
  });
}

Result<std::vector<uint8_t>> avcConfigurationFromAnnexB(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> sps, pps;
  for (auto unit : splitAnnexB(stream)) {
    // The low five bits hold the unit type: 0x67 gives 7, a sequence parameter set, and 0x68 gives
    // 8, a picture parameter set.
    int type = unit[0] & 0x1F;
    if (type == 7) sps.push_back(unit);
    if (type == 8) pps.push_back(unit);
  }
  if (sps.empty() || pps.empty())
    return Error{ErrorCode::badData, "H.264 headers lack a sequence or picture parameter set"};
  if (sps[0].size() < 4) return Error{ErrorCode::badData, "H.264 sequence parameter set too short"};
  // The record stores these counts in five and eight bits.
  if (sps.size() > 31 || pps.size() > 255)
    return Error{ErrorCode::badData, "too many H.264 parameter sets"};
  std::vector<uint8_t> out;
  bytes::Writer w(out);
  w.u8(1);          // configurationVersion
  w.u8(sps[0][1]);  // AVCProfileIndication
  w.u8(sps[0][2]);  // profile_compatibility
  w.u8(sps[0][3]);  // AVCLevelIndication
  w.u8(0xFC | 3);   // lengthSizeMinusOne: 4-byte lengths
  w.u8(0xE0 | static_cast<uint32_t>(sps.size()));
  for (auto unit : sps) {
    if (unit.size() > 0xFFFF) return Error{ErrorCode::badData, "H.264 parameter set too long"};
    w.u16(static_cast<uint32_t>(unit.size()));
    w.bytes(unit);
  }
  w.u8(static_cast<uint32_t>(pps.size()));
  for (auto unit : pps) {
    if (unit.size() > 0xFFFF) return Error{ErrorCode::badData, "H.264 parameter set too long"};
    w.u16(static_cast<uint32_t>(unit.size()));
    w.bytes(unit);
  }
  return out;
}

}  // namespace qt::imaging
