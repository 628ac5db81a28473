#include "download/index.hpp"

#include <chrono>

#include "download/http.hpp"
#include "lib/json.hpp"
#include "logging/log.hpp"

namespace ov {
namespace {

using Lib = RemoteLibrary;

std::optional<std::uint64_t> opt_u64(const json& v) { return read_json_opt(v, read_json_u64); }

// The twenty fields of an entry, in the order of its array form, which must
// hold the first fifteen ("key" to "models").
constexpr JsonField<Lib> kEntryFields[] = {
    {"key", true, [](Lib& e, const JsonIn& v) { e.key = read_json_string(v.value()); }},
    {"db_id", false, [](Lib& e, const JsonIn& v) { e.db_id = read_json_opt_string(v.value()); }},
    {"version", false, [](Lib& e, const JsonIn& v) { e.version = read_json_opt_string(v.value()); }},
    {"filename", true, [](Lib& e, const JsonIn& v) { e.filename = read_json_string(v.value()); }},
    // Absent: the empty text. Present, it must be a text; null is refused.
    {"description", false, [](Lib& e, const JsonIn& v) { e.description = read_json_string(v.value()); }},
    {"size_bytes", true, [](Lib& e, const JsonIn& v) { e.size_bytes = read_json_u64(v.value()); }},
    {"size_mb", true, [](Lib& e, const JsonIn& v) { e.size_mb = read_json_f64(v.value()); }},
    {"updated_at", true, [](Lib& e, const JsonIn& v) { e.updated_at = read_json_string(v.value()); }},
    {"schema_version", false, [](Lib& e, const JsonIn& v) { e.schema_version = read_json_opt_string(v.value()); }},
    {"min_client_version", false,
     [](Lib& e, const JsonIn& v) { e.min_client_version = read_json_opt_string(v.value()); }},
    {"download_url", true, [](Lib& e, const JsonIn& v) { e.download_url = read_json_string(v.value()); }},
    {"parts_total", false, [](Lib& e, const JsonIn& v) { e.parts_total = opt_u64(v.value()); }},
    {"devices", false, [](Lib& e, const JsonIn& v) { e.devices = opt_u64(v.value()); }},
    {"components", false, [](Lib& e, const JsonIn& v) { e.components = opt_u64(v.value()); }},
    {"models", false, [](Lib& e, const JsonIn& v) { e.models = opt_u64(v.value()); }},
    {"parts_with_cad", false, [](Lib& e, const JsonIn& v) { e.parts_with_cad = opt_u64(v.value()); }},
    {"parts_basic", false, [](Lib& e, const JsonIn& v) { e.parts_basic = opt_u64(v.value()); }},
    {"parts_preferred", false, [](Lib& e, const JsonIn& v) { e.parts_preferred = opt_u64(v.value()); }},
    {"parts_ok", false, [](Lib& e, const JsonIn& v) { e.parts_ok = opt_u64(v.value()); }},
    {"parts_not_found", false, [](Lib& e, const JsonIn& v) { e.parts_not_found = opt_u64(v.value()); }},
};
constexpr JsonRecord<Lib> kEntry{"RemoteLibrary", kEntryFields, 15};

constexpr JsonField<LibraryMetadata> kIndexFields[] = {
    {"databases", true,
     [](LibraryMetadata& m, const JsonIn& v) {
       const json& list = v.value();
       if (!list.is_array()) throw JsonError(json_invalid_type(list, "a sequence"));
       m.databases.reserve(list.size());
       for (std::size_t i = 0; i < list.size(); ++i)
         m.databases.push_back(read_json_record(v.element(i, list[i]), kEntry));
     }},
    {"min_client_version", false,
     [](LibraryMetadata& m, const JsonIn& v) { m.min_client_version = read_json_opt_string(v.value()); }},
};
constexpr JsonRecord<LibraryMetadata> kIndex{"LibraryMetadata", kIndexFields, 1};

}  // namespace

Result<LibraryMetadata> read_library_metadata(std::string_view body) {
  JsonContentHidden hidden;
  try {
    // A key given twice anywhere refuses the whole index, and so does nesting
    // deeper than any index needs.
    JsonDocument doc = read_json_document(body, {.max_depth = 512});
    return read_json_record(JsonIn(doc), kIndex);
  } catch (const JsonError& e) {
    return Error{e.what()};
  }
}

Result<LibraryMetadata> fetch_library_metadata() {
  auto start = std::chrono::steady_clock::now();
  std::string url = http::api_base_url() + "/metadata.json";
  // The body is held whole before it is read, so it is bounded while it
  // arrives. An entry takes well under 1 KiB and the index lists a handful of
  // libraries; 64 MiB (the bound of command arguments too) still takes an
  // index of 100,000 entries or a 50 MB unknown text, far beyond any real one,
  // yet stops a broken or hostile server from growing the listing's and the
  // download's memory without end.
  constexpr std::size_t kMaxIndexBody = std::size_t{64} << 20;
  auto response = http::get(url, [start](long status) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logging::debug(logging::kDownload, "fetched",
                   {{"endpoint", "/metadata.json"},
                    {"status", static_cast<std::uint16_t>(status)},
                    {"elapsed_ms", static_cast<std::uint64_t>(ms.count() < 0 ? 0 : ms.count())}});
  }, kMaxIndexBody, std::string(kDecodeError) + ": library index larger than 64 MiB");
  if (!response) return Error{response.error()};
  // The status is not tested: any answer whose body is an index is accepted.
  auto index = read_library_metadata(response.value().body);
  if (!index) return Error{kDecodeError};
  return index;
}

}  // namespace ov
