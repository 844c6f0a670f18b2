// Registration: turning the plugin's records into classes, members and an instance layout.
// Records come from outside the host: every name is read with a bound, every count checked,
// and a faulty member is refused on its own while the rest of its record still registers.
#include <cstring>

#include "names.h"
#include "state.h"

namespace orva {
namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxDeclarationLength = 4095;
constexpr std::uint32_t kMaxMembers = 4096;

// A NUL-terminated text from the plugin, or nothing when the address is nil or no NUL comes
// within maxLength bytes.
std::optional<std::string> readText(const char* text, std::size_t maxLength) {
  if (!text) return std::nullopt;
  const std::size_t length = strnlen(text, maxLength + 1);
  if (length > maxLength) return std::nullopt;
  return std::string(text, length);
}

bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!start(name[0])) return false;
  for (char c : name) {
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::size_t fieldSize(TypeKind kind) {
  switch (kind) {
    case TypeKind::Integer: return 4;
    case TypeKind::Double: return 8;
    case TypeKind::Boolean: return 1;
    default: return 0;
  }
}

PropertyAccess accessOf(const abi::PropertyDefinition& def) {
  const auto getter = reinterpret_cast<std::uintptr_t>(def.getter);
  const auto setter = reinterpret_cast<std::uintptr_t>(def.setter);
  if (getter == abi::kDataFieldFunction && setter == abi::kDataFieldFunction) return PropertyAccess::DataField;
  return setter == 0 ? PropertyAccess::ReadOnly : PropertyAccess::ReadWrite;
}

std::string shown(const std::optional<std::string>& text) { return text ? *text : "<unreadable>"; }

// The record as it arrived, copied before any check so tests see what the plugin sent.
// Member tables are copied only when their counts are plausible.
void copyRecord(const abi::ClassDefinition& def, RegistrationRecord& record) {
  record.interfaceVersion = def.interfaceVersion;
  record.name = shown(readText(def.name, kMaxNameLength));
  record.superclass = def.superclassName ? shown(readText(def.superclassName, kMaxNameLength)) : "";
  record.dataSize = def.dataSize;
  record.hasConstructor = def.constructor != nullptr;
  record.hasDestructor = def.destructor != nullptr;
  if (def.properties && def.propertyCount <= kMaxMembers) {
    for (std::uint32_t i = 0; i < def.propertyCount; ++i) {
      const abi::PropertyDefinition& p = def.properties[i];
      record.properties.push_back({shown(readText(p.name, kMaxNameLength)),
                                   shown(readText(p.typeName, kMaxNameLength)), accessOf(p),
                                   p.parameterWord, false});
    }
  }
  if (def.methods && def.methodCount <= kMaxMembers) {
    for (std::uint32_t i = 0; i < def.methodCount; ++i) {
      record.methodDeclarations.push_back(shown(readText(def.methods[i].declaration, kMaxDeclarationLength)));
      record.methodsAccepted.push_back(false);
    }
  }
}

// What makes a whole class record unusable, or "" when its frame is sound.
std::string frameProblem(const abi::ClassDefinition& def) {
  if (def.interfaceVersion != abi::kInterfaceVersion) {
    return "interface version " + std::to_string(def.interfaceVersion) + ", expected " +
           std::to_string(abi::kInterfaceVersion);
  }
  const auto name = readText(def.name, kMaxNameLength);
  if (!name || !isIdentifier(*name)) return "the class name is missing or not a name";
  if (def.propertyCount > kMaxMembers || (def.propertyCount > 0 && !def.properties)) {
    return "implausible property table (" + std::to_string(def.propertyCount) + " records)";
  }
  if (def.methodCount > kMaxMembers || (def.methodCount > 0 && !def.methods)) {
    return "implausible method table (" + std::to_string(def.methodCount) + " records)";
  }
  return "";
}

}  // namespace

std::string TypeRef::name() const {
  switch (kind) {
    case TypeKind::None: return "";
    case TypeKind::Integer: return "Integer";
    case TypeKind::Double: return "Double";
    case TypeKind::Boolean: return "Boolean";
    case TypeKind::String: return "String";
    case TypeKind::Object: return cls ? cls->name : "?";
  }
  return "?";
}

