// Calls into the plugin through libffi, with each member's call interface prepared once from
// its declaration, and the conversion of Values to argument slots and of results back.
#include <cstring>

#include "state.h"

namespace orva {
namespace {

ffi_type* ffiTypeOf(const TypeRef& type) {
  switch (type.kind) {
    case TypeKind::None: return &ffi_type_void;
    case TypeKind::Integer: return &ffi_type_sint32;
    case TypeKind::Double: return &ffi_type_double;
    // One byte in a 32-bit slot; as a result only the low byte is read.
    case TypeKind::Boolean: return &ffi_type_uint8;
    case TypeKind::String:
    case TypeKind::Object: return &ffi_type_pointer;
  }
  return &ffi_type_void;
}

union Slot {
  std::int32_t integer;
  double real;
  std::uint8_t boolean;
  void* pointer;
  void** address;
};

// libffi writes integral results as a whole ffi_arg.
union Result {
  ffi_arg word;
  double real;
  void* pointer;
};

// The arguments of one call and what they hold: temporary Strings made from Values are
// dropped after the call, and so is whatever a ByRef slot holds when the call is over.
class CallFrame {
 public:
  CallFrame(Runtime::State& state, std::size_t arguments)
      : state_(state), slots_(2 * arguments + 2), values_() {
    values_.reserve(arguments + 1);
  }
  ~CallFrame() {
    for (void* string : temporaries_) state_.unlock(string);
    for (std::size_t index : byRefSlots_) {
      if (void* string = state_.checkedString(slots_[index].pointer, "ByRef String slot")) state_.unlock(string);
    }
  }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  Slot& next() {
    Slot& slot = slots_[used_++];
    values_.push_back(&slot);
    return slot;
  }
  // A slot the callee sees only through its address.
  std::size_t hiddenSlot() { return used_++; }
  Slot& slot(std::size_t index) { return slots_[index]; }
  void** values() { return values_.data(); }
  void holdTemporary(void* string) { temporaries_.push_back(string); }
  void holdByRef(std::size_t index) { byRefSlots_.push_back(index); }

 private:
  Runtime::State& state_;
  std::vector<Slot> slots_;
  std::vector<void*> values_;
  std::size_t used_ = 0;
  std::vector<void*> temporaries_;
  std::vector<std::size_t> byRefSlots_;
};

// The member, and argument, a message is about; its text is made only for a message.
struct Site {
  const Property* property = nullptr;
  const Method* method = nullptr;
  std::size_t argument = 0;
  bool isArgument = false;

  static Site of(const Property& p) { return {&p, nullptr, 0, false}; }
  static Site of(const Method& m) { return {nullptr, &m, 0, false}; }
  static Site of(const Method& m, std::size_t index) { return {nullptr, &m, index, true}; }

