// The rows of the catalogue's records, checked by the compiler against the calls the host
// makes through libffi. The host trusts a row's type string and calls the function it names
// with the argument slots that string implies; a function of another signature would still
// link and then read or write the wrong slots. So every row macro asserts that its function
// has exactly the signature its declared types give it:
//
//   Integer -> int32_t, Double -> double, Boolean -> Boolean (one byte),
//   String -> HostString, ByRef String -> HostString*, a class name -> HostObject,
//   no result -> void.
//
// A getter is Type (HostObject self, uint32_t parameterWord); a setter is
// void (HostObject self, uint32_t parameterWord, Type value); a method of a class takes the
// instance first, then the parameters of its declaration, which is parsed here the way the
// host parses it. Constructors and destructors are void (HostObject self).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame/host_interface.h"

namespace catalogue_rows {

enum class Kind { None, Integer, Double, Boolean, String, Object };

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// What a type name means to the host; any other name is a class, which the host resolves at
// registration.
constexpr Kind KindOf(std::string_view typeName) {
  if (typeName.empty()) return Kind::None;
  if (SameName(typeName, "Integer")) return Kind::Integer;
  if (SameName(typeName, "Double")) return Kind::Double;
  if (SameName(typeName, "Boolean")) return Kind::Boolean;
  if (SameName(typeName, "String")) return Kind::String;
  return Kind::Object;
}

template <typename T>
constexpr bool Fits(Kind kind) {
  switch (kind) {
    case Kind::None: return std::is_void_v<T>;
    case Kind::Integer: return std::is_same_v<T, int32_t>;
    case Kind::Double: return std::is_same_v<T, double>;
    case Kind::Boolean: return std::is_same_v<T, Boolean>;
    case Kind::String: return std::is_same_v<T, HostString>;
    case Kind::Object: return std::is_same_v<T, HostObject>;
  }
  return false;
}

// --- Declarations -----------------------------------------------------------------------------
// "Name", "Name As Type", "Name()", "Name(p As T, ByRef q As String) As Type"; keywords
// without regard to case, as the host reads them.

inline constexpr std::size_t kMaxParameters = 16;

struct Parameter {
  Kind kind = Kind::None;
  bool byRef = false;
};

struct Declaration {
  bool parsed = false;
  std::size_t count = 0;
  Parameter parameters[kMaxParameters] = {};
  Kind result = Kind::None;
};

class DeclarationReader {
 public:
  constexpr explicit DeclarationReader(std::string_view text) : text_(text) {}

  constexpr Declaration Read() {
    Declaration declaration;
    SkipSpace();
    if (Identifier().empty()) return declaration;
    SkipSpace();
    if (Take('(')) {
      SkipSpace();
      if (!Take(')')) {
        for (;;) {
          if (declaration.count == kMaxParameters) return declaration;
          Parameter& parameter = declaration.parameters[declaration.count++];
          SkipSpace();
          parameter.byRef = Keyword("ByRef");
          SkipSpace();
          if (Identifier().empty()) return declaration;
          SkipSpace();
          if (!Keyword("As")) return declaration;
          SkipSpace();
          const std::string_view type = Identifier();
          if (type.empty()) return declaration;
          parameter.kind = KindOf(type);
          SkipSpace();
          if (Take(',')) continue;
          if (Take(')')) break;
          return declaration;
        }
      }
      SkipSpace();
    }
    if (pos_ < text_.size()) {
      if (!Keyword("As")) return declaration;
      SkipSpace();
      const std::string_view type = Identifier();
      if (type.empty()) return declaration;
      declaration.result = KindOf(type);
      SkipSpace();
    }
    declaration.parsed = pos_ == text_.size();
    return declaration;
  }

 private:
  static constexpr bool IsStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static constexpr bool IsPart(char c) { return IsStart(c) || (c >= '0' && c <= '9'); }

