// Values and counted references as host programs hold them.
#include <cstdio>

#include "names.h"
#include "state.h"

namespace orva {
namespace {

// Only Refs to objects of the Runtime that is alive count: one that outlived its Runtime
// holds an address the current one does not know, and dropping it does nothing.
Runtime::State* stateFor(const void* object) {
  Runtime::State* state = gState;
  return state && state->isLive(object) ? state : nullptr;
}

std::string quoted(const std::string& bytes) {
  constexpr std::size_t kShown = 40;
  std::string text = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  if (bytes.size() > kShown) text += "...";
  return text + "\"";
}

}  // namespace

Ref::Ref(const Ref& other) : object_(other.object_) {
  if (Runtime::State* state = stateFor(object_)) state->lock(object_);
}

Ref::Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }

Ref& Ref::operator=(const Ref& other) {
  if (this != &other) {
    Ref copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Ref& Ref::operator=(Ref&& other) noexcept {
  if (this != &other) {
    reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

Ref::~Ref() { reset(); }

void Ref::reset() {
  void* object = object_;
  object_ = nullptr;
  if (Runtime::State* state = stateFor(object)) state->unlock(object);
}

Ref Ref::adopt(void* object) {
  if (!object) return Ref();
  if (!stateFor(object)) throw Error("Ref::adopt: the address is not a live host object");
  return Ref(object);
}

Ref Ref::retain(void* object) {
  if (!object) return Ref();
  Runtime::State* state = stateFor(object);
  if (!state) throw Error("Ref::retain: the address is not a live host object");
  state->lock(object);
  return Ref(object);
}

std::string Ref::className() const {
  Runtime::State* state = stateFor(object_);
  return state ? state->classOf(object_)->name : "";
}

bool Ref::isA(std::string_view className) const {
  Runtime::State* state = stateFor(object_);
  if (!state) return false;
  const Class* cls = state->registry.findClass(className);
  return cls && state->classOf(object_)->isA(cls);
}

std::int32_t Ref::referenceCount() const {
  return stateFor(object_) ? headerOf(object_)->references : 0;
}

Value::Value(Ref object) {
  if (object) {
    kind_ = Kind::Object;
    object_ = std::move(object);
  }
}

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Nil: return "nil";
    case Value::Kind::Integer: return "Integer";
    case Value::Kind::Double: return "Double";
    case Value::Kind::Boolean: return "Boolean";
    case Value::Kind::String: return "String";
    case Value::Kind::Object: return "Object";
  }
  return "?";
}

namespace {
[[noreturn]] void wrongKind(const char* wanted, const Value& value) {
  throw Error(std::string("expected ") + wanted + ", the value is " + value.describe());
}
}  // namespace

std::int32_t Value::asInteger() const {
  if (kind_ != Kind::Integer) wrongKind("an Integer", *this);
  return integer_;
}

double Value::asDouble() const {
  if (kind_ == Kind::Integer) return integer_;
  if (kind_ != Kind::Double) wrongKind("a Double", *this);
  return double_;
}

bool Value::asBoolean() const {
  if (kind_ != Kind::Boolean) wrongKind("a Boolean", *this);
  return boolean_;
}

const std::string& Value::asString() const {
  if (kind_ != Kind::String) wrongKind("a String", *this);
  return bytes_;
}

Ref Value::asObject() const {
  if (kind_ == Kind::Nil) return Ref();
  if (kind_ != Kind::Object) wrongKind("an object", *this);
  return object_;
}

std::string Value::describe() const {
  switch (kind_) {
    case Kind::Nil: return "nil";
    case Kind::Integer: return "Integer " + std::to_string(integer_);
    case Kind::Double: {
      char text[40];
      std::snprintf(text, sizeof text, "Double %.17g", double_);
      return text;
    }
    case Kind::Boolean: return boolean_ ? "Boolean true" : "Boolean false";
    case Kind::String: return "String " + quoted(bytes_);
    case Kind::Object: {
      const std::string name = object_.className();
      return name.empty() ? "Object (no longer alive)" : "Object " + name;
    }
  }
  return "?";
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Nil: return true;
    case Value::Kind::Integer: return a.integer_ == b.integer_;
    case Value::Kind::Double: return a.double_ == b.double_;
    case Value::Kind::Boolean: return a.boolean_ == b.boolean_;
    case Value::Kind::String: return a.bytes_ == b.bytes_;
    case Value::Kind::Object: return a.object_ == b.object_;
  }
  return false;
}

}  // namespace orva
