#include "download/index.hpp"

#include <chrono>
#include <set>
#include <stdexcept>

#include "download/http.hpp"
#include "lib/json.hpp"
#include "logging/log.hpp"

namespace ov {
namespace {

struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Kind { Text, OptText, DefaultText, U64, F64, OptU64 };

struct FieldDef {
  const char* name;
  Kind kind;
};

// The twenty fields of an entry, in the order of its array form.
constexpr FieldDef kEntryFields[] = {
    {"key", Kind::Text},
    {"db_id", Kind::OptText},
    {"version", Kind::OptText},
    {"filename", Kind::Text},
    {"description", Kind::DefaultText},
    {"size_bytes", Kind::U64},
    {"size_mb", Kind::F64},
    {"updated_at", Kind::Text},
    {"schema_version", Kind::OptText},
    {"min_client_version", Kind::OptText},
    {"download_url", Kind::Text},
    {"parts_total", Kind::OptU64},
    {"devices", Kind::OptU64},
    {"components", Kind::OptU64},
    {"models", Kind::OptU64},
    {"parts_with_cad", Kind::OptU64},
    {"parts_basic", Kind::OptU64},
    {"parts_preferred", Kind::OptU64},
    {"parts_ok", Kind::OptU64},
    {"parts_not_found", Kind::OptU64},
};
constexpr size_t kEntryFieldCount = std::size(kEntryFields);
constexpr size_t kEntryMinArray = 15;  // "key" to "models"

std::string text(const json& v, const char* name) {
  if (!v.is_string()) throw Bad(std::string(name) + ": expected a text");
  return v.get<std::string>();
}

std::optional<std::string> opt_text(const json& v, const char* name) {
  if (v.is_null()) return std::nullopt;
  return text(v, name);
}

std::uint64_t u64(const json& v, const char* name) {
  // Only a JSON integer without sign, fraction or exponent.
  if (!v.is_number_unsigned()) throw Bad(std::string(name) + ": expected a non-negative integer");
  return v.get<std::uint64_t>();
}

std::optional<std::uint64_t> opt_u64(const json& v, const char* name) {
  if (v.is_null()) return std::nullopt;
  return u64(v, name);
}

double f64(const json& v, const char* name) {
  if (!v.is_number()) throw Bad(std::string(name) + ": expected a number");
  return v.get<double>();
}

void set_field(RemoteLibrary& e, size_t index, const json& v) {
  const char* n = kEntryFields[index].name;
  switch (index) {
    case 0: e.key = text(v, n); break;
    case 1: e.db_id = opt_text(v, n); break;
    case 2: e.version = opt_text(v, n); break;
    case 3: e.filename = text(v, n); break;
    case 4: e.description = text(v, n); break;  // present: must be a text, null included
    case 5: e.size_bytes = u64(v, n); break;
    case 6: e.size_mb = f64(v, n); break;
    case 7: e.updated_at = text(v, n); break;
    case 8: e.schema_version = opt_text(v, n); break;
    case 9: e.min_client_version = opt_text(v, n); break;
    case 10: e.download_url = text(v, n); break;
    case 11: e.parts_total = opt_u64(v, n); break;
    case 12: e.devices = opt_u64(v, n); break;
    case 13: e.components = opt_u64(v, n); break;
    case 14: e.models = opt_u64(v, n); break;
    case 15: e.parts_with_cad = opt_u64(v, n); break;
    case 16: e.parts_basic = opt_u64(v, n); break;
    case 17: e.parts_preferred = opt_u64(v, n); break;
    case 18: e.parts_ok = opt_u64(v, n); break;
    case 19: e.parts_not_found = opt_u64(v, n); break;
  }
}

RemoteLibrary read_entry(const json& v) {
  RemoteLibrary e;
  if (v.is_array()) {
    if (v.size() < kEntryMinArray) throw Bad("entry array: too few values");
    if (v.size() > kEntryFieldCount) throw Bad("entry array: too many values");
    for (size_t i = 0; i < v.size(); ++i) set_field(e, i, v[i]);
    return e;
  }
  if (!v.is_object()) throw Bad("entry: expected an object or an array");
  for (size_t i = 0; i < kEntryFieldCount; ++i) {
    auto it = v.find(kEntryFields[i].name);
    if (it == v.end()) {
      Kind k = kEntryFields[i].kind;
      if (k == Kind::Text || k == Kind::U64 || k == Kind::F64)
        throw Bad(std::string("missing field ") + kEntryFields[i].name);
      continue;  // optional: none (or the empty description)
    }
    set_field(e, i, *it);
  }
  return e;
}

std::vector<RemoteLibrary> read_entries(const json& v) {
  if (!v.is_array()) throw Bad("databases: expected an array");
  std::vector<RemoteLibrary> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(read_entry(item));
  return out;
}

LibraryMetadata read_index(const json& v) {
  LibraryMetadata m;
  if (v.is_array()) {
    if (v.empty()) throw Bad("index array: missing databases");
    if (v.size() > 2) throw Bad("index array: too many values");
    m.databases = read_entries(v[0]);
    if (v.size() == 2) m.min_client_version = opt_text(v[1], "min_client_version");
    return m;
  }
  if (!v.is_object()) throw Bad("index: expected an object or an array");
  auto dbs = v.find("databases");
  if (dbs == v.end()) throw Bad("missing field databases");
  m.databases = read_entries(*dbs);
  if (auto it = v.find("min_client_version"); it != v.end())
    m.min_client_version = opt_text(*it, "min_client_version");
  return m;
}

// Parses exactly one JSON value, refusing a duplicate key in any object.
json parse_strict(std::string_view body) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") throw Bad("byte-order mark before the value");
  std::vector<std::set<std::string>> seen;
  json::parser_callback_t cb = [&seen](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: seen.emplace_back(); break;
      case json::parse_event_t::object_end: seen.pop_back(); break;
      case json::parse_event_t::key:
        if (!seen.back().insert(parsed.get<std::string>()).second)
          throw Bad("duplicate field " + parsed.get<std::string>());
        break;
      default: break;
    }
    return true;
  };
  try {
    return json::parse(body.begin(), body.end(), cb);
  } catch (const json::exception& e) {
    throw Bad(e.what());
  }
}

}  // namespace

Result<LibraryMetadata> read_library_metadata(std::string_view body) {
  try {
    return read_index(parse_strict(body));
  } catch (const Bad& e) {
    return Error{e.what()};
  }
}

Result<LibraryMetadata> fetch_library_metadata() {
  auto start = std::chrono::steady_clock::now();
  std::string url = http::api_base_url() + "/metadata.json";
  auto response = http::get(url, [start](long status) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logging::debug(logging::kDownload, "fetched",
                   {{"endpoint", "/metadata.json"},
                    {"status", static_cast<std::uint16_t>(status)},
                    {"elapsed_ms", static_cast<std::uint64_t>(ms.count() < 0 ? 0 : ms.count())}});
  });
  if (!response) return Error{response.error()};
  // The status is not tested: any answer whose body is an index is accepted.
  auto index = read_library_metadata(response.value().body);
  if (!index) return Error{kDecodeError};
  return index;
}

}  // namespace ov
