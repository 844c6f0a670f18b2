#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "orva/error.h"
#include "platform.h"

namespace orva::platform {

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

Library Library::open(const std::filesystem::path& path) {
  dlerror();
  Library library;
  library.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle_) {
    const char* why = dlerror();
    throw Error("cannot load plugin " + path.string() + ": " + (why ? why : "unknown reason"));
  }
  return library;
}

void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void Library::close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

std::optional<std::filesystem::path> executableDirectory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self.parent_path();
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace orva::platform
