// The part data commands: a part's detail (kept in the detail cache for the
// life of the process) and its 3D model as STEP text.
#include <optional>
#include <string>
#include <vector>

#include "commands/bodies.hpp"
#include "download/partdata.hpp"
#include "logging/log.hpp"

namespace ov::cmd {
namespace {

using logging::Level;

// The span's fields: the arguments as the page passed them, an absent text left out.
std::vector<logging::Field> span_fields(std::int64_t lcsc, const std::optional<std::string>& source,
                                        const std::optional<std::string>* source_pn) {
  std::vector<logging::Field> f = {{"lcsc", lcsc}};
  if (source) f.push_back({"source", *source});
  if (source_pn && *source_pn) f.push_back({"source_pn", **source_pn});
  return f;
}

[[noreturn]] void fail(const char* command, const std::string& text) {
  logging::error(logging::kCommands, std::string(command) + " failed", {{"error", text}});
  throw CommandError(text);
}

}  // namespace

json get_part_detail(Core& core, const Args& a) {
  std::int64_t lcsc = a.integer("lcsc");
  std::optional<std::string> source_arg = a.opt_text("source");
  std::optional<std::string> source_pn = a.opt_text("sourcePn");
  logging::Span span(Level::Info, logging::kCommands, "get_part_detail", span_fields(lcsc, source_arg, &source_pn));
  const std::string source = source_arg.value_or("jlc");
  const std::string key = source + ":" + std::to_string(lcsc);

  auto& cache = core.state.detail_cache;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.value.find(key); it != cache.value.end()) {
      logging::debug(logging::kCommands, "detail cache hit", {{"key", key}});
      PartDetail copy = it->second;
      return part_detail_to_json(copy);
    }
  }
  // No lock is held while the request is in flight.
  Result<std::optional<PartDetail>> fetched = Error{""};
  if (source == "mouser") {
    if (!source_pn || source_pn->empty()) fail("get_part_detail", "Mouser part detail requires source_pn");
    fetched = fetch_mouser_detail(*source_pn);
  } else if (source == "digikey") {
    if (!source_pn || source_pn->empty()) fail("get_part_detail", "Digi-Key part detail requires source_pn");
    fetched = fetch_digikey_detail(*source_pn);
  } else {
    fetched = fetch_detail(lcsc);
  }
  if (!fetched) fail("get_part_detail", fetched.error());
  if (!fetched.value()) return part_detail_to_json(PartDetail{});  // the API has none: not cached
  PartDetail detail = std::move(*fetched.value());
  {
    std::lock_guard lock(cache.mutex);
    cache.value.insert_or_assign(key, detail);
  }
  return part_detail_to_json(detail);
}

json get_part_step(Core&, const Args& a) {
  std::int64_t lcsc = a.integer("lcsc");
  std::optional<std::string> source = a.opt_text("source");
  logging::Span span(Level::Info, logging::kCommands, "get_part_step", span_fields(lcsc, source, nullptr));
  if (source && (*source == "mouser" || *source == "digikey")) return nullptr;
  auto model = fetch_step(lcsc);
  if (!model) fail("get_part_step", model.error());
  if (!model.value()) return nullptr;
  // The page gets the text form; an import takes StepModel::bytes unchanged.
  return model.value()->text();
}

}  // namespace ov::cmd
