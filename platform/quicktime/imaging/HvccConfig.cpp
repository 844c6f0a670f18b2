#include "imaging/HvccConfig.h"

#include <string>

#include "bytes/Writer.h"
#include "imaging/AvcConfig.h"

namespace qt::imaging {

namespace {

constexpr int kVps = 32, kSps = 33, kPps = 34;

int nalType(std::span<const uint8_t> nal) { return (nal[0] >> 1) & 0x3F; }

// The payload of a NAL unit (after its two header bytes) without its emulation prevention
// bytes: the bits the syntax speaks of.
void rbspOf(std::span<const uint8_t> payload, std::vector<uint8_t>& rbsp) {
  rbsp.clear();
  int zeros = 0;
  for (uint8_t b : payload) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    rbsp.push_back(b);
  }
}

std::vector<uint8_t> rbspOf(std::span<const uint8_t> payload) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(payload.size());
  rbspOf(payload, rbsp);
  return rbsp;
}

// The RBSP back as NAL unit payload: a 3 after every two zeros that a byte of 0 to 3
// follows, and after a final zero (a cabac_zero_word at the end).
void appendEscaped(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out) {
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (!rbsp.empty() && rbsp.back() == 0) out.push_back(3);
}

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool failed() const { return failed_; }
  size_t position() const { return at_; }
  uint32_t u(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }
  // ue(v): leading zeros, a one, then as many bits; more than 31 zeros is no code we take.
  uint32_t ue() {
    int zeros = 0;
    while (!failed_ && bit() == 0)
      if (++zeros > 31) failed_ = true;
    if (failed_) return 0;
    return ((uint32_t{1} << zeros) - 1) + u(zeros);
  }
  void skip(size_t n) {
    if (at_ + n > bytes_.size() * 8) failed_ = true;
    else at_ += n;
  }

 private:
  uint32_t bit() {
    if (at_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    uint32_t b = bytes_[at_ >> 3] >> (7 - (at_ & 7)) & 1;
    ++at_;
    return b;
  }
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& bytes) : bytes_(bytes) { bytes_.clear(); }
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if ((at_ & 7) == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (at_ & 7));
      ++at_;
    }
  }
  void ue(uint32_t value) {
    const uint32_t code = value + 1;
    int bits = 0;
    while (code >> (bits + 1)) ++bits;
    put(0, bits);
    put(code, bits + 1);
  }
  // The source's bits from `from` to its end: bit by bit until the reader is at a byte
  // boundary, then whole bytes where the writer is at one too (always, for shifts of whole
  // bytes).
  void copyFrom(std::span<const uint8_t> src, size_t from) {
    const size_t end = src.size() * 8;
    for (; from < end && (from & 7) != 0; ++from) put(src[from >> 3] >> (7 - (from & 7)) & 1, 1);
    if ((at_ & 7) == 0) {
      bytes_.insert(bytes_.end(), src.begin() + static_cast<std::ptrdiff_t>(from >> 3), src.end());
      at_ += end - from;
      return;
    }
    for (; from < end; from += 8) put(src[from >> 3], 8);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

// profile_tier_level(1, maxSubLayersMinus1), none of which the callers need past its general
// part.
void skipProfileTierLevel(BitReader& r, uint32_t maxSubLayersMinus1) {
  r.skip(88 + 8);  // general profile space to constraint flags, then general_level_idc
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = r.u(1) != 0;
    levelPresent[i] = r.u(1) != 0;
  }
  if (maxSubLayersMinus1 > 0)
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) r.skip(2);
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) r.skip(88);
    if (levelPresent[i]) r.skip(8);
  }
}

Outcome nonZeroId(const char* what, uint32_t id) {
  return {ErrorCode::unsupported,
          std::string("HEVC ") + what + " is " + std::to_string(id) + ", not 0: the ids cannot be rewritten"};
}

Outcome truncatedUnit(const char* what) {
  return {ErrorCode::truncated, std::string("HEVC ") + what + " ends inside its header"};
}

}  // namespace

Outcome rewriteHevcParameterSetIds(std::span<const uint8_t> nal, std::vector<uint8_t>& out) {
  HevcRewriteScratch scratch;
  return rewriteHevcParameterSetIds(nal, out, scratch);
}

