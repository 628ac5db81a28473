#pragma once
// The crash path. A panic (our own fatal error, an exception that nothing
// caught, a fatal signal, a fatal GLib message) writes one report to the log
// and one record to "panic.log" in the log directory (the temporary directory
// before the setup step), prints a short note to standard error, and aborts
// the process: it ends by SIGABRT (exit status 134 in a shell), nothing unwinds.
//
// Record in "panic.log":
//   [<unix seconds>] PANIC at <file>:<line>:<column>: <payload>
//   Version: 0.3.0 | OS: linux x86_64
//   Backtrace:
//    0# function at file:line
//    ...
//   <blank line>
#include <cstddef>
#include <exception>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ov::logging {

// Installs the crash handlers: std::terminate (uncaught exceptions on any
// thread) and SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT. Runs first at start-up.
// It also gives the main thread its alternate signal stack.
void install_panic_hook();

// A fatal error of our own: recorded with its source location, then the
// process aborts without unwinding.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// The panic itself: payload text and location ("file:line:column").
[[noreturn]] void panic(std::string_view payload, std::string_view location) noexcept;

// A panic for a caught exception: its what() (or the text of a thrown string)
// as payload, "<non-string panic payload>" for anything else.
[[noreturn]] void panic_with_exception(std::exception_ptr error, std::source_location where) noexcept;

// Runs fn and turns an exception escaping it into a panic with the location of
// the guard call. Wrap every callback that GTK, GLib or WebKit calls (C code
// cannot carry a C++ exception; without this it would be lost or undefined):
//   g_signal_connect(..., +[](GtkWidget*, gpointer p) { logging::guard([&] { ... }); }, ...);
template <class F>
decltype(auto) guard(F&& fn, std::source_location where = std::source_location::current()) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    panic_with_exception(std::current_exception(), where);
  }
}

}  // namespace ov::logging
