#include "auth/keychain.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/app_id.hpp"
#include "lib/threads.hpp"

namespace ov::auth {
namespace {

// A keychain call that waits longer than this (an unlock prompt nobody
// answers, a service that does not reply) is cancelled.
constexpr std::chrono::seconds kCallLimit{60};

const SecretSchema* schema() {
  // The generic schema, not matched by name, so that any item with these two
  // attributes (as `secret-tool store service ... username ...` makes) is ours.
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

const std::string& service() {
  static const std::string s(kAppIdentifier);
  return s;
}

// Cancels the call it guards when that call outlives kCallLimit.
class Watchdog {
 public:
  Watchdog() : cancellable_(g_cancellable_new()) {
    thread_ = start_thread([this] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, kCallLimit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

std::string take_message(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    text = "the keychain did not answer in time";
  } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
    text = "no keychain service (Secret Service) runs on this desktop (" + text + ")";
  }
  g_error_free(error);
  return text;
}

// Why no keychain can be reached at all: there is no session bus.
std::optional<std::string> no_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    g_object_unref(bus);
    return std::nullopt;
  }
  std::string why = error && error->message ? error->message : "unknown reason";
  if (error) g_error_free(error);
  return "no desktop session bus to reach the keychain through (" + why + ")";
}

// The items that hold our entry, locked ones included (a locked item shows up
// in a search that does not unlock, but its secret does not).
struct Found {
  int total = 0;
  int locked = 0;
};

std::optional<Found> find_items(std::string& error_text) {
  Watchdog dog;
  GError* error = nullptr;
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, dog.get(), &error, "service",
                                             service().c_str(), "username", kKeychainUser, nullptr);
  if (error) {
    error_text = take_message(error, "keychain search failed");
    return std::nullopt;
  }
  Found f;
  for (GList* l = items; l; l = l->next) {
    ++f.total;
    if (secret_item_get_locked(SECRET_ITEM(l->data))) ++f.locked;
  }
  g_list_free_full(items, g_object_unref);
  return f;
}

}  // namespace

std::optional<std::string> load_session_token() {
  if (no_bus()) return std::nullopt;
  Watchdog dog;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), dog.get(), &error, "service", service().c_str(), "username",
                                              kKeychainUser, nullptr);
  if (error) g_error_free(error);
  if (!secret) return std::nullopt;
  std::string token(secret);
  secret_password_free(secret);
  return token;
}

std::optional<std::string> store_session_token(const std::string& token) {
  if (auto why = no_bus()) return "could not store the session in the desktop keychain: " + *why;
  Watchdog dog;
  GError* error = nullptr;
  std::string label = std::string(kAppIdentifier) + " session";
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), token.c_str(),
                                           dog.get(), &error, "service", service().c_str(), "username", kKeychainUser,
                                           nullptr);
  if (ok && !error) return std::nullopt;
  return "could not store the session in the desktop keychain: " + take_message(error, "the keychain refused it");
}

std::optional<std::string> delete_session_token() {
  const std::string prefix = "could not remove the session from the desktop keychain: ";
  if (auto why = no_bus()) return prefix + *why;
  {
    Watchdog dog;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), dog.get(), &error, "service", service().c_str(), "username", kKeychainUser,
                               nullptr);
    if (error) return prefix + take_message(error, "the keychain refused it");
  }
  // A locked keychain "clears" nothing without saying so: look again.
  std::string search_error;
  auto left = find_items(search_error);
  if (!left) return prefix + search_error;
  if (left->locked > 0) return prefix + "the keychain is locked";
  if (left->total > 0) return prefix + "the entry is still there";
  return std::nullopt;
}

}  // namespace ov::auth
