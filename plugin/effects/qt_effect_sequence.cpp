/*
 * Blends two host pictures through a QuickTime effect and hands back any one step of the blend as
 * a Picture. Construction turns both pictures into offscreens, copies the effect's description and
 * opens a decompression sequence that has the offscreens as its named data sources. Nothing is
 * drawn until the image is asked for: the getter compares the wanted frame with the last rendered
 * one and, if they differ, runs the effect into a third offscreen. These steps share one data
 * block, where nil marks what was not made, and the destructor goes by those nils.
 */
#include "effects/qt_effect_sequence.h"

#include <cstring>

#include "effects/qt_effect.h"
#include "frame/class_records.h"
#include "frame/version_flags.h"

namespace {

// These names must equal the ones the effect factories write into the two 'src ' atoms, since the
// effect finds its sources by them.
constexpr OSType kSourceA = QT_FOUR_CHAR('s', 'r', 'c', 'A');
constexpr OSType kSourceB = QT_FOUR_CHAR('s', 'r', 'c', 'B');

bool Failed(OSErr result) { return static_cast<uint16_t>(result) != 0; }

QTEffectSequenceData& SequenceDataOf(HostObject self) {
  return ClassDataAs<QTEffectSequenceData>(self, gQTEffectSequenceClass);
}

// Stores a 16-bit and a 32-bit field of the image description at their published offsets.
void Put16(uint8_t* p, size_t offset, uint16_t value) { std::memcpy(p + offset, &value, sizeof value); }
void Put32(uint8_t* p, size_t offset, uint32_t value) { std::memcpy(p + offset, &value, sizeof value); }

// One source: image's own offscreen, kept locked and referenced, or an offscreen made from it.
void AttachSource(HostObject image, const Rect& rect, HostObject& held, GWorldPtr& world) {
  // rect has the size of image1, so a second picture that needs converting is scaled to the first.
  PictureDescription d{};
  lockPictureDescription(image, &d);
  if (d.kind == kPictureKindGWorld) {
    // A non-nil held also records who owns world: the destructor then unlocks the picture instead
    // of disposing its offscreen. The description stays locked until then because later frames
    // read these pixels.
    held = image;
    ORVALockObject(image);
    world = static_cast<GWorldPtr>(d.data);
    return;
  }
  // PictureToWorld locks the description again for itself.
  unlockPictureDescription(image);
  held = nullptr;
  world = PictureToWorld(image, rect);
}

OSErr AddSource(QTEffectSequenceData& data, GWorldPtr world, OSType name, ImageDescriptionHandle& description) {
  PixMapHandle pixels = GetGWorldPixMap(world);
  // description refers to a field of the data block, so the destructor frees the handle even if a
  // later call here fails.
  if (OSErr error = MakeImageDescriptionForPixMap(pixels, &description); Failed(error)) return error;
  ImageSequenceDataSource source = nullptr;
  if (OSErr error = CDSequenceNewDataSource(data.sequence, &source, name, 1, reinterpret_cast<Handle>(description),
                                            nullptr, nullptr);
      Failed(error))
    return error;
  // The sequence gets the address of the pixels, not a copy, so the offscreen has to outlive the
  // sequence.
  CDSequenceSetSourceData(source, GetPixBaseAddr(pixels), (*description)->dataSize);
  return noErr;
}

}  // namespace

void QTEffectSequenceConstructor(HostObject self, HostObject effect, HostObject image1, HostObject image2,
                                 int32_t frames) {
  if (!gHasQuickTime3) return;
  if (!ORVAenterMovies()) return;
  if (effect == nullptr) return;
  const QTEffectData& effectData = QTEffectDataOf(effect);
  // An effect that no factory filled has type 0 and an empty description. This return and the ones
  // above leave the data block untouched.
  if (effectData.effectType == 0) return;
  InitEffectSequence(SequenceDataOf(self), effectData, image1, image2, frames);
}

