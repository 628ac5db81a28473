// ovctl: test-only harness. Runs the real start-up without a window and sends
// commands through the real dispatcher. Never installed or shipped.
//
//   ovctl call NAME 'JSON-ARGS'   prints the JSON answer, or "ERR: " and the error text
//   ovctl batch                   reads "NAME JSON-ARGS" lines from stdin, sends them all
//                                 at once and prints "#N OK json" / "#N ERR text" lines
//                                 in the order the answers arrive
//   ovctl data-dir                prints the application data directory
//
// Standard output carries the answers and nothing else, so that the answer of
// `ovctl call` can be piped into a JSON tool. The log events (the start banner
// and whatever the commands log) go to stderr, and so do the events the
// commands send, printed as "EVENT name json".
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "lib/process_entry.hpp"
#include "platform/shell.hpp"
#include "state/data_dir.hpp"

namespace {

class HarnessHandle : public ov::AppHandle {
 public:
  void emit(const std::string& event, const ov::json& payload) override {
    std::lock_guard lock(mu_);
    std::fprintf(stderr, "EVENT %s %s\n", event.c_str(), ov::dump_json(payload).c_str());
    std::fflush(stderr);
  }
  // Opens the address through the desktop opener, as the app does (the
  // tests put a stand-in "xdg-open" first on PATH).
  std::optional<std::string> open_url(const std::string& url) override {
    {
      std::lock_guard lock(mu_);
      std::fprintf(stderr, "OPEN %s\n", url.c_str());
      std::fflush(stderr);
    }
    return ov::platform::shell_open(url);
  }

 private:
  std::mutex mu_;
};

// Keeps the real standard output for the answers and points descriptor 1 at
// standard error, so that everything else the process writes there (log
// events, GLib's messages, child processes) ends up on standard error.
FILE* take_stdout_for_answers() {
  std::fflush(stdout);
  int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!out || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("ovctl: cannot set standard output aside for the answers");
    std::_Exit(2);
  }
  return out;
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

  FILE* answer_out = take_stdout_for_answers();
  auto started = ov::start_core();
  HarnessHandle handle;
  started.core->handle = &handle;
  ov::setup_app(*started.core);

  std::mutex mu;
  std::condition_variable cv;
  size_t pending = jobs.size();
  bool all_ok = true;
  std::vector<std::pair<size_t, ov::Result<std::string>>> answers;  // the JSON answer or the error text
  auto deliver = [&](size_t index, ov::Result<std::string> a) {
    std::lock_guard lock(mu);
    all_ok = all_ok && a.ok();
    answers.emplace_back(index, std::move(a));
    --pending;
    cv.notify_all();
  };

  for (size_t i = 0; i < jobs.size(); ++i) {
    ov::json args;
    ov::ArgsRepeats repeats;
    try {
      args = ov::read_args_text(jobs[i].args, &repeats);
    } catch (const ov::JsonLimitError& e) {
      deliver(i, ov::Error{e.what()});
      continue;
    } catch (const std::exception& e) {
      deliver(i, ov::Error{std::string("arguments are not JSON: ") + e.what()});
      continue;
    }
    bool handled = ov::handle_command(*started.core, {jobs[i].name, std::move(args),
                                                      [&, i](ov::Result<std::string> a) { deliver(i, std::move(a)); },
                                                      std::move(repeats)});
    if (!handled) deliver(i, ov::Error{ov::command_not_found(jobs[i].name)});
  }

  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return pending == 0; });
  for (auto& [index, a] : answers) {
    const std::string& text = a ? a.value() : a.error();
    if (verb == "call") {
      std::fprintf(answer_out, "%s%s\n", a ? "" : "ERR: ", text.c_str());
    } else {
      std::fprintf(answer_out, "#%zu %s %s\n", index, a ? "OK" : "ERR", text.c_str());
    }
  }
  std::fflush(answer_out);
  // Tasks that never answer must not keep the harness alive: leave at once.
  std::_Exit(all_ok ? 0 : 1);
}
