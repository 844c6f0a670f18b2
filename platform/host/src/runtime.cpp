// The Runtime as host programs use it: loading, members by name, what was registered.
#include <system_error>

#include "api/Movies.h"
#include "api/RuntimeHooks.h"
#include "state.h"

namespace orva {
namespace {

using PluginMain = void (*)(void* (*)(const char*));

// The address is looked up in the State's liveObjects before anything reads through it, so a Ref
// whose instance has been destroyed ends in an Error here. Callers rely on this when they go on to
// classOf(), which reads the header just before the address.
void* objectFor(Runtime::State& state, const Ref& object, std::string_view member) {
  if (!object) throw Error(std::string(member) + ": the object is nil");
  if (!state.isLive(object.get())) throw Error(std::string(member) + ": the object is no longer alive in this Runtime");
  return object.get();
}

// A Ref to a live instance of kind (or a subclass), for the host classes' own accessors.
void* hostObjectFor(const Runtime::State& state, const Ref& object, HostKind kind, const char* accessor) {
  const Class& expected = state.registry.hostClass(kind);
  // The order matters: classOf() reads memory in front of the object, so it may run only once the
  // nil and liveness tests have passed. isA() lets subclasses through.
  if (!object || !state.isLive(object.get()) || !state.classOf(object.get())->isA(&expected)) {
    throw Error(std::string(accessor) + ": expects a live " + expected.name);
  }
  return object.get();
}

// Copies everything out of the registry's Method, so the result stays valid by itself. A method
// without a result gets an empty resultType, since TypeRef::name() spells None as "".
MethodInfo infoOf(const Method& method) {
  MethodInfo info;
  info.name = method.name;
  for (const MethodParameter& p : method.parameters) info.parameters.push_back({p.name, p.type.name(), p.byRef});
  info.resultType = method.result.name();
  info.declaration = method.declaration;
  info.fromExtension = method.fromExtension;
  return info;
}

}  // namespace

std::filesystem::path Runtime::locatePlugin(std::string_view fileName) {
  // A set variable decides alone: if it names something that is not a regular file, the search
  // ends in an Error instead of falling back to the folders below.
  if (auto named = platform::environment(kPluginVariable)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(*named, error)) {
      throw Error(std::string(kPluginVariable) + " names " + *named + ", which is not a file");
    }
    return *named;
  }
  std::string looked;
  if (auto directory = platform::executableDirectory()) {
    // With the executable in /opt/app/bin, this tries /opt/app/bin/NAME first and then
    // /opt/app/lib/NAME, the ".." being folded away by lexically_normal(). Each miss is added to
    // looked for the final message.
    for (const std::filesystem::path& candidate : {*directory / fileName, *directory / ".." / "lib" / fileName}) {
      // The error_code overload makes a path that cannot be examined count as a miss; the other
      // overload would throw and cut the search short.
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
      looked += " " + candidate.lexically_normal().string();
    }
  }
  // looked is empty only when the executable's folder could not be determined, because every
  // candidate that fails leaves its path there.
  throw Error("no plugin " + std::string(fileName) + " found: " + kPluginVariable + " is not set, and it is not at" +
              (looked.empty() ? std::string(" the executable's folder (unknown)") : looked));
}

Runtime::Runtime() : Runtime(locatePlugin()) {}

// Everything that can be refused is checked while the State is still a local, so a missing entry
// symbol leaves gState nil and a later Runtime can still be made.
Runtime::Runtime(const std::filesystem::path& pluginPath) {
  if (gState) throw Error("a Runtime exists already in this process; the plugin's entry points serve only one");
  auto state = std::make_unique<State>();
  state->library = platform::Library::open(pluginPath);
  auto main = reinterpret_cast<PluginMain>(state->library.symbol("ORVAPluginMain"));
  if (!main) throw Error("plugin " + pluginPath.string() + " exports no ORVAPluginMain");
  state_ = std::move(state);
  // Must come before main(): the plugin registers itself through entry points that work on gState,
  // and it may call them as soon as it holds the resolver.
  gState = state_.get();
  main(&resolveEntryPoint);
}

