#include "effects/qt_effect.h"

#include "frame/class_records.h"
#include "frame/version_flags.h"

namespace {

constexpr OSType kWhatAtom = QT_FOUR_CHAR('w', 'h', 'a', 't');
constexpr OSType kSourceAtom = QT_FOUR_CHAR('s', 'r', 'c', ' ');
constexpr OSType kWipeIDAtom = QT_FOUR_CHAR('w', 'p', 'I', 'D');
constexpr OSType kSourceA = QT_FOUR_CHAR('s', 'r', 'c', 'A');
constexpr OSType kSourceB = QT_FOUR_CHAR('s', 'r', 'c', 'B');

// Effect descriptions travel as bytes to the effect component, which reads every datum
// big-endian; this machine is little-endian.
uint32_t BigEndian(uint32_t value) { return __builtin_bswap32(value); }

OSErr InsertWord(QTAtomContainer container, QTAtomType type, QTAtomID id, uint32_t value) {
  const uint32_t data = BigEndian(value);
  return QTInsertChild(container, kParentAtomIsContainer, type, id, 0, sizeof data, &data, nullptr);
}

bool Failed(OSErr result) { return static_cast<uint16_t>(result) != 0; }

// Steps 1 to 3 of both factories; nil when any of them fails.
HostObject NewEffectObject() {
  if (!gHasQuickTime3) return nullptr;
  if (!ORVAenterMovies()) return nullptr;
  return PluginNewInstance("QTEffect");
}

OSType WipeComponentFor(int32_t id) {
  if (id <= 100) return QT_FOUR_CHAR('s', 'm', 'p', 't');
  if (id <= 200) return QT_FOUR_CHAR('s', 'm', 'p', '2');
  if (id <= 300) return QT_FOUR_CHAR('s', 'm', 'p', '3');
  return QT_FOUR_CHAR('s', 'm', 'p', '4');  // no upper bound
}

}  // namespace

QTEffectData& QTEffectDataOf(HostObject effect) { return ClassDataAs<QTEffectData>(effect, gQTEffectClass); }

QTAtomContainer NewEffectDescription(QTEffectData& effect, OSType sourceA, OSType sourceB) {
  QTAtomContainer container = nullptr;
  if (Failed(QTNewAtomContainer(&container))) return container;
  if (Failed(InsertWord(container, kWhatAtom, 1, effect.effectType))) return container;
  if (Failed(InsertWord(container, kSourceAtom, 1, sourceA))) return container;
  InsertWord(container, kSourceAtom, 2, sourceB);
  return container;
}

// A wipe code of 0 or less names no wipe at all, so no effect is made for it: a host program
// gets nil, as for any effect that cannot be had, rather than a wipe it did not ask for.
HostObject GetQTSMPTEEffect(int32_t id) {
  if (id <= 0) return nullptr;
  HostObject object = NewEffectObject();
  if (object == nullptr) return nullptr;
  QTEffectData& effect = QTEffectDataOf(object);
  effect.effectType = WipeComponentFor(id);
  effect.description = NewEffectDescription(effect, kSourceA, kSourceB);
  InsertWord(effect.description, kWipeIDAtom, 1, static_cast<uint32_t>(id));
  return object;
}

HostObject GetQTCrossFadeEffect() {
  HostObject object = NewEffectObject();
  if (object == nullptr) return nullptr;
  QTEffectData& effect = QTEffectDataOf(object);
  effect.effectType = QT_FOUR_CHAR('d', 's', 'l', 'v');
  effect.description = NewEffectDescription(effect, kSourceA, kSourceB);
  return object;
}

void QTEffectDestructor(HostObject self) {
  QTEffectData& effect = QTEffectDataOf(self);
  if (effect.description != nullptr) QTDisposeAtomContainer(effect.description);
  effect.description = nullptr;
}