std::string Method::qualifiedName() const { return owner ? owner->name + "." + name : name; }

bool Class::isA(const Class* other) const {
  for (const Class* c = this; c; c = c->superclass) {
    if (c == other) return true;
  }
  return false;
}

Registry::Registry() {
  addHostClass("String", HostKind::String, 0, nullptr);  // its record is the object record
  addHostClass("FolderItem", HostKind::FolderItem, sizeof(FolderItemBlock), nullptr);
  addHostClass("Movie", HostKind::Movie, sizeof(MovieBlock), nullptr);
  addHostClass("MoviePlayer", HostKind::MoviePlayer, sizeof(MoviePlayerBlock), nullptr);
  addHostClass("Picture", HostKind::Picture, sizeof(PictureBlock), nullptr);
}

Class& Registry::addHostClass(std::string name, HostKind kind, std::uint32_t dataSize,
                              const Class* superclass) {
  auto cls = std::make_unique<Class>();
  cls->name = std::move(name);
  cls->hostKind = kind;
  cls->dataSize = dataSize;
  cls->superclass = superclass;
  place(*cls);
  Class& added = *cls;
  byName_[foldedName(added.name)] = &added;
  order_.push_back(&added);
  hostClasses_[static_cast<int>(kind)] = &added;
  classes_.push_back(std::move(cls));
  return added;
}

const Class& Registry::hostClass(HostKind kind) const { return *hostClasses_[static_cast<int>(kind)]; }

void Registry::place(Class& cls) {
  const std::uint32_t start = cls.superclass ? cls.superclass->instanceSize : kObjectRecordSize;
  cls.dataOffset = alignUp(start, kBlockAlignment);
  cls.instanceSize = cls.dataOffset + cls.dataSize;
}

Class* Registry::findClass(std::string_view name) const {
  auto it = byName_.find(foldedName(name));
  return it == byName_.end() ? nullptr : it->second;
}

bool Registry::resolveType(std::string_view name, TypeRef& type) const {
  static constexpr struct {
    const char* name;
    TypeKind kind;
  } kValueTypes[] = {{"Integer", TypeKind::Integer},
                     {"Double", TypeKind::Double},
                     {"Boolean", TypeKind::Boolean},
                     {"String", TypeKind::String}};
  for (const auto& valueType : kValueTypes) {
    if (equalsIgnoringCase(name, valueType.name)) {
      type = {valueType.kind, nullptr};
      return true;
    }
  }
  if (const Class* cls = findClass(name)) {
    type = {TypeKind::Object, cls};
    return true;
  }
  return false;
}

bool Registry::addClass(abi::ClassDefinition& def, RegistrationRecord& record,
                        std::vector<std::string>& problems) {
  record.kind = RegistrationRecord::Kind::Class;
  copyRecord(def, record);
  auto refuse = [&](const std::string& why) {
    problems.push_back("PluginRegisterClass: class " + record.name + " refused: " + why);
    return false;
  };
  if (std::string why = frameProblem(def); !why.empty()) return refuse(why);
  if (findClass(record.name)) return refuse("a class of that name exists already");
  const Class* superclass = nullptr;
  if (def.superclassName) {
    superclass = findClass(record.superclass);
    if (!superclass) return refuse("unknown superclass '" + record.superclass + "'");
    if (superclass->hostKind == HostKind::String) return refuse("String cannot be subclassed");
  }
  if (def.dataSize > kMaxDataSize) {
    return refuse("implausible data size " + std::to_string(def.dataSize));
  }

  auto owned = std::make_unique<Class>();
  Class& cls = *owned;
  cls.name = record.name;
  cls.superclass = superclass;
  cls.dataSize = def.dataSize;
  // Code addresses, never written through; libffi calls through plain ones.
  cls.constructor = const_cast<void*>(def.constructor);
  cls.destructor = const_cast<void*>(def.destructor);
  place(cls);
  def.dataOffset = cls.dataOffset;
  record.dataOffset = def.dataOffset;  // read back: what the plugin will see
  byName_[foldedName(cls.name)] = &cls;
  order_.push_back(&cls);
  classes_.push_back(std::move(owned));
  record.accepted = true;
  addMembers(cls, def, false, record, problems);
  return true;
}