// Undoes what this Runtime set in the media runtime, which outlives it. The hooks go first because
// they were installed with a pointer to this State. The State itself, with its library, is
// released only after this body, so keepLoaded() still comes in time.
Runtime::~Runtime() {
  removeMediaHooks();
  if (state_->injectedFailures) QTRuntimeClearInjectedFailures();
  if (state_->versionReported) QTRuntimeSetReportedVersion(0);
  if (!state_->liveObjects.empty()) {
    // Their destructors' code lives in the plugin: it must stay loaded for them.
    state_->report(std::to_string(state_->liveObjects.size()) +
                   " objects are still alive as the Runtime ends; they and the plugin stay in memory");
    state_->library.keepLoaded();
  }
  gState = nullptr;
}

Ref Runtime::newInstance(std::string_view className, std::initializer_list<Value> args) {
  // The elements of an initializer_list are const, while the span overload takes Values that can
  // be written to. Whatever a call writes into its arguments lands in this copy and is dropped.
  std::vector<Value> copies(args);
  return newInstance(className, std::span<Value>(copies));
}

Ref Runtime::newInstance(std::string_view className, std::span<Value> args) {
  const Class* cls = state_->registry.findClass(className);
  if (!cls) throw Error("newInstance: unknown class '" + std::string(className) + "'");
  if (cls->hostKind == HostKind::String) throw Error("newInstance: Strings are made with Runtime::string");
  // The search goes up the superclasses, so a subclass without a constructor method of its own
  // takes its superclass's arguments.
  const Method* constructor = state_->registry.findConstructorMethod(*cls);
  if (!constructor && !args.empty()) {
    throw Error("newInstance: " + cls->name + " has no method named after it, so it takes no arguments, got " +
                std::to_string(args.size()));
  }
  // Checked before construct(), so wrong arguments throw without any plugin constructor having
  // run.
  if (constructor) checkArguments(*state_, *constructor, args);
  // The Ref takes over the one reference a new instance starts with. Holding it before the
  // constructor method runs means a throw from that call releases the object.
  Ref object = Ref::adopt(state_->construct(*cls));
  if (constructor) state_->invoke(object.get(), *constructor, args);
  return object;
}

Ref Runtime::string(std::string_view bytes) { return Ref::adopt(state_->newString(bytes)); }

std::string Runtime::stringBytes(const Ref& string) const {
  // The view's length comes from the String record, not from a terminator, so zero bytes inside
  // the string are kept.
  return std::string(State::stringView(hostObjectFor(*state_, string, HostKind::String, "stringBytes")));
}

Ref Runtime::folderItem(const std::filesystem::path& path) {
  if (path.empty()) throw Error("folderItem: the path is empty");
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) throw Error("folderItem: " + path.string() + ": " + error.message());
  // A relative path is fixed against the current directory of this moment: with /media as that
  // directory, "a/../b.mov" becomes /media/b.mov. Normalizing works on the text alone, so the file
  // need not exist.
  return Ref::adopt(state_->newFolderItem(absolute.lexically_normal().string()));
}

std::filesystem::path Runtime::folderItemPath(const Ref& folderItem) const {
  const Class& cls = state_->registry.hostClass(HostKind::FolderItem);
  void* item = hostObjectFor(*state_, folderItem, HostKind::FolderItem, "folderItemPath");
  void* path = reinterpret_cast<FolderItemBlock*>(blockOf(item, cls))->pathString;
  // Instances are zero-filled when allocated, so a FolderItem that was never given a path has a
  // nil pathString and yields an empty path.
  return path ? std::filesystem::path(std::string(State::stringView(path))) : std::filesystem::path();
}

std::int32_t Runtime::movieChangeCount(const Ref& movie) const {
  const Class& cls = state_->registry.hostClass(HostKind::Movie);
  void* object = hostObjectFor(*state_, movie, HostKind::Movie, "movieChangeCount");
  // The offset is taken from the host Movie class, not from the object's own class, so the right
  // block is found in subclass instances too.
  return reinterpret_cast<MovieBlock*>(blockOf(object, cls))->changeCount;
}

