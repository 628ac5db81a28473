/*
 * Finds a newer release, downloads its package and swaps it in for the running install tree.
 * check() fetches the manifest, read_manifest() turns it into a Release, and compare() decides
 * whether that release is newer than the current version. download_and_install() takes such a
 * Release, streams the package into a temporary file beside the tree, verifies the signature and
 * hands the file to install_package(). That function unpacks, checks and exchanges the trees,
 * leaving the old one marked so that remove_previous_tree() can recognise it later. Failures
 * travel back as text rather than as exceptions, except where a helper throws JsonError inside
 * read_manifest().
 */
#include "platform/updater.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "download/http.hpp"
#include "lib/fsutil.hpp"
#include "logging/log.hpp"
#include "platform/minisign.hpp"
#include "platform/tarball.hpp"

namespace ov::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "orvanta_parts_lib::platform::updater";
// Bounds the manifest twice: check() stops collecting the body beyond 1048576 bytes, and
// read_manifest() gives the JSON reader the same limit. The error text in check() spells it out as
// 1 MiB, so change both together.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
// Left in the old tree when it is moved aside, so that start-up removes only
// a "<dir>.old" that an update made.
constexpr const char* kReplacedMarker = ".orvanta-parts-replaced";
constexpr const char* kExecutables[] = {"orvanta-parts", "orvanta-import"};
// Every install tree holds it; a program installed among others (in a bin
// directory) does not sit in a tree of its own and must not swap that directory.
constexpr const char* kDesktopFile = "orvanta-parts.desktop";

// Uses lstat, so a symbolic link does not count even when it points to a regular file. A path that
// cannot be examined counts as not regular.
bool regular_file(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads a decimal number as semantic versions allow it: "0" and "10" pass, while "", "01", "1x"
// and a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_ok(std::string_view id) {
  if (id.empty()) return false;
  // The cast matters because isalnum is undefined for a negative char, which a non-ASCII byte can
  // be.
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// True for an empty string too, so parse_version() runs identifier_ok() first.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Keeps empty pieces, so "a..b" gives "a", "" and "b", and the callers can refuse the empty one.
// The result always has at least one piece. The pieces are views into the caller's text and must
// not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Appends to the path's text instead of using operator/, so "/opt/app" becomes "/opt/app.new"
// beside the tree and not an entry inside it.
fs::path sibling(const fs::path& dir, const char* suffix) { return fs::path(dir.string() + suffix); }

bool package_url_allowed(const std::string& url, bool allow_http) {
  return url.starts_with("https://") || (allow_http && url.starts_with("http://"));
}

// An absent key and an explicit null both mean "not given"; any other non-string value throws.
std::optional<std::string> optional_text(const json& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw JsonError(std::string("\"") + key + "\": " + json_invalid_type(*it, "a string"));
  return it->get<std::string>();
}

// Unlike optional_text(), a null is an error here. The text in where is added to the message to
// say which object lacked the field.
std::string required_text(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw JsonError("missing field `" + std::string(key) + "`" + where);
  if (!it->is_string())
    throw JsonError(std::string("\"") + key + "\"" + where + ": " + json_invalid_type(*it, "a string"));
  return it->get<std::string>();
}

}  // namespace

