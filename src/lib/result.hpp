#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace ov {

// A failure that crosses the command boundary: its text is the answer the
// page receives.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// The failing side of a Result: it converts to a Result of any value type,
// so a function that fails writes `return Error{text};`.
struct Error {
  std::string text;
};

// A value or an error text. Discarding one would drop its error unseen.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}          // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error.text)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T&& take() { return std::move(*value_); }
  // The error text; empty when the result holds a value.
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// The operating system's text for an error number, as answers and events show it:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace ov