void InitEffectSequence(QTEffectSequenceData& data, const QTEffectData& effect, HostObject image1, HostObject image2,
                        int32_t frames) {
  if (image1 == nullptr || image2 == nullptr) return;
  // Differs from frame 0, so the first read of the image renders.
  data.renderedFrame = -1;
  data.frame = 0;
  data.timeBase = nullptr;
  PictureDescription d{};
  lockPictureDescription(image1, &d);
  Rect rect;
  SetRect(&rect, 0, 0, static_cast<SInt16>(d.width), static_cast<SInt16>(d.height));
  const int32_t width = d.width, height = d.height;
  // Step 4 releases image1's description again when it is not an offscreen.
  if (d.kind == kPictureKindGWorld) {
    data.heldPicture1 = image1;
    ORVALockObject(image1);
    data.sourceWorldA = static_cast<GWorldPtr>(d.data);
  } else {
    unlockPictureDescription(image1);
    data.heldPicture1 = nullptr;
    data.sourceWorldA = PictureToWorld(image1, rect);
  }
  AttachSource(image2, rect, data.heldPicture2, data.sourceWorldB);
  // Must come before MakeEffectImageDescription, which reads the type from data.
  data.effectType = effect.effectType;
  // With its own copy the sequence does not depend on how long the effect object lives.
  QTCopyAtom(effect.description, kParentAtomIsContainer, &data.description);
  // A transition of no frames, or fewer, would hand the toolbox a time scale of 0 or less;
  // it is taken as a transition of one frame, whose frame 0 is image1 and frame 1 image2.
  data.frameCount = frames > 0 ? frames : 1;
  data.effectImageDesc = MakeEffectImageDescription(data, width, height);
  QTNewGWorld(&data.destWorld, k24BGRPixelFormat, &rect, nullptr, nullptr, 0);
  data.image = nullptr;
  BeginEffectSequence(data, data.destWorld, data.destWorld != nullptr ? GetGWorldDevice(data.destWorld) : nullptr);
}

GWorldPtr PictureToWorld(HostObject picture, const Rect& rect) {
  CGrafPtr savedPort = nullptr;
  GDHandle savedDevice = nullptr;
  // Drawing goes to the current port, which is global state; it is put back before the return.
  GetGWorld(&savedPort, &savedDevice);
  GWorldPtr world = nullptr;
  // Without an offscreen there is nothing to draw into: the source stays missing.
  if (Failed(NewGWorld(&world, 16, &rect, nullptr, nullptr, 0)) || world == nullptr) return nullptr;
  SetGWorld(world, nullptr);
  PixMapHandle pixels = GetGWorldPixMap(world);
  LockPixels(pixels);
  // New offscreen memory has no defined content. If the DIB conversion fails, this blank is what
  // the source shows.
  EraseRect(&rect);
  PictureDescription d{};
  lockPictureDescription(picture, &d);
  if (d.kind == kPictureKindPicHandle) {
    // A picture handle is drawn as it is; only DIBs need converting first.
    DrawPicture(static_cast<PicHandle>(d.data), &rect);
  } else if (PicHandle pict = GetPICTFromDIB(static_cast<Handle>(d.data)); pict != nullptr) {
    DrawPicture(pict, &rect);
    // This picture was made here; the handle drawn in the other branch belongs to the host's
    // picture.
    KillPicture(pict);
  }
  unlockPictureDescription(picture);
  UnlockPixels(pixels);
  SetGWorld(savedPort, savedDevice);
  return world;
}

ImageDescriptionHandle MakeEffectImageDescription(const QTEffectSequenceData& data, int32_t width, int32_t height) {
  Handle handle = NewHandleClear(86);
  if (handle == nullptr) return nullptr;
  // A raw pointer into the handle, good while the block does not move; the writes below only copy
  // bytes. Fields not written stay 0 from NewHandleClear.
  uint8_t* p = reinterpret_cast<uint8_t*>(*handle);
  Put32(p, 0, 86);
  // The effect type stands where a codec type would, which makes the effect component the
  // decompressor.
  Put32(p, 4, data.effectType);
  Put32(p, 20, QT_FOUR_CHAR('a', 'p', 'p', 'l'));
  Put32(p, 24, codecNormalQuality);
  Put32(p, 28, codecNormalQuality);
  Put16(p, 32, static_cast<uint16_t>(width));
  Put16(p, 34, static_cast<uint16_t>(height));
  // 72 in 16.16 fixed point: 0x48 is 72, with a fraction of 0.
  Put32(p, 36, 0x00480000);
  Put32(p, 40, 0x00480000);
  Put16(p, 48, 1);
  Put16(p, 84, 0xFFFF);
  return reinterpret_cast<ImageDescriptionHandle>(handle);
}

OSErr BeginEffectSequence(QTEffectSequenceData& data, CGrafPtr port, GDHandle device) {
  if (data.description == nullptr) return noErr;
  Handle description = reinterpret_cast<Handle>(data.description);
  // Locked so that the dereferenced pointer stays valid during the call.
  HLock(description);
  OSErr result =
      DecompressSequenceBeginS(&data.sequence, data.effectImageDesc, *description, GetHandleSize(description), port,
                               device, nullptr, nullptr, ditherCopy, nullptr, 0, codecNormalQuality, anyCodec);
  HUnlock(description);
  if (Failed(result)) return result;
  if (data.sourceWorldA == nullptr || data.sourceWorldB == nullptr) return result;
  if (GetGWorldPixMap(data.sourceWorldA) == nullptr || GetGWorldPixMap(data.sourceWorldB) == nullptr) return result;
  if (OSErr error = AddSource(data, data.sourceWorldA, kSourceA, data.sourceDescA); Failed(error)) return error;
  if (OSErr error = AddSource(data, data.sourceWorldB, kSourceB, data.sourceDescB); Failed(error)) return error;
  data.timeBase = NewTimeBase();
  if (OSErr error = GetMoviesError(); Failed(error)) return error;
  // At rate 0 time stands still; it moves when RenderEffectFrame sets it.
  SetTimeBaseRate(data.timeBase, 0);
  return CDSequenceSetTimeBase(data.sequence, data.timeBase);
}

