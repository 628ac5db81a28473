#pragma once
#include <functional>
#include <string>

#include "lib/json.hpp"
#include "state/core.hpp"

namespace ov {

// One-shot channel back to the page's pending call: ok with the result as
// JSON text, or not ok with the error as JSON text (always a string).
using Responder = std::function<void(bool ok, std::string json_text)>;

struct Invocation {
  std::string name;
  json args;
  Responder respond;
};

// Serves one command invocation. Returns false, without answering, when the
// name is not one of ours; the caller then answers "Command {} not found".
bool handle_command(Core& core, Invocation inv);

// The text the page gets for a name that is not a command.
std::string command_not_found(const std::string& name);

// The command names, in table order.
const std::vector<std::string>& command_names();

}  // namespace ov
