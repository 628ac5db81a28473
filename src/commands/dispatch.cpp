#include "commands/dispatch.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "commands/bodies.hpp"
#include "lib/utf8.hpp"

namespace ov {
namespace {

enum class Run {
  Inline,  // synchronous, on the caller's thread
  Page,    // synchronous search, on the database thread before the lists waiting there
  List,    // synchronous list, facet or single-part lookup, on the database thread
  Config,  // synchronous configuration command, on the configuration thread in the order they came
  Task,    // asynchronous, a task on a thread of its own
};

// The kinds of keyed argument an asynchronous command is checked for before
// its task starts.
enum class Kind { Text, OptText, Integer, OptInteger, Flag };

struct Key {
  const char* name;
  Kind kind;
};

struct Entry {
  const char* name;
  Run run;
  cmd::Body body;
  // An asynchronous command's keyed arguments in the order its body decodes
  // them; empty for the others, whose bodies decode on the caller's thread.
  std::vector<Key> keys = {};
};

// Catalog commands are synchronous commands as far as the page is concerned,
// but run on the database thread so a slow statement never stalls the window.
// None of them changes a library or the set of open ones, so only the order
// in which they start differs from the order in which they came; each answer
// is the same. The configuration commands run on a thread of their own, one
// after another in the order they came, so that a change waiting for another
// process's lock on "config.json" never stalls the window, a record read
// after a save is the saved one, and saves land in their order.
const Entry kCommands[] = {
    {"get_part", Run::List, cmd::get_part},
    {"search_parts", Run::Page, cmd::search_parts},
    {"get_categories", Run::List, cmd::get_categories},
    {"get_manufacturers", Run::List, cmd::get_manufacturers},
    {"get_packages", Run::List, cmd::get_packages},
    {"get_category_facets", Run::List, cmd::get_category_facets},
    {"get_spec_value_facets", Run::List, cmd::get_spec_value_facets},
    {"get_library_status", Run::Inline, cmd::get_library_status},
    {"get_app_config", Run::Config, cmd::get_app_config},
    {"save_app_config", Run::Config, cmd::save_app_config},
    {"add_recent_project", Run::Config, cmd::add_recent_project},
    {"frontend_log", Run::Inline, cmd::frontend_log},
    {"open_log_dir", Run::Inline, cmd::open_log_dir},
    {"get_debug_bundle", Run::Inline, cmd::get_debug_bundle},
    {"detect_kicad", Run::Inline, cmd::detect_kicad},
    {"list_kicad_projects", Run::Inline, cmd::list_kicad_projects},
    {"validate_kicad_project", Run::Inline, cmd::validate_kicad_project},
    {"get_available_libraries", Run::Task, cmd::get_available_libraries},
    {"download_library", Run::Task, cmd::download_library, {{"key", Kind::Text}}},
    {"delete_library", Run::Task, cmd::delete_library, {{"key", Kind::Text}}},
    {"get_part_detail", Run::Task, cmd::get_part_detail,
     {{"lcsc", Kind::Integer}, {"source", Kind::OptText}, {"sourcePn", Kind::OptText}}},
    {"get_part_step", Run::Task, cmd::get_part_step, {{"lcsc", Kind::Integer}, {"source", Kind::OptText}}},
    {"import_part", Run::Task, cmd::import_part,
     {{"lcscId", Kind::Text},
      {"scope", Kind::Text},
      {"projectDir", Kind::OptText},
      {"symbolText", Kind::Text},
      {"symbolName", Kind::Text},
      {"footprintText", Kind::Text},
      {"footprintName", Kind::Text},
      {"hasModel", Kind::Flag}}},
    {"auth_sign_in", Run::Task, cmd::auth_sign_in},
    {"auth_session", Run::Task, cmd::auth_session},
    {"auth_sign_out", Run::Task, cmd::auth_sign_out},
    {"auth_token", Run::Task, cmd::auth_token},
};

const Entry* find_command(const std::string& name) {
  for (const auto& e : kCommands) {
    if (name == e.name) return &e;  // whole text, byte for byte
  }
  return nullptr;
}

// Guarantees one answer per invocation, whatever the body does. An error text
// can hold bytes of a file name; each invalid UTF-8 sequence becomes U+FFFD,
// as in the results.
class OnceResponder {
 public:
  explicit OnceResponder(Responder r) : respond_(std::move(r)) {}
  void ok(const json& result) {
    if (!done_.exchange(true)) respond_(dump_json(result));
  }
  void error(const std::string& text) {
    if (!done_.exchange(true)) respond_(Error{lossy_utf8(text)});
  }