  std::string text() const {
    if (property) return property->owner->name + "." + property->name;
    std::string name = method->qualifiedName();
    if (isArgument) {
      name += ": argument " + std::to_string(argument + 1) + " (" + method->parameters[argument].name + ")";
    }
    return name;
  }
};

[[noreturn]] void mismatch(const Site& where, const TypeRef& type, const Value& value) {
  std::string expected = type.name();
  if (type.kind == TypeKind::Object) expected += " (or a subclass)";
  throw Error(where.text() + " expects " + expected + ", got " + value.describe());
}

// A Value's object, which must still be alive in this Runtime.
void* liveObjectOf(Runtime::State& state, const Value& value, const Site& where) {
  void* object = value.asObject().get();
  if (!state.isLive(object)) throw Error(where.text() + ": the object is no longer alive in this Runtime");
  return object;
}

// Throws what bindArgument() would throw, without making anything.
void check(Runtime::State& state, const TypeRef& type, const Value& value, const Site& where) {
  const Value::Kind kind = value.kind();
  switch (type.kind) {
    case TypeKind::Integer:
      if (kind != Value::Kind::Integer) mismatch(where, type, value);
      return;
    case TypeKind::Double:
      if (kind != Value::Kind::Integer && kind != Value::Kind::Double) mismatch(where, type, value);
      return;
    case TypeKind::Boolean:
      if (kind != Value::Kind::Boolean) mismatch(where, type, value);
      return;
    case TypeKind::String:
      if (kind == Value::Kind::Nil || kind == Value::Kind::String) return;
      if (kind == Value::Kind::Object &&
          state.classOf(liveObjectOf(state, value, where))->hostKind == HostKind::String) {
        return;
      }
      mismatch(where, type, value);
    case TypeKind::Object:
      if (kind == Value::Kind::Nil) return;
      if (kind == Value::Kind::Object && state.classOf(liveObjectOf(state, value, where))->isA(type.cls)) return;
      mismatch(where, type, value);
    case TypeKind::None:
      break;
  }
  throw Error(where.text() + ": a value of no type");
}

// Fills slot from value; a String made for the call is dropped with the frame.
void bindArgument(Runtime::State& state, CallFrame& frame, Slot& slot, const TypeRef& type, const Value& value,
          const Site& where) {
  check(state, type, value, where);
  switch (type.kind) {
    case TypeKind::Integer: slot.integer = value.asInteger(); break;
    case TypeKind::Double: slot.real = value.asDouble(); break;
    case TypeKind::Boolean: slot.boolean = value.asBoolean() ? 1 : 0; break;
    case TypeKind::String:
      if (value.kind() == Value::Kind::String) {
        slot.pointer = state.newString(value.asString());
        frame.holdTemporary(slot.pointer);
      } else {
        slot.pointer = value.asObject().get();  // nil, or a host String the caller holds
      }
      break;
    case TypeKind::Object: slot.pointer = value.asObject().get(); break;
    case TypeKind::None: break;
  }
}

// What a ByRef String slot holds before the call: one reference owned by the slot.
void bindByRef(Runtime::State& state, CallFrame& frame, const Value& value, const Site& where) {
  check(state, TypeRef{TypeKind::String, nullptr}, value, where);
  const std::size_t held = frame.hiddenSlot();
  Slot& string = frame.slot(held);
  string.pointer = nullptr;
  if (value.kind() == Value::Kind::String) {
    string.pointer = state.newString(value.asString());
  } else if (value.kind() == Value::Kind::Object) {
    string.pointer = value.asObject().get();
    state.lock(string.pointer);
  }
  frame.holdByRef(held);
  frame.next().address = &string.pointer;
}

// The result carries one reference, which the caller now owns.
Value take(Runtime::State& state, const TypeRef& type, const Result& result, const Site& where) {
  switch (type.kind) {
    case TypeKind::None: return Value();
    case TypeKind::Integer: return Value(static_cast<std::int32_t>(result.word));
    case TypeKind::Double: return Value(result.real);
    case TypeKind::Boolean: return Value(static_cast<std::uint8_t>(result.word) != 0);
    case TypeKind::String: {
      void* string = result.pointer;
      if (!string) return Value();
      if (!state.isLive(string)) throw Error(where.text() + " returned something that is not a live host object");
      if (state.classOf(string)->hostKind != HostKind::String) {
        const std::string got = state.classOf(string)->name;
        state.unlock(string);
        throw Error(where.text() + " returned a " + got + " where a String was declared");
      }
      Value bytes(std::string(Runtime::State::stringView(string)));
      state.unlock(string);
      return bytes;
    }
    case TypeKind::Object: {
      if (!result.pointer) return Value();
      if (!state.isLive(result.pointer)) throw Error(where.text() + " returned something that is not a live host object");
      Ref object = Ref::adopt(result.pointer);
      if (!state.classOf(result.pointer)->isA(type.cls)) {
        throw Error(where.text() + " returned a " + object.className() + " where a " + type.cls->name + " was declared");
      }
      return Value(std::move(object));
    }
  }
  return Value();
}

}  // namespace

bool prepareProperty(Property& property) {
  property.getterArgs[0] = &ffi_type_pointer;
  property.getterArgs[1] = &ffi_type_uint32;
  if (ffi_prep_cif(&property.getterCif, FFI_DEFAULT_ABI, 2, ffiTypeOf(property.type), property.getterArgs) != FFI_OK) {
    return false;
  }
  if (!property.setter) return true;
  property.setterArgs[0] = &ffi_type_pointer;
  property.setterArgs[1] = &ffi_type_uint32;
  property.setterArgs[2] = ffiTypeOf(property.type);
  return ffi_prep_cif(&property.setterCif, FFI_DEFAULT_ABI, 3, &ffi_type_void, property.setterArgs) == FFI_OK;
}

bool prepareMethod(Method& method) {
  method.argTypes.clear();
  if (method.owner) method.argTypes.push_back(&ffi_type_pointer);
  for (const MethodParameter& p : method.parameters) {
    method.argTypes.push_back(p.byRef ? &ffi_type_pointer : ffiTypeOf(p.type));
  }
  return ffi_prep_cif(&method.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(method.argTypes.size()),
                      ffiTypeOf(method.result), method.argTypes.data()) == FFI_OK;
}

void callLifecycle(void* function, void* object) {
  static ffi_type* argTypes[1] = {&ffi_type_pointer};
  static ffi_cif cif = [] {
    ffi_cif prepared{};
    ffi_prep_cif(&prepared, FFI_DEFAULT_ABI, 1, &ffi_type_void, argTypes);
    return prepared;
  }();
  void* argument = object;
  void* values[1] = {&argument};
  ffi_call(&cif, FFI_FN(function), nullptr, values);
}

void checkArguments(Runtime::State& state, const Method& method, std::span<const Value> args) {
  if (args.size() != method.parameters.size()) {
    throw Error(method.qualifiedName() + " takes " + std::to_string(method.parameters.size()) +
                " argument" + (method.parameters.size() == 1 ? "" : "s") + ", got " +
                std::to_string(args.size()));
  }
  for (std::size_t i = 0; i < args.size(); ++i) check(state, method.parameters[i].type, args[i], Site::of(method, i));
}

Value Runtime::State::get(void* object, const Property& property) {
  const Site where = Site::of(property);
  if (property.dataField) {
    const unsigned char* field = blockOf(object, *property.owner) + property.parameterWord;
    switch (property.type.kind) {
      case TypeKind::Integer: {
        std::int32_t v;
        std::memcpy(&v, field, sizeof v);
        return Value(v);
      }
      case TypeKind::Double: {
        double v;
        std::memcpy(&v, field, sizeof v);
        return Value(v);
      }
      case TypeKind::Boolean: return Value(*field != 0);
      default: throw Error(where.text() + ": a data field of type " + property.type.name());
    }
  }
  void* self = object;
  std::uint32_t parameter = property.parameterWord;
  void* values[2] = {&self, &parameter};
  Result result{};
  ffi_call(const_cast<ffi_cif*>(&property.getterCif), FFI_FN(property.getter), &result, values);
  return take(*this, property.type, result, where);
}

void Runtime::State::set(void* object, const Property& property, const Value& value) {
  const Site where = Site::of(property);
  if (property.readOnly()) throw Error(where.text() + " is read-only");
  if (property.dataField) {
    check(*this, property.type, value, where);
    unsigned char* field = blockOf(object, *property.owner) + property.parameterWord;
    switch (property.type.kind) {
      case TypeKind::Integer: {
        const std::int32_t v = value.asInteger();
        std::memcpy(field, &v, sizeof v);
        return;
      }
      case TypeKind::Double: {
        const double v = value.asDouble();
        std::memcpy(field, &v, sizeof v);
        return;
      }
      case TypeKind::Boolean: *field = value.asBoolean() ? 1 : 0; return;
      default: throw Error(where.text() + ": a data field of type " + property.type.name());
    }
  }
  CallFrame frame(*this, 3);
  frame.next().pointer = object;
  frame.next().integer = static_cast<std::int32_t>(property.parameterWord);
  bindArgument(*this, frame, frame.next(), property.type, value, where);
  ffi_call(const_cast<ffi_cif*>(&property.setterCif), FFI_FN(property.setter), nullptr, frame.values());
}

Value Runtime::State::invoke(void* object, const Method& method, std::span<Value> args) {
  checkArguments(*this, method, args);
  CallFrame frame(*this, args.size());
  if (method.owner) frame.next().pointer = object;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const MethodParameter& p = method.parameters[i];
    if (p.byRef) {
      bindByRef(*this, frame, args[i], Site::of(method, i));
      continue;
    }
    bindArgument(*this, frame, frame.next(), p.type, args[i], Site::of(method, i));
  }
  Result result{};
  ffi_call(const_cast<ffi_cif*>(&method.cif), FFI_FN(method.function), &result, frame.values());
  // Write the ByRef slots back first: the frame drops what they hold even when the result
  // turns out to be bad.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!method.parameters[i].byRef) continue;
    void** address = static_cast<Slot*>(frame.values()[(method.owner ? 1 : 0) + i])->address;
    void* string = *address;
    if (!string) {
      args[i] = Value();
    } else if (checkedString(string, "ByRef String slot")) {
      args[i] = Value(std::string(stringView(string)));
    } else {
      *address = nullptr;  // not ours to drop
      args[i] = Value();
    }
  }
  return take(*this, method.result, result, Site::of(method));
}

}  // namespace orva
