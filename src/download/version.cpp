/*
 * Orders dotted version texts and works out which client version an index demands. The requirement
 * functions combine optional versions through newer_version, which rests on version_older and
 * parse_version. Malformed text is no error: what cannot be read counts as 0, and an absent
 * version demands nothing.
 */
#include "download/version.hpp"

#include <algorithm>

#include "db/db.hpp"
#include "download/index.hpp"

namespace ov {

// Each part is read up to its first non-digit: "1.2-beta.x" gives 1, 2, 0. The result has at least
// one number, as empty text gives a single 0.
std::vector<std::uint64_t> parse_version(const std::string& text) {
  std::vector<std::uint64_t> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    std::uint64_t value = 0;
    bool overflow = false;
    for (size_t i = start; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
      std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently.
      if (value > (UINT64_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      value = value * 10 + digit;
    }
    out.push_back(overflow ? 0 : value);
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

bool version_older(const std::string& a, const std::string& b) {
  auto pa = parse_version(a);
  auto pb = parse_version(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    // Missing parts count as 0, so "1.2" equals "1.2.0", while "1.9" is older than "1.10".
    std::uint64_t x = i < pa.size() ? pa[i] : 0;
    std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

std::optional<std::string> newer_version(const std::optional<std::string>& a,
                                         const std::optional<std::string>& b) {
  // On a tie a is kept.
  if (a && b) return version_older(*a, *b) ? b : a;
  return a ? a : b;
}

bool schema_compatible(const RemoteLibrary& entry) {
  return !entry.schema_version || schema_version_supported(*entry.schema_version);
}

std::optional<std::string> required_client_version(const LibraryMetadata& index, const RemoteLibrary& entry) {
  return newer_version(index.min_client_version, entry.min_client_version);
}

std::optional<std::string> newest_required_client_version(const LibraryMetadata& index) {
  std::optional<std::string> running = index.min_client_version;
  for (const auto& entry : index.databases) running = newer_version(running, entry.min_client_version);
  return running;
}

bool app_update_required(const std::optional<std::string>& required) {
  return required && version_older(kAppVersion, *required);
}

}  // namespace ov