// ---- versions ---------------------------------------------------------------------

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  // Copied before the suffixes are cut off, so the text keeps the pre-release and build parts:
  // "v1.2.0-rc.1+5" is stored as "1.2.0-rc.1+5".
  v.text = std::string(text);
  // Build metadata goes first because it may itself hold a "-". In "1.0.0+a-b", looking for the
  // dash first would take "b" for a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // An all-digit identifier must also pass number(), which refuses "rc.01" and values too
      // large for 64 bits. compare() relies on this when it dereferences number() without a check.
      if (!identifier_ok(id) || (all_digits(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto ma = number(parts[0]), mi = number(parts[1]), pa = number(parts[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

// Expects versions from parse_version(). The three numbers decide first, as integers, so 1.10.0 is
// above 1.9.0; build metadata plays no part.
int compare(const Version& a, const Version& b) {
  auto three = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
  if (three(a) != three(b)) return three(a) < three(b) ? -1 : 1;
  // With equal numbers, two releases are equal, and a version without pre-release identifiers
  // beats one that has them: 1.0.0 is above 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Compared by value, since as text "10" would sort below "9".
      auto xv = *number(x), yv = *number(y);
      if (xv != yv) return xv < yv ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers are lower than alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-rc is below 1.0.0-rc.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// ---- the manifest -----------------------------------------------------------------

Result<Release> read_manifest(std::string_view body, bool allow_http) {
  JsonContentHidden hidden;
  try {
    JsonReadRules rules;
    rules.max_depth = 32;
    rules.max_bytes = kMaxManifestBytes;
    JsonDocument doc = read_json_document(body, rules);
    const json& m = doc.value;
    if (!m.is_object()) throw JsonError(json_invalid_type(m, "a map"));
    Release r;
    r.version = required_text(m, "version", "");
    // check() parses this string again and dereferences the result unchecked, which holds only
    // because a bad version is refused here.
    if (!parse_version(r.version)) throw JsonError("\"version\" is not a semantic version");
    r.notes = optional_text(m, "notes");
    r.pub_date = optional_text(m, "pub_date");
    std::string target(kTarget);
    auto platforms = m.find("platforms");
    bool has_platforms = platforms != m.end() && !platforms->is_null();
    // A manifest with neither form is an error, whereas one whose "platforms" merely lacks this
    // target is accepted and leaves url empty. check() reads that as no package for this platform.
    if (!has_platforms && !m.contains("url") && !m.contains("signature"))
      throw JsonError("it has neither \"platforms\" nor a top-level \"url\" and \"signature\"");
    if (has_platforms) {
      if (!platforms->is_object()) throw JsonError("\"platforms\": " + json_invalid_type(*platforms, "a map"));
      if (auto p = platforms->find(target); p != platforms->end()) {
        std::string where = " in platform " + target;
        if (!p->is_object()) throw JsonError("\"" + target + "\": " + json_invalid_type(*p, "a map"));
        r.url = required_text(*p, "url", where);
        r.signature = required_text(*p, "signature", where);
      }
    }
    // The top-level pair is the fallback when the platform entry gave no address. Either field
    // alone is enough to enter, so a manifest with "url" but no "signature" fails with a missing
    // field instead of passing as having no package.
    if (r.url.empty() && (m.contains("url") || m.contains("signature"))) {
      r.url = required_text(m, "url", "");
      r.signature = required_text(m, "signature", "");
    }
    if (!r.url.empty() && !package_url_allowed(r.url, allow_http))
      throw JsonError("the package address is not an HTTPS address");
    r.raw = m;
    return r;
  } catch (const std::exception& e) {
    return Error{std::string("the update manifest cannot be read: ") + e.what()};
  }
}

Result<std::optional<Release>> check(const std::string& endpoint, const std::string& current_version,
                                     bool allow_http) {
  auto current = parse_version(current_version);
  if (!current) return Error{"this program's version is not a semantic version: " + current_version};
  // Stays 0 when no response head arrives, which lets the status tests below tell a failed
  // connection from an HTTP refusal.
  long status = 0;
  std::string body;
  bool too_large = false;
  http::HeadFn on_head = [&](long s, std::uint64_t) {
    status = s;
    return s >= 200 && s <= 299 && s != 204;
  };
  http::ChunkFn on_chunk = [&](const char* data, std::size_t n) {
    // Tested before appending, so the body never grows past the limit.
    if (body.size() + n > kMaxManifestBytes) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  http::Outcome out = http::stream_get(endpoint, on_head, on_chunk);
  // The head callback turns down a 204, as there is no body to read, so this must come before
  // out.ok is looked at. The refused status and the size limit are likewise tested first, so that
  // their own messages are the ones reported.
  if (status == 204) return std::optional<Release>{};
  if (status != 0 && (status < 200 || status > 299))
    return Error{"the update endpoint answered " + http::status_text(status)};
  if (too_large) return Error{"the update manifest cannot be read: it is larger than 1 MiB"};
  if (!out.ok) return Error{out.error.empty() ? std::string("the update endpoint cannot be read") : out.error};
  auto release = read_manifest(body, allow_http);
  if (!release) return Error{release.error()};
  const Release& r = release.value();
  // Equal or older means nothing to offer. Running 0.4.0, a manifest with 0.4.0-rc.1 compares as
  // -1 and yields no update.
  if (compare(*parse_version(r.version), *current) <= 0) return std::optional<Release>{};
  if (r.url.empty()) {
    logging::info(kLogTarget, "the newer version has no package for this platform",
                  {{"version", r.version}, {"target", std::string(kTarget)}});
    return std::optional<Release>{};
  }
  return std::optional<Release>(release.take());
}

json update_handle(std::uint64_t rid, const std::string& current_version, const Release& release) {
  std::string_view version = release.version;
  if (version.starts_with('v')) version.remove_prefix(1);
  json handle = json::object();
  handle["rid"] = rid;
  handle["currentVersion"] = current_version;
  handle["version"] = std::string(version);
  if (release.pub_date) handle["date"] = *release.pub_date;
  if (release.notes) handle["body"] = *release.notes;
  handle["rawJson"] = release.raw;
  return handle;
}

// Stripping the "v" makes "v0.4.0" and "0.4.0" demand the same comment. The result has to match
// what was signed, so changing this format makes packages signed with the present one fail
// verification.
std::string expected_trusted_comment(const std::string& version) {
  std::string_view v = version;
  if (v.starts_with('v')) v.remove_prefix(1);
  return "orvanta-parts " + std::string(v) + " " + std::string(kTarget);
}

// ---- download, check and install --------------------------------------------------

std::optional<std::string> install_tree_error(const fs::path& dir) {
  struct stat st{};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "cannot find this installation's directory: " + dir.string();
  // The tree and the directory it sits in must both be ours to change: the
  // new tree is made beside it and the two trade places there.
  if (::access(dir.c_str(), W_OK) != 0 || ::access(dir.parent_path().c_str(), W_OK) != 0 ||
      !regular_file(dir / kDesktopFile))
    return std::string(kCannotUpdate);
  return std::nullopt;
}

namespace {

// A temporary file beside the install tree, removed when this goes away.
struct TempPackage {
  // Set only once the file exists; while empty, the destructor has nothing to unlink.
  fs::path path;
  int fd = -1;
  ~TempPackage() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::uint64_t max_package_bytes() {
#ifdef OV_TEST_BUILD
  // Lets the tests try a package over the bound without making one of 256 MiB.
  if (const char* v = std::getenv("OV_TEST_MAX_UPDATE_BYTES"); v && *v) return std::strtoull(v, nullptr, 10);
#endif
  return kMaxPackageBytes;
}

// Streams the package into temp.fd. The callbacks note why they stopped in the locals below and
// return false; after the transfer those notes are read before out.ok, so the specific reason is
// reported. The locals are captured by reference, so the callbacks must not outlive this call.
std::optional<std::string> download(const std::string& url, TempPackage& temp, const DownloadEvents& events,
                                    std::uint64_t max_bytes) {
  long refused = 0;
  bool too_large = false;
  std::uint64_t received = 0;
  std::optional<std::string> write_error;
  http::HeadFn on_head = [&](long status, std::uint64_t stated) {
    if (status < 200 || status > 299) {
      refused = status;
      return false;
    }
    // A stated length over the bound is refused before any data is stored. A stated 0 is treated
    // as no length given, and then only the count in on_chunk limits the download.
    if (stated > max_bytes) {
      too_large = true;
      return false;
    }
    if (events.started) events.started(stated > 0 ? std::optional<std::uint64_t>(stated) : std::nullopt);
    return true;
  };
  http::ChunkFn on_chunk = [&](const char* data, std::size_t n) {
    // Written as a subtraction so that it cannot overflow; received never exceeds max_bytes, so it
    // cannot wrap below zero either. With a bound of 100 and 90 received, a chunk of 11 is refused
    // and one of 10 is accepted.
    if (n > max_bytes - received) {
      too_large = true;
      return false;
    }
    received += n;
    if (!fsutil::write_all(temp.fd, std::string_view(data, n))) {
      write_error = "cannot store the update package: " + os_error_text(errno);
      return false;
    }
    if (events.progress) events.progress(n);
    return true;
  };
  http::Outcome out = http::stream_get(url, on_head, on_chunk);
  if (refused) return "the update package could not be downloaded: " + http::status_text(refused);
  if (too_large) {
    return "the update package was refused: it is larger than " + fsutil::size_text(max_bytes) +
           ", the most an update may be";
  }
  if (write_error) return write_error;
  if (!out.ok) return out.error;
  // Flushed before the finished event, so a late write error is still reported as a failure. That
  // event means only that the download is complete: the signature check and the installation come
  // afterwards.
  if (::fsync(temp.fd) != 0) return "cannot store the update package: " + os_error_text(errno);
  if (events.finished) events.finished();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> download_and_install(const Release& release, const std::string& pubkey,
                                                const fs::path& install_dir, const DownloadEvents& events,
                                                bool allow_http) {
  // Everything that can be decided locally, from the key to the tree and the address, is checked
  // before a file is created or the network is used.
  if (pubkey.empty()) return std::string(kNotConfigured);
  auto key = minisign::parse_public_key(pubkey);
  if (!key) return key.error();
  if (auto bad = install_tree_error(install_dir)) return bad;
  if (!package_url_allowed(release.url, allow_http))
    return "the package address is not an HTTPS address: " + release.url;

  TempPackage temp;
  std::string pattern =
      (install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-XXXXXX")).string();
  // mkstemp replaces the X characters in place, so pattern holds the real name afterwards. For
  // "/home/u/app" the file is "/home/u/.app.update-" plus six characters.
  temp.fd = ::mkstemp(pattern.data());
  if (temp.fd < 0) return "cannot store the update package: " + os_error_text(errno);
  temp.path = pattern;
  // One bound for the download and for the legacy signature, which reads the package whole.
  const std::uint64_t max_bytes = max_package_bytes();
  if (auto err = download(release.url, temp, events, max_bytes)) return err;
  ::close(temp.fd);
  // Keeps the destructor from closing the same number again, which another thread may have been
  // given for a file of its own by then.
  temp.fd = -1;

  // Bound to this version and platform by the signed trusted comment, so an
  // older package cannot be offered again under a newer manifest version.
  if (auto bad = minisign::verify_file(key.value(), temp.path, release.signature,
                                       expected_trusted_comment(release.version), max_bytes))
    return "the update package was refused: " + *bad;
  // temp is still in scope here, so the package file exists throughout the installation and is
  // removed on return, whatever the result.
  return install_package(temp.path, install_dir);
}

std::optional<std::string> install_package(const fs::path& package, const fs::path& dir) {
  // Checked again because this function can be called on its own, and because the tree may have
  // changed during a long download.
  if (auto bad = install_tree_error(dir)) return bad;
  fs::path next = sibling(dir, ".new");
  fs::path old = sibling(dir, ".old");
  std::error_code ec;
  // extract() needs a directory that does not exist yet, so a leftover that cannot be removed ends
  // the attempt here.
  fs::remove_all(next, ec);  // what a failed attempt left
  if (ec) return "cannot install the update: " + ec.message();
  if (auto err = tarball::extract(package, next)) return "the update package was refused: " + *err;
  for (const char* name : kExecutables) {
    struct stat st{};
    fs::path exe = next / name;
    // lstat refuses a symbolic link in place of the program, and the owner's execute bit is
    // required because the new tree must be able to start.
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
      fs::remove_all(next, ec);
      return std::string("the update package was refused: it holds no executable ") + name;
    }
  }
  if (!regular_file(next / kDesktopFile)) {
    fs::remove_all(next, ec);
    return std::string("the update package was refused: it holds no ") + kDesktopFile;
  }
  // An update earlier in this run left it; anything else there is the user's.
  if (struct stat st{}; ::lstat(old.c_str(), &st) == 0) {
    // Only a real directory with the marker inside may be deleted. For anything else the new tree
    // is dropped and the user is asked to move the obstacle.
    if (!S_ISDIR(st.st_mode) || ::lstat((old / kReplacedMarker).c_str(), &st) != 0) {
      fs::remove_all(next, ec);
      return "cannot install the update: " + old.string() + " is in the way; move it elsewhere and retry";
    }
    fs::remove_all(old, ec);
  }
  // The exchange is a single atomic step, so dir names a complete tree at every moment; two plain
  // renames would leave a gap in which it does not exist.
  if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved first, because remove_all may overwrite errno before the message is built.
    int err = errno;
    fs::remove_all(next, ec);
    return "cannot install the update: " + os_error_text(err);
  }
  // "next" now holds the old tree.
  if (int fd = ::open((next / kReplacedMarker).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0) ::close(fd);
  if (::rename(next.c_str(), old.c_str()) != 0) {
    int err = errno;
    // Put the old tree back rather than leave it under a name start-up ignores.
    if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) fs::remove_all(next, ec);
    return "cannot install the update: " + os_error_text(err);
  }
  fsutil::sync_directory(dir.parent_path());
  logging::info(kLogTarget, "update installed", {{"dir", dir.string()}});
  return std::nullopt;
}

// Returns true only when a marked tree was found and fully removed. An absent path, a symbolic
// link, a directory without the marker and a failed removal all give false, and the last is also
// logged.
bool remove_previous_tree(const fs::path& dir) {
  fs::path old = sibling(dir, ".old");
  struct stat st{};
  if (::lstat(old.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (::lstat((old / kReplacedMarker).c_str(), &st) != 0) return false;
  std::error_code ec;
  fs::remove_all(old, ec);
  if (ec)
    logging::warn(kLogTarget, "cannot remove the previous installation",
                  {{"dir", old.string()}, {"error", ec.message()}});
  return !ec;
}

}  // namespace ov::update
