#include "state/config.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "lib/fsutil.hpp"
#include "lib/utf8.hpp"
#include "state/data_dir.hpp"

namespace ov {
namespace {

// A JSON value as read, with every member of an object kept (a key given
// twice appears twice), so the reading rules can refuse duplicates.
struct Node {
  enum class Kind { Null, Bool, Int, Float, Str, Arr, Obj };
  explicit Node(Kind k = Kind::Null) : kind(k) {}
  Kind kind;
  bool flag = false;
  std::string text;  // string value, or the number as written
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

// Nesting deeper than this is refused, so a hostile file cannot exhaust the stack.
constexpr size_t kMaxDepth = 128;

class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  Node root;
  bool too_deep = false;

  bool null() override { return add(Node{}); }
  bool boolean(bool v) override {
    Node n(Node::Kind::Bool);
    n.flag = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override { return number(Node::Kind::Int, std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(Node::Kind::Int, std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return number(Node::Kind::Float, s); }
  bool string(string_t& v) override {
    Node n(Node::Kind::Str);
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::Obj); }
  bool key(string_t& k) override {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Arr); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<Node> stack_;
  std::vector<std::string> keys_;

  bool number(Node::Kind k, std::string text) {
    Node n(k);
    n.text = std::move(text);
    return add(std::move(n));
  }
  bool open(Node::Kind k) {
    if (stack_.size() >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    stack_.push_back(Node(k));
    return true;
  }
  bool close() {
    Node done = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(done));
  }
  bool add(Node n) {
    if (stack_.empty()) {
      root = std::move(n);
    } else if (stack_.back().kind == Node::Kind::Arr) {
      stack_.back().items.push_back(std::move(n));
    } else {
      stack_.back().members.emplace_back(std::move(keys_.back()), std::move(n));
      keys_.pop_back();
    }
    return true;
  }
};

Node from_json(const json& v, size_t depth) {
  if (depth > kMaxDepth) throw std::invalid_argument("recursion limit exceeded");
  Node n;
  switch (v.type()) {
    case json::value_t::null: break;
    case json::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.flag = v.get<bool>();
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      n.kind = Node::Kind::Int;
      n.text = v.dump();
      break;
    case json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.text = v.dump();
      break;
    case json::value_t::string:
      n.kind = Node::Kind::Str;
      n.text = v.get<std::string>();
      break;
    case json::value_t::array:
      n.kind = Node::Kind::Arr;
      for (const auto& item : v) n.items.push_back(from_json(item, depth + 1));
      break;
    case json::value_t::object:
      n.kind = Node::Kind::Obj;
      for (auto it = v.begin(); it != v.end(); ++it) n.members.emplace_back(it.key(), from_json(it.value(), depth + 1));
      break;
    default: throw std::invalid_argument("invalid type: binary data");
  }
  return n;
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return std::string("boolean `") + (n.flag ? "true" : "false") + "`";
    case Node::Kind::Int: return "integer `" + n.text + "`";
    case Node::Kind::Float: return "floating point `" + n.text + "`";
    case Node::Kind::Str: return "string " + dump_json(json(n.text));
    case Node::Kind::Arr: return "sequence";
    case Node::Kind::Obj: return "map";
  }
  return "value";
}

[[noreturn]] void invalid_type(const Node& n, const char* expected) {
  throw std::invalid_argument("invalid type: " + describe(n) + ", expected " + expected);
}

std::string read_text(const Node& n) {
  if (n.kind != Node::Kind::Str) invalid_type(n, "a string");
  return n.text;
}

std::optional<std::string> read_opt_text(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::nullopt;
  return read_text(n);
}

bool read_flag(const Node& n) {
  if (n.kind != Node::Kind::Bool) invalid_type(n, "a boolean");
  return n.flag;
}

std::vector<std::string> read_list(const Node& n) {
  if (n.kind != Node::Kind::Arr) invalid_type(n, "a sequence");
  std::vector<std::string> out;
  out.reserve(n.items.size());
  for (const auto& item : n.items) out.push_back(read_text(item));
  return out;
}

const char* const kDbKeys[] = {"version", "updated_at", "schema_version", "min_client_version"};

InstalledDb read_installed_db(const Node& n) {
  InstalledDb db;
  std::optional<std::string>* slots[] = {&db.version, &db.updated_at, &db.schema_version, &db.min_client_version};
  if (n.kind == Node::Kind::Obj) {
    bool seen[4] = {};
    for (const auto& [k, v] : n.members) {
      auto it = std::find(std::begin(kDbKeys), std::end(kDbKeys), k);
      if (it == std::end(kDbKeys)) continue;
      size_t i = static_cast<size_t>(it - std::begin(kDbKeys));
      if (seen[i]) throw std::invalid_argument("duplicate field `" + k + "`");
      seen[i] = true;
      *slots[i] = read_opt_text(v);
    }
    return db;
  }
  if (n.kind == Node::Kind::Arr) {
    if (n.items.size() > 4)
      throw std::invalid_argument("invalid length " + std::to_string(n.items.size()) +
                                  ", expected fewer elements in array");
    for (size_t i = 0; i < n.items.size(); ++i) *slots[i] = read_opt_text(n.items[i]);
    return db;
  }
  invalid_type(n, "struct InstalledDb");
}

std::map<std::string, std::string> read_text_map(const Node& n) {
  if (n.kind != Node::Kind::Obj) invalid_type(n, "a map");
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : n.members) out[k] = read_text(v);  // the later entry wins
  return out;
}

std::map<std::string, InstalledDb> read_db_map(const Node& n) {
  if (n.kind != Node::Kind::Obj) invalid_type(n, "a map");
  std::map<std::string, InstalledDb> out;
  for (const auto& [k, v] : n.members) out[k] = read_installed_db(v);
  return out;
}

const char* const kKeys[] = {"kicad_path",         "kicad_version",       "installed_libraries", "recent_projects",
                             "auto_update_app",    "auto_update_db",      "library_versions",    "installed_db",
                             "import_link_mouser", "import_link_digikey", "import_field_lcsc"};
constexpr size_t kKeyCount = 11;
constexpr size_t kRequiredInArray = 3;

void assign(AppConfig& c, size_t index, const Node& v) {
  switch (index) {
    case 0: c.kicad_path = read_opt_text(v); break;
    case 1: c.kicad_version = read_opt_text(v); break;
    case 2: c.installed_libraries = read_list(v); break;
    case 3: c.recent_projects = read_list(v); break;
    case 4: c.auto_update_app = read_flag(v); break;
    case 5: c.auto_update_db = read_flag(v); break;
    case 6: c.library_versions = read_text_map(v); break;
    case 7: c.installed_db = read_db_map(v); break;
    case 8: c.import_link_mouser = read_flag(v); break;
    case 9: c.import_link_digikey = read_flag(v); break;
    case 10: c.import_field_lcsc = read_flag(v); break;
  }
}

AppConfig read_config(const Node& n) {
  AppConfig c;
  if (n.kind == Node::Kind::Obj) {
    bool seen[kKeyCount] = {};
    for (const auto& [k, v] : n.members) {
      auto it = std::find(std::begin(kKeys), std::end(kKeys), k);
      if (it == std::end(kKeys)) continue;  // unknown keys are skipped with their value
      size_t i = static_cast<size_t>(it - std::begin(kKeys));
      if (seen[i]) throw std::invalid_argument("duplicate field `" + k + "`");
      seen[i] = true;
      assign(c, i, v);
    }
    if (!seen[2]) throw std::invalid_argument("missing field `installed_libraries`");
    return c;
  }
  if (n.kind == Node::Kind::Arr) {
    size_t count = n.items.size();
    if (count < kRequiredInArray)
      throw std::invalid_argument("invalid length " + std::to_string(count) +
                                  ", expected struct AppConfig with 11 elements");
    if (count > kKeyCount)
      throw std::invalid_argument("invalid length " + std::to_string(count) + ", expected fewer elements in array");
    for (size_t i = 0; i < count; ++i) assign(c, i, n.items[i]);
    return c;
  }
  invalid_type(n, "struct AppConfig");
}

json opt_json(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

json config_to_json(const AppConfig& c) {
  json installed = json::object();
  for (const auto& [k, v] : c.installed_db) {
    json db = json::object();
    db["version"] = opt_json(v.version);
    db["updated_at"] = opt_json(v.updated_at);
    db["schema_version"] = opt_json(v.schema_version);
    db["min_client_version"] = opt_json(v.min_client_version);
    installed[k] = std::move(db);
  }
  json versions = json::object();
  for (const auto& [k, v] : c.library_versions) versions[k] = v;
  json out = json::object();
  out["kicad_path"] = opt_json(c.kicad_path);
  out["kicad_version"] = opt_json(c.kicad_version);
  out["installed_libraries"] = c.installed_libraries;
  out["recent_projects"] = c.recent_projects;
  out["auto_update_app"] = c.auto_update_app;
  out["auto_update_db"] = c.auto_update_db;
  out["library_versions"] = std::move(versions);
  out["installed_db"] = std::move(installed);
  out["import_link_mouser"] = c.import_link_mouser;
  out["import_link_digikey"] = c.import_link_digikey;
  out["import_field_lcsc"] = c.import_field_lcsc;
  return out;
}

std::string config_to_text(const AppConfig& config) { return dump_json(config_to_json(config), 2); }

AppConfig config_from_json(const json& value) { return read_config(from_json(value, 0)); }

AppConfig config_from_text(std::string_view text) {
  if (!valid_utf8(text)) throw std::invalid_argument("stream did not contain valid UTF-8");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") throw std::invalid_argument("expected value at line 1 column 1");
  TreeBuilder builder;
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (builder.too_deep) throw std::invalid_argument("recursion limit exceeded");
  if (!ok) throw std::invalid_argument("invalid JSON");
  return read_config(builder.root);
}

void migrate_config(AppConfig& c) {
  auto& libs = c.installed_libraries;
  if (std::find(libs.begin(), libs.end(), "ov-search") == libs.end()) return;
  libs.erase(std::remove(libs.begin(), libs.end(), "ov-search"), libs.end());
  if (std::find(libs.begin(), libs.end(), "orvanta-search") == libs.end()) libs.emplace_back("orvanta-search");
  c.library_versions.erase("ov-search");
  c.installed_db.erase("ov-search");
}

std::filesystem::path config_file_path() { return app_data_dir() / "config.json"; }

namespace {
// Far above any real configuration, which is a few kilobytes.
constexpr size_t kMaxConfigFileBytes = size_t{16} << 20;
}  // namespace

AppConfig load_config(const std::filesystem::path& file) {
  // Anything but a regular file of at most the cap reads as the defaults:
  // no open that blocks on a FIFO, no endless read of a device.
  std::string text;
  if (fsutil::read_regular_file(file, kMaxConfigFileBytes, text) != 0) return {};
  try {
    AppConfig c = config_from_text(text);
    migrate_config(c);
    return c;
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::string> save_config(const std::filesystem::path& file, const AppConfig& config) {
  return fsutil::replace_file_atomically(file, config_to_text(config), 0666);
}

}  // namespace ov
