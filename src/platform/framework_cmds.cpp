// The framework's own commands, the ones whose names begin with "plugin:":
// the event facility and the application's facts, which are always there,
// and the commands of the facilities the builder registered (shell, dialog,
// updater, process). One table row per command, like the dispatcher's command table.
#include <cctype>
#include <cstdint>

#include "platform/app_private.hpp"
#include "platform/permissions.hpp"
#include "platform/shell.hpp"

namespace ov::platform {
namespace {

// No facility: the command is part of the framework itself.
constexpr std::optional<Facility> kBuiltIn = std::nullopt;

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

std::string not_supported(const std::string& name) { return name + " is not supported by this application"; }

}  // namespace

struct App::FrameworkCommand {
  const char* name;
  std::optional<Facility> facility;  // the facility the builder must have registered
  void (App::*handler)(CallId id, const Args& a);
};

// Each handler answers its call itself (the chooser does so once the user
// has chosen), or throws with the error text.
const App::FrameworkCommand App::kFrameworkCommands[] = {
    {"plugin:event|listen", kBuiltIn, &App::event_listen},
    {"plugin:event|unlisten", kBuiltIn, &App::event_unlisten},
    {"plugin:event|emit", kBuiltIn, &App::event_emit},
    {"plugin:app|name", kBuiltIn, &App::app_name},
    {"plugin:app|version", kBuiltIn, &App::app_version},
    {"plugin:app|identifier", kBuiltIn, &App::app_identifier},
    {"plugin:shell|open", Facility::Shell, &App::shell_open_command},
    {"plugin:dialog|open", Facility::Dialog, &App::open_dialog},
    {"plugin:updater|check", Facility::Updater, &App::updater_check},
    {"plugin:updater|download_and_install", Facility::Updater, &App::updater_download_and_install},
    {"plugin:process|restart", Facility::Process, &App::process_restart},
    {"plugin:process|exit", Facility::Process, &App::process_exit},
};

const App::FrameworkCommand* App::find_framework_command(const std::string& name) {
  for (const auto& c : kFrameworkCommands) {
    if (name == c.name) return &c;  // whole text, byte for byte
  }
  return nullptr;
}

void App::framework_command(CallId id, const std::string& name, const json& args) {
  // The page was checked to be ours, so the caller is the local page of
  // window "main" (its web view carries the same label).
  if (!ctx_.permissions.allows(name, label_, label_, true)) return fail(id, permission_refusal(name));
  const FrameworkCommand* command = find_framework_command(name);
  if (!command || (command->facility && !has(*command->facility))) return fail(id, not_supported(name));
  try {
    Args a(name, args);
    (this->*command->handler)(id, a);
  } catch (const std::exception& e) {
    return fail(id, e.what());
  }
}

// ---- event facility ---------------------------------------------------------

void App::event_listen(CallId id, const Args& a) {
  std::string event = a.text("event");
  std::int64_t handler = a.integer("handler");
  if (!valid_event_name(event)) return fail(id, "invalid event name: " + event);
  listeners_[event].insert(handler);
  answer(id, json(handler));
}

void App::event_unlisten(CallId id, const Args& a) {
  std::string event = a.text("event");
  std::int64_t handler = a.integer("eventId");
  if (auto it = listeners_.find(event); it != listeners_.end()) {
    it->second.erase(handler);
    if (it->second.empty()) listeners_.erase(it);
  }
  answer(id, json(nullptr));
}

void App::event_emit(CallId id, const Args& a) {
  std::string event = a.text("event");
  if (!valid_event_name(event)) return fail(id, "invalid event name: " + event);
  const json* payload = a.find("payload");
  emit_event(event, payload ? *payload : json(nullptr));
  answer(id, json(nullptr));
}

// ---- the application's facts ----------------------------------------------------

void App::app_name(CallId id, const Args&) { answer(id, json(ctx_.product_name)); }
void App::app_version(CallId id, const Args&) { answer(id, json(ctx_.package.version)); }
void App::app_identifier(CallId id, const Args&) { answer(id, json(ctx_.identifier)); }

// ---- shell and process facilities ---------------------------------------------

void App::shell_open_command(CallId id, const Args& a) {
  std::string path = a.text("path");
  if (a.opt_text("with")) return fail(id, "opening with a chosen program is not supported");
  if (auto err = shell_open(path)) return fail(id, *err);
  answer(id, json(nullptr));
}

void App::process_restart(CallId id, const Args&) { restart(id); }

void App::process_exit(CallId id, const Args& a) {
  auto code = a.opt_integer("code").value_or(0);
  answer(id, json(nullptr));
  quit(static_cast<int>(code));
}

}  // namespace ov::platform