bool Registry::addExtension(abi::ClassDefinition& def, RegistrationRecord& record,
                            std::vector<std::string>& problems) {
  record.kind = RegistrationRecord::Kind::Extension;
  copyRecord(def, record);
  auto refuse = [&](const std::string& why) {
    problems.push_back("PluginRegisterClassExtension: extension of " + record.name + " refused: " + why);
    return false;
  };
  if (std::string why = frameProblem(def); !why.empty()) return refuse(why);
  Class* target = findClass(record.name);
  if (!target || !target->isHostClass()) return refuse("no host class of that name");
  if (def.dataSize != 0 || def.constructor || def.destructor) {
    return refuse("an extension has no data block, constructor or destructor");
  }
  // Members of an extension reach the extended class's own block, should they ask for it.
  def.dataOffset = target->dataOffset;
  record.dataOffset = def.dataOffset;
  record.accepted = true;
  addMembers(*target, def, true, record, problems);
  return true;
}

void Registry::addMembers(Class& cls, const abi::ClassDefinition& def, bool extension,
                          RegistrationRecord& record, std::vector<std::string>& problems) {
  const std::string where = (extension ? "extension of " : "class ") + cls.name;
  for (std::uint32_t i = 0; i < def.propertyCount; ++i) {
    const abi::PropertyDefinition& p = def.properties[i];
    PropertyRecord& seen = record.properties[i];
    auto refuse = [&](const std::string& why) {
      problems.push_back(where + ": property " + seen.name + " refused: " + why);
    };
    auto property = std::make_unique<Property>();
    property->name = seen.name;
    property->owner = &cls;
    property->fromExtension = extension;
    property->parameterWord = p.parameterWord;
    if (!isIdentifier(seen.name)) { refuse("the name is missing or not a name"); continue; }
    if (!resolveType(seen.typeName, property->type)) { refuse("unknown type '" + seen.typeName + "'"); continue; }
    const auto getter = reinterpret_cast<std::uintptr_t>(p.getter);
    const auto setter = reinterpret_cast<std::uintptr_t>(p.setter);
    if ((getter == abi::kDataFieldFunction) != (setter == abi::kDataFieldFunction)) {
      refuse("a data field needs 0xFFFFFFFF as both getter and setter");
      continue;
    }
    if (getter == abi::kDataFieldFunction) {
      const std::size_t size = fieldSize(property->type.kind);
      if (size == 0) { refuse("a data field holds an Integer, Double or Boolean"); continue; }
      if (p.parameterWord > cls.dataSize || cls.dataSize - p.parameterWord < size) {
        refuse("field offset " + std::to_string(p.parameterWord) + " lies outside the " +
               std::to_string(cls.dataSize) + "-byte data block");
        continue;
      }
      property->dataField = true;
    } else {
      if (getter == 0) { refuse("no getter"); continue; }
      property->getter = const_cast<void*>(p.getter);
      property->setter = const_cast<void*>(p.setter);
    }
    bool duplicate = false;
    for (const auto& existing : cls.properties) duplicate |= equalsIgnoringCase(existing->name, property->name);
    if (duplicate) { refuse(cls.name + " has a property of that name already"); continue; }
    if (!property->dataField && !prepareProperty(*property)) { refuse("no call interface for its type"); continue; }
    cls.properties.push_back(std::move(property));
    seen.accepted = true;
  }
  for (std::uint32_t i = 0; i < def.methodCount; ++i) {
    std::string text = record.methodDeclarations[i];
    std::string problem;
    std::unique_ptr<Method> method = makeMethod(def.methods[i], &cls, text, problem);
    if (method) {
      method->fromExtension = extension;
      const bool constructor = !extension && equalsIgnoringCase(method->name, cls.name);
      if (constructor) {
        if (method->result.kind != TypeKind::None) {
          problem = "the method named after its class returns nothing";
        } else if (cls.constructorMethod) {
          problem = cls.name + " has a method named after it already";
        }
      } else {
        for (const auto& existing : cls.methods) {
          if (equalsIgnoringCase(existing->name, method->name)) problem = cls.name + " has a method of that name already";
        }
      }
      if (problem.empty()) {
        if (constructor) {
          cls.constructorMethod = std::move(method);
        } else {
          cls.methods.push_back(std::move(method));
        }
        record.methodsAccepted[i] = true;
        continue;
      }
    }
    problems.push_back(where + ": method \"" + text + "\" refused: " + problem);
  }
}

