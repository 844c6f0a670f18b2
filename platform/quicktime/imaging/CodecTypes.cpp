#include "imaging/CodecTypes.h"

#include <cstring>
#include <utility>

#include "api/RuntimeHooks.h"

namespace qt::imaging {
namespace {

// The video codec types a movie's image descriptions use and the libavcodec codec for each,
// in the order a lookup tries them (a type listed twice would find its first row). Kept here
// rather than asked of FFmpeg's movie reader so that the runtime needs no demuxer library.
constexpr std::pair<OSType, AVCodecID> kVideoCodecs[] = {
    {fourCharCode("raw "), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("yuv2"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("2vuy"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("yuvs"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("L555"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("L565"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("B565"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("24BG"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("BGRA"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("RGBA"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("ABGR"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("b16g"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("b48r"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("b64a"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("bxbg"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("bxrg"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("bxyv"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("NO16"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("DVOO"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("R420"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("R411"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("R10k"), AV_CODEC_ID_R10K},
    {fourCharCode("R10g"), AV_CODEC_ID_R10K},
    {fourCharCode("r210"), AV_CODEC_ID_R210},
    {fourCharCode("AVUI"), AV_CODEC_ID_AVUI},
    {fourCharCode("AVrp"), AV_CODEC_ID_AVRP},
    {fourCharCode("SUDS"), AV_CODEC_ID_AVRP},
    {fourCharCode("v210"), AV_CODEC_ID_V210},
    {fourCharCode("bxy2"), AV_CODEC_ID_V210},
    {fourCharCode("v308"), AV_CODEC_ID_V308},
    {fourCharCode("v408"), AV_CODEC_ID_V408},
    {fourCharCode("v410"), AV_CODEC_ID_V410},
    {fourCharCode("Y41P"), AV_CODEC_ID_Y41P},
    {fourCharCode("yuv4"), AV_CODEC_ID_YUV4},
    {fourCharCode("Y216"), AV_CODEC_ID_TARGA_Y216},
    {fourCharCode("jpeg"), AV_CODEC_ID_MJPEG},
    {fourCharCode("mjpa"), AV_CODEC_ID_MJPEG},
    {fourCharCode("AVDJ"), AV_CODEC_ID_MJPEG},
    {fourCharCode("AVRn"), AV_CODEC_ID_MJPEG},
    {fourCharCode("dmb1"), AV_CODEC_ID_MJPEG},
    {fourCharCode("mjpb"), AV_CODEC_ID_MJPEGB},
    {fourCharCode("SVQ1"), AV_CODEC_ID_SVQ1},
    {fourCharCode("svq1"), AV_CODEC_ID_SVQ1},
    {fourCharCode("svqi"), AV_CODEC_ID_SVQ1},
    {fourCharCode("SVQ3"), AV_CODEC_ID_SVQ3},
    {fourCharCode("mp4v"), AV_CODEC_ID_MPEG4},
    {fourCharCode("DIVX"), AV_CODEC_ID_MPEG4},
    {fourCharCode("XVID"), AV_CODEC_ID_MPEG4},
    {fourCharCode("3IV2"), AV_CODEC_ID_MPEG4},
    {fourCharCode("h263"), AV_CODEC_ID_H263},
    {fourCharCode("s263"), AV_CODEC_ID_H263},
    {fourCharCode("dvcp"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvc "), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvlp"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvl "), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvpp"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dv5p"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dv5n"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("AVdv"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("AVd1"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvhq"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvhp"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvh1"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvh2"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvh4"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvh5"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvh6"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("dvh3"), AV_CODEC_ID_DVVIDEO},
    {fourCharCode("VP31"), AV_CODEC_ID_VP3},
    {fourCharCode("rpza"), AV_CODEC_ID_RPZA},
    {fourCharCode("cvid"), AV_CODEC_ID_CINEPAK},
    {fourCharCode("8BPS"), AV_CODEC_ID_8BPS},
    {fourCharCode("smc "), AV_CODEC_ID_SMC},
    {fourCharCode("rle "), AV_CODEC_ID_QTRLE},
    {fourCharCode("rle1"), AV_CODEC_ID_SGIRLE},
    {fourCharCode("WRLE"), AV_CODEC_ID_MSRLE},
    {fourCharCode("qdrw"), AV_CODEC_ID_QDRAW},
    {fourCharCode("QkBk"), AV_CODEC_ID_CDTOONS},
    {fourCharCode("WRAW"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("hev1"), AV_CODEC_ID_HEVC},
    {fourCharCode("hvc1"), AV_CODEC_ID_HEVC},
    {fourCharCode("dvhe"), AV_CODEC_ID_HEVC},
    {fourCharCode("avc1"), AV_CODEC_ID_H264},
    {fourCharCode("avc2"), AV_CODEC_ID_H264},
    {fourCharCode("avc3"), AV_CODEC_ID_H264},
    {fourCharCode("avc4"), AV_CODEC_ID_H264},
    {fourCharCode("ai5p"), AV_CODEC_ID_H264},
    {fourCharCode("ai5q"), AV_CODEC_ID_H264},
    {fourCharCode("ai52"), AV_CODEC_ID_H264},
    {fourCharCode("ai53"), AV_CODEC_ID_H264},
    {fourCharCode("ai55"), AV_CODEC_ID_H264},
    {fourCharCode("ai56"), AV_CODEC_ID_H264},
    {fourCharCode("ai1p"), AV_CODEC_ID_H264},
    {fourCharCode("ai1q"), AV_CODEC_ID_H264},
    {fourCharCode("ai12"), AV_CODEC_ID_H264},
    {fourCharCode("ai13"), AV_CODEC_ID_H264},
    {fourCharCode("ai15"), AV_CODEC_ID_H264},
    {fourCharCode("ai16"), AV_CODEC_ID_H264},
    {fourCharCode("AVin"), AV_CODEC_ID_H264},
    {fourCharCode("aivx"), AV_CODEC_ID_H264},
    {fourCharCode("rv64"), AV_CODEC_ID_H264},
    {fourCharCode("xalg"), AV_CODEC_ID_H264},
    {fourCharCode("avlg"), AV_CODEC_ID_H264},
    {fourCharCode("dva1"), AV_CODEC_ID_H264},
    {fourCharCode("dvav"), AV_CODEC_ID_H264},
    {fourCharCode("vp08"), AV_CODEC_ID_VP8},
    {fourCharCode("vp09"), AV_CODEC_ID_VP9},
    {fourCharCode("av01"), AV_CODEC_ID_AV1},
    {fourCharCode("m1v "), AV_CODEC_ID_MPEG1VIDEO},
    {fourCharCode("m1v1"), AV_CODEC_ID_MPEG1VIDEO},
    {fourCharCode("mpeg"), AV_CODEC_ID_MPEG1VIDEO},
    {fourCharCode("mp1v"), AV_CODEC_ID_MPEG1VIDEO},
    {fourCharCode("m2v1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv2"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv3"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv4"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv5"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv6"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv7"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv8"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdv9"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("hdva"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("mx5n"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("mx5p"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("mx4n"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("mx4p"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("mx3n"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("mx3p"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd51"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd54"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd55"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd59"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd5a"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd5b"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd5c"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd5d"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd5e"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xd5f"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv2"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv3"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv4"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv5"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv6"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv7"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv8"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdv9"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdva"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdvb"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdvc"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdvd"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdve"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdvf"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdhd"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("xdh2"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("AVmp"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("mp2v"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCharCode("mjp2"), AV_CODEC_ID_JPEG2000},
    {fourCharCode("tga "), AV_CODEC_ID_TARGA},
    {fourCharCode("tiff"), AV_CODEC_ID_TIFF},
    {fourCharCode("gif "), AV_CODEC_ID_GIF},
    {fourCharCode("png "), AV_CODEC_ID_PNG},
    {fourCharCode("MNG "), AV_CODEC_ID_PNG},
    {fourCharCode("vc-1"), AV_CODEC_ID_VC1},
    {fourCharCode("avs2"), AV_CODEC_ID_CAVS},
    {fourCharCode("drac"), AV_CODEC_ID_DIRAC},
    {fourCharCode("AVdn"), AV_CODEC_ID_DNXHD},
    {fourCharCode("AVdh"), AV_CODEC_ID_DNXHD},
    {fourCharCode("H263"), AV_CODEC_ID_H263},
    {fourCharCode("3IVD"), AV_CODEC_ID_MSMPEG4V3},
    {fourCharCode("AV1x"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("AVup"), AV_CODEC_ID_RAWVIDEO},
    {fourCharCode("sgi "), AV_CODEC_ID_SGI},
    {fourCharCode("dpx "), AV_CODEC_ID_DPX},
    {fourCharCode("exr "), AV_CODEC_ID_EXR},
    {fourCharCode("apch"), AV_CODEC_ID_PRORES},
    {fourCharCode("apcn"), AV_CODEC_ID_PRORES},
    {fourCharCode("apcs"), AV_CODEC_ID_PRORES},
    {fourCharCode("apco"), AV_CODEC_ID_PRORES},
    {fourCharCode("ap4h"), AV_CODEC_ID_PRORES},
    {fourCharCode("ap4x"), AV_CODEC_ID_PRORES},
    {fourCharCode("flic"), AV_CODEC_ID_FLIC},
    {fourCharCode("icod"), AV_CODEC_ID_AIC},
    {fourCharCode("Hap1"), AV_CODEC_ID_HAP},
    {fourCharCode("Hap5"), AV_CODEC_ID_HAP},
    {fourCharCode("HapY"), AV_CODEC_ID_HAP},
    {fourCharCode("HapA"), AV_CODEC_ID_HAP},
    {fourCharCode("HapM"), AV_CODEC_ID_HAP},
    {fourCharCode("DXD3"), AV_CODEC_ID_DXV},
    {fourCharCode("DXDI"), AV_CODEC_ID_DXV},
    {fourCharCode("M0R0"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M0RA"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M0RG"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M0Y0"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M0Y2"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M0Y4"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M8RG"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M8RA"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M8G0"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M8Y0"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M8Y2"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M8Y4"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M8YA"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M2RA"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("M2RG"), AV_CODEC_ID_MAGICYUV},
    {fourCharCode("Shr0"), AV_CODEC_ID_SHEERVIDEO},
    {fourCharCode("Shr1"), AV_CODEC_ID_SHEERVIDEO},
    {fourCharCode("Shr2"), AV_CODEC_ID_SHEERVIDEO},
    {fourCharCode("Shr3"), AV_CODEC_ID_SHEERVIDEO},
    {fourCharCode("Shr4"), AV_CODEC_ID_SHEERVIDEO},
    {fourCharCode("Shr5"), AV_CODEC_ID_SHEERVIDEO},
    {fourCharCode("Shr6"), AV_CODEC_ID_SHEERVIDEO},
    {fourCharCode("Shr7"), AV_CODEC_ID_SHEERVIDEO},
    {fourCharCode("pxlt"), AV_CODEC_ID_PIXLET},
    {fourCharCode("nclc"), AV_CODEC_ID_NOTCHLC},
    {fourCharCode("BGGR"), AV_CODEC_ID_RAWVIDEO},
};

constexpr OSType upperCase(OSType code) {
  OSType upper = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    OSType c = code >> shift & 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    upper |= c << shift;
  }
  return upper;
}

}  // namespace

AVCodecID codecIdForCodecType(OSType codecType) {
  for (const auto& [type, id] : kVideoCodecs)
    if (type == codecType) return id;
  // Writers differ in the case of some types ('AVC1', 'Png '); a type known in another case
  // is still that codec.
  for (const auto& [type, id] : kVideoCodecs)
    if (upperCase(type) == upperCase(codecType)) return id;
  return AV_CODEC_ID_NONE;
}

namespace {

// Names of the codec types movies carry, video first; types of the same codec share a name.
constexpr std::pair<OSType, const char*> kCodecNames[] = {
    {fourCharCode("avc1"), "H.264"},          {fourCharCode("avc3"), "H.264"},
    {fourCharCode("hvc1"), "HEVC"},           {fourCharCode("hev1"), "HEVC"},
    {fourCharCode("apch"), "ProRes 422 HQ"},  {fourCharCode("apcn"), "ProRes 422"},
    {fourCharCode("apcs"), "ProRes 422 LT"},  {fourCharCode("apco"), "ProRes 422 Proxy"},
    {fourCharCode("ap4h"), "ProRes 4444"},    {fourCharCode("ap4x"), "ProRes 4444 XQ"},
    {fourCharCode("jpeg"), "JPEG"},     {fourCharCode("mjpa"), "Motion JPEG A"},
    {fourCharCode("mjpb"), "Motion JPEG B"},  {fourCharCode("png "), "PNG"},
    {fourCharCode("rle "), "RLE"},      {fourCharCode("raw "), "uncompressed RGB"},
    {fourCharCode("2vuy"), "uncompressed 4:2:2"}, {fourCharCode("v210"), "uncompressed 10-bit 4:2:2"},
    {fourCharCode("mp4v"), "MPEG-4 Visual"},  {fourCharCode("av01"), "AV1"},
    {fourCharCode("vp09"), "VP9"},            {fourCharCode("dvc "), "DV"},
    {fourCharCode("dvcp"), "DV PAL"},         {fourCharCode("smc "), "SMC"},
    {fourCharCode("rpza"), "RPZA"},          {fourCharCode("cvid"), "Cinepak"},
    {fourCharCode("tiff"), "TIFF"},           {fourCharCode("gif "), "GIF"},
    {fourCharCode("mp4a"), "AAC"},            {fourCharCode("ac-3"), "AC-3"},
    {fourCharCode("ec-3"), "E-AC-3"},         {fourCharCode("alac"), "ALAC"},
    {fourCharCode("Opus"), "Opus"},           {fourCharCode("fLaC"), "FLAC"},
    {fourCharCode(".mp3"), "MP3"},            {fourCharCode("sowt"), "PCM, little-endian"},
    {fourCharCode("twos"), "PCM, big-endian"}, {fourCharCode("lpcm"), "PCM"},
    {fourCharCode("ima4"), "IMA 4:1"},
    {fourCharCode("ulaw"), "\xC2\xB5-law"},  {fourCharCode("alaw"), "A-law"},
    {fourCharCode("fl32"), "PCM, 32-bit float"}, {fourCharCode("fl64"), "PCM, 64-bit float"},
    {fourCharCode("in24"), "PCM, 24-bit"},    {fourCharCode("in32"), "PCM, 32-bit"},
};

}  // namespace

const char* codecNameForType(OSType codecType) {
  for (const auto& [type, name] : kCodecNames)
    if (type == codecType) return name;
  for (const auto& [type, name] : kCodecNames)
    if (upperCase(type) == upperCase(codecType)) return name;
  return nullptr;
}

}  // namespace qt::imaging

SInt32 QTRuntimeGetCodecName(OSType codecType, char* text, SInt32 capacity) {
  if (text != nullptr && capacity > 0) text[0] = 0;
  const char* name = qt::imaging::codecNameForType(codecType);
  if (name == nullptr) return 0;
  const size_t length = std::strlen(name);
  if (text != nullptr && capacity > 0) {
    const size_t n = std::min(length, static_cast<size_t>(capacity) - 1);
    std::memcpy(text, name, n);
    text[n] = 0;
  }
  return static_cast<SInt32>(length);
}
