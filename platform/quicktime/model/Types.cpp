#include "model/Types.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qt::model {

namespace {

int64_t divideRounded(int64_t product, int64_t den, Rounding rounding) {
  int64_t quotient = product / den;
  int64_t remainder = product % den;
  if (remainder == 0) return quotient;
  // C++ division truncates toward zero; move to the requested neighbour.
  switch (rounding) {
    case Rounding::Down:
      return remainder < 0 ? quotient - 1 : quotient;
    case Rounding::Up:
      return remainder > 0 ? quotient + 1 : quotient;
    case Rounding::Nearest: {
      uint64_t twice = static_cast<uint64_t>(remainder < 0 ? -remainder : remainder) * 2;
      if (twice >= static_cast<uint64_t>(den)) return remainder < 0 ? quotient - 1 : quotient + 1;
      return quotient;
    }
  }
  return quotient;
}

}  // namespace

int64_t rescale(int64_t value, int64_t num, int64_t den, Rounding rounding) {
  if (den <= 0) return 0;
  if (num == den) return value;
  int64_t product = 0;
  if (!__builtin_mul_overflow(value, num, &product)) return divideRounded(product, den, rounding);
  // Past 64 bits (there is no 128-bit integer on i386): the x87 long double keeps 64 bits of
  // mantissa, enough for every time value a movie can hold.
  long double exact = static_cast<long double>(value) * num / den;
  long double rounded = rounding == Rounding::Down ? std::floor(exact)
                        : rounding == Rounding::Up ? std::ceil(exact)
                                                   : std::round(exact);
  constexpr long double kMax = static_cast<long double>(std::numeric_limits<int64_t>::max());
  if (rounded >= kMax) return std::numeric_limits<int64_t>::max();
  if (rounded <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

uint32_t UserData::countOf(uint32_t type) const {
  return static_cast<uint32_t>(
      std::count_if(items.begin(), items.end(), [type](const UserDataItem& i) { return i.type == type; }));
}

const UserDataItem* UserData::find(uint32_t type, uint32_t nth) const {
  if (nth == 0) return nullptr;
  for (const UserDataItem& item : items)
    if (item.type == type && --nth == 0) return &item;
  return nullptr;
}

UserDataItem* UserData::find(uint32_t type, uint32_t nth) {
  return const_cast<UserDataItem*>(static_cast<const UserData*>(this)->find(type, nth));
}

uint32_t UserData::nextType(uint32_t after) const {
  // Types come in the order of their first item, each once.
  bool passed = after == 0;
  std::vector<uint32_t> seen;
  for (const UserDataItem& item : items) {
    if (std::find(seen.begin(), seen.end(), item.type) != seen.end()) continue;
    seen.push_back(item.type);
    if (passed) return item.type;
    if (item.type == after) passed = true;
  }
  return 0;
}

void UserData::add(uint32_t type, std::vector<uint8_t> data) {
  items.push_back(UserDataItem{type, std::move(data)});
}

bool UserData::remove(uint32_t type, uint32_t nth) {
  const UserDataItem* item = find(type, nth);
  if (!item) return false;
  items.erase(items.begin() + (item - items.data()));
  return true;
}

}  // namespace qt::model
