/*
 * Opens, finds and closes component instances through one process-wide table that owns them. An
 * open request is matched to a row of ComponentKinds(), whose open function makes the object; the
 * object's address becomes both the table key and the reference the caller holds. Later calls
 * search for that address before touching the object, and closing removes the entry and destroys
 * the instance. The table has no lock of its own.
 */
#include "components/component_manager.h"

#include <new>
#include <unordered_map>

#include "runtime/failpoints.h"

namespace qt::components {

namespace {

// The Component Manager's own requests, which every component answers.
constexpr SInt16 kComponentOpenSelect = -1;
constexpr SInt16 kComponentCloseSelect = -2;
constexpr SInt16 kComponentCanDoSelect = -3;

using InstanceTable = std::unordered_map<const ComponentInstanceObject*, std::unique_ptr<ComponentInstanceObject>>;

// Allocated once and never deleted, so the table can still be used while other static objects are
// being destroyed at exit.
InstanceTable& Instances() {
  static InstanceTable* const table = new InstanceTable;
  return *table;
}

const ComponentKind* FindKind(OSType type, OSType subType) {
  for (const ComponentKind& kind : ComponentKinds()) {
    if (kind.type == type && (subType == 0 || kind.subType == subType)) return &kind;
  }
  return nullptr;
}

// ci is written only on success. If the insertion throws, the unique_ptr frees the new instance.
OSErr OpenInstance(OSType type, OSType subType, ComponentInstance& ci) {
  const ComponentKind* kind = FindKind(type, subType);
  if (kind == nullptr) return badComponentType;
  try {
    std::unique_ptr<ComponentInstanceObject> instance = kind->open();
    if (!instance) return memFullErr;
    instance->kind = kind;
    ComponentInstanceObject* reference = instance.get();
    Instances().emplace(reference, std::move(instance));
    ci = reference;
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

}  // namespace

// The pointer is borrowed: the table keeps ownership, and CloseComponent ends its life.
ComponentInstanceObject* LiveInstance(ComponentInstance ci) {
  if (ci == nullptr) return nullptr;
  auto& table = Instances();
  auto found = table.find(ci);
  return found != table.end() ? found->second.get() : nullptr;
}

}  // namespace qt::components

using namespace qt;
using namespace qt::components;

extern "C" {

// A subtype of 0 takes the first component of the type, whatever its subtype.
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci) {
  if (ci == nullptr) return paramErr;
  *ci = nullptr;
  if (OSErr injected = InjectedFailure("OpenADefaultComponent")) return injected;
  return OpenInstance(componentType, componentSubType, *ci);
}

ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType) {
  if (InjectedFailure("OpenDefaultComponent") != noErr) return nullptr;
  ComponentInstance ci = nullptr;
  return OpenInstance(componentType, componentSubType, ci) == noErr ? ci : nullptr;
}

// An injected failure returns before the lookup and leaves the instance open.
OSErr CloseComponent(ComponentInstance aComponentInstance) {
  if (OSErr injected = InjectedFailure("CloseComponent")) return injected;
  auto& table = Instances();
  auto found = table.find(aComponentInstance);
  if (aComponentInstance == nullptr || found == table.end()) return invalidComponentID;
  // Out of the table before its destructor runs, so nothing it calls can reach it half gone.
  std::unique_ptr<ComponentInstanceObject> closing = std::move(found->second);
  // Erases an entry whose pointer is already empty; the instance itself dies when `closing` leaves
  // scope.
  table.erase(found);
  return noErr;
}

// An instance that is not open answers 0, just like an unsupported selector.
ComponentResult CallComponentCanDo(ComponentInstance ci, SInt16 ftnNumber) {
  ComponentInstanceObject* instance = LiveInstance(ci);
  if (instance == nullptr) return 0;
  if (ftnNumber == kComponentOpenSelect || ftnNumber == kComponentCloseSelect || ftnNumber == kComponentCanDoSelect)
    return 1;
  for (SInt16 selector : instance->kind->selectors)
    if (selector == ftnNumber) return 1;
  return 0;
}

}  // extern "C"
