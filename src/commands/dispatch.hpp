#pragma once
#include <functional>
#include <string>

#include "commands/args.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "state/core.hpp"

namespace ov {

// One-shot channel back to the page's pending call. It carries either the
// result as JSON text or the error text itself (plain text, not JSON; valid
// UTF-8): the page's call resolves with the parsed result or is rejected with
// that text.
using Responder = std::function<void(Result<std::string> answer)>;

struct Invocation {
  std::string name;
  json args;
  Responder respond;
  // The keys that objects in the arguments' text gave twice (read_args_text).
  ArgsRepeats repeats = nullptr;
};

// Serves one command invocation. Returns false, without answering, when the
// name is not one of ours; the caller then answers "Command {} not found".
bool handle_command(Core& core, Invocation inv);

// The text the page gets for a name that is not a command.
std::string command_not_found(const std::string& name);

// The command names, in table order.
const std::vector<std::string>& command_names();

}  // namespace ov
