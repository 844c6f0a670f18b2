// The host runtime's inner model: classes and their members as registration made them, the
// instance layout, and the state of the one Runtime that the entry points serve.
#ifndef ORVA_STATE_H
#define ORVA_STATE_H

#include <ffi.h>

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "abi/plugin_abi.h"
#include "orva/host.h"
#include "platform.h"

namespace orva {

// The records and calling forms shared with plugins (abi/plugin_abi.h), under the names the
// host's code reads them by.
namespace abi {
using ::ClassDefinition;
using ::MethodDefinition;
using ::PictureDescription;
using ::PropertyDefinition;
using ::StringRecord;
inline constexpr std::uint32_t kInterfaceVersion = ORVA_INTERFACE_VERSION;
inline constexpr std::uintptr_t kDataFieldFunction = ORVA_DATA_FIELD_WORD;
// A Boolean the host returns is a whole 32-bit 0 or 1 (see the entry-point list).
using HostBoolean = std::uint32_t;
}  // namespace abi

struct Class;

enum class TypeKind { None, Integer, Double, Boolean, String, Object };

struct TypeRef {
  TypeKind kind = TypeKind::None;
  const Class* cls = nullptr;  // for Object
  std::string name() const;    // canonical spelling; "" for None
};

struct Property {
  std::string name;
  TypeRef type;
  const Class* owner = nullptr;  // the class it was registered on (an extension's host class)
  bool fromExtension = false;
  bool dataField = false;
  void* getter = nullptr;
  void* setter = nullptr;  // nullptr: read-only
  std::uint32_t parameterWord = 0;
  // Prepared once, as the declaration gives them; the arrays stay where the cifs point.
  ffi_cif getterCif{};
  ffi_cif setterCif{};
  ffi_type* getterArgs[2]{};
  ffi_type* setterArgs[3]{};

  bool readOnly() const { return !dataField && setter == nullptr; }
};

struct MethodParameter {
  std::string name;
  TypeRef type;
  bool byRef = false;
};

struct Method {
  std::string name;
  std::string declaration;
  std::vector<MethodParameter> parameters;
  TypeRef result;
  const Class* owner = nullptr;  // nullptr: a global method (no object argument)
  bool fromExtension = false;
  void* function = nullptr;
  ffi_cif cif{};
  std::vector<ffi_type*> argTypes;

  std::string qualifiedName() const;  // "Class.Method" or "Method"
};

// Host classes get clean-up of their own, run after every plugin destructor.
enum class HostKind { None, String, FolderItem, Movie, MoviePlayer, Picture };

struct Class {
  std::string name;
  const Class* superclass = nullptr;
  HostKind hostKind = HostKind::None;  // None: a plugin class
  std::uint32_t dataSize = 0;
  std::uint32_t dataOffset = 0;   // of this class's own block in every instance
  std::uint32_t instanceSize = 0; // end of the last block of the chain
  void* constructor = nullptr;
  void* destructor = nullptr;
  std::vector<std::unique_ptr<Property>> properties;
  std::vector<std::unique_ptr<Method>> methods;
  std::unique_ptr<Method> constructorMethod;
  mutable int live = 0;  // instances of exactly this class

