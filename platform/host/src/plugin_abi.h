// The records and calling forms shared with plugins, as the host reads and writes them. The
// plugin declares its own copy: these layouts are a protocol, fixed word by word.
#ifndef ORVA_PLUGIN_ABI_H
#define ORVA_PLUGIN_ABI_H

#include <cstddef>
#include <cstdint>

namespace orva::abi {

constexpr std::uint32_t kInterfaceVersion = 5;
// Getter and setter words of a property that the host serves from a data field.
constexpr std::uintptr_t kDataFieldFunction = 0xFFFFFFFFu;

struct PropertyDefinition {
  std::uint32_t reserved0;
  const char* name;
  const char* typeName;
  std::uint32_t reserved3;
  void* getter;
  void* setter;
  std::uint32_t parameterWord;
  std::uint32_t reserved7[3];
};

struct MethodDefinition {
  void* function;
  std::uint32_t reserved1;
  const char* declaration;
};

struct ClassDefinition {
  std::uint32_t interfaceVersion;
  const char* name;
  const char* superclassName;
  std::uint32_t dataSize;
  std::uint32_t dataOffset;  // written by the host at registration
  void* constructor;
  void* destructor;
  PropertyDefinition* properties;
  std::uint32_t propertyCount;
  MethodDefinition* methods;
  std::uint32_t methodCount;
  std::uint32_t reserved11[7];
};

// The String record the plugin reads directly. The text starts at the buffer's second byte
// and is followed by a NUL that is not part of it, so StringGetCString can hand out
// buffer + 1 without copying.
struct StringRecord {
  std::uint32_t reserved0;
  char* buffer;
  std::uint32_t reserved2;
  std::int32_t length;
};

// What lockPictureDescription fills; the caller provides all six words.
struct PictureDescription {
  std::int32_t kind;  // 1 picture handle, 4 offscreen graphics world, 5 DIB handle
  void* data;
  std::int32_t width;
  std::int32_t height;
  std::uint32_t reserved4[2];
};

static_assert(sizeof(void*) == 4, "the plugin ABI is 32-bit");

static_assert(sizeof(PropertyDefinition) == 40);
static_assert(offsetof(PropertyDefinition, name) == 4);
static_assert(offsetof(PropertyDefinition, typeName) == 8);
static_assert(offsetof(PropertyDefinition, getter) == 16);
static_assert(offsetof(PropertyDefinition, setter) == 20);
static_assert(offsetof(PropertyDefinition, parameterWord) == 24);

static_assert(sizeof(MethodDefinition) == 12);
static_assert(offsetof(MethodDefinition, function) == 0);
static_assert(offsetof(MethodDefinition, declaration) == 8);

static_assert(sizeof(ClassDefinition) == 72);
static_assert(offsetof(ClassDefinition, name) == 4);
static_assert(offsetof(ClassDefinition, superclassName) == 8);
static_assert(offsetof(ClassDefinition, dataSize) == 12);
static_assert(offsetof(ClassDefinition, dataOffset) == 16);
static_assert(offsetof(ClassDefinition, constructor) == 20);
static_assert(offsetof(ClassDefinition, destructor) == 24);
static_assert(offsetof(ClassDefinition, properties) == 28);
static_assert(offsetof(ClassDefinition, propertyCount) == 32);
static_assert(offsetof(ClassDefinition, methods) == 36);
static_assert(offsetof(ClassDefinition, methodCount) == 40);
static_assert(offsetof(ClassDefinition, reserved11) == 44);

static_assert(sizeof(StringRecord) == 16);
static_assert(offsetof(StringRecord, buffer) == 4);
static_assert(offsetof(StringRecord, length) == 12);

static_assert(sizeof(PictureDescription) == 24);
static_assert(offsetof(PictureDescription, data) == 4);
static_assert(offsetof(PictureDescription, width) == 8);
static_assert(offsetof(PictureDescription, height) == 12);

// The entry points' C signatures (the platform's default calling convention). A Boolean
// the host returns is a whole 32-bit 0 or 1, so a plugin that reads one byte and one that
// reads the register both see the right answer.
using Object = void*;
using HostBoolean = std::uint32_t;

}  // namespace orva::abi

#endif
