// The command channel: the page posts each call as the JSON text of
// {token, cmd, args} to the script message handler and gets a promise back.
// Calls are taken only from the embedded page and only with this window's
// token; the framework's own commands ("plugin:...") are served here, every
// other name goes to the command handler. Each call is answered exactly once,
// on the main thread. Events travel the other way, as script calls.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "platform/app_private.hpp"

namespace ov::platform {

std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the command channel: " + os_error_text(errno));
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// ---- calls from the page ------------------------------------------------------

gboolean App::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer self) {
  return logging::guard([&] { return static_cast<App*>(self)->receive(value, reply); });
}

gboolean App::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  CallId id = next_call_++;
  pending_[id] = Pending{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  try {
    take_message(id, value);
  } catch (const std::exception& e) {
    fail(id, e.what());
  } catch (...) {
    fail(id, "the command failed with an unknown error");
  }
  return TRUE;
}

void App::take_message(CallId id, JSCValue* value) {
  if (!view_ || !is_our_page(webkit_web_view_get_uri(view_)))
    return fail(id, "commands are only taken from the application's own page");
  if (!jsc_value_is_string(value)) return fail(id, "invalid command message: expected the JSON text of a call");
  char* text = jsc_value_to_string(value);
  json msg;
  ArgsRepeats repeats;
  try {
    msg = read_call_text(text ? text : "", &repeats);
  } catch (const JsonLimitError& e) {
    g_free(text);
    return fail(id, std::string("invalid command message: ") + e.what());
  } catch (const std::exception& e) {
    g_free(text);
    return fail(id, std::string("invalid command message: not JSON: ") + e.what());
  }
  g_free(text);
  if (!msg.is_object()) return fail(id, "invalid command message: not a JSON object");
  auto token = msg.find("token");
  if (token == msg.end() || !token->is_string() || token->get<std::string>() != token_)
    return fail(id, "invalid command message: it does not come from the application's page");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get<std::string>().empty())
    return fail(id, "invalid command message: no command name");
  std::string name = cmd->get<std::string>();
  // Arguments that are not an object are handed on as they are: the
  // decoder then finds none of the command's keys.
  json args = json::object();
  if (auto a = msg.find("args"); a != msg.end()) args = std::move(*a);

  if (name.starts_with("plugin:")) return framework_command(id, name, args);

  if (!handler_ || !core_) return fail(id, command_not_found(name));
  Invocation inv{name, std::move(args), [this, id](Result<std::string> reply) {
                   on_main_thread([this, id, reply = std::move(reply)] {
                     if (reply)
                       answer(id, reply.value());
                     else
                       fail(id, reply.error());
                   });
                 },
                 std::move(repeats)};
  if (!handler_(*core_, std::move(inv))) fail(id, command_not_found(name));
}

// ---- answers --------------------------------------------------------------------

std::optional<App::Pending> App::take_reply(CallId id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;  // answered already
  Pending p = it->second;
  pending_.erase(it);
  return p;
}

void App::release(const Pending& p) {
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

void App::answer(CallId id, const std::string& json_text) {
  auto p = take_reply(id);
  if (!p) return;
  // The answer crosses to the web process as its JSON text, which the bridge
  // parses there (and rejects with "the answer is not valid JSON" when it is
  // not): a value built here would be built twice, here and again there,
  // which costs about twice as much for a page of results.
  JSCValue* v = jsc_value_new_string(p->context, json_text.c_str());
  webkit_script_message_reply_return_value(p->reply, v);
  g_object_unref(v);
  release(*p);
}

void App::answer(CallId id, const json& value) { answer(id, script_json(value)); }

void App::fail(CallId id, const std::string& text) {
  auto p = take_reply(id);
  if (!p) return;
  webkit_script_message_reply_return_error_message(p->reply, text.c_str());
  release(*p);
}

// ---- events to the page --------------------------------------------------------

void App::emit_event(const std::string& event, const json& payload) {
  auto it = listeners_.find(event);
  if (!view_ || it == listeners_.end() || it->second.empty()) return;
  json ids = json::array();
  for (auto h : it->second) ids.push_back(h);
  std::string js = "window.__OV__&&window.__OV__.__deliver(" + script_json(json(event)) + "," + script_json(ids) +
                   "," + script_json(payload) + ");";
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- channels -------------------------------------------------------------------

// A channel is a handler the page made with window.__OV__.channel and passed
// as an argument (its JSON form is "__CHANNEL__:ID"); messages reach it in
// the order they are sent.
void App::send_to_channel(std::uint64_t channel, const json& message) {
  if (!view_) return;
  std::string js = "window.__OV__&&window.__OV__.__channel(" + std::to_string(channel) + "," + script_json(message) +
                   ");";
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace ov::platform