Ref Runtime::openMovie(const std::filesystem::path& path) {
  if (path.empty()) throw Error("openMovie: the path is empty");
  // Always throws, so the code after a call to fail() runs only when the step succeeded.
  auto fail = [&](const char* step, OSErr error) {
    throw Error("openMovie: " + path.string() + ": " + step + " failed with error " + std::to_string(error));
  };
  // EnterMovies runs until it has succeeded once for this Runtime; after a failure the flag stays
  // false and the next openMovie tries again.
  if (!state_->moviesEntered) state_->moviesEntered = EnterMovies() == noErr;
  if (!state_->moviesEntered) fail("EnterMovies", GetMoviesError());
  FSSpec fileSpec{};
  if (OSErr error = NativePathNameToFSSpec(path.string().c_str(), &fileSpec, 0)) fail("NativePathNameToFSSpec", error);
  SInt16 refNum = 0;
  if (OSErr error = OpenMovieFile(&fileSpec, &refNum, fsRdPerm)) fail("OpenMovieFile", error);
  ::Movie movie = nullptr;
  SInt16 resId = 0;
  // The error is kept rather than thrown at once, so that the file is closed on both outcomes.
  const OSErr error = NewMovieFromFile(&movie, refNum, &resId, nullptr, newMovieActive, nullptr);
  // The movie reads its media by the file's path; the reference number is not needed again.
  CloseMovieFile(refNum);
  if (error != noErr) fail("NewMovieFromFile", error);
  const Class& cls = state_->registry.hostClass(HostKind::Movie);
  Ref object;
  // Until the block below holds it, nothing owns the toolbox movie, so a throw from construct()
  // has to dispose of it here.
  try {
    object = Ref::adopt(state_->construct(cls));
  } catch (...) {
    DisposeMovie(movie);
    throw;
  }
  auto* block = reinterpret_cast<MovieBlock*>(blockOf(object.get(), cls));
  block->movie = movie;
  // Hands the toolbox movie to the instance: with 1 here the host disposes of it, which it must
  // not do for attached movies.
  block->ownsMovie = 1;
  return object;
}

Value Runtime::get(const Ref& object, std::string_view property) {
  void* self = objectFor(*state_, object, property);
  const Class& cls = *state_->classOf(self);
  // The lookup starts at the instance's actual class, whatever type the caller has in mind, and
  // goes on to its superclasses.
  const Property* found = state_->registry.findProperty(cls, property);
  if (!found) throw Error(cls.name + " has no property '" + std::string(property) + "'");
  return state_->get(self, *found);
}

void Runtime::set(const Ref& object, std::string_view property, const Value& value) {
  void* self = objectFor(*state_, object, property);
  const Class& cls = *state_->classOf(self);
  const Property* found = state_->registry.findProperty(cls, property);
  if (!found) throw Error(cls.name + " has no property '" + std::string(property) + "'");
  state_->set(self, *found, value);
}

Value Runtime::invoke(const Ref& object, std::string_view method, std::initializer_list<Value> args) {
  std::vector<Value> copies(args);
  return invoke(object, method, std::span<Value>(copies));
}

Value Runtime::invoke(const Ref& object, std::string_view method, std::span<Value> args) {
  void* self = objectFor(*state_, object, method);
  const Class& cls = *state_->classOf(self);
  const Method* found = state_->registry.findMethod(cls, method);
  if (!found) throw Error(cls.name + " has no method '" + std::string(method) + "'");
  // The caller's own span is passed on, so values written back to it reach the caller, unlike with
  // the initializer_list overload.
  return state_->invoke(self, *found, args);
}

Value Runtime::call(std::string_view globalMethod, std::initializer_list<Value> args) {
  std::vector<Value> copies(args);
  return call(globalMethod, std::span<Value>(copies));
}

Value Runtime::call(std::string_view globalMethod, std::span<Value> args) {
  const Method* found = state_->registry.findGlobal(globalMethod);
  if (!found) throw Error("no global method '" + std::string(globalMethod) + "'");
  // A global method has no owner and takes no object argument, hence the nullptr.
  return state_->invoke(nullptr, *found, args);
}

bool Runtime::hasClass(std::string_view name) const { return state_->registry.findClass(name) != nullptr; }