 private:
  Responder respond_;
  std::atomic<bool> done_{false};
};

// Runs step and answers its failure, whatever it throws.
template <class F>
bool answer_failure(OnceResponder& out, F&& step) {
  try {
    step();
    return false;
  } catch (const std::exception& e) {
    out.error(e.what());
  } catch (...) {
    out.error("command failed with an unknown error");
  }
  return true;
}

// Runs the body and answers. The arguments are moved into Args, never
// copied: a copy of a value recurses per level.
void run_entry(Core& core, const Entry& entry, const Args& args, OnceResponder& out) {
  answer_failure(out, [&] { out.ok(entry.body(core, args)); });
}

// A search with an offset above 0 asks for a further page; every other one
// (no offset, 0, a negative one, or one its body refuses) counts as a first page.
DatabaseLane::Kind page_kind(const Args& args) {
  try {
    auto offset = args.opt_integer("offset");
    return offset && *offset > 0 ? DatabaseLane::Kind::NextPage : DatabaseLane::Kind::FirstPage;
  } catch (const std::exception&) {
    return DatabaseLane::Kind::FirstPage;
  }
}

// Decodes an asynchronous command's keyed arguments in order, as its body
// will: the first failure is thrown, and its text is the answer.
void check_args(const Entry& entry, const Args& args) {
  for (const Key& k : entry.keys) {
    switch (k.kind) {
      case Kind::Text:
        args.text(k.name);
        break;
      case Kind::OptText:
        args.opt_text(k.name);
        break;
      case Kind::Integer:
        args.integer(k.name);
        break;
      case Kind::OptInteger:
        args.opt_integer(k.name);
        break;
      case Kind::Flag:
        args.flag(k.name);
        break;
    }
  }
}

}  // namespace

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& e : kCommands) v.emplace_back(e.name);
    return v;
  }();
  return names;
}

bool handle_command(Core& core, Invocation inv) {
  const Entry* entry = find_command(inv.name);
  if (!entry) return false;
  auto out = std::make_shared<OnceResponder>(std::move(inv.respond));
  switch (entry->run) {
    case Run::Inline:
      run_entry(core, *entry, Args(entry->name, std::move(inv.args), std::move(inv.repeats)), *out);
      break;
    case Run::Page:
    case Run::List: {
      Args args(entry->name, std::move(inv.args), std::move(inv.repeats));
      auto kind = entry->run == Run::Page ? page_kind(args) : DatabaseLane::Kind::List;
      core.runtime.database.post(kind,
                                 [&core, entry, args = std::move(args), out] { run_entry(core, *entry, args, *out); });
      break;
    }
    case Run::Config: {
      Args args(entry->name, std::move(inv.args), std::move(inv.repeats));
      answer_failure(*out, [&] {
        boost::asio::post(core.runtime.config,
                          [&core, entry, args = std::move(args), out] { run_entry(core, *entry, args, *out); });
      });
      break;
    }
    case Run::Task: {
      // A bad argument is answered here and now; the body, which decodes the
      // same keys again, runs only with good ones, on a thread of its own, so
      // that its waits (network, browser, child process) hold up no other command.
      auto args = std::make_shared<Args>(entry->name, std::move(inv.args), std::move(inv.repeats));
      if (answer_failure(*out, [&] { check_args(*entry, *args); })) break;
      answer_failure(*out, [&] {
        core.runtime.tasks.post([&core, entry, args, out] { run_entry(core, *entry, *args, *out); });
      });
      break;
    }
  }
  return true;
}

}  // namespace ov
