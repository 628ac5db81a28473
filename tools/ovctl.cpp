// ovctl: test-only harness. Runs the real start-up without a window and sends
// commands through the real dispatcher. Never installed or shipped.
//
//   ovctl call NAME 'JSON-ARGS'   prints the JSON answer, or "ERR: " and the error text
//   ovctl batch                   reads "NAME JSON-ARGS" lines from stdin, sends them all
//                                 at once and prints "#N OK json" / "#N ERR text" lines
//                                 in the order the answers arrive
//   ovctl data-dir                prints the application data directory
//
// Events the commands send are printed to stderr as "EVENT name json".
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "commands/dispatch.hpp"
#include "lib/process_entry.hpp"
#include "state/data_dir.hpp"

namespace {

class HarnessHandle : public ov::AppHandle {
 public:
  void emit(const std::string& event, const ov::json& payload) override {
    std::lock_guard lock(mu_);
    std::fprintf(stderr, "EVENT %s %s\n", event.c_str(), ov::dump_json(payload).c_str());
    std::fflush(stderr);
  }
  std::optional<std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mu_);
    std::fprintf(stderr, "OPEN %s\n", url.c_str());
    return std::nullopt;
  }

 private:
  std::mutex mu_;
};

struct Answer {
  bool ok;
  std::string text;  // JSON text of the result, or the plain error text
};

std::string error_text(const std::string& json_text) {
  try {
    auto v = ov::json::parse(json_text);
    if (v.is_string()) return v.get<std::string>();
  } catch (...) {
  }
  return json_text;
}

int usage() {
  std::fprintf(stderr, "usage: ovctl call NAME JSON-ARGS | ovctl batch | ovctl data-dir\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ov::prepare_process();
  if (argc < 2) return usage();
  std::string verb = argv[1];
  if (verb == "data-dir" && argc == 2) {
    std::printf("%s\n", ov::app_data_dir().c_str());
    return 0;
  }

  struct Job {
    std::string name;
    std::string args;
  };
  std::vector<Job> jobs;
  if (verb == "call" && (argc == 3 || argc == 4)) {
    jobs.push_back({argv[2], argc == 4 ? argv[3] : "{}"});
  } else if (verb == "batch" && argc == 2) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      auto sp = line.find(' ');
      jobs.push_back({line.substr(0, sp), sp == std::string::npos ? "{}" : line.substr(sp + 1)});
    }
  } else {
    return usage();
  }

  auto started = ov::start_core();
  HarnessHandle handle;
  started.core->handle = &handle;
  ov::setup_app(*started.core);

  std::mutex mu;
  std::condition_variable cv;
  size_t pending = jobs.size();
  bool all_ok = true;
  std::vector<std::pair<size_t, Answer>> answers;
  auto deliver = [&](size_t index, Answer a) {
    std::lock_guard lock(mu);
    all_ok = all_ok && a.ok;
    answers.emplace_back(index, std::move(a));
    --pending;
    cv.notify_all();
  };

  for (size_t i = 0; i < jobs.size(); ++i) {
    ov::json args;
    try {
      args = ov::json::parse(jobs[i].args);
    } catch (const std::exception& e) {
      deliver(i, {false, std::string("arguments are not JSON: ") + e.what()});
      continue;
    }
    bool handled = ov::handle_command(
        *started.core, {jobs[i].name, std::move(args), [&, i](bool ok, std::string text) {
                          deliver(i, {ok, ok ? text : error_text(text)});
                        }});
    if (!handled) deliver(i, {false, ov::command_not_found(jobs[i].name)});
  }

  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return pending == 0; });
  for (auto& [index, a] : answers) {
    if (verb == "call") {
      std::printf("%s%s\n", a.ok ? "" : "ERR: ", a.text.c_str());
    } else {
      std::printf("#%zu %s %s\n", index, a.ok ? "OK" : "ERR", a.text.c_str());
    }
  }
  std::fflush(stdout);
  // Tasks that never answer must not keep the harness alive: leave at once.
  std::_Exit(all_ok ? 0 : 1);
}