ClassInfo Runtime::classInfo(std::string_view name) const {
  const Class* cls = state_->registry.findClass(name);
  if (!cls) throw Error("classInfo: unknown class '" + std::string(name) + "'");
  ClassInfo info;
  info.name = cls->name;
  info.superclass = cls->superclass ? cls->superclass->name : "";
  info.hostClass = cls->isHostClass();
  info.dataSize = cls->dataSize;
  info.dataOffset = cls->dataOffset;
  // Lists only what was registered on this class itself; inherited members are found by following
  // info.superclass.
  for (const auto& p : cls->properties) {
    // readOnly() is false for a data field, so without this first test one would be reported as
    // ReadWrite.
    const PropertyAccess access = p->dataField ? PropertyAccess::DataField
                                  : p->readOnly() ? PropertyAccess::ReadOnly
                                                  : PropertyAccess::ReadWrite;
    info.properties.push_back({p->name, p->type.name(), access, p->fromExtension});
  }
  for (const auto& m : cls->methods) info.methods.push_back(infoOf(*m));
  // Only the class's own constructor method is shown. newInstance also accepts an inherited one,
  // so a class with none here may still take arguments.
  if (cls->constructorMethod) info.constructorMethod = infoOf(*cls->constructorMethod);
  return info;
}

std::vector<std::string> Runtime::classNames() const {
  std::vector<std::string> names;
  for (const Class* cls : state_->registry.classesInOrder()) names.push_back(cls->name);
  return names;
}

std::vector<MethodInfo> Runtime::globalMethods() const {
  std::vector<MethodInfo> methods;
  for (const auto& m : state_->registry.globals()) methods.push_back(infoOf(*m));
  return methods;
}

// Returned by reference into the State, so it must not be used after the Runtime ends;
// classNames() and globalMethods() return copies.
const std::vector<RegistrationRecord>& Runtime::registrationRecords() const { return state_->records; }
std::optional<std::int32_t> Runtime::pluginVersion() const { return state_->pluginVersion; }
const std::vector<std::string>& Runtime::diagnostics() const { return state_->diagnostics; }
EntryResolver Runtime::entryResolver() const { return &resolveEntryPoint; }

int Runtime::liveObjects() const { return state_->countLive(false); }
int Runtime::liveStrings() const { return state_->countLive(true); }

int Runtime::liveInstances(std::string_view className) const {
  const Class* cls = state_->registry.findClass(className);
  if (!cls) throw Error("liveInstances: unknown class '" + std::string(className) + "'");
  // Instances of subclasses are not included: with one subclass instance alive and no plain one,
  // asking for the superclass gives 0.
  return cls->live;
}

void Runtime::setDialogResponder(DialogResponder responder) {
  // Stored before the hook is installed, because the hook is given the State and not the
  // responder. The observer and the sink below follow the same order.
  state_->dialogResponder = std::move(responder);
  installDialogResponder(state_.get());
}

void Runtime::setProgressObserver(ProgressObserver observer) {
  state_->progressObserver = std::move(observer);
  installProgressObserver(state_.get());
}

void Runtime::setProgressBarEnabled(bool enabled) { QTRuntimeSetProgressBarEnabled(enabled ? 1 : 0); }

void Runtime::setDebugSink(DebugSink sink) {
  state_->debugSink = std::move(sink);
  installDebugSink(state_.get());
}

void Runtime::injectFailure(std::string_view callName, std::int16_t error, std::int32_t skipCount,
                            std::int32_t failCount) {
  // Makes the destructor clear the failures, which live in the media runtime and would otherwise
  // carry over to a later Runtime.
  state_->injectedFailures = true;
  // A string_view need not end in a zero byte, so a terminated copy is made for the C call.
  QTRuntimeInjectFailure(std::string(callName).c_str(), error, skipCount, failCount);
}

void Runtime::clearInjectedFailures() {
  state_->injectedFailures = false;
  QTRuntimeClearInjectedFailures();
}

void Runtime::setReportedQuickTimeVersion(std::int32_t version) {
  // Version 0 withdraws the reported one, so it also clears the flag and leaves the destructor
  // nothing to undo.
  state_->versionReported = version != 0;
  QTRuntimeSetReportedVersion(version);
}

}  // namespace orva
