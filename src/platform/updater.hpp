#pragma once
// The updater facility's work, apart from the window: reading the update
// manifest, comparing versions, downloading a package, checking its minisign
// signature and swapping the per-user install tree for the one it holds.
//
// The package is a gzip-compressed ustar archive of the whole install tree
// (the program "orvanta-parts", the import tool "orvanta-import", icons, a
// .desktop file). It is unpacked beside the tree as "<dir>.new", the two
// trees are exchanged with one renameat2(RENAME_EXCHANGE), and the old tree
// stays as "<dir>.old" until the next start removes it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace ov::update {

// This build's platform key in the manifest's "platforms".
inline constexpr std::string_view kTarget = "linux-x86_64";

inline constexpr const char* kNotConfigured = "updates are not configured in this build";
inline constexpr const char* kCannotUpdate =
    "This installation cannot update itself; update it with your package manager.";

// ---- versions -----------------------------------------------------------------

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string text;              // as written, without a leading "v"
};

// A semantic version, with or without a leading "v"; build metadata ("+...")
// is accepted and ignored.
std::optional<Version> parse_version(std::string_view text);

// Semantic-version precedence: <0, 0 or >0. A pre-release is lower than the
// release of the same number.
int compare(const Version& a, const Version& b);

// ---- the manifest ---------------------------------------------------------------

// What a manifest offers for this platform.
struct Release {
  std::string version;  // as the manifest writes it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the text of the package's ".minisig" file
  json raw;               // the whole manifest
};

// Reads a manifest body strictly; the error text when it cannot be understood.
// The package address must be HTTPS; plain HTTP only with allow_http (for
// local test endpoints).
Result<Release> read_manifest(std::string_view body, bool allow_http = false);

// GETs the manifest at endpoint: nullopt when it offers nothing newer than
// current_version (an answer 204 is "nothing"), else the release. Fails on
// any other status outside 200..299, on a body that is not a manifest and
// when the endpoint cannot be reached.
Result<std::optional<Release>> check(const std::string& endpoint, const std::string& current_version,
                                     bool allow_http = false);

// The update handle the page receives for a release found by check(): "rid",
// "currentVersion", "version" (without a leading "v", as the page puts its own
// "v" in front), "date" and "body" when the manifest has them, and "rawJson".
json update_handle(std::uint64_t rid, const std::string& current_version, const Release& release);

// The trusted comment a package's signature must carry for this version:
// "orvanta-parts 0.4.0 linux-x86_64" (the version without a leading "v").
std::string expected_trusted_comment(const std::string& version);

// ---- download, check and install ------------------------------------------------

// The most an update package may be. Today's package (the program with its
// page, the import tool, icons and licences, compressed) is about 8 MiB; this
// leaves room for it to grow thirty times over, while a server that sends
// without end cannot fill the disk beside the install tree. The manifest
// states no size, so this bound is the only one besides the server's stated
// length.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{256} << 20;  // 256 MiB

// Progress of a download: started (with the stated length, when there is
// one), each chunk's length, finished.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// The installation this program runs from, and whether it may replace itself:
// a tree of its own (it holds "orvanta-parts.desktop") that the user may write,
// in a directory the user may write. nullopt when it can, else kCannotUpdate
// (or why the tree is unusable).
std::optional<std::string> install_tree_error(const std::filesystem::path& dir);

// Downloads release.url beside `install_dir`, checks its signature with the
// public key (Base64 of a minisign public-key file) and the trusted comment
// for release.version, and only then installs it. nullopt on success. A
// package over kMaxPackageBytes (stated at the head or growing past it) is
// refused and nothing of it stays.
std::optional<std::string> download_and_install(const Release& release, const std::string& pubkey,
                                                const std::filesystem::path& install_dir,
                                                const DownloadEvents& events, bool allow_http = false);

// Unpacks a verified package into "<dir>.new", checks the two executables and
// exchanges it with `dir`; the old tree is left as "<dir>.old". nullopt on
// success; on failure `dir` is unchanged and no "<dir>.new" stays.
std::optional<std::string> install_package(const std::filesystem::path& package, const std::filesystem::path& dir);

// "<dir>.old", left by an update of an earlier run, removed. True when it was there.
bool remove_previous_tree(const std::filesystem::path& dir);

}  // namespace ov::update
