// The operating system calls of the host runtime, in one place: dynamic loading, where the
// executable lies, the environment.
#ifndef ORVA_PLATFORM_H
#define ORVA_PLATFORM_H

#include <filesystem>
#include <optional>
#include <string>

namespace orva::platform {

class Library {
 public:
  Library() = default;
  Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Library& operator=(Library&& other) noexcept;
  ~Library() { close(); }

  // Loads with every symbol bound now and none exported to later loads; throws Error with
  // the loader's message.
  static Library open(const std::filesystem::path& path);
  void* symbol(const char* name) const;
  void close();
  // Gives up the handle without unloading: for when objects whose code lives in the
  // library outlive the Runtime.
  void keepLoaded() { handle_ = nullptr; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

std::optional<std::filesystem::path> executableDirectory();
std::optional<std::string> environment(const char* name);

}  // namespace orva::platform

#endif
