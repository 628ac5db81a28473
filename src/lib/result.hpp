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

// A value or an error text.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result failure(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T&& take() { return std::move(*value_); }
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

// The operating system's text for an error number, as answers and events show it:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace ov
