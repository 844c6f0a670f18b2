// HEVC parameter set ids rewritten from 0 to 15 in x265's own output (B-frames, open GOP,
// CRA and RASL pictures, SEI): ffmpeg decodes the rewritten stream to the very frames of
// the original, and what cannot be rewritten is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/AvcConfig.h"
#include "imaging/HvccConfig.h"
#include "support/ImagingTestSupport.h"

namespace qt::imaging::test {
namespace {

int TypeOf(std::span<const uint8_t> unit) { return (unit[0] >> 1) & 0x3F; }

std::vector<uint8_t> Rewritten(const std::vector<uint8_t>& stream, std::vector<int>& types) {
  std::vector<uint8_t> out;
  for (auto unit : splitAnnexB(stream)) {
    types.push_back(TypeOf(unit));
    out.insert(out.end(), {0, 0, 0, 1});
    const Outcome rewritten = rewriteHevcParameterSetIds(unit, out);
    EXPECT_TRUE(rewritten.ok()) << rewritten.message();
  }
  return out;
}

std::string FrameMd5s(const std::filesystem::path& path) {
  CommandResult r = runCommand("ffmpeg -v error -nostdin -f hevc -i " + quoted(path) + " -f framemd5 -");
  EXPECT_EQ(r.exitCode, 0);
  return std::string(r.output.begin(), r.output.end());
}

TEST(HevcParameterSetIds, X265StreamsDecodeToTheSameFramesWithIdsRewritten) {
  ScratchDirectory scratch;
  struct Case {
    const char* name;
    const char* params;
  };
  // Open GOP with B-frames, as ffmpeg's defaults make it; several sub-layers (profile and
  // level of each in the sequence set); emulation prevention in plenty (a flat picture).
  const Case cases[] = {
      {"open GOP, B-frames", "keyint=8:log-level=error"},
      {"temporal layers", "keyint=8:b-pyramid=1:temporal-layers=1:log-level=error"},
      {"closed GOP, repeated headers, hashes", "keyint=5:open-gop=0:repeat-headers=1:hash=1:log-level=error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto original = scratch.file("original.hevc"), rewritten = scratch.file("rewritten.hevc");
    ASSERT_EQ(runCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=96x64:rate=30000/1001:duration=0.7 "
                         "-c:v libx265 -x265-params " + std::string(c.params) + " -f hevc " + quoted(original))
                  .exitCode,
              0);
    std::vector<int> types;
    const std::vector<uint8_t> bytes = Rewritten(readFileBytes(original), types);
    writeFileBytes(rewritten, bytes);
    for (int wanted : {32, 33, 34}) EXPECT_NE(std::count(types.begin(), types.end(), wanted), 0) << wanted;
    EXPECT_GE(std::count_if(types.begin(), types.end(), [](int t) { return t >= 16 && t <= 23; }), 2)
        << "more than one random access point";
    const std::string want = FrameMd5s(original);
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n') - std::count(want.begin(), want.end(), '#') + 1, 21)
        << "every frame decodes (a header line has two '#'):\n" << want;
    EXPECT_EQ(FrameMd5s(rewritten), want);
    // ffmpeg's header trace reads the new ids, not merely a stream that decodes.
    CommandResult trace = runCommand("ffmpeg -v info -nostdin -f hevc -i " + quoted(rewritten) +
                                     " -c copy -bsf:v trace_headers -f null - 2>&1 | grep -E "
                                     "'(vps_video_parameter_set_id|sps_seq_parameter_set_id|pps_pic_parameter_set_id|"
                                     "pps_seq_parameter_set_id|slice_pic_parameter_set_id) '");
    std::istringstream lines(std::string(trace.output.begin(), trace.output.end()));
    int idsSeen = 0;
    for (std::string line; std::getline(lines, line); ++idsSeen) EXPECT_TRUE(line.ends_with("= 15")) << line;
    EXPECT_GE(idsSeen, 4 + 20) << "the parameter sets' ids and one in every slice";

    // Rewritten once, the ids are no longer 0: a second rewrite is refused and adds nothing.
    std::vector<uint8_t> again;
    for (auto unit : splitAnnexB(bytes)) {
      const int type = TypeOf(unit);
      if (type != 32 && type != 33 && type != 34 && type > 31) continue;
      const Outcome refused = rewriteHevcParameterSetIds(unit, again);
      EXPECT_FALSE(refused.ok()) << "type " << type;
      EXPECT_NE(refused.message().find("15, not 0"), std::string::npos) << refused.message();
    }
    EXPECT_TRUE(again.empty());
  }
}

TEST(HevcParameterSetIds, UnitsThatEndInsideTheirHeaderAreRefusedAndOthersPassAsTheyAre) {
  // A sequence parameter set cut inside its profile, an IDR slice header that ends before
  // its id, a picture parameter set of zero bits, a unit of a lone byte.
  const std::vector<std::vector<uint8_t>> broken = {
      {0x42, 0x01, 0x01, 0x01, 0x60, 0x00},
      {0x26, 0x01, 0x80},
      {0x44, 0x01, 0x00},
      {0x40},
  };
  for (const auto& unit : broken) {
    std::vector<uint8_t> out;
    const Outcome refused = rewriteHevcParameterSetIds(unit, out);
    EXPECT_FALSE(refused.ok()) << unit.size() << " bytes";
    EXPECT_TRUE(out.empty());
  }
  // End of sequence (two bytes, nothing to rewrite) and an access unit delimiter.
  for (const std::vector<uint8_t>& unit : {std::vector<uint8_t>{0x48, 0x01}, std::vector<uint8_t>{0x46, 0x01, 0x50}}) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(rewriteHevcParameterSetIds(unit, out).ok());
    EXPECT_EQ(out, unit);
  }
}

}  // namespace
}  // namespace qt::imaging::test