  bool isHostClass() const { return hostKind != HostKind::None; }
  bool isA(const Class* other) const;
};

// --- Host data blocks -------------------------------------------------------------------------

// The host Movie's block. A subclass's block follows it directly (the size is a multiple of
// the block alignment), which puts changeCount 12 bytes before the subclass's first byte:
// plugins find it there.
struct MovieBlock {
  void* movie;             // the toolbox movie, or nil
  std::int32_t changeCount;
  std::uint32_t ownsMovie;  // 1: the host opened it and disposes of it; never for attached ones
  std::uint32_t reserved;
};
static_assert(sizeof(MovieBlock) == 16);
static_assert(offsetof(MovieBlock, changeCount) == sizeof(MovieBlock) - 12);

struct FolderItemBlock {
  void* pathString;  // the host String with the native path, held by the FolderItem
  std::uint32_t reserved;
};
static_assert(sizeof(FolderItemBlock) == 8);

// A headless MoviePlayer control: its movie controller (nil for a control made without
// one) and the host Movie it shows, on which it holds a reference (nil: none).
struct MoviePlayerBlock {
  void* controller;
  void* movie;
  std::int32_t volume;  // the volume to come back to when unmuted
  std::uint32_t reserved;
};
static_assert(sizeof(MoviePlayerBlock) == 16);

// A Picture owns its pixels in one of the three forms a picture description reports: a
// picture handle (kind 1), an offscreen world (4) or a DIB handle (5). A Picture that
// newInstance made has kind 0 and no pixels.
struct PictureBlock {
  std::int32_t kind;
  void* data;
  std::int32_t width;
  std::int32_t height;
  std::int32_t locks;  // lockPictureDescription calls not yet matched by an unlock
  std::uint32_t reserved;
};
static_assert(sizeof(PictureBlock) == 24);

// --- Instances --------------------------------------------------------------------------------

constexpr std::uint32_t kBlockAlignment = 8;
// Every instance starts, at the address handed out, with a four-word record: for a String
// the String record plugins read, for anything else four zero words. The data blocks follow
// it, so no block lies at offset 0 and a word 5 the host wrote is never mistaken for one it
// left alone.
constexpr std::uint32_t kObjectRecordSize = sizeof(abi::StringRecord);
static_assert(kObjectRecordSize % kBlockAlignment == 0);
constexpr std::uint32_t kMaxDataSize = 1u << 20;  // larger than any real block: a corrupt record

// Lies just before the address handed out; the data blocks start at that address.
struct ObjectHeader {
  std::uint32_t magic;
  std::int32_t references;
  const Class* cls;
  std::uint32_t dying;  // destructors are running: references no longer count
};
static_assert(sizeof(ObjectHeader) % kBlockAlignment == 0);

inline ObjectHeader* headerOf(void* object) { return static_cast<ObjectHeader*>(object) - 1; }
inline const ObjectHeader* headerOf(const void* object) {
  return static_cast<const ObjectHeader*>(object) - 1;
}
inline unsigned char* blockOf(void* object, const Class& cls) {
  return static_cast<unsigned char*>(object) + cls.dataOffset;
}

// --- The registry -------------------------------------------------------------------------------

class Registry {
 public:
  Registry();

  Class* findClass(std::string_view name) const;
  const std::vector<Class*>& classesInOrder() const { return order_; }
  const Class& hostClass(HostKind kind) const;

  // Each returns false (after reporting why) for a record it refused as a whole.
  bool addClass(abi::ClassDefinition& def, RegistrationRecord& record, std::vector<std::string>& problems);
  bool addExtension(abi::ClassDefinition& def, RegistrationRecord& record, std::vector<std::string>& problems);
  bool addGlobal(const abi::MethodDefinition& def, RegistrationRecord& record, std::vector<std::string>& problems);

  // Subclass first, then each superclass; nullptr when nothing matches.
  const Property* findProperty(const Class& cls, std::string_view name) const;
  const Method* findMethod(const Class& cls, std::string_view name) const;
  const Method* findConstructorMethod(const Class& cls) const;
  const Method* findGlobal(std::string_view name) const;
  const std::vector<std::unique_ptr<Method>>& globals() const { return globals_; }

 private:
  Class& addHostClass(std::string name, HostKind kind, std::uint32_t dataSize, const Class* superclass);
  void place(Class& cls);
  bool resolveType(std::string_view name, TypeRef& type) const;
  void addMembers(Class& cls, const abi::ClassDefinition& def, bool extension,
                  RegistrationRecord& record, std::vector<std::string>& problems);
  std::unique_ptr<Method> makeMethod(const abi::MethodDefinition& def, const Class* owner,
                                     std::string& text, std::string& problem) const;

