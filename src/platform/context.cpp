/*
 * Assembles the start-up configuration and checks the parts that come from the build.
 * generate_context starts from the defaults of StaticContext, tests the version with is_semver and
 * the icon by its byte count, and reports a mismatch through logging::fatal. is_semver peels the
 * optional parts off the end and leaves three numbers to check, with numeric_id and dotted_ids
 * judging the pieces.
 */
#include "platform/context.hpp"

#include <cctype>

#include "logging/panic.hpp"
#include "ov_update_key.hpp"

namespace ov::platform {
namespace {

// Digits without a leading zero: "0" and "10" pass, "01" and "" do not.
bool numeric_id(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return s.size() == 1 || s[0] != '0';
}

bool dotted_ids(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "a..b" as well as a trailing dot: for "a." the last round starts at the end of the
    // text and gets an empty piece.
    if (id.empty()) return false;
    for (char c : id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_semver(std::string_view text) {
  // The build part has to go first because it may hold a dash itself: in "1.2.3+a-b" a search for
  // the dash first would cut inside the build part.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!dotted_ids(text.substr(plus + 1))) return false;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    if (!dotted_ids(text.substr(dash + 1))) return false;
    text = text.substr(0, dash);
  }
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!numeric_id(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

json UpdaterConfig::to_json() const {
  json j = json::object();
  j["endpoints"] = endpoints;
  j["pubkey"] = pubkey;
  return j;
}

StaticContext generate_context() {
  StaticContext ctx;
  if (!is_semver(ctx.version)) logging::fatal("the version \"" + ctx.version + "\" is not a semantic version");
  ctx.windows.push_back(WindowConfig{});
  // Both come from the build settings (cmake/updater.cmake); an empty key
  // means this build has no updates.
  ctx.updater.endpoints = {ov::generated::kUpdateEndpoint};
  ctx.updater.pubkey = ov::generated::kUpdaterPubkey;
  ctx.assets = embedded_assets();
  ctx.icon = Icon{generated::kIconWidth, generated::kIconHeight, generated::kIconRgba};
  // Widening the width first makes the whole product a size_t; a 64 by 64 icon needs 16384 bytes.
  if (ctx.icon.rgba.size() != static_cast<size_t>(ctx.icon.width) * ctx.icon.height * 4)
    logging::fatal("the compiled-in window icon is damaged");
  ctx.package = PackageInfo{ctx.product_name, ctx.version, "", "", "orvanta-parts"};
  ctx.permissions = default_permission_set();
  return ctx;
}

}  // namespace ov::platform