Outcome rewriteHevcParameterSetIds(std::span<const uint8_t> nal, std::vector<uint8_t>& out,
                                   HevcRewriteScratch& scratch) {
  if (nal.size() < 2) return {ErrorCode::truncated, "HEVC NAL unit of " + std::to_string(nal.size()) + " bytes"};
  const int type = nalType(nal);
  const bool slice = type <= 31;
  if (!slice && type != kVps && type != kSps && type != kPps) {
    out.insert(out.end(), nal.begin(), nal.end());
    return {};
  }
  if (nal.size() < 3) return truncatedUnit(slice ? "slice segment" : "parameter set");
  constexpr uint32_t kId = kHevcRewrittenParameterSetId;
  rbspOf(nal.subspan(2), scratch.rbsp);
  const std::vector<uint8_t>& rbsp = scratch.rbsp;
  BitReader r(rbsp);
  BitWriter w(scratch.rewritten);
  if (type == kVps) {
    if (uint32_t id = r.u(4); id != 0) return nonZeroId("video parameter set id", id);
    w.put(kId, 4);
  } else if (type == kSps) {
    if (uint32_t id = r.u(4); id != 0) return nonZeroId("sequence parameter set's video parameter set id", id);
    w.put(kId, 4);
    const uint32_t maxSubLayersMinus1 = r.u(3);
    r.skip(1);  // sps_temporal_id_nesting_flag
    skipProfileTierLevel(r, maxSubLayersMinus1);
    if (r.failed()) return truncatedUnit("sequence parameter set");
    const size_t ptlEnd = r.position();
    // Copies the 4-bit id's neighbours as they were: from bit 4 to the end of the profile.
    for (size_t bit = 4; bit < ptlEnd; ++bit) w.put(rbsp[bit >> 3] >> (7 - (bit & 7)) & 1, 1);
    if (uint32_t id = r.ue(); id != 0) return nonZeroId("sequence parameter set id", id);
    w.ue(kId);
  } else if (type == kPps) {
    if (uint32_t id = r.ue(); id != 0) return nonZeroId("picture parameter set id", id);
    if (uint32_t id = r.ue(); id != 0) return nonZeroId("picture parameter set's sequence parameter set id", id);
    w.ue(kId);
    w.ue(kId);
  } else {
    const uint32_t first = r.u(1);
    w.put(first, 1);
    if (type >= 16 && type <= 23) w.put(r.u(1), 1);  // no_output_of_prior_pics_flag
    if (uint32_t id = r.ue(); id != 0) return nonZeroId("slice's picture parameter set id", id);
    w.ue(kId);
  }
  if (r.failed()) return truncatedUnit(slice ? "slice segment" : "parameter set");
  w.copyFrom(rbsp, r.position());
  out.push_back(nal[0]);
  out.push_back(nal[1]);
  appendEscaped(w.bytes(), out);
  return {};
}

Result<std::vector<uint8_t>> hevcConfigurationFromAnnexB(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> sets[3];  // VPS, SPS, PPS, in the order 'hvcC' lists them
  for (auto unit : splitAnnexB(stream)) {
    if (unit.size() < 3) continue;
    const int type = nalType(unit);
    if (type >= kVps && type <= kPps) sets[type - kVps].push_back(unit);
  }
  if (sets[0].empty() || sets[1].empty() || sets[2].empty())
    return Error{ErrorCode::badData, "HEVC headers lack a video, sequence or picture parameter set"};

  const std::vector<uint8_t> sps = rbspOf(sets[1][0].subspan(2));
  BitReader r(sps);
  r.skip(4);  // sps_video_parameter_set_id
  const uint32_t maxSubLayersMinus1 = r.u(3);
  const uint32_t temporalIdNested = r.u(1);
  const size_t generalProfile = r.position() / 8;  // byte 1: the general part starts aligned
  skipProfileTierLevel(r, maxSubLayersMinus1);
  r.ue();  // sps_seq_parameter_set_id
  const uint32_t chromaFormat = r.ue();
  if (chromaFormat == 3) r.skip(1);  // separate_colour_plane_flag
  r.ue();                            // pic_width_in_luma_samples
  r.ue();                            // pic_height_in_luma_samples
  if (r.u(1) != 0)
    for (int i = 0; i < 4; ++i) r.ue();  // conformance window offsets
  const uint32_t lumaMinus8 = r.ue(), chromaMinus8 = r.ue();
  if (r.failed() || chromaFormat > 3 || lumaMinus8 > 7 || chromaMinus8 > 7)
    return Error{ErrorCode::badData, "HEVC sequence parameter set too short or out of range"};

  std::vector<uint8_t> out;
  bytes::Writer w(out);
  w.u8(1);  // configurationVersion
  // general_profile_space, tier, profile_idc, compatibility flags, constraint flags, level
  w.bytes(std::span(sps).subspan(generalProfile, 12));
  w.u16(0xF000);  // min_spatial_segmentation_idc 0: nothing said
  w.u8(0xFC);     // parallelismType 0: unknown
  w.u8(0xFC | chromaFormat);
  w.u8(0xF8 | lumaMinus8);
  w.u8(0xF8 | chromaMinus8);
  w.u16(0);  // avgFrameRate: unspecified
  // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3
  w.u8(static_cast<uint8_t>(((maxSubLayersMinus1 + 1) & 7) << 3 | temporalIdNested << 2 | 3));
  w.u8(3);  // numOfArrays
  for (int i = 0; i < 3; ++i) {
    if (sets[i].size() > 0xFFFF) return Error{ErrorCode::badData, "too many HEVC parameter sets"};
    w.u8(static_cast<uint8_t>(0x80 | (kVps + i)));  // array_completeness: every one is here
    w.u16(static_cast<uint16_t>(sets[i].size()));
    for (auto unit : sets[i]) {
      if (unit.size() > 0xFFFF) return Error{ErrorCode::badData, "HEVC parameter set too long"};
      w.u16(static_cast<uint16_t>(unit.size()));
      w.bytes(unit);
    }
  }
  return out;
}

}  // namespace qt::imaging
