// Results of the imaging core: every call that reads outside bytes or drives a codec says
// what went wrong in a value, so the toolbox layer above can turn it into an error code
// without any exception crossing into C.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qt::imaging {

enum class ErrorCode {
  invalidArgument,   // a caller's value is out of range (dimensions, depth, rectangle)
  unsupported,       // a well-formed request we do not handle (codec, depth, opcode)
  badData,           // outside bytes that contradict their own format
  truncated,         // outside bytes that end before their format says they do
  bufferTooSmall,    // a caller's buffer cannot hold the result
  codecUnavailable,  // libavcodec has no encoder or decoder for the request
  codecFailed,       // the codec refused the data or the settings
  outOfMemory,
};

const char* errorCodeName(ErrorCode code);

struct Error {
  ErrorCode code;
  std::string message;
};

// Success, or what went wrong. Named as the container layer's Outcome is: a Status in this
// runtime is always a toolbox result code, which the imaging core does not speak.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;
  Outcome(Error error) : error_(std::move(error)) {}
  Outcome(ErrorCode code, std::string message) : error_(Error{code, std::move(message)}) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  ErrorCode code() const { return error_->code; }
  const std::string& message() const { return error_->message; }

 private:
  std::optional<Error> error_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}
  Result(ErrorCode code, std::string message) : state_(Error{code, std::move(message)}) {}
  // Only for a failed status: a success carries no value to hold.
  Result(Outcome status)
      : state_(status.ok() ? Error{ErrorCode::invalidArgument, "success taken for a failure"} : status.error()) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const { return std::get<Error>(state_); }
  ErrorCode code() const { return error().code; }
  const std::string& message() const { return error().message; }
  Outcome outcome() const { return ok() ? Outcome() : Outcome(error()); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace qt::imaging