  std::vector<std::unique_ptr<Class>> classes_;
  std::vector<Class*> order_;
  std::map<std::string, Class*> byName_;
  std::vector<std::unique_ptr<Method>> globals_;
  std::map<std::string, Method*> globalsByName_;
  const Class* hostClasses_[6]{};
};

// --- Calls into the plugin (calls.cpp) ------------------------------------------------------------

// False when libffi refuses the call interface (it never does for the types there are).
bool prepareProperty(Property& property);
bool prepareMethod(Method& method);
void callLifecycle(void* function, void* object);
// Throws the Error that invoking method with args would throw, before anything is made.
void checkArguments(Runtime::State& state, const Method& method, std::span<const Value> args);

// --- The Runtime's state ----------------------------------------------------------------------------

struct Runtime::State {
  platform::Library library;
  Registry registry;
  std::unordered_set<const void*> liveObjects;
  std::vector<RegistrationRecord> records;
  std::vector<std::string> diagnostics;
  std::optional<std::int32_t> pluginVersion;
  bool moviesEntered = false;
  bool injectedFailures = false;  // toolbox state to undo when the Runtime ends
  bool versionReported = false;

  DialogResponder dialogResponder;
  ProgressObserver progressObserver;
  DebugSink debugSink;
  std::function<std::int64_t()> clock;

  void report(std::string message);

  // Objects (objects.cpp). Addresses from the plugin are checked with isLive() before use.
  bool isLive(const void* object) const { return object && liveObjects.count(object) != 0; }
  const Class* classOf(const void* object) const { return headerOf(object)->cls; }
  void* allocate(const Class& cls, std::size_t extraBytes = 0);  // one reference, zero-filled
  void* construct(const Class& cls);  // allocate, then the registered constructors
  // MoviePlayer controls (movie_players.cpp): a new control's controller, and what a dying
  // control gives up.
  void startMoviePlayer(void* object);
  void releaseMoviePlayer(void* object);
  void* newString(std::string_view bytes);
  void* newFolderItem(const std::string& nativePath);
  // Pictures (pictures.cpp). Each new Picture owns the data it is given; the two that copy
  // leave the caller's world or DIB alone. They report and return nullptr for bad input.
  void* newPicture(std::int32_t kind, void* data, std::int32_t width, std::int32_t height);
  void* pictureFromWorld(void* world, bool adopt);
  void* pictureFromDib(void* dib, bool adopt);
  PictureBlock* pictureBlock(void* object, const char* context);  // nullptr (reported) for no Picture
  void lockPicture(void* picture, abi::PictureDescription& description);
  void unlockPicture(void* picture);
  void releasePicture(void* object);  // the Picture's own clean-up, run by destroy()
  void lock(void* object);
  void unlock(void* object);
  void destroy(void* object);
  int countLive(bool strings) const;

  // What the plugin handed in, checked: nullptr (after a report) when it is not a live
  // object of that class. context names the entry point for the report.
  void* checked(void* object, const Class* expected, const char* context);
  void* checkedString(void* object, const char* context) {
    return checked(object, &registry.hostClass(HostKind::String), context);
  }
  static abi::StringRecord& stringRecord(void* string) { return *static_cast<abi::StringRecord*>(string); }
  static std::string_view stringView(void* string) {
    const abi::StringRecord& r = stringRecord(string);
    return {r.buffer + 1, static_cast<std::size_t>(r.length)};
  }

  // Calls (calls.cpp).
  Value get(void* object, const Property& property);
  void set(void* object, const Property& property, const Value& value);
  Value invoke(void* object, const Method& method, std::span<Value> args);
};

extern Runtime::State* gState;

// The EntryResolver handed to plugins (entry_points.cpp).
void* resolveEntryPoint(const char* name);

// Installs the State's hooks into the media runtime, or removes them all (hooks.cpp).
void installDialogResponder(Runtime::State* state);
void installProgressObserver(Runtime::State* state);
void installDebugSink(Runtime::State* state);
void removeMediaHooks();

}  // namespace orva

#endif
