// The account commands: browser sign-in, the session restored from the
// keychain, sign-out and the short-lived API token. The session lock is held
// only to read or swap the member, never across a site request or a keychain
// call. Session tokens, edge tokens and the callback's query never reach a
// log event or an error text.
#include <chrono>
#include <string>

#include "auth/keychain.hpp"
#include "auth/signin.hpp"
#include "auth/site.hpp"
#include "commands/bodies.hpp"
#include "logging/log.hpp"

namespace ov::cmd {
namespace {

using logging::Level;
using Clock = std::chrono::steady_clock;

constexpr auto kEdgeTokenLife = std::chrono::seconds(600);

[[noreturn]] void fail(const char* command, const std::string& text) {
  logging::error(logging::kAuth, std::string(command) + " failed", {{"error", text}});
  throw CommandError(text);
}

std::optional<AuthSession> current_session(Core& core) {
  std::lock_guard lock(core.state.session.mutex);
  return core.state.session.value;
}

}  // namespace

json auth_sign_in(Core& core, const Args&) {
  logging::Span span(Level::Info, logging::kAuth, "auth_sign_in");
  const char* name = "auth_sign_in";
  auto listener = auth::LoopbackListener::open();
  if (!listener) fail(name, listener.error());
  std::string state;
  try {
    state = auth::new_state_nonce();
  } catch (const CommandError& e) {
    fail(name, e.what());
  }
  unsigned port = listener.value().port();
  logging::info(logging::kAuth, "sign-in: opening browser, awaiting loopback callback",
                {{"port", static_cast<std::uint64_t>(port)}});
  if (!core.handle) fail(name, "no window to open the browser from");
  if (auto err = core.handle->open_url(auth::sign_in_page_url(port, state))) fail(name, *err);

  auth::CallbackWait wait;
  wait.total = auth::sign_in_limit();
  auto callback = auth::await_loopback_callback(listener.value(), state, wait);
  { auto closed = std::move(listener.value()); }  // no further connection is accepted
  if (!callback) fail(name, callback.error());
  auth::Callback cb = callback.take();

  // The browser waits for the outcome: its page says "signed in" only when
  // the site knew the user and the keychain took the token.
  auth::SessionLookup lookup = auth::fetch_session_user(cb.token);
  if (lookup.kind == auth::SessionLookup::Kind::Failed) fail(name, lookup.error);
  if (lookup.kind == auth::SessionLookup::Kind::NoUser) fail(name, "sign-in did not establish a session");
  if (auto err = auth::store_session_token(cb.token)) fail(name, *err);
  {
    std::lock_guard lock(core.state.session.mutex);
    core.state.session.value = AuthSession{cb.token, lookup.user, std::nullopt};
  }
  cb.browser.answer(true);
  logging::info(logging::kAuth, "signed in", {{"user", lookup.user.id}});
  return lookup.user;
}

json auth_session(Core& core, const Args&) {
  logging::Span span(Level::Info, logging::kAuth, "auth_session");
  if (auto s = current_session(core)) return s->user;
  auto token = auth::load_session_token();
  if (!token) return nullptr;
  auth::SessionLookup lookup = auth::fetch_session_user(*token);
  switch (lookup.kind) {
    case auth::SessionLookup::Kind::Failed:
      fail("auth_session", lookup.error);
    case auth::SessionLookup::Kind::NoUser: {
      logging::warn(logging::kAuth, "keychain session token no longer valid — cleared");
      if (auto err = auth::delete_session_token())
        logging::warn(logging::kAuth, "keychain session token not removed", {{"error", *err}});
      return nullptr;
    }
    case auth::SessionLookup::Kind::User:
      break;
  }
  {
    std::lock_guard lock(core.state.session.mutex);
    core.state.session.value = AuthSession{*token, lookup.user, std::nullopt};
  }
  logging::info(logging::kAuth, "session restored from keychain", {{"user", lookup.user.id}});
  return lookup.user;
}

json auth_sign_out(Core& core, const Args&) {
  logging::Span span(Level::Info, logging::kAuth, "auth_sign_out");
  std::optional<std::string> token;
  if (auto s = current_session(core)) token = s->token;
  else token = auth::load_session_token();
  if (token) auth::post_sign_out(*token);
  auto not_deleted = auth::delete_session_token();
  {
    std::lock_guard lock(core.state.session.mutex);
    core.state.session.value.reset();
  }
  if (not_deleted) {
    // Signed out here, but the next start would restore the session: say so.
    logging::warn(logging::kAuth, "signed out, but the keychain entry stays", {{"error", *not_deleted}});
    fail("auth_sign_out", "Signed out of this window, but " + *not_deleted);
  }
  logging::info(logging::kAuth, "signed out");
  return nullptr;
}

json auth_token(Core& core, const Args&) {
  logging::Span span(Level::Info, logging::kAuth, "auth_token");
  std::string token;
  bool from_session = false;
  if (auto s = current_session(core)) {
    token = s->token;
    from_session = true;
    if (s->edge_jwt) {
      auto now = Clock::now();
      auto age = now < s->edge_jwt->stored_at ? Clock::duration::zero() : now - s->edge_jwt->stored_at;
      if (age < kEdgeTokenLife) return s->edge_jwt->token;
    }
  } else if (auto stored = auth::load_session_token()) {
    token = *stored;
  } else {
    return nullptr;
  }
  auto minted = auth::mint_edge_token(token);
  if (!minted) fail("auth_token", minted.error());
  logging::debug(logging::kAuth, "minted fresh edge JWT");
  if (from_session) {
    std::lock_guard lock(core.state.session.mutex);
    auto& s = core.state.session.value;
    // Only into the session it was minted for: a sign-out and a new sign-in
    // meanwhile leave a session with another token, which keeps its own.
    if (s && s->token == token) s->edge_jwt = EdgeToken{minted.value(), Clock::now()};
  }
  return minted.value();
}

}  // namespace ov::cmd
