// Instances: one zero-filled allocation each, the header before the address handed out and
// the data blocks of the class chain after it; reference counts; destruction subclass first.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "api/Movies.h"
#include "state.h"

namespace orva {

Runtime::State* gState = nullptr;

namespace {

constexpr std::uint32_t kObjectMagic = 0x4F525641;  // "ORVA": a header this host wrote
// The largest String the host makes: its size, header and buffer must fit a 32-bit size.
constexpr std::size_t kMaxStringLength = 0x7FFF0000u;

std::string address(const void* object) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIxPTR, reinterpret_cast<std::uintptr_t>(object));
  return text;
}

}  // namespace

void Runtime::State::report(std::string message) {
  std::fprintf(stderr, "orva host: %s\n", message.c_str());
  diagnostics.push_back(std::move(message));
}

void* Runtime::State::allocate(const Class& cls, std::size_t extraBytes) {
  void* memory = std::calloc(1, sizeof(ObjectHeader) + cls.instanceSize + extraBytes);
  if (!memory) throw Error("out of memory for a new " + cls.name);
  auto* header = static_cast<ObjectHeader*>(memory);
  header->magic = kObjectMagic;
  header->references = 1;
  header->cls = &cls;
  void* object = header + 1;
  liveObjects.insert(object);
  ++cls.live;
  return object;
}

void* Runtime::State::construct(const Class& cls) {
  void* object = allocate(cls);
  std::vector<const Class*> chain;
  for (const Class* c = &cls; c; c = c->superclass) chain.push_back(c);
  // Host classes sit at the root of every chain; of them only a MoviePlayer needs more than
  // zero-filled blocks: its controller.
  if (chain.back()->hostKind == HostKind::MoviePlayer) startMoviePlayer(object);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->constructor) callLifecycle((*it)->constructor, object);
  }
  return object;
}

void* Runtime::State::newString(std::string_view bytes) {
  if (bytes.size() > kMaxStringLength) throw Error("a String of " + std::to_string(bytes.size()) + " bytes is too long");
  // The buffer: one byte before the text, the text, the NUL after it.
  void* object = allocate(registry.hostClass(HostKind::String), bytes.size() + 2);
  abi::StringRecord& record = stringRecord(object);
  record.buffer = static_cast<char*>(object) + registry.hostClass(HostKind::String).instanceSize;
  if (!bytes.empty()) std::memcpy(record.buffer + 1, bytes.data(), bytes.size());
  record.length = static_cast<std::int32_t>(bytes.size());
  return object;
}

void* Runtime::State::newFolderItem(const std::string& nativePath) {
  void* path = newString(nativePath);
  void* item = nullptr;
  try {
    item = construct(registry.hostClass(HostKind::FolderItem));
  } catch (...) {
    unlock(path);
    throw;
  }
  reinterpret_cast<FolderItemBlock*>(blockOf(item, registry.hostClass(HostKind::FolderItem)))->pathString = path;
  return item;
}

void Runtime::State::lock(void* object) {
  ObjectHeader* header = headerOf(object);
  if (!header->dying) ++header->references;
}

void Runtime::State::unlock(void* object) {
  ObjectHeader* header = headerOf(object);
  if (header->dying) return;
  if (--header->references == 0) destroy(object);
}

void Runtime::State::destroy(void* object) {
  ObjectHeader* header = headerOf(object);
  header->dying = 1;
  const Class& cls = *header->cls;
  for (const Class* c = &cls; c; c = c->superclass) {
    if (c->destructor) callLifecycle(c->destructor, object);
  }
  for (const Class* c = &cls; c; c = c->superclass) {
    if (c->hostKind == HostKind::FolderItem) {
      auto* block = reinterpret_cast<FolderItemBlock*>(blockOf(object, *c));
      if (block->pathString) unlock(block->pathString);
    }
    if (c->hostKind == HostKind::Picture) releasePicture(object);
    if (c->hostKind == HostKind::MoviePlayer) releaseMoviePlayer(object);
    // A movie that a plugin attached stays the plugin's; one that openMovie opened is ours.
    if (c->hostKind == HostKind::Movie) {
      auto* block = reinterpret_cast<MovieBlock*>(blockOf(object, *c));
      if (block->ownsMovie && block->movie) DisposeMovie(static_cast<::Movie>(block->movie));
      block->movie = nullptr;
      block->ownsMovie = 0;
    }
  }
  liveObjects.erase(object);
  --cls.live;
  header->magic = 0;
  std::free(header);
}

int Runtime::State::countLive(bool strings) const {
  int count = 0;
  for (const Class* cls : registry.classesInOrder()) {
    if ((cls->hostKind == HostKind::String) == strings) count += cls->live;
  }
  return count;
}

void* Runtime::State::checked(void* object, const Class* expected, const char* context) {
  if (!object) return nullptr;
  if (!isLive(object)) {
    report(std::string(context) + ": " + address(object) + " is not a live host object");
    return nullptr;
  }
  if (expected && !classOf(object)->isA(expected)) {
    report(std::string(context) + ": expected a " + expected->name + ", got a " + classOf(object)->name);
    return nullptr;
  }
  return object;
}

}  // namespace orva
