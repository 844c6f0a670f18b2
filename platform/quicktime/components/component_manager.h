// The Component Manager: a fixed table of the components the runtime offers, by type and
// subtype, and the instances callers have open. A ComponentInstance is the address of a
// ComponentInstanceObject; every call looks it up among the open instances before using it,
// so a closed or made-up instance is refused, never read.
#pragma once

#include <memory>
#include <span>

#include "api/Components.h"

namespace qt::components {
struct ComponentKind;
}

// The base of every kind of instance; each kind derives its own state from it.
struct ComponentInstanceObject {
  virtual ~ComponentInstanceObject() = default;
  const qt::components::ComponentKind* kind = nullptr;
};

namespace qt::components {

struct ComponentKind {
  OSType type;
  OSType subType;
  const char* name;
  // A new instance, or nil when there is no memory for one.
  std::unique_ptr<ComponentInstanceObject> (*open)();
  // The selectors of the component's own calls that CallComponentCanDo answers yes to;
  // every instance also answers the Component Manager's open, close and can-do requests.
  std::span<const SInt16> selectors;
};

// Every component the runtime offers, in the order OpenDefaultComponent searches them
// (component_table.cpp).
std::span<const ComponentKind> ComponentKinds();

ComponentInstanceObject* LiveInstance(ComponentInstance ci);

template <class Instance>
Instance* LiveInstanceOf(ComponentInstance ci) {
  return dynamic_cast<Instance*>(LiveInstance(ci));
}

}  // namespace qt::components
