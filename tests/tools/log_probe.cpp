// ov-log-probe MODE: runs the real start-up (as ovctl does), then does one
// thing that the logging tests look at. Test-only; never shipped.
//   fatal | worker-throw | worker-throw-int | guard | segv | stack-overflow | abort | glib-error
//       fail in that way after the setup step (the record goes to the log dir)
//   POOL-segv | POOL-stack-overflow   (POOL: worker, blocking, database)
//       a null write or a stack overflow in a task on that pool of the runtime
//   early-fatal   a fatal error before the setup step (the record goes to TMPDIR)
//   glib          logs through GLib in several domains and levels, then exits 0
//   span          logs inside nested spans, then exits 0
//   serve         answers commands read from standard input ("NAME JSON-ARGS" a line,
//                 as ovctl batch takes them) one at a time, each with one line on standard
//                 output (the JSON answer, or "ERR: " and the error text), until the input
//                 ends; a process that stays up and logs while others start beside it
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/run.hpp"
#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "lib/process_entry.hpp"
#include "logging/log.hpp"
#include "logging/panic.hpp"

namespace {
// Unbounded recursion: ends in SIGSEGV at the guard page of the thread's stack.
// Small frames, as in a deep parse: the stack pointer walks into the guard
// page. (A frame larger than the guard page can jump over it into a
// neighbouring mapping, where the signal handler then finds room by chance.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int recurse(int depth) {
  volatile char pad[128];
  pad[0] = static_cast<char>(depth);
  return recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

void null_write() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

void overflow() { std::printf("%d\n", recurse(0)); }

int serve(ov::Core& core, FILE* answers) {
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    auto sp = line.find(' ');
    std::string name = line.substr(0, sp);
    std::promise<ov::Result<std::string>> answer;
    try {
      ov::ArgsRepeats repeats;
      ov::json args = ov::read_args_text(sp == std::string::npos ? "{}" : line.substr(sp + 1), &repeats);
      if (!ov::handle_command(core, {name, std::move(args),
                                     [&](ov::Result<std::string> a) { answer.set_value(std::move(a)); },
                                     std::move(repeats)}))
        answer.set_value(ov::Error{ov::command_not_found(name)});
    } catch (const std::exception& e) {
      answer.set_value(ov::Error{std::string("arguments are not JSON: ") + e.what()});
    }
    auto a = answer.get_future().get();
    std::fprintf(answers, "%s%s\n", a ? "" : "ERR: ", a ? a.value().c_str() : a.error().c_str());
    std::fflush(answers);
  }
  return 0;
}

// "worker-segv": a null write in a command task of the runtime, and so on; false
// when mode names no pool and crash.
bool crash_on_pool(ov::Runtime& rt, const std::string& mode) {
  auto dash = mode.find('-');
  if (dash == std::string::npos) return false;
  std::string pool = mode.substr(0, dash), kind = mode.substr(dash + 1);
  void (*crash)() = kind == "segv" ? null_write : kind == "stack-overflow" ? overflow : nullptr;
  if (!crash) return false;
  if (pool == "worker") rt.tasks.post(crash);
  else if (pool == "blocking") rt.blocking.post(crash);
  else if (pool == "database") rt.database.post(crash);
  else return false;
  return true;
}

[[noreturn]] void wait_for_the_end() {
  std::this_thread::sleep_for(std::chrono::seconds(30));
  std::fprintf(stderr, "probe: nothing happened\n");
  std::exit(3);
}
}  // namespace

int main(int argc, char** argv) {
  ov::prepare_process();
  if (argc != 2) return 2;
  std::string mode = argv[1];
  if (mode == "early-fatal") {
    ov::logging::install_panic_hook();
    ov::logging::init();
    ov::logging::fatal("failed before the setup step");
  }
  // The answers of "serve" keep standard output; the log events that would
  // go there go to standard error instead, as in ovctl.
  FILE* answers = stdout;
  if (mode == "serve") {
    int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    answers = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!answers || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;
  }
  auto started = ov::start_core();
  ov::setup_app(*started.core);
  namespace lg = ov::logging;
  if (mode == "fatal") lg::fatal("probe fatal error");
  if (mode == "worker-throw") {
    started.core->runtime.tasks.post([] { throw std::runtime_error("worker task exploded"); });
    wait_for_the_end();
  }
  if (mode == "worker-throw-int") {
    started.core->runtime.tasks.post([] { throw 42; });
    wait_for_the_end();
  }
  if (mode == "guard") {
    lg::guard([] { throw std::runtime_error("callback failed"); });
    wait_for_the_end();
  }
  if (mode == "segv") {
    volatile int* p = nullptr;
    *p = 1;
    wait_for_the_end();
  }
  if (crash_on_pool(started.core->runtime, mode)) wait_for_the_end();
  if (mode == "abort") std::abort();
  if (mode == "stack-overflow") std::printf("%d\n", recurse(0));
  if (mode == "glib-error") g_log("Gtk", G_LOG_LEVEL_ERROR, "gtk gave up");
  if (mode == "glib") {
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "gtk message");
    g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk warning");
    g_log("WebKit", G_LOG_LEVEL_INFO, "webkit info");
    g_log("WebKit", G_LOG_LEVEL_CRITICAL, "webkit critical");
    g_log("Other", G_LOG_LEVEL_MESSAGE, "other message");
    g_log("Other", G_LOG_LEVEL_DEBUG, "other debug");
    return 0;
  }
  if (mode == "span") {
    lg::Span outer(lg::Level::Info, lg::kCommands, "search_parts", {{"query", "r 10k"}, {"limit", 50}});
    {
      lg::Span inner(lg::Level::Info, lg::kDb, "library", {});
      lg::info(lg::kDb, "inside both", {{"rows", 3}});
    }
    lg::info(lg::kCommands, "inside outer");
    lg::Span hidden(lg::Level::Debug, lg::kCommands, "hidden", {});
    lg::warn(lg::kCommands, "debug span not shown");
    lg::info(lg::kAuth, "secret fields", {{"session_token", "abc123"}, {"authorization", "Bearer xyz"}});
    lg::info(lg::kAuth, "callback GET /callback?token=sekrit&state=s1");
    lg::info(lg::kAuth, "sent Authorization: Bearer tok42 and the bearer of news");
    return 0;
  }
  if (mode == "serve") return serve(*started.core, answers);
  return 2;
}
