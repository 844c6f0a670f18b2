// Writes the seed corpus: for each target a few small, valid inputs made by our own writers
// (so the fuzzer starts past the format checks), one file each, a few hundred bytes at most.
// Given movietool too, the VR movies it writes (a few kilobytes each) and the atom containers
// the runtime reads out of them.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/QuickTime.h"
#include "atomcontainers/atom_layout.h"
#include "imaging/Dib.h"
#include "imaging/ImageFile.h"
#include "imaging/Pict.h"
#include "icm/image_descriptions.h"

using namespace qt;
using namespace qt::imaging;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

fs::path gRoot;
int gFailures = 0;

void write(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(gRoot / target);
  FILE* f = std::fopen((gRoot / target / name).c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ++gFailures;
  if (f != nullptr) std::fclose(f);
}

// A small image with a gradient, an edge and partial alpha, so every writer has some work.
PixelBuffer testImage(int32_t width, int32_t height, PixelFormat format) {
  auto made = PixelBuffer::create(width, height, format);
  PixelBuffer image = std::move(made.value());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t alpha = x == 0 ? 0x80u : 0xFFu;
      writePixelArgb(image.view(), x, y, alpha << 24 | uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | (x < 2 ? 0xFF : 0));
    }
  return image;
}

template <class T>
void writeResult(const std::string& target, const std::string& name, const Result<T>& result) {
  if (result.ok()) write(target, name, result.value());
  else ++gFailures;
}

// An atom: header then children or data.
Bytes atom(uint32_t type, uint32_t id, const std::vector<Bytes>& children, const Bytes& data = {}) {
  Bytes out(atomcontainers::kAtomHeaderSize);
  for (const Bytes& child : children) out.insert(out.end(), child.begin(), child.end());
  out.insert(out.end(), data.begin(), data.end());
  atomcontainers::StoreAtomHeader(out.data(), static_cast<uint32_t>(out.size()), static_cast<QTAtomType>(type),
                         static_cast<QTAtomID>(id), static_cast<uint16_t>(children.size()));
  return out;
}

Bytes container(const std::vector<Bytes>& children) {
  Bytes out(atomcontainers::kContainerHeaderSize, 0);
  const Bytes root = atom(atomcontainers::kRootAtomType, atomcontainers::kRootAtomID, children);
  out.insert(out.end(), root.begin(), root.end());
  return out;
}

void atomContainerSeeds() {
  write("atom_container", "empty", container({}));
  write("atom_container", "effect",
        container({atom('what', 1, {}, {'c', 'h', 'y', 'k'}), atom('parm', 1, {atom('prm1', 1, {}, {0, 0, 0, 7}), atom('prm1', 2, {}, {1})}),
                   atom('parm', 2, {})}));
  write("effect_parameters", "wipe",
        container({atom('what', 1, {}, {'s', 'm', 'p', 't'}), atom('src ', 1, {}, {'s', 'r', 'c', 'A'}),
                   atom('src ', 2, {}, {'s', 'r', 'c', 'B'}), atom('wpID', 1, {}, {0, 0, 0, 1})}));
  write("atom_container", "deep", container({atom('vrnp', 1, {atom('nloc', 1, {atom('nlhd', 1, {}, Bytes(8, 0x11))})})}));
}

void imagingSeeds() {
  const PixelBuffer rgb = testImage(5, 3, PixelFormat::rgb24);
  const PixelBuffer argb = testImage(4, 3, PixelFormat::argb32);
  writeResult("pict", "packed32", encodePict(rgb.view()));
  writeResult("pict", "alpha32", encodePict(argb.view()));
  writeResult("pict", "packed16", encodePict(rgb.view(), {16, true}));
  writeResult("pict", "plain16", encodePict(rgb.view(), {16, false}));
  writeResult("pict", "plain32", encodePict(rgb.view(), {32, false}));
  writeResult("dib", "bottom_up32", encodeDib(argb.view()));
  writeResult("dib", "top_down24", encodeDib(rgb.view(), {24, true}));
  const ImageFileFormat formats[] = {ImageFileFormat::png, ImageFileFormat::jpeg, ImageFileFormat::bmp,
                                     ImageFileFormat::tiff, ImageFileFormat::gif};
  for (ImageFileFormat format : formats) {
    writeResult("image_file", std::string(imageFileFormatName(format)) + "_rgb", writeImageFile(format, rgb.view()));
    writeResult("image_file", std::string(imageFileFormatName(format)) + "_alpha", writeImageFile(format, argb.view()));
  }
}