OSErr RenderEffectFrame(QTEffectSequenceData& data, int32_t n) {
  if (data.description == nullptr || data.sequence == nullptr) return noErr;
  // The scale equals the frame count, so the whole transition lasts one second of this time base.
  // With 10 frames, n = 5 is 5/10, halfway, and n = 10 is the end.
  SetTimeBaseValue(data.timeBase, n, data.frameCount);
  ICMFrameTimeRecord record{};
  record.value.lo = static_cast<UInt32>(n);  // the high word stays 0, even for a negative n
  record.value.hi = 0;
  record.scale = data.frameCount;
  record.base = nullptr;
  record.duration = data.frameCount;
  record.rate = 0;
  record.recordSize = sizeof record;
  record.frameNumber = 1;
  // Announces the virtual start time, left at 0, and virtualDuration; together they tell the
  // effect how far along n is.
  record.flags = icmFrameTimeHasVirtualStartTimeAndDuration;
  record.virtualDuration = data.frameCount;
  Handle description = reinterpret_cast<Handle>(data.description);
  HLock(description);
  const OSErr result = DecompressSequenceFrameWhen(data.sequence, *description, GetHandleSize(description), 0, nullptr,
                                                   nullptr, &record);
  HUnlock(description);
  return result;
}

void RefreshSequenceImage(QTEffectSequenceData& data, int32_t n) {
  // Without an offscreen nothing is drawn, locked or made a Picture: Image stays nil.
  if (data.destWorld == nullptr) return;
  PixMapHandle pixels = GetGWorldPixMap(data.destWorld);
  // Only a lock taken here is undone below, so one already in place survives.
  const bool lock = (GetPixelsState(pixels) & pixelsLocked) == 0;
  if (lock) LockPixels(pixels);
  RenderEffectFrame(data, n);
  // Drops the block's reference only; a Picture handed out earlier has its own from the getter.
  if (data.image != nullptr) ORVAUnlockObject(data.image);
  data.image = ORVABuildPictureFromGWorld(data.destWorld, false);
  if (lock) UnlockPixels(pixels);
}

HostObject QTEffectSequenceGetImage(HostObject self, uint32_t) {
  QTEffectSequenceData& data = SequenceDataOf(self);
  // Frame is written without any plugin code running, so a change is noticed here. Repeated reads
  // of one frame return the same Picture.
  if (data.renderedFrame != data.frame) {
    RefreshSequenceImage(data, data.frame);
    data.renderedFrame = data.frame;
  }
  // This extra reference goes to the caller.
  if (data.image != nullptr) ORVALockObject(data.image);
  return data.image;
}

void QTEffectSequenceDestructor(HostObject self) {
  QTEffectSequenceData& data = SequenceDataOf(self);
  // Ended first, because the sequence still refers to the source pixels, the destination and the
  // time base released below.
  if (data.sequence != nullptr) CDSequenceEnd(data.sequence);
  if (data.description != nullptr) QTDisposeAtomContainer(data.description);
  // A held picture owns its offscreen; without one, the offscreen came from PictureToWorld and is
  // disposed here.
  if (data.heldPicture1 != nullptr) {
    unlockPictureDescription(data.heldPicture1);
    ORVAUnlockObject(data.heldPicture1);
  } else if (data.sourceWorldA != nullptr) {
    DisposeGWorld(data.sourceWorldA);
  }
  if (data.heldPicture2 != nullptr) {
    unlockPictureDescription(data.heldPicture2);
    ORVAUnlockObject(data.heldPicture2);
  } else if (data.sourceWorldB != nullptr) {
    DisposeGWorld(data.sourceWorldB);
  }
  if (data.image != nullptr) ORVAUnlockObject(data.image);
  if (data.effectImageDesc != nullptr) DisposeHandle(reinterpret_cast<Handle>(data.effectImageDesc));
  if (data.destWorld != nullptr) DisposeGWorld(data.destWorld);
  if (data.timeBase != nullptr) DisposeTimeBase(data.timeBase);
  if (data.sourceDescA != nullptr) DisposeHandle(reinterpret_cast<Handle>(data.sourceDescA));
  if (data.sourceDescB != nullptr) DisposeHandle(reinterpret_cast<Handle>(data.sourceDescB));
  // Clears every pointer, so a second call would find nothing to release.
  data = QTEffectSequenceData{};
}
