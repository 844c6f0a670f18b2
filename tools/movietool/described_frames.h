// Frames made anew for a track that already exists (--reencode's material, join's transition),
// compressed so that they go in under that track's own sample description: players that read
// one description per track then play the whole track.
#pragma once

#include <filesystem>
#include <string>

#include "api/ImageCompression.h"
#include "api/MacMemory.h"
#include "api/Movies.h"
#include "api/QuickDraw.h"

namespace movietool {

// A Memory Manager handle, disposed of with the object; a nil one (no memory) throws.
struct OwnedHandle {
  explicit OwnedHandle(Handle handle);
  ~OwnedHandle() { DisposeHandle(h); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  Handle h;
};

// A copy of the index-th (from 1) sample description of the track's media (the caller's to
// dispose of); an empty handle when it has none.
Handle DescriptionOf(Track track, SInt32 index);
SInt32 DescriptionCount(Track track);

// A new movie file made with the toolbox calls, open for writing until the object goes; its
// movie atom is written by Write. `why` names the command in error lines.
class MovieFileBeingMade {
 public:
  MovieFileBeingMade(const std::filesystem::path& file, std::string why);
  ~MovieFileBeingMade();
  MovieFileBeingMade(const MovieFileBeingMade&) = delete;
  MovieFileBeingMade& operator=(const MovieFileBeingMade&) = delete;
  Movie movie() const { return movie_; }
  void Write();

 private:
  std::filesystem::path file_;
  std::string why_;
  SInt16 refNum_ = 0;
  Movie movie_ = nullptr;
};

// A compression sequence whose frames are added to `media` under `description`, an image
// description of the track they join (the caller's handle, alive as long as this is). Each
// frame is drawn into world(), a 32-bit picture of the description's size, then Add()ed.
// H.264 frames (avc1 and avc3) and HEVC frames (hvc1 and hev1) carry parameter sets of an id
// of their own in their key frames, since the description's (id 0) belong to the track's own
// encoder; a codec the runtime does not compress is one Failure naming it.
class DescribedFrames {
 public:
  DescribedFrames(Handle description, Media media, std::string why);
  DescribedFrames(const DescribedFrames&) = delete;
  DescribedFrames& operator=(const DescribedFrames&) = delete;

  GWorldPtr world() const { return world_.w; }
  const Rect& bounds() const { return bounds_; }
  // The 0xAARRGGBB words of a picture of w x h pixels, rows top to bottom, into world()
  // (scaled to it by nearest pixel where the sizes differ).
  void Fill(const std::uint32_t* argb, std::int32_t w, std::int32_t h);
  // The world's picture as the next frame, lasting duration media units.
  void Add(TimeValue duration);

 private:
  struct World {
    GWorldPtr w = nullptr;
    ~World() {
      if (w != nullptr) DisposeGWorld(w);
    }
  };
  struct Sequence {
    ImageSequence s = nullptr;
    ~Sequence() {
      if (s != nullptr) CDSequenceEnd(s);
    }
  };
  Handle description_;
  Media media_;
  std::string why_;
  Rect bounds_{};
  OwnedHandle buffer_;
  OwnedHandle made_;
  World world_;        // after the handles, before the sequence: each goes in that order
  Sequence sequence_;  // ended first
};

// The world's pixels locked and the world the current port, for as long as it lives.
class DrawingInto {
 public:
  explicit DrawingInto(GWorldPtr world);
  ~DrawingInto();
  DrawingInto(const DrawingInto&) = delete;
  DrawingInto& operator=(const DrawingInto&) = delete;

 private:
  PixMapHandle pixels_;
  CGrafPtr savedPort_ = nullptr;
  GDHandle savedDevice_ = nullptr;
};

}  // namespace movietool
