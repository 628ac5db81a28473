// The updater facility's two commands. "check" reads the manifest and keeps
// what it offers under a resource id; "download_and_install" downloads that
// release, sends its progress on the page's channel and installs it. The
// network and disk work runs on a task thread of its own; every answer and every
// channel message is sent on the main thread, in order.
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "lib/process_entry.hpp"
#include "logging/log.hpp"
#include "platform/app_private.hpp"

namespace ov::platform {
namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Runs the jobs handed to it on the main thread in the order they were handed over.
class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  template <class Post>
  void push(std::function<void()> job, Post post) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    post([self = shared_from_this()] { self->run_one(); });
  }

 private:
  void run_one() {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

std::uint64_t channel_id(const Args& a, const char* key) {
  std::string text = a.text(key);
  std::string_view v = text;
  std::uint64_t id = 0;
  if (!v.starts_with(kChannelPrefix) || v.size() == kChannelPrefix.size())
    throw std::runtime_error(std::string("invalid args `") + key + "`: expected a channel");
  for (char c : v.substr(kChannelPrefix.size())) {
    if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10)
      throw std::runtime_error(std::string("invalid args `") + key + "`: expected a channel");
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

// A test build's local endpoint instead of the compiled-in one: OV_UPDATE_ENDPOINT.
const char* test_endpoint() {
#ifdef OV_TEST_BUILD
  if (const char* env = std::getenv("OV_UPDATE_ENDPOINT"); env && *env) return env;
#endif
  return nullptr;
}

// The manifest address: the compiled-in one, or a test build's local one.
std::string endpoint_of(const UpdaterConfig& config) {
  if (const char* local = test_endpoint()) return local;
  return config.endpoints.empty() ? std::string() : config.endpoints.front();
}

std::filesystem::path install_dir() {
  const std::string& program = launch().program;
  return program.empty() ? std::filesystem::path() : std::filesystem::path(program).parent_path();
}

}  // namespace

std::optional<std::string> App::updater_unavailable() const {
  if (ctx_.updater.pubkey.empty() || endpoint_of(ctx_.updater).empty()) return std::string(update::kNotConfigured);
  if (!core_) return std::string("the updater needs the application's runtime");
  return std::nullopt;
}

void App::updater_check(CallId id, const Args&) {
  if (auto no = updater_unavailable()) return fail(id, *no);
  std::string endpoint = endpoint_of(ctx_.updater);
  std::string current = ctx_.package.version;
  core_->runtime.tasks.post([this, id, endpoint, current] {
    // Packages come over HTTPS, except from a test build's local endpoint.
    auto found = update::check(endpoint, current, test_endpoint() != nullptr);
    on_main_thread([this, id, current, found = std::move(found)]() mutable {
      if (!found) {
        logging::warn(kTarget, "update check failed", {{"error", found.error()}});
        return fail(id, found.error());
      }
      if (!found.value()) return answer(id, json(nullptr));
      update::Release& r = *found.value();
      std::uint64_t rid = next_rid_++;
      json handle = update::update_handle(rid, current, r);
      logging::info(kTarget, "update available", {{"version", r.version}});
      updates_[rid] = std::move(r);
      answer(id, handle);
    });
  });
}

void App::updater_download_and_install(CallId id, const Args& a) {
  if (auto no = updater_unavailable()) return fail(id, *no);
  std::int64_t rid = a.integer("rid");
  std::uint64_t channel = channel_id(a, "onEvent");
  auto it = rid > 0 ? updates_.find(static_cast<std::uint64_t>(rid)) : updates_.end();
  if (it == updates_.end()) return fail(id, "no update with the resource id " + std::to_string(rid));
  if (installing_) return fail(id, "an update is being installed already");
  installing_ = true;
  update::Release release = it->second;
  std::string pubkey = ctx_.updater.pubkey;

  auto queue = std::make_shared<MainThreadQueue>();
  auto post = [](std::function<void()> fn) { on_main_thread(std::move(fn)); };
  auto send = [this, queue, post, channel](json message) {
    queue->push([this, channel, message = std::move(message)] { send_to_channel(channel, message); }, post);
  };
  update::DownloadEvents events;
  events.started = [send](std::optional<std::uint64_t> length) {
    json data = json::object();
    if (length) data["contentLength"] = *length;
    send(json{{"event", "Started"}, {"data", data}});
  };
  events.progress = [send](std::uint64_t n) { send(json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
  events.finished = [send] { send(json{{"event", "Finished"}}); };

  core_->runtime.tasks.post([this, id, release, pubkey, events, queue, post] {
    logging::Span span(logging::Level::Info, kTarget, "download_and_install", {{"version", release.version}});
    std::optional<std::string> failed;
    try {
      failed = update::download_and_install(release, pubkey, install_dir(), events, test_endpoint() != nullptr);
    } catch (const std::exception& e) {
      failed = e.what();
    }
    if (failed) logging::error(kTarget, "update failed", {{"error", *failed}});
    // After the last progress message.
    queue->push(
        [this, id, failed] {
          installing_ = false;
          if (failed) return fail(id, *failed);
          answer(id, json(nullptr));
        },
        post);
  });
}

}  // namespace ov::platform
