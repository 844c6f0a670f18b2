// QTEffect: a two-source transition, held as its effect description (an atom container that
// names the effect component, its two sources and its parameters). Made only by the global
// factories; its one use is as the effect of a QTEffectSequence, which copies the description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_interface.h"

struct QTEffectData {
  OSType effectType;            // 'dslv', 'smpt', 'smp2', 'smp3' or 'smp4'; 0 when no factory filled it
  QTAtomContainer description;  // owned
};
static_assert(sizeof(QTEffectData) == 8);
static_assert(offsetof(QTEffectData, description) == 4);

HostObject GetQTSMPTEEffect(int32_t id);
HostObject GetQTCrossFadeEffect();
void QTEffectDestructor(HostObject self);

// The container of the 'what' atom and the two 'src ' atoms for the type already in effect.
QTAtomContainer NewEffectDescription(QTEffectData& effect, OSType sourceA, OSType sourceB);

QTEffectData& QTEffectDataOf(HostObject effect);
