#pragma once
// Decoding of a command's named arguments. Each accessor decodes one key and
// throws ArgError with the answer text at the first failure, so a body that
// reads its arguments in table order answers the first failing key and never
// runs with a bad one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/catalog.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "state/config.hpp"

namespace ov {

class ArgError : public CommandError {
 public:
  using CommandError::CommandError;
};

// The bounds on a command's arguments, wherever they come from (the page, the
// harness): at most 512 arrays and objects nested in one another and 64 MiB of
// text. A key given twice keeps its first place and its last value.
constexpr std::size_t kMaxArgsDepth = 512;
constexpr std::size_t kMaxArgsBytes = std::size_t{64} << 20;
constexpr const char* kArgsTooDeep = "arguments nested too deeply";
constexpr const char* kArgsTooLarge = "arguments larger than 64 MiB";

// The keys that the objects of a command's arguments gave more than once, by
// the object's JSON pointer below the arguments (see JsonRepeats). Only a
// filter refuses them; every other argument keeps the last value.
using ArgsRepeats = std::shared_ptr<const JsonRepeats>;

// Reads the JSON text of a command's arguments. Throws JsonError; a
// JsonLimitError (kArgsTooDeep, kArgsTooLarge) for a text beyond the bounds.
// `repeats`, when given, receives the keys given more than once (none: null).
json read_args_text(std::string_view text, ArgsRepeats* repeats = nullptr);
// Reads the JSON text of a call from the page, {token, cmd, args}, with the
// bounds of the arguments that it holds one level down; `repeats` as above,
// for the objects inside "args".
json read_call_text(std::string_view text, ArgsRepeats* repeats = nullptr);

class Args {
 public:
  Args(std::string command, json args, ArgsRepeats repeats = nullptr)
      : command_(std::move(command)), args_(std::move(args)), repeats_(std::move(repeats)) {}

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  std::int64_t integer(const char* key) const;
  std::optional<std::int64_t> opt_integer(const char* key) const;
  bool flag(const char* key) const;
  AppConfig config(const char* key) const;
  // A list of the configuration record's field names; nullopt when the key
  // is missing or null.
  std::optional<ConfigFields> config_fields(const char* key) const;
  std::vector<SpecFilter> filters(const char* key) const;

  const std::string& command() const { return command_; }

  // The value under key; nullptr when the key is missing or the arguments
  // are not an object.
  const json* find(const char* key) const;
  [[noreturn]] void fail(const char* key, const std::string& reason) const;
  [[noreturn]] void missing(const char* key) const;

 private:
  std::string command_;
  json args_;
  ArgsRepeats repeats_;
};

}  // namespace ov