  constexpr void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  constexpr bool Take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  constexpr bool LookingAt(std::string_view word) const {
    if (text_.size() - pos_ < word.size() || !SameName(text_.substr(pos_, word.size()), word)) return false;
    const std::size_t after = pos_ + word.size();
    return after == text_.size() || !IsPart(text_[after]);
  }
  constexpr bool Keyword(std::string_view word) {
    if (!LookingAt(word)) return false;
    pos_ += word.size();
    return true;
  }
  // Keywords are never names.
  constexpr std::string_view Identifier() {
    if (pos_ >= text_.size() || !IsStart(text_[pos_]) || LookingAt("As") || LookingAt("ByRef")) return {};
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsPart(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr Declaration Read(std::string_view declaration) { return DeclarationReader(declaration).Read(); }

// --- Function signatures ----------------------------------------------------------------------

template <typename Function>
struct Signature;

template <typename Result, typename... Parameters>
struct Signature<Result (*)(Parameters...)> {
  using ResultType = Result;
  static constexpr std::size_t kCount = sizeof...(Parameters);

  template <std::size_t I>
  using At = std::tuple_element_t<I, std::tuple<Parameters...>>;

  // Whether parameter I (from 0) has type T; false past the last one.
  template <std::size_t I, typename T>
  static constexpr bool Is() {
    if constexpr (I < kCount) {
      return std::is_same_v<At<I>, T>;
    } else {
      return false;
    }
  }

  // Whether parameter i (from 0) takes what the host passes for p.
  static constexpr bool ParameterFits(std::size_t i, const Parameter& p) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((I == i && (p.byRef ? p.kind == Kind::String && std::is_same_v<At<I>, HostString*>
                                  : Fits<At<I>>(p.kind))) ||
              ...);
    }(std::index_sequence_for<Parameters...>{});
  }
};

// What a row's check found, one flag per assertion so each failure reads on its own.
struct MethodCheck {
  bool parsed;
  bool selfFirst;
  std::size_t declaredParameters;
  std::size_t functionParameters;
  std::size_t firstBadParameter;  // from 1; 0 when every parameter fits
  bool resultFits;
};

// A declaration that does not parse fails that one assertion only.
template <typename Function>
constexpr MethodCheck CheckMethod(std::string_view text, bool hasSelf) {
  using S = Signature<Function>;
  const Declaration d = Read(text);
  const std::size_t offset = hasSelf ? 1 : 0;
  const std::size_t taken = S::kCount >= offset ? S::kCount - offset : 0;
  if (!d.parsed) return {false, true, taken, taken, 0, true};
  MethodCheck check{true, !hasSelf || S::template Is<0, HostObject>(), d.count, taken, 0,
                    Fits<typename S::ResultType>(d.result)};
  if (check.declaredParameters == check.functionParameters) {
    for (std::size_t i = 0; i < d.count; ++i) {
      if (!S::ParameterFits(i + offset, d.parameters[i])) {
        check.firstBadParameter = i + 1;
        break;
      }
    }
  }
  return check;
}

template <typename Function>
constexpr bool IsGetter(std::string_view type) {
  using S = Signature<Function>;
  return S::kCount == 2 && S::template Is<0, HostObject>() &&
         S::template Is<1, uint32_t>() && KindOf(type) != Kind::None &&
         Fits<typename S::ResultType>(KindOf(type));
}

template <typename Function>
constexpr bool IsSetter(std::string_view type) {
  using S = Signature<Function>;
  if constexpr (S::kCount != 3) {
    return false;
  } else {
    return std::is_void_v<typename S::ResultType> && S::template Is<0, HostObject>() &&
           S::template Is<1, uint32_t>() && KindOf(type) != Kind::None &&
           Fits<typename S::template At<2>>(KindOf(type));
  }
}

template <typename Function>
constexpr bool IsLifecycle() {
  return std::is_same_v<Function, void (*)(HostObject)>;
}

}  // namespace catalogue_rows

// Address of a plugin function as the records carry it.
#define FN(function) reinterpret_cast<const void*>(&(function))

// The assertions sit in a lambda that is never called (an operand of sizeof), so a row costs
// no code. The constant condition, unlike a comma, leaves the address a constant the linker
// lays out: the records stay data that needs no initialiser at load time.
#define CATALOGUE_CHECKED(value, ...) (sizeof([] { __VA_ARGS__ }) ? (value) : nullptr)

#define CATALOGUE_CHECK_GETTER(row_name, row_type, row_getter)                                     \
  static_assert(catalogue_rows::IsGetter<decltype(&row_getter)>(row_type),                         \
                "property " row_name ": getter " #row_getter " must be " row_type                  \
                " (HostObject self, uint32_t), in the C types frame/catalogue_rows.h lists");

#define CATALOGUE_CHECK_SETTER(row_name, row_type, row_setter)                                     \
  static_assert(catalogue_rows::IsSetter<decltype(&row_setter)>(row_type),                         \
                "property " row_name ": setter " #row_setter " must be void (HostObject self, "    \
                "uint32_t, " row_type " value), in the C types frame/catalogue_rows.h lists");

#define CATALOGUE_CHECK_METHOD(row_function, row_declaration, row_has_self)                        \
  constexpr catalogue_rows::MethodCheck check =                                                    \
      catalogue_rows::CheckMethod<decltype(&row_function)>(row_declaration, row_has_self);         \
  static_assert(check.parsed,                                                                      \
                "method " #row_function ": \"" row_declaration "\" is no declaration");            \
  static_assert(check.selfFirst,                                                                   \
                "method " #row_function ": the first parameter must be the instance, "             \
                "HostObject self");                                                                \
  static_assert(check.declaredParameters == check.functionParameters,                              \
                "method " #row_function ": \"" row_declaration "\" declares another number of "    \
                "parameters than the function takes");                                             \
  static_assert(check.firstBadParameter == 0,                                                      \
                "method " #row_function ": a parameter does not have the type \""                  \
                row_declaration "\" gives it (the note below numbers the first from 1)");          \
  static_assert(check.resultFits,                                                                  \
                "method " #row_function ": the result type differs from \"" row_declaration "\"");

#define CATALOGUE_CHECK_LIFECYCLE(row_function)                                                    \
  static_assert(catalogue_rows::IsLifecycle<decltype(&row_function)>(),                            \
                #row_function " must be void (HostObject self)");

// --- Rows ---------------------------------------------------------------------------------------

// Every word is spelled out: the records are a fixed layout, and GCC warns about each one a
// designated initializer leaves out.
#define READ_WRITE(row_name, row_type, row_getter, row_setter)                                     \
  {                                                                                                \
    .reserved0 = 0, .name = row_name, .typeName = row_type, .reserved3 = 0,                        \
    .getter = CATALOGUE_CHECKED(FN(row_getter),                                                    \
                                CATALOGUE_CHECK_GETTER(row_name, row_type, row_getter)),           \
    .setter = CATALOGUE_CHECKED(FN(row_setter),                                                    \
                                CATALOGUE_CHECK_SETTER(row_name, row_type, row_setter)),           \
    .parameterWord = 0, .reserved7 = {},                                                           \
  }
#define READ_ONLY(row_name, row_type, row_getter)                                                  \
  {                                                                                                \
    .reserved0 = 0, .name = row_name, .typeName = row_type, .reserved3 = 0,                        \
    .getter = CATALOGUE_CHECKED(FN(row_getter),                                                    \
                                CATALOGUE_CHECK_GETTER(row_name, row_type, row_getter)),           \
    .setter = nullptr, .parameterWord = 0, .reserved7 = {},                                        \
  }
#define METHOD(row_function, row_declaration)                                                      \
  {                                                                                                \
    .function = CATALOGUE_CHECKED(FN(row_function),                                                \
                                  CATALOGUE_CHECK_METHOD(row_function, row_declaration, true)),    \
    .reserved1 = 0, .declaration = row_declaration,                                                \
  }
#define GLOBAL_METHOD(row_function, row_declaration)                                               \
  {                                                                                                \
    .function = CATALOGUE_CHECKED(FN(row_function),                                                \
                                  CATALOGUE_CHECK_METHOD(row_function, row_declaration, false)),   \
    .reserved1 = 0, .declaration = row_declaration,                                                \
  }
// A property the host reads and writes itself, in the data block at the field's offset; no
// plugin code runs for it. The field must have the C type of the declared type.
#define BOUND_FIELD(row_name, row_type, row_data, row_field)                                                      \
  {                                                                                                               \
    .reserved0 = 0, .name = row_name, .typeName = row_type, .reserved3 = 0,                                       \
    .getter = CATALOGUE_CHECKED(                                                                                  \
        (const void*)ORVA_DATA_FIELD_WORD,                                                                        \
        static_assert(catalogue_rows::Fits<decltype(row_data::row_field)>(catalogue_rows::KindOf(row_type)),      \
                      "field " #row_field " must have the C type of " row_type);),                                \
    .setter = (const void*)ORVA_DATA_FIELD_WORD, .parameterWord = offsetof(row_data, row_field), .reserved7 = {}, \
  }
// A constructor or destructor word.
#define LIFECYCLE(row_function) \
  CATALOGUE_CHECKED(FN(row_function), CATALOGUE_CHECK_LIFECYCLE(row_function))
