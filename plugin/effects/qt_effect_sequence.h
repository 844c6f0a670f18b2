// QTEffectSequence: the frames of a transition between two host Pictures, drawn by the
// effect component through a decompression sequence whose sources are the two pictures'
// pixels. Frame is a plain field the host reads and writes itself; Image renders lazily.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"

struct QTEffectData;

struct QTEffectSequenceData {
  OSType effectType;
  QTAtomContainer description;  // the sequence's own copy; also every frame's data
  ImageDescriptionHandle effectImageDesc;
  ImageSequence sequence;
  HostObject heldPicture1;  // image1 when offscreen-backed: referenced and locked
  HostObject heldPicture2;
  ImageDescriptionHandle sourceDescA;
  ImageDescriptionHandle sourceDescB;
  GWorldPtr sourceWorldA;  // image1's own offscreen, or one made from it
  GWorldPtr sourceWorldB;
  uint32_t reserved;
  TimeBase timeBase;
  int32_t frameCount;
  int32_t renderedFrame;
  int32_t frame;  // the Frame property, bound to this offset
  GWorldPtr destWorld;
  HostObject image;  // one reference held
};
static_assert(sizeof(QTEffectSequenceData) == 68);
static_assert(offsetof(QTEffectSequenceData, heldPicture1) == 16);
static_assert(offsetof(QTEffectSequenceData, sourceWorldA) == 32);
static_assert(offsetof(QTEffectSequenceData, timeBase) == 44);
static_assert(offsetof(QTEffectSequenceData, frame) == 56);
static_assert(offsetof(QTEffectSequenceData, image) == 64);

void QTEffectSequenceConstructor(HostObject self, HostObject effect, HostObject image1, HostObject image2,
                                 int32_t frames);
HostObject QTEffectSequenceGetImage(HostObject self, uint32_t);
void QTEffectSequenceDestructor(HostObject self);

// The steps, in the order the constructor and the Image getter take them.
void InitEffectSequence(QTEffectSequenceData& data, const QTEffectData& effect, HostObject image1, HostObject image2,
                        int32_t frames);
GWorldPtr PictureToWorld(HostObject picture, const Rect& rect);
ImageDescriptionHandle MakeEffectImageDescription(const QTEffectSequenceData& data, int32_t width, int32_t height);
OSErr BeginEffectSequence(QTEffectSequenceData& data, CGrafPtr port, GDHandle device);
OSErr RenderEffectFrame(QTEffectSequenceData& data, int32_t n);
void RefreshSequenceImage(QTEffectSequenceData& data, int32_t n);
