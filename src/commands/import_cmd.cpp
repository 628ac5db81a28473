// The command "import_part": checks the request, prepares the library
// directories, writes the symbol, the footprint and the 3D model into a fresh
// temporary directory, runs the import tool over them and turns its outcome
// into the answer the page shows.
#include "commands/import_cmd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "commands/bodies.hpp"
#include "commands/import_tool.hpp"
#include "commands/kicad_find.hpp"
#include "db/catalog.hpp"
#include "download/partdata.hpp"
#include "lib/fsutil.hpp"
#include "lib/model_limit.hpp"
#include "lib/utf8.hpp"
#include "logging/log.hpp"
#include "state/busy.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

// The newest footprint formats of KiCad 9 and of KiCad 10.
constexpr long long kFootprintFormatKicad9 = 20241229;
constexpr long long kFootprintFormatKicad10 = 20260206;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that do not print: controls, separators other than the blank,
// invisible format characters, private use, noncharacters and the planes that
// hold no character at all.
bool is_unprintable(char32_t c) {
  if (is_control(c)) return true;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) {
    return true;
  }
  if ((c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return true;
  if ((c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E) return true;
  if (c == 0x890 || c == 0x891 || c == 0x8E2 || c == 0x110BD || c == 0x110CD) return true;
  if ((c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A)) return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || (c >= 0xE0000 && c <= 0xE007F)) return true;
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
  if ((c >= 0x40000 && c <= 0xDFFFF) || (c >= 0xE0080 && c <= 0xE00FF) || (c >= 0xE01F0 && c <= 0xEFFFF)) return true;
  return false;
}

std::string fmt_hex_escape(char32_t c) {
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), kHex[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return "\\u{" + hex + "}";
}

bool is_reserved_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& ch : stem) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// The text value of key in an object; the empty text for anything else.
std::string text_of(const json& report, const char* key) {
  auto it = report.find(key);
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Writes the whole of data to a new file; the system error text on failure.
std::optional<std::string> write_new_file(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error_text(errno);
  bool ok = fsutil::write_all(fd, data);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return os_error_text(err);
  return std::nullopt;
}

bool is_directory(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? fs::path(base) : fs::path("/tmp");
}

// A fresh directory of the import's own under TMPDIR (else /tmp), removed with
// everything in it when the import ends, however it ends. It is locked while
// it exists, so that the start-up of another instance leaves it alone; a
// program that was ended during an import leaves it unlocked.
class ImportTempDir {
 public:
  ImportTempDir() {
    std::string tmpl = (temp_base() / (std::string(kImportTempPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw CommandError("failed to create temp dir: " + os_error_text(errno));
    path_ = tmpl;
    lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
  }
  ~ImportTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (lock_ >= 0) ::close(lock_);
  }
  ImportTempDir(const ImportTempDir&) = delete;
  ImportTempDir& operator=(const ImportTempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int lock_ = -1;
};

bool is_import_temp_name(std::string_view name) {
  const std::string_view prefix = kImportTempPrefix;
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;  // mkdtemp uses letters and digits only
  }
  return true;
}

struct ImportArgs {
  std::string lcsc_id;
  std::string scope;
  std::optional<std::string> project_dir;
  std::string symbol_text, symbol_name, footprint_text, footprint_name;
  bool has_model = false;
};

// The model file for the tool, when the part has one on the server and it
// could be written; every problem is logged and the import goes on without it.
// A model over the bound is left out with a note for the message.
struct ModelFile {
  std::optional<std::string> path;
  std::optional<std::string> note;
};

ModelFile write_model(const ImportArgs& a, const fs::path& tmp) {
  auto number = import_lcsc_number(a.lcsc_id);
  if (!number) {
    logging::warn(logging::kCommands, "cannot derive numeric lcsc", {{"lcsc", a.lcsc_id}});
    return {};
  }
  auto model = fetch_step(*number);
  if (!model) {
    logging::warn(logging::kCommands, "STEP fetch failed", {{"error", model.error()}});
    if (model.error() == kStepTooLarge) {
      return {std::nullopt, std::string("Warning: the 3D model was left out: it is larger than ") + kMaxModelText +
                                ", the most an import takes; the symbol and the footprint were imported"};
    }
    return {};
  }
  if (!model.value()) {
    logging::info(logging::kCommands, "no STEP model on server", {{"lcsc", *number}});
    return {};
  }
  // The bytes as the server sent them (decompressed): a model file is not text.
  fs::path file = tmp / "model.step";
  if (auto err = write_new_file(file, model.value()->bytes)) {
    logging::warn(logging::kCommands, "writing STEP failed", {{"error", *err}});
    return {};
  }
  return {display_path(file), std::nullopt};
}

json run_import(Core& core, const ImportArgs& a) {
  if (a.scope != "global" && a.scope != "project") throw CommandError("Invalid scope: " + a.scope);
  if (auto err = check_import_name("symbol", a.symbol_name)) throw CommandError(*err);
  if (auto err = check_import_name("footprint", a.footprint_name)) throw CommandError(*err);
  if (catalog::trim(a.symbol_text).empty()) throw CommandError("No symbol content to import");
  if (catalog::trim(a.footprint_text).empty()) throw CommandError("No footprint content to import");
  // Found anew each time: the configuration's KiCad fields are not used.
  auto kicad = find_kicad();
  if (!kicad) throw CommandError("KiCad installation not found");

  fs::path output_dir;
  if (a.scope == "project") {
    if (!a.project_dir) throw CommandError("Project directory required");
    if (!is_directory(*a.project_dir)) throw CommandError("Project directory does not exist");
    output_dir = fs::path(*a.project_dir) / "libs";
  } else {
    output_dir = kicad->lib_path / kImportLibName;
  }
  // A footprint that this KiCad cannot read would make it refuse the whole
  // footprint library, earlier imports included: nothing is written then,
  // not even the library directories.
  if (auto refusal = footprint_format_refusal(a.footprint_text, kicad->version)) {
    logging::error(logging::kCommands, "import refused", {{"error", *refusal}});
    json refused = json::object();
    refused["success"] = false;
    refused["message"] = *refusal;
    return refused;
  }
  if (auto err = fsutil::make_dirs(output_dir)) throw CommandError(*err);
  if (auto err = fsutil::make_dirs(output_dir / (std::string(kImportLibName) + ".pretty"))) throw CommandError(*err);

  ImportTempDir tmp;
  fs::path symbol_file = tmp.path() / "symbol.kicad_sym";
  fs::path footprint_file = tmp.path() / "footprint.kicad_mod";
  if (auto err = write_new_file(symbol_file, a.symbol_text)) throw CommandError(*err);
  if (auto err = write_new_file(footprint_file, a.footprint_text)) throw CommandError(*err);
  ModelFile model;
  if (a.has_model) model = write_model(a, tmp.path());

  ImportToolRequest req;
  req.symbol_file = display_path(symbol_file);
  req.symbol_name = a.symbol_name;
  req.footprint_file = display_path(footprint_file);
  req.footprint_name = a.footprint_name;
  req.model_file = model.path;
  req.output_dir = display_path(output_dir);
  req.lib_name = kImportLibName;
  req.scope = a.scope;
  if (a.scope == "project") req.project_dir = a.project_dir;
  else req.kicad_config_dir = kicad->config_dir;

  Result<ImportTool> tool = Error{""};
  try {
    tool = run_blocking(core.runtime, [] { return locate_import_tool(); });
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  if (!tool) throw CommandError(tool.error());

  ImportToolOutcome outcome = run_import_tool(tool.value(), req);
  switch (outcome.kind) {
    case ImportToolOutcome::Kind::TimedOut:
      throw CommandError("Import timed out after 120s for " + a.lcsc_id);
    case ImportToolOutcome::Kind::Failed:
      throw CommandError(outcome.error);
    case ImportToolOutcome::Kind::Finished:
      break;
  }
  json result = json::object();
  if (!outcome.success()) {
    std::string detail = lossy_utf8(outcome.err.empty() ? outcome.out : outcome.err);
    logging::error(logging::kCommands, "import failed", {{"error", detail}});
    result["success"] = false;
    result["message"] = "Import failed: " + detail;
    return result;
  }
  std::string err_text = catalog::trim(lossy_utf8(outcome.err));
  if (!err_text.empty()) {
    logging::warn(logging::kCommands, "sidecar succeeded with stderr output", {{"stderr", err_text}});
  }
  logging::debug(logging::kCommands, "sidecar result", {{"result", catalog::trim(lossy_utf8(outcome.out))}});
  std::string message = import_success_message(a.lcsc_id, outcome.out);
  if (model.note) message += "\n" + *model.note;
  logging::info(logging::kCommands, "import succeeded", {{"message", message}});
  result["success"] = true;
  result["message"] = message;
  return result;
}

}  // namespace

std::string quote_import_name(std::string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    std::size_t bad = 0;
    std::size_t len = decode_utf8(name, i, c, bad);
    if (len == 0) {
      out += kReplacementCharacter;
      i += bad;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_unprintable(c)) out += fmt_hex_escape(c);
        else out.append(name.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::optional<std::string> check_import_name(std::string_view kind, std::string_view name) {
  bool bad = name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
             name.find("..") != std::string_view::npos || name.front() == '-' || is_reserved_device_name(name);
  for (std::size_t i = 0; !bad && i < name.size();) {
    char32_t c = 0;
    std::size_t invalid = 0;
    std::size_t len = decode_utf8(name, i, c, invalid);
    if (len == 0) break;  // names arrive as valid UTF-8
    bad = is_control(c);
    i += len;
  }
  if (!bad) return std::nullopt;
  return "Invalid " + std::string(kind) + " name: " + quote_import_name(name);
}

std::size_t clear_stale_import_dirs(long min_age_seconds) {
  const fs::path base = temp_base();
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (is_import_temp_name(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::size_t removed = 0;
  const std::time_t now = std::time(nullptr);
  for (const auto& name : names) {
    const fs::path dir = base / name;
    // Opened without following a link, then checked through the descriptor:
    // what is checked is what gets locked and removed.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    bool stale = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                 now - st.st_mtime >= min_age_seconds;
    // A running import holds the lock on its folder.
    if (stale && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      if (fs::remove_all(dir, ec) > 0 && !ec) {
        ++removed;
        logging::info(logging::kCommands, "removed a stale import folder", {{"path", display_path(dir)}});
      }
    }
    ::close(fd);
  }
  return removed;
}

namespace {

// What a footprint text says of its file format, read as KiCad reads it: the
// highest of the "(version N)" elements of the outermost list; lines whose
// first non-blank character is "#" are comments; a NUL byte is a blank. A
// version element that is not one plain whole number makes the format
// unreadable: KiCad would refuse the file or read a number that this does not.
struct FootprintFormat {
  enum class Kind { None, Number, Unreadable } kind = Kind::None;
  long long number = 0;
  std::string stated;  // for Unreadable: what stands after "version", if anything
};

FootprintFormat read_footprint_format(std::string_view text) {
  auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0';
  };
  auto is_delim = [&](char c) { return is_blank(c) || c == '(' || c == ')' || c == '"'; };
  std::size_t i = 0;
  auto at_line_start = [&](std::size_t at) {
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
    return at == 0 || text[at - 1] == '\n';
  };
  auto skip_blanks = [&] {
    for (;;) {
      while (i < text.size() && is_blank(text[i])) ++i;
      if (i >= text.size() || text[i] != '#' || !at_line_start(i)) return;
      while (i < text.size() && text[i] != '\n') ++i;
    }
  };
  auto atom = [&] {
    std::size_t from = i;
    while (i < text.size() && !is_delim(text[i])) ++i;
    return text.substr(from, i - from);
  };
  auto skip_string = [&] {  // at the opening quote
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;
    }
    if (i < text.size()) ++i;
  };
  auto unreadable = [&](std::size_t from) {
    std::size_t to = text.find(')', from);
    std::string_view stated = text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
    while (!stated.empty() && is_blank(stated.back())) stated.remove_suffix(1);
    FootprintFormat f;
    f.kind = FootprintFormat::Kind::Unreadable;
    for (char c : stated.substr(0, 32)) {
      f.stated += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    f.stated = lossy_utf8(f.stated);
    return f;
  };

  FootprintFormat found;
  skip_blanks();
  if (i >= text.size() || text[i] != '(') return found;
  ++i;
  int depth = 1;
  while (depth > 0) {
    skip_blanks();
    if (i >= text.size()) break;
    char c = text[i];
    if (c == '"') {
      skip_string();
    } else if (c == ')') {
      --depth;
      ++i;
    } else if (c == '(') {
      ++i;
      ++depth;
      if (depth != 2) continue;
      skip_blanks();
      if (atom() != "version") continue;
      skip_blanks();
      const std::size_t value_at = i;
      std::string_view number = i < text.size() && text[i] == '"' ? std::string_view() : atom();
      skip_blanks();
      if (number.empty() || i >= text.size() || text[i] != ')') return unreadable(value_at);
      long long n = 0;
      bool digits = std::all_of(number.begin(), number.end(), [](char d) { return d >= '0' && d <= '9'; });
      auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
      if (!digits || ec != std::errc() || ptr != number.data() + number.size()) return unreadable(value_at);
      if (found.kind == FootprintFormat::Kind::None || n > found.number) found.number = n;
      found.kind = FootprintFormat::Kind::Number;
      --depth;  // its closing parenthesis
      ++i;
    } else {
      atom();
    }
  }
  return found;
}

}  // namespace

std::optional<long long> footprint_format_version(std::string_view text) {
  FootprintFormat f = read_footprint_format(text);
  if (f.kind != FootprintFormat::Kind::Number) return std::nullopt;
  return f.number;
}

std::optional<long long> newest_footprint_format(std::string_view kicad_version) {
  int major = 0;
  auto [ptr, ec] = std::from_chars(kicad_version.data(), kicad_version.data() + kicad_version.size(), major);
  if (ec != std::errc() || ptr == kicad_version.data()) return std::nullopt;
  if (major >= 10) return kFootprintFormatKicad10;
  if (major == 9) return kFootprintFormatKicad9;
  return std::nullopt;
}

std::optional<std::string> footprint_format_refusal(std::string_view footprint_text, std::string_view kicad_version) {
  const std::string kicad = "KiCad " + std::string(kicad_version);
  const FootprintFormat f = read_footprint_format(footprint_text);
  using Kind = FootprintFormat::Kind;
  const std::string format = f.kind == Kind::Number ? "KiCad's file format " + std::to_string(f.number)
                             : f.kind == Kind::None ? std::string("a KiCad file format without a version number")
                                                    : std::string("a KiCad file format that is no plain number");
  auto newest = newest_footprint_format(kicad_version);
  if (!newest) {
    return "Import refused: the footprint is written in " + format + ", and the KiCad found, " + kicad +
           ", is older than KiCad 9.0, the oldest that imports are made for. Nothing was written; update KiCad to "
           "9.0 or newer.";
  }
  if (f.kind == Kind::Unreadable) {
    const std::string stated = f.stated.empty() ? std::string("without a number,")
                                                : "as \"" + f.stated + "\", which is no format number,";
    return "Import refused: the footprint states its file format " + stated + " so it cannot be told whether the "
           "KiCad found, " + kicad + ", reads it. Nothing was written.";
  }
  if (f.kind == Kind::None || f.number <= *newest) return std::nullopt;
  return "Import refused: the footprint is written in " + format + ", but the KiCad found, " + kicad +
         ", reads footprints up to format " + std::to_string(*newest) + ". Nothing was written.";
}

std::optional<std::int64_t> import_lcsc_number(std::string_view lcsc_id) {
  std::string trimmed = catalog::trim(lcsc_id);
  std::string_view rest = trimmed;
  while (!rest.empty() && (rest.front() == 'C' || rest.front() == 'c')) rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  // Parsed with its sign so that the most negative number fits.
  std::string digits = (negative ? "-" : "") + std::string(rest);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string import_success_message(const std::string& lcsc_id, std::string_view tool_stdout) {
  json report = json::object();
  try {
    JsonReadRules rules;
    rules.max_depth = 128;
    rules.repeated_keys = true;
    report = read_json_document(tool_stdout, rules).value;
  } catch (const JsonError&) {
    report = json::object();
  }
  if (!report.is_object()) report = json::object();
  std::string message = "Imported " + lcsc_id + " \xE2\x80\x94 symbol: " + text_of(report, "symbol") +
                        ", footprint: " + text_of(report, "footprint");
  if (auto it = report.find("restart_hint"); it != report.end() && it->is_string()) {
    message += "\n" + it->get<std::string>();
  }
  if (auto it = report.find("warnings"); it != report.end() && it->is_array()) {
    for (const auto& w : *it) {
      if (w.is_string()) message += "\nWarning: " + w.get<std::string>();
    }
  }
  return message;
}

}  // namespace ov

namespace ov::cmd {

json import_part(Core& core, const Args& args) {
  ImportArgs a;
  a.lcsc_id = args.text("lcscId");
  a.scope = args.text("scope");
  a.project_dir = args.opt_text("projectDir");
  a.symbol_text = args.text("symbolText");
  a.symbol_name = args.text("symbolName");
  a.footprint_text = args.text("footprintText");
  a.footprint_name = args.text("footprintName");
  a.has_model = args.flag("hasModel");
  logging::Span span(logging::Level::Info, logging::kCommands, "import_part",
                     {{"lcsc", a.lcsc_id}, {"scope", a.scope}});
  BusyGuard busy;  // a restart for an update waits for the import to end
  try {
    return run_import(core, a);
  } catch (const std::exception& e) {
    logging::error(logging::kCommands, "import_part failed", {{"error", e.what()}});
    throw;
  }
}

}  // namespace ov::cmd