std::unique_ptr<Method> Registry::makeMethod(const abi::MethodDefinition& def, const Class* owner,
                                             std::string& text, std::string& problem) const {
  const auto declaration = readText(def.declaration, kMaxDeclarationLength);
  if (!declaration) {
    problem = "the declaration is missing or too long";
    return nullptr;
  }
  text = *declaration;
  if (!def.function) {
    problem = "no function";
    return nullptr;
  }
  Declaration parsed;
  try {
    parsed = parseDeclaration(text);
  } catch (const Error& e) {
    // The report names the declaration already.
    problem = e.what();
    const std::string named = "declaration \"" + text + "\": ";
    if (problem.starts_with(named)) problem.erase(0, named.size());
    return nullptr;
  }
  auto method = std::make_unique<Method>();
  method->name = parsed.name;
  method->declaration = text;
  method->owner = owner;
  method->function = const_cast<void*>(def.function);
  for (std::size_t i = 0; i < parsed.parameters.size(); ++i) {
    const Parameter& p = parsed.parameters[i];
    MethodParameter param{p.name, {}, p.byRef};
    if (!resolveType(p.typeName, param.type)) {
      problem = "parameter " + std::to_string(i + 1) + " (" + p.name + "): unknown type '" + p.typeName + "'";
      return nullptr;
    }
    if (p.byRef && param.type.kind != TypeKind::String) {
      problem = "parameter " + std::to_string(i + 1) + " (" + p.name + "): ByRef is supported for String only";
      return nullptr;
    }
    method->parameters.push_back(std::move(param));
  }
  if (!parsed.resultType.empty() && !resolveType(parsed.resultType, method->result)) {
    problem = "unknown result type '" + parsed.resultType + "'";
    return nullptr;
  }
  if (!prepareMethod(*method)) {
    problem = "no call interface for its types";
    return nullptr;
  }
  return method;
}

bool Registry::addGlobal(const abi::MethodDefinition& def, RegistrationRecord& record,
                         std::vector<std::string>& problems) {
  record.kind = RegistrationRecord::Kind::GlobalMethod;
  std::string text = shown(readText(def.declaration, kMaxDeclarationLength));
  record.methodDeclarations.push_back(text);
  record.methodsAccepted.push_back(false);
  std::string problem;
  std::unique_ptr<Method> method = makeMethod(def, nullptr, text, problem);
  if (method && findGlobal(method->name)) problem = "a global method of that name exists already";
  if (!problem.empty()) {
    problems.push_back("PluginRegisterMethod: global method \"" + text + "\" refused: " + problem);
    return false;
  }
  globalsByName_[foldedName(method->name)] = method.get();
  globals_.push_back(std::move(method));
  record.methodsAccepted[0] = true;
  record.accepted = true;
  return true;
}

const Property* Registry::findProperty(const Class& cls, std::string_view name) const {
  for (const Class* c = &cls; c; c = c->superclass) {
    for (const auto& p : c->properties) {
      if (equalsIgnoringCase(p->name, name)) return p.get();
    }
  }
  return nullptr;
}

const Method* Registry::findMethod(const Class& cls, std::string_view name) const {
  for (const Class* c = &cls; c; c = c->superclass) {
    for (const auto& m : c->methods) {
      if (equalsIgnoringCase(m->name, name)) return m.get();
    }
  }
  return nullptr;
}

const Method* Registry::findConstructorMethod(const Class& cls) const {
  for (const Class* c = &cls; c; c = c->superclass) {
    if (c->constructorMethod) return c->constructorMethod.get();
  }
  return nullptr;
}

const Method* Registry::findGlobal(std::string_view name) const {
  auto it = globalsByName_.find(foldedName(name));
  return it == globalsByName_.end() ? nullptr : it->second;
}

}  // namespace orva
