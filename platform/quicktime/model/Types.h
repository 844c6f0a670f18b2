// Small value types shared by the movie model: four-char codes, fixed-point numbers, the
// display matrix, time rescaling, user data items and the atoms the model keeps opaque.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qt::model {

// First character in the most significant byte, as the file format and the toolbox have it.
constexpr uint32_t fourcc(std::string_view code) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = (value << 8) | (i < code.size() ? static_cast<uint8_t>(code[i]) : 0x20u);
  return value;
}

constexpr int32_t kFixedOne = 0x10000;      // 1.0 in 16.16
constexpr int16_t kShortFixedOne = 0x100;   // 1.0 in 8.8
constexpr int32_t kFractOne = 0x40000000;   // 1.0 in 2.30, the matrix's third column

// a b u / c d v / x y w: a, b, c, d, x, y are 16.16, u, v, w are 2.30.
using Matrix = std::array<int32_t, 9>;
constexpr Matrix kIdentityMatrix = {kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, kFractOne};

enum class Rounding { Down, Up, Nearest };

// value * num / den without overflowing 64 bits where the exact result fits; the rounding is
// toward minus infinity, plus infinity or the nearest value. den must be positive.
int64_t rescale(int64_t value, int64_t num, int64_t den, Rounding rounding = Rounding::Down);

// a + b, held at the int64 limits instead of overflowing: edit lists from files may hold
// times that add up past them.
constexpr int64_t addClamped(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// One user data item: any type, any bytes, kept in the order the file had them.
struct UserDataItem {
  uint32_t type = 0;
  std::vector<uint8_t> data;

  bool operator==(const UserDataItem&) const = default;
};

struct UserData {
  std::vector<UserDataItem> items;

  bool empty() const { return items.empty(); }
  // How many items of this type there are.
  uint32_t countOf(uint32_t type) const;
  // The nth (from 1) item of this type, or null.
  const UserDataItem* find(uint32_t type, uint32_t nth) const;
  UserDataItem* find(uint32_t type, uint32_t nth);
  // The first type after `after` in item order (0 = the first type), or 0 when none follows;
  // the toolbox walks the types of a user data list this way.
  uint32_t nextType(uint32_t after) const;
  void add(uint32_t type, std::vector<uint8_t> data);
  bool remove(uint32_t type, uint32_t nth);

  bool operator==(const UserData&) const = default;
};

// The brands a movie file declares in its 'ftyp': which kind of file it is (QuickTime's
// 'qt  ', or an ISO kind such as 'isom', 'mp42', 'M4A ') and which readers it suits.
struct FileType {
  uint32_t majorBrand = 0;  // 0: the file had none
  uint32_t minorVersion = 0;
  std::vector<uint32_t> compatibleBrands;

  bool present() const { return majorBrand != 0; }
  bool isQuickTime() const { return majorBrand == fourcc("qt  "); }
  bool operator==(const FileType&) const = default;
};

// An atom the model does not understand, complete with its header, written back where it
// was: after the regenerated sibling of type `after` (0: before all of them), inside the
// container atom of type `parent`.
struct KeptAtom {
  uint32_t parent = 0;
  uint32_t after = 0;
  std::vector<uint8_t> bytes;

  bool operator==(const KeptAtom&) const = default;
};

}  // namespace qt::model