// codec_decode: a codec type, width, height and a depth index (5: 24 bits), then samples led
// by their 16-bit lengths; raw pixels, and whole PNG and JPEG files as their codecs' samples.
void codecSeeds() {
  const PixelBuffer rgb = testImage(4, 4, PixelFormat::rgb24);
  auto sampleOf = [](const char* type, const Bytes& sample) {
    Bytes seed = {static_cast<uint8_t>(type[0]), static_cast<uint8_t>(type[1]), static_cast<uint8_t>(type[2]),
                  static_cast<uint8_t>(type[3]), 0, 3, 0, 3, 5};
    seed.push_back(static_cast<uint8_t>(sample.size() >> 8));
    seed.push_back(static_cast<uint8_t>(sample.size()));
    seed.insert(seed.end(), sample.begin(), sample.end());
    return seed;
  };
  Bytes raw;
  for (int32_t y = 0; y < 4; ++y) raw.insert(raw.end(), rgb.view().row(y), rgb.view().row(y) + 12);
  write("codec_decode", "raw", sampleOf("raw ", raw));
  if (auto png = writeImageFile(ImageFileFormat::png, rgb.view())) write("codec_decode", "png", sampleOf("png ", *png));
  if (auto jpeg = writeImageFile(ImageFileFormat::jpeg, rgb.view()))
    write("codec_decode", "jpeg", sampleOf("jpeg", *jpeg));
}

void imageDescriptionSeeds() {
  ImageDescriptionInfo info;
  info.codecType = codec::h264;
  info.width = 16;
  info.height = 8;
  info.depth = 24;
  info.compressorName = "H.264";
  write("image_description", "plain", icm::DescriptionBytes(info));
  info.extensions.push_back({fourCharCode("avcC"), {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E, 1, 0, 4, 0x68, 0xCE, 0x3C, 0x80}});
  info.extensions.push_back({fourCharCode("colr"), {'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1}});
  Bytes withExtensions = icm::DescriptionBytes(info);
  write("image_description", "extensions", withExtensions);
  withExtensions.insert(withExtensions.end(), 4, 0);  // the terminator some writers add
  ImageDescription fixed;
  std::memcpy(&fixed, withExtensions.data(), sizeof fixed);
  fixed.idSize += 4;
  std::memcpy(withExtensions.data(), &fixed, sizeof fixed);
  write("image_description", "terminated", withExtensions);
}

// A picture file for movietool to read.
bool writePicture(const fs::path& path, const PixelBuffer& image) {
  auto png = writeImageFile(ImageFileFormat::png, image.view());
  if (!png.ok()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(png.value().data(), 1, png.value().size(), f) == png.value().size();
  if (f != nullptr) std::fclose(f);
  return written;
}

// The world and each node's information container, as the runtime reads them from a movie.
void vrContainerSeeds(const fs::path& moviePath, const std::string& name) {
  FSSpec spec{};
  NativePathNameToFSSpec(moviePath.c_str(), &spec, 0);
  SInt16 refNum = 0, resId = 0;
  Movie movie = nullptr;
  if (OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr) {
    ++gFailures;
    return;
  }
  MovieController mc = nullptr;
  QTVRInstance vr = nullptr;
  auto writeContainer = [&](const std::string& seed, QTAtomContainer c) {
    write("atom_container", seed, Bytes(reinterpret_cast<const uint8_t*>(*c), reinterpret_cast<const uint8_t*>(*c) + GetHandleSize(c)));
    QTDisposeAtomContainer(c);
  };
  if (NewMovieFromFile(&movie, refNum, &resId, nullptr, 0, nullptr) == noErr && (mc = NewMovieController(movie, nullptr, 0)) &&
      QTVRGetQTVRInstance(&vr, QTVRGetQTVRTrack(movie, 1), mc) == noErr) {
    QTAtomContainer c = nullptr;
    if (QTVRGetVRWorld(vr, &c) == noErr) writeContainer(name + "_world", c);
    else ++gFailures;
    for (UInt32 node = 1; QTVRGetNodeInfo(vr, node, &c) == noErr; ++node) writeContainer(name + "_node" + std::to_string(node), c);
  } else {
    ++gFailures;
  }
  if (mc != nullptr) DisposeMovieController(mc);
  if (movie != nullptr) DisposeMovie(movie);
  CloseMovieFile(refNum);
}

// Two VR movies as `movietool vr` writes them: two panorama nodes, the first with hot spots
// 7 (a link to node 2) and 3; and a panorama whose hot spot 7 links to an object node of 2x2
// raw views. Seeds for the VR engine and the movie readers; their containers for the atom
// container readers.
void vrSeeds(const std::string& movietool) {
  const fs::path pictures = gRoot / ".vr-pictures";
  fs::create_directories(pictures);
  const PixelBuffer first = testImage(48, 16, PixelFormat::rgb24), second = testImage(48, 16, PixelFormat::rgb24);
  auto made = PixelBuffer::create(48, 16, PixelFormat::rgb24);
  PixelBuffer hotSpots = std::move(made.value());
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 48; ++x)
      writePixelArgb(hotSpots.view(), x, y, 0xFF000000u | uint32_t(y >= 4 && y < 12 ? (x < 12 ? 7 : x >= 30 && x < 40 ? 3 : 0) : 0) << 16);
  const PixelBuffer grid = testImage(16, 16, PixelFormat::rgb24);
  if (!writePicture(pictures / "first.png", first) || !writePicture(pictures / "second.png", second) ||
      !writePicture(pictures / "hot.png", hotSpots) || !writePicture(pictures / "grid.png", grid)) {
    ++gFailures;
    return;
  }
  fs::create_directories(gRoot / "vr_movie");
  fs::create_directories(gRoot / "atom_parser");
  const std::string p = "'" + pictures.string() + "/";
  struct Movie_ {
    const char* name;
    std::string arguments;
  };
  const Movie_ movies[] = {
      {"two_nodes", "--node " + p + "first.png' --hotspots " + p + "hot.png' --link 7=2 --node " + p + "second.png'"},
      {"object", "--node " + p + "first.png' --hotspots " + p + "hot.png' --link 7=2 --object " + p +
                     "grid.png' --columns 2 --rows 2 --codec raw"},
  };
  for (const Movie_& m : movies) {
    const fs::path out = gRoot / "vr_movie" / (std::string(m.name) + ".mov");
    const std::string command = "'" + movietool + "' vr '" + out.string() + "' -y --size 16x16 " + m.arguments;
    if (std::system(command.c_str()) != 0) {
      ++gFailures;
      continue;
    }
    fs::copy_file(out, gRoot / "atom_parser" / (std::string("vr_") + m.name + ".mov"), fs::copy_options::overwrite_existing);
    vrContainerSeeds(out, std::string("vr_") + m.name);
  }
  fs::remove_all(pictures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s corpus-directory [movietool]\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  atomContainerSeeds();
  imagingSeeds();
  imageDescriptionSeeds();
  codecSeeds();
  if (argc == 3) {
    if (EnterMovies() != noErr) ++gFailures;
    else vrSeeds(argv[2]);
  }
  if (gFailures != 0) std::fprintf(stderr, "make_seeds: %d seeds could not be written\n", gFailures);
  return gFailures == 0 ? 0 : 1;
}
