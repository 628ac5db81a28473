// The updater facility's work without the window: minisign signatures, the
// manifest check against a local endpoint, unpacking a package, swapping the
// install tree, and the whole download-verify-install road.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "ov_test_update_key.hpp"
#include "platform/context.hpp"
#include "platform/minisign.hpp"
#include "platform/tarball.hpp"
#include "platform/updater.hpp"
#include "support/address_space.hpp"
#include "support/harness.hpp"
#include "support/parts_api.hpp"

namespace {

using ov::json;
namespace fs = std::filesystem;
namespace update = ov::update;
using ovtest::read_file;
using ovtest::write_file;

// ---- helpers -------------------------------------------------------------------

struct Keys {
  std::string pub_base64;  // as the build compiles it in
  fs::path secret;
};

// A fresh key pair, made with the minisign tool.
Keys new_key(const ovtest::TempDir& dir, const std::string& name) {
  fs::path pub = dir / (name + ".pub"), sec = dir / (name + ".key");
  auto r = ovtest::run_process({"minisign", "-G", "-f", "-W", "-p", pub.string(), "-s", sec.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  auto b = ovtest::run_process({"base64", "-w0", pub.string()});
  return {b.out, sec};
}

// The text of a ".minisig" for file, made with the minisign tool.
std::string sign(const Keys& key, const fs::path& file, const std::string& comment, bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", comment};
  if (legacy) argv.push_back("-l");
  auto r = ovtest::run_process(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(sig);
}

struct TarEntry {
  std::string name;
  char type = '0';  // '0' file, '5' directory, '1' hard link, '2' symbolic link
  std::string data{};
  unsigned mode = 0644;
  std::string link{};
};

void octal_field(char* at, size_t len, std::uint64_t v) {
  std::snprintf(at, len, "%0*llo", int(len - 1), static_cast<unsigned long long>(v));
}

// A POSIX ustar archive of the entries.
std::string ustar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512] = {0};
    std::memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 100));
    octal_field(h + 100, 8, e.mode);
    octal_field(h + 108, 8, 0);
    octal_field(h + 116, 8, 0);
    octal_field(h + 124, 12, e.type == '0' ? e.data.size() : 0);
    octal_field(h + 136, 12, 1700000000);
    std::memset(h + 148, ' ', 8);
    h[156] = e.type;
    std::memcpy(h + 157, e.link.data(), std::min<size_t>(e.link.size(), 100));
    std::memcpy(h + 257, "ustar\0" "00", 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    if (e.type == '0') {
      out += e.data;
      out.append((512 - e.data.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An install tree's entries: relative path -> kind, permission bits and content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    std::string rel = fs::relative(e.path(), dir).string();
    std::string kind = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    out[rel] = kind + " " + mode + (S_ISREG(st.st_mode) ? " " + read_file(e.path()) : "");
  }
  return out;
}

// A tree of the kind a package holds, for the given version.
std::vector<TarEntry> app_tree(const std::string& version) {
  return {{"./", '5', "", 0755},
          {"./orvanta-parts", '0', "#!/bin/sh\necho app " + version + "\n", 0755},
          {"./orvanta-import", '0', "#!/bin/sh\necho import " + version + "\n", 0755},
          {"./icons/", '5', "", 0755},
          {"./icons/128x128.png", '0', "png " + version, 0644},
          {"./orvanta-parts.desktop", '0', "[Desktop Entry]\nName=Orvanta Parts\n", 0644}};
}

// An installed tree at dir: the old version's files.
void install_old_tree(const fs::path& dir) {
  fs::create_directories(dir / "icons");
  write_file(dir / "orvanta-parts", "#!/bin/sh\necho app 0.3.0\n");
  write_file(dir / "orvanta-import", "#!/bin/sh\necho import 0.3.0\n");
  write_file(dir / "icons" / "128x128.png", "png 0.3.0");
  write_file(dir / "orvanta-parts.desktop", "[Desktop Entry]\nName=Orvanta Parts\n");
  fs::permissions(dir / "orvanta-parts", fs::perms(0755));
  fs::permissions(dir / "orvanta-import", fs::perms(0755));
}

fs::path write_package(const fs::path& file, const std::vector<TarEntry>& entries) {
  write_file(file, gzip(ustar(entries)));
  return file;
}

// ---- minisign --------------------------------------------------------------------

TEST(Minisign, SignatureTable) {
  ovtest::TempDir t;
  Keys key = new_key(t, "key");
  Keys other = new_key(t, "other");
  auto pub = ov::minisign::parse_public_key(key.pub_base64);
  ASSERT_TRUE(pub) << pub.error();
  const std::string comment = update::expected_trusted_comment("0.4.0");
  ASSERT_EQ(comment, "orvanta-parts 0.4.0 linux-x86_64");

  fs::path file = t / "package.tar.gz";
  write_file(file, std::string(100000, 'x') + "the package");
  std::string ed = sign(key, file, comment);
  std::string legacy = sign(key, file, comment, true);
  std::string by_other = sign(other, file, comment);
  std::string for_older = sign(key, file, update::expected_trusted_comment("0.2.0"));

  auto line = [](const std::string& sig, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) at = sig.find('\n', at) + 1;
    return std::pair(at, sig.find('\n', at));
  };
  auto replace_line = [&](std::string sig, size_t n, const std::string& text) {
    auto [from, to] = line(sig, n);
    return sig.replace(from, to - from, text);
  };
  std::string edited_comment = replace_line(ed, 2, "trusted comment: " + update::expected_trusted_comment("9.9.9"));
  std::string bad_base64 = replace_line(ed, 1, "RUQ*not-base64*");
  std::string missing_line = ed.substr(0, line(ed, 3).first);

  fs::path changed = t / "changed.tar.gz";
  std::string bytes = read_file(file);
  bytes[50000] = 'y';
  write_file(changed, bytes);

  // A legacy signature is checked over the whole file held in memory, so only
  // up to the bound; the prehashed one is read in pieces whatever the size.
  const std::uint64_t size = fs::file_size(file);
  const std::string over = "its legacy signature covers the whole file, which is larger than " +
                           std::to_string(size - 1) + " bytes, the most that is read whole";
  struct Row {
    const char* name;
    const fs::path& file;
    std::string sig;
    std::string error;  // empty: verifies
    std::uint64_t bound = update::kMaxPackageBytes;
  } rows[] = {
      {"prehashed ED", file, ed, ""},
      {"legacy Ed", file, legacy, ""},
      {"a byte of the package changed", changed, ed, "the signature does not match the package"},
      {"legacy Ed, a byte of the package changed", changed, legacy, "the signature does not match the package"},
      {"legacy Ed, exactly the bound", file, legacy, "", size},
      {"legacy Ed, one byte over the bound", file, legacy, over, size - 1},
      {"prehashed ED over that bound", file, ed, "", size - 1},
      {"trusted comment edited", file, edited_comment, "the signature's trusted comment has been altered"},
      {"another key", file, by_other, "the package is signed with another key"},
      {"bad Base64", file, bad_base64, "its signature line is not valid Base64"},
      {"missing line", file, missing_line, "it must have four lines"},
      {"trusted comment for another version", file, for_older,
       "the package is signed for \"orvanta-parts 0.2.0 linux-x86_64\", not for \"orvanta-parts 0.4.0 linux-x86_64\""},
  };
  for (const auto& row : rows) {
    auto err = ov::minisign::verify_file(pub.value(), row.file, row.sig, comment, row.bound);
    if (row.error.empty()) {
      EXPECT_FALSE(err) << row.name << ": " << *err;
    } else {
      ASSERT_TRUE(err) << row.name;
      EXPECT_NE(err->find(row.error), std::string::npos) << row.name << ": " << *err;
    }
  }
}

// A package bigger than the memory the check may use: a legacy signature of
// it is refused before the file is read (it would be held whole), and a
// prehashed one is checked piece by piece. Run in a child whose address space
// allows less than the package; the file is sparse and takes no disk space.
TEST(Minisign, ABigPackageIsNeverHeldWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#endif
  constexpr std::size_t kPackage = std::size_t{96} << 20;
  constexpr std::uint64_t kBound = std::uint64_t{32} << 20;
  ovtest::TempDir t;
  Keys key = new_key(t, "key");
  auto pub = ov::minisign::parse_public_key(key.pub_base64);
  ASSERT_TRUE(pub) << pub.error();
  fs::path file = t / "big.tar.gz";
  write_file(file, "");
  fs::resize_file(file, kPackage);
  const std::string comment = update::expected_trusted_comment("0.4.0");
  const std::string legacy = sign(key, file, comment, true);
  const std::string prehashed = sign(key, file, comment);
  ASSERT_EQ(ov::minisign::parse_signature(legacy).value().prehashed, false);
  const std::string refusal =
      "its legacy signature covers the whole file, which is larger than 32 MiB, the most that is read whole";
  struct Row {
    const char* name;
    std::string sig;
    std::string error;  // empty: verifies
  } rows[] = {{"legacy", legacy, refusal}, {"prehashed", prehashed, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int status = ovtest::status_within_address_space(kPackage / 2, [&] {
      auto err = ov::minisign::verify_file(pub.value(), file, row.sig, comment, kBound);
      return err.value_or("") == row.error ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "2: out of memory; 1: another verdict";
  }
}

// A test build trusts the throwaway key made when it was configured; a build
// without a configured key has none and no updates.
TEST(Minisign, PublicKeyForms) {
  std::string compiled = ov::platform::generate_context().updater.pubkey;
#ifdef OV_TEST_BUILD
  // The file's comment holds the key id without its leading zeros, so the
  // text is not always the same length.
  EXPECT_FALSE(compiled.empty());
  EXPECT_TRUE(ov::minisign::parse_public_key(compiled));
  EXPECT_TRUE(fs::exists(kTestUpdateSecretKey)) << kTestUpdateSecretKey;
#endif
  if (!compiled.empty()) {
    EXPECT_TRUE(ov::minisign::parse_public_key(compiled));
  }
  for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK" /* one line only */})
    EXPECT_FALSE(ov::minisign::parse_public_key(bad)) << bad;
}

// ---- versions and the manifest ---------------------------------------------------

TEST(UpdateVersion, Precedence) {
  struct Row {
    const char* a;
    const char* b;
    int order;
  } rows[] = {
      {"0.3.0", "0.3.0", 0},       {"v0.4.0", "0.4.0", 0},          {"0.4.0", "0.3.9", 1},
      {"0.10.0", "0.9.0", 1},      {"1.0.0-rc.1", "1.0.0", -1},     {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta", 1},            {"1.0.0+build.7", "1.0.0", 0},
  };
  for (const auto& r : rows) {
    auto a = update::parse_version(r.a), b = update::parse_version(r.b);
    ASSERT_TRUE(a && b) << r.a << " " << r.b;
    EXPECT_EQ(update::compare(*a, *b), r.order) << r.a << " vs " << r.b;
    EXPECT_EQ(update::compare(*b, *a), -r.order) << r.b << " vs " << r.a;
  }
  for (const char* bad : {"", "v", "0.4", "0.4.0.1", "00.4.0", "0.4.x", "vv0.4.0", "0.4.0-", "0.4.0-01", "x0.4.0"})
    EXPECT_FALSE(update::parse_version(bad)) << bad;
}

json manifest(const std::string& version, const json& platforms) {
  return {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T00:00:00Z"}, {"platforms", platforms}};
}

TEST(UpdateCheck, ManifestTable) {
  ovtest::TempDir t;
  ovtest::PartsApi api(t / "site");
  const std::string endpoint = api.base() + "/releases/latest.json";
  const std::string url = api.base() + "/files/p.tar.gz";
  json linux_only = {{"linux-x86_64", {{"url", url}, {"signature", "SIG"}}}};
  json other_only = {{"darwin-aarch64", {{"url", url}, {"signature", "SIG"}}}};
  json top_level = {{"version", "0.4.0"}, {"url", url}, {"signature", "TOP"}};

  struct Row {
    const char* name;
    json rule;
    std::string error;                // the error text begins so; empty: no error
    std::optional<std::string> found;  // the version offered; nullopt: none
    std::string signature{};
  } rows[] = {
      {"204", {{"status", 204}, {"body", ""}}, "", std::nullopt},
      {"500", {{"status", 500}, {"body", "oops"}}, "the update endpoint answered 500 Internal Server Error",
       std::nullopt},
      {"bad JSON", {{"body", "{\"version\": \"0.4.0\","}}, "the update manifest cannot be read: ", std::nullopt},
      {"a key twice", {{"body", "{\"version\": \"0.4.0\", \"version\": \"0.5.0\"}"}},
       "the update manifest cannot be read: ", std::nullopt},
      {"version not a string", {{"body", json{{"version", 4}}.dump()}}, "the update manifest cannot be read: ",
       std::nullopt},
      {"equal", {{"body", manifest("0.3.0", linux_only).dump()}}, "", std::nullopt},
      {"older", {{"body", manifest("0.2.9", linux_only).dump()}}, "", std::nullopt},
      {"v0.4.0", {{"body", manifest("v0.4.0", linux_only).dump()}}, "", "v0.4.0", "SIG"},
      {"0.4.0-rc.1", {{"body", manifest("0.4.0-rc.1", linux_only).dump()}}, "", "0.4.0-rc.1", "SIG"},
      {"0.3.0-rc.1 is older", {{"body", manifest("0.3.0-rc.1", linux_only).dump()}}, "", std::nullopt},
      {"top-level url and signature", {{"body", top_level.dump()}}, "", "0.4.0", "TOP"},
      {"no linux key", {{"body", manifest("0.4.0", other_only).dump()}}, "", std::nullopt},
      {"neither platforms nor a top-level package",
       {{"body", json{{"version", "0.4.0"}, {"notes", "Fixes"}}.dump()}},
       "the update manifest cannot be read: it has neither \"platforms\" nor a top-level \"url\"", std::nullopt},
  };
  for (const auto& row : rows) {
    api.set_rules({{"/releases/latest.json", row.rule}});
    auto got = update::check(endpoint, "0.3.0", true);
    if (!row.error.empty()) {
      ASSERT_FALSE(got) << row.name;
      EXPECT_TRUE(got.error().starts_with(row.error)) << row.name << ": " << got.error();
      continue;
    }
    ASSERT_TRUE(got) << row.name << ": " << got.error();
    ASSERT_EQ(got.value().has_value(), row.found.has_value()) << row.name;
    if (!row.found) continue;
    const update::Release& r = *got.value();
    EXPECT_EQ(r.version, *row.found) << row.name;
    EXPECT_EQ(r.url, url) << row.name;
    EXPECT_EQ(r.signature, row.signature) << row.name;
    EXPECT_EQ(r.raw, json::parse(row.rule["body"].get<std::string>())) << row.name;
  }
}

// What the page gets from a check: it shows "v{version} available", so a
// manifest that writes "v0.4.0" must not give "vv0.4.0".
TEST(UpdateCheck, TheHandleGivesTheVersionWithoutAV) {
  const std::string url = "https://updates.example/p.tar.gz";
  json platforms = {{"linux-x86_64", {{"url", url}, {"signature", "SIG"}}}};
  struct Row {
    json manifest;
    std::string version;
  } rows[] = {
      {manifest("v0.4.0", platforms), "0.4.0"},
      {manifest("0.4.0-rc.1", platforms), "0.4.0-rc.1"},
      {{{"version", "v1.2.3+build.7"}, {"url", url}, {"signature", "SIG"}}, "1.2.3+build.7"},
  };
  for (const auto& row : rows) {
    auto release = update::read_manifest(row.manifest.dump());
    ASSERT_TRUE(release) << release.error();
    json handle = update::update_handle(7, "0.3.0", release.value());
    EXPECT_EQ(handle["rid"], 7);
    EXPECT_EQ(handle["currentVersion"], "0.3.0");
    EXPECT_EQ(handle["version"], row.version) << row.manifest.dump();
    EXPECT_EQ(handle["rawJson"], row.manifest);
    EXPECT_EQ(handle.contains("body"), row.manifest.contains("notes"));
    EXPECT_EQ(handle.contains("date"), row.manifest.contains("pub_date"));
  }
}

TEST(UpdateCheck, PackagesComeOverHttps) {
  json m = manifest("0.4.0", {{"linux-x86_64", {{"url", "http://updates.example/p.tar.gz"}, {"signature", "S"}}}});
  auto refused = update::read_manifest(m.dump());
  ASSERT_FALSE(refused);
  // The address is the manifest's own text: the reason does not quote it.
  EXPECT_EQ(refused.error(), "the update manifest cannot be read: the package address is not an HTTPS address");
  EXPECT_TRUE(update::read_manifest(m.dump(), true));
}

TEST(UpdateCheck, UnreachableEndpointIsAnError) {
  ovtest::TempDir t;
  std::string endpoint;
  {
    ovtest::PartsApi api(t / "site");
    endpoint = api.base() + "/releases/latest.json";
  }  // stopped: nothing listens on the port now
  auto got = update::check(endpoint, "0.3.0");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("error sending request for url")) << got.error();
}

// ---- unpacking and swapping --------------------------------------------------------

TEST(UpdateInstall, RefusedArchivesLeaveTheTreeUnchanged) {
  ovtest::TempDir t;
  fs::path dir = t / "orvanta-parts";
  install_old_tree(dir);
  auto before = snapshot(dir);
  // The absolute path and the link's target name places in the test's own
  // folder, so that an archive let through would write nothing outside it.
  const std::string absolute = (t / "x").string();
  ASSERT_LT(absolute.size(), 100u);  // a ustar name
  write_file(t / "secret", "not for the tree\n");
  auto with = [](std::vector<TarEntry> extra) {
    auto entries = app_tree("0.4.0");
    entries.insert(entries.begin() + 2, extra.begin(), extra.end());
    return entries;
  };
  struct Row {
    const char* name;
    std::vector<TarEntry> entries;
    std::string error;
  } rows[] = {
      {"../x", with({{"../x", '0', "evil"}}), "a path that leaves its tree: ../x"},
      {"a/../../x", with({{"icons/../../x", '0', "evil"}}), "a path that leaves its tree"},
      {"an absolute path", with({{absolute, '0', "evil"}}), "an absolute path: " + absolute},
      {"symlink", with({{"link", '2', "", 0777, (t / "secret").string()}}), "a symbolic link: link"},
      {"hard link", with({{"hard", '1', "", 0644, "orvanta-parts"}}), "a hard link: hard"},
      {"FIFO", with({{"fifo", '6'}}), "neither a file nor a directory: fifo"},
      {"a file twice", with({{"orvanta-parts", '0', "again", 0755}}), "orvanta-parts twice"},
      {"no import tool", {{"./orvanta-parts", '0', "#!/bin/sh\n", 0755}}, "it holds no executable orvanta-import"},
      {"no desktop file",
       {{"./orvanta-parts", '0', "#!/bin/sh\n", 0755}, {"./orvanta-import", '0', "#!/bin/sh\n", 0755}},
       "it holds no orvanta-parts.desktop"},
      {"import tool not executable",
       {{"./orvanta-parts", '0', "#!/bin/sh\n", 0755}, {"./orvanta-import", '0', "#!/bin/sh\n", 0644}},
       "it holds no executable orvanta-import"},
  };
  for (const auto& row : rows) {
    fs::path pkg = write_package(t / "p.tar.gz", row.entries);
    auto err = update::install_package(pkg, dir);
    ASSERT_TRUE(err) << row.name;
    EXPECT_NE(err->find(row.error), std::string::npos) << row.name << ": " << *err;
    EXPECT_EQ(snapshot(dir), before) << row.name;
    EXPECT_FALSE(fs::exists(t / "orvanta-parts.new")) << row.name;
    EXPECT_FALSE(fs::exists(t / "orvanta-parts.old")) << row.name;
    EXPECT_FALSE(fs::exists(t / "x") || fs::exists(t / "etc")) << row.name;
  }

  // Damaged archives: cut short, a wrong header checksum, not gzip at all.
  std::string good = ustar(app_tree("0.4.0"));
  std::string bad_sum = good;
  bad_sum[0] ^= 1;
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"cut short", gzip(good.substr(0, 1500))},
           {"checksum", gzip(bad_sum)},
           {"not gzip", good},
           {"gzip cut short", gzip(good).substr(0, 200)}}) {
    write_file(t / "p.tar.gz", bytes);
    auto err = update::install_package(t / "p.tar.gz", dir);
    EXPECT_TRUE(err) << name;
    EXPECT_EQ(snapshot(dir), before) << name;
    EXPECT_FALSE(fs::exists(t / "orvanta-parts.new")) << name;
  }
}

TEST(UpdateInstall, SwapKeepsTheOldTreeUntilTheNextStart) {
  ovtest::TempDir t;
  fs::path dir = t / "orvanta-parts";
  install_old_tree(dir);
  auto old_tree = snapshot(dir);
  // A leftover of an earlier failed attempt is replaced.
  fs::create_directories(t / "orvanta-parts.new" / "junk");

  fs::path pkg = write_package(t / "p.tar.gz", app_tree("0.4.0"));
  auto err = update::install_package(pkg, dir);
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(read_file(dir / "orvanta-parts"), "#!/bin/sh\necho app 0.4.0\n");
  EXPECT_EQ(read_file(dir / "icons" / "128x128.png"), "png 0.4.0");
  EXPECT_EQ(fs::status(dir / "orvanta-parts").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir / "orvanta-parts.desktop").permissions(), fs::perms(0644));
  EXPECT_FALSE(fs::exists(t / "orvanta-parts.new"));
  auto kept = snapshot(t / "orvanta-parts.old");
  kept.erase(".orvanta-parts-replaced");
  EXPECT_EQ(kept, old_tree);

  // The next start removes the old tree, and only a tree an update moved aside.
  EXPECT_TRUE(update::remove_previous_tree(dir));
  EXPECT_FALSE(fs::exists(t / "orvanta-parts.old"));
  fs::create_directories(t / "mine.old");
  write_file(t / "mine.old" / "keep", "x");
  EXPECT_FALSE(update::remove_previous_tree(t / "mine"));
  EXPECT_TRUE(fs::exists(t / "mine.old" / "keep"));
}

// A "<dir>.old" that no update made is the user's: an install leaves it alone
// and is refused rather than throw it away.
TEST(UpdateInstall, ADirectoryOfTheUsersNamedOldIsKept) {
  ovtest::TempDir t;
  fs::path dir = t / "orvanta-parts";
  install_old_tree(dir);
  auto before = snapshot(dir);
  fs::create_directories(t / "orvanta-parts.old");
  write_file(t / "orvanta-parts.old" / "notes.txt", "mine");
  fs::path pkg = write_package(t / "p.tar.gz", app_tree("0.4.0"));
  auto err = update::install_package(pkg, dir);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("orvanta-parts.old"), std::string::npos) << *err;
  EXPECT_EQ(read_file(t / "orvanta-parts.old" / "notes.txt"), "mine");
  EXPECT_EQ(snapshot(dir), before);
  EXPECT_FALSE(fs::exists(t / "orvanta-parts.new"));

  // One that an earlier update of this run left is replaced.
  fs::remove_all(t / "orvanta-parts.old");
  ASSERT_FALSE(update::install_package(pkg, dir));
  ASSERT_FALSE(update::install_package(write_package(t / "p2.tar.gz", app_tree("0.5.0")), dir));
  EXPECT_EQ(read_file(dir / "orvanta-parts"), "#!/bin/sh\necho app 0.5.0\n");
  EXPECT_EQ(read_file(t / "orvanta-parts.old" / "orvanta-parts"), "#!/bin/sh\necho app 0.4.0\n");
}

// The program installed among other programs (a bin directory) is not an
// install tree of its own: swapping that directory would take the others
// with it, even for a user who may write there (root).
TEST(UpdateInstall, AProgramOutsideItsOwnTreeCannotUpdateItself) {
  ovtest::TempDir t;
  fs::path bin = t / "usr" / "bin";
  fs::create_directories(bin);
  for (const char* name : {"orvanta-parts", "orvanta-import", "other-tool"}) {
    write_file(bin / name, "#!/bin/sh\n");
    fs::permissions(bin / name, fs::perms(0755));
  }
  auto before = snapshot(bin);
  auto err = update::install_tree_error(bin);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, update::kCannotUpdate);
  fs::path pkg = write_package(t / "p.tar.gz", app_tree("0.4.0"));
  auto refused = update::install_package(pkg, bin);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, update::kCannotUpdate);
  EXPECT_EQ(snapshot(bin), before);
  EXPECT_FALSE(fs::exists(t / "usr" / "bin.new"));
  EXPECT_FALSE(fs::exists(t / "usr" / "bin.old"));

  // A tree as the package makes it may update itself.
  fs::path tree = t / "home" / "orvanta-parts";
  install_old_tree(tree);
  EXPECT_FALSE(update::install_tree_error(tree));
}

TEST(UpdateInstall, AnUnwritableTreeCannotUpdateItself) {
  ovtest::TempDir t;
  fs::path dir = t / "sys" / "orvanta-parts";
  install_old_tree(dir);
  fs::permissions(t / "sys", fs::perms(0755));
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(t.path(), fs::perms(0755));
  // As another user than the tree's owner: root may write anywhere.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    auto err = update::install_tree_error(dir);
    _exit(err && *err == update::kCannotUpdate ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(update::install_tree_error(dir)) << "the owner may update it";
}

// ---- the whole road ----------------------------------------------------------------

struct Road {
  ovtest::TempDir t;
  ovtest::PartsApi api{t / "site"};
  fs::path dir = t / "home" / "orvanta-parts";
  Keys key = new_key(t, "key");
  std::vector<std::string> events;
  update::DownloadEvents recorder() {
    update::DownloadEvents e;
    e.started = [this](std::optional<std::uint64_t> n) {
      events.push_back("Started " + (n ? std::to_string(*n) : "?"));
    };
    e.progress = [this](std::uint64_t n) { events.push_back("Progress " + std::to_string(n)); };
    e.finished = [this] { events.push_back("Finished"); };
    return e;
  }
  Road() { install_old_tree(dir); }
  // Publishes a package of the given tree signed for `signed_for` under a
  // manifest version `offered`; the release the check finds.
  update::Release publish(const std::string& tree_version, const std::string& signed_for, const std::string& offered,
                          const Keys* by = nullptr, const std::string& transfer = "sized") {
    fs::path pkg = write_package(api.root() / "p.tar.gz", app_tree(tree_version));
    std::string sig = sign(by ? *by : key, pkg, update::expected_trusted_comment(signed_for));
    json platforms = {{"linux-x86_64", {{"url", api.base() + "/files/p.tar.gz"}, {"signature", sig}}}};
    api.set_rules({{"/releases/latest.json", {{"body", manifest(offered, platforms).dump()}}},
                   {"/files/p.tar.gz", {{"chunk_size", 700}, {"transfer", transfer}}}});
    auto found = update::check(api.base() + "/releases/latest.json", "0.3.0", true);
    EXPECT_TRUE(found && found.value()) << found.error();
    return found && found.value() ? *found.value() : update::Release{};
  }
};

// With a stated length and without one ("Started" then has none).
TEST(UpdateRoad, DownloadsVerifiesAndInstalls) {
  for (std::string transfer : {"sized", "chunked"}) {
    Road road;
    update::Release r = road.publish("0.4.0", "0.4.0", "0.4.0", nullptr, transfer);
    auto err = update::download_and_install(r, road.key.pub_base64, road.dir, road.recorder(), true);
    ASSERT_FALSE(err) << transfer << ": " << *err;
    EXPECT_EQ(read_file(road.dir / "orvanta-parts"), "#!/bin/sh\necho app 0.4.0\n");
    EXPECT_TRUE(fs::exists(road.t / "home" / "orvanta-parts.old" / "orvanta-parts"));
    // Started, the chunks adding up to the package's size, Finished last.
    auto size = fs::file_size(road.api.root() / "p.tar.gz");
    ASSERT_GE(road.events.size(), 3u);
    EXPECT_EQ(road.events.front(), "Started " + (transfer == "sized" ? std::to_string(size) : "?")) << transfer;
    EXPECT_EQ(road.events.back(), "Finished");
    std::uint64_t sum = 0;
    for (size_t i = 1; i + 1 < road.events.size(); ++i) {
      ASSERT_TRUE(road.events[i].starts_with("Progress ")) << road.events[i];
      sum += std::stoull(road.events[i].substr(9));
    }
    EXPECT_EQ(sum, size) << transfer;
    // Nothing of the download stays beside the tree.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(road.t / "home")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"orvanta-parts", "orvanta-parts.old"})) << transfer;
  }
}

TEST(UpdateRoad, RefusedPackagesAreNeverInstalled) {
  struct Row {
    const char* name;
    std::string tree, signed_for, offered;
    bool other_key;
    std::string error;
  } rows[] = {
      // An old package offered again under a newer version: its signature
      // names the old version, so it is refused.
      {"rollback", "0.2.0", "0.2.0", "0.4.0", false, "signed for \"orvanta-parts 0.2.0 linux-x86_64\""},
      {"another key", "0.4.0", "0.4.0", "0.4.0", true, "signed with another key"},
  };
  for (const auto& row : rows) {
    Road road;
    ovtest::TempDir keys;
    Keys other = new_key(keys, "other");
    auto before = snapshot(road.dir);
    update::Release r = road.publish(row.tree, row.signed_for, row.offered, row.other_key ? &other : nullptr);
    auto err = update::download_and_install(r, road.key.pub_base64, road.dir, road.recorder(), true);
    ASSERT_TRUE(err) << row.name;
    EXPECT_NE(err->find(row.error), std::string::npos) << row.name << ": " << *err;
    EXPECT_EQ(snapshot(road.dir), before) << row.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(road.t / "home"), fs::directory_iterator{}), 1) << row.name;
  }
}

// A package over the bound is refused whether its length is stated at the
// head or it grows past the bound while it arrives (a server that sends
// without end among them): nothing is installed and nothing of the download
// stays beside the tree. The bound is lowered here (a test build's
// OV_TEST_MAX_UPDATE_BYTES) so that no 256 MiB package has to be sent; a
// stated length over the real bound is refused at the head. A connection
// that drops under the bound leaves nothing either.
TEST(UpdateRoad, APackageOverTheBoundIsRefusedAndNothingStays) {
#ifndef OV_TEST_BUILD
  GTEST_SKIP() << "needs a test build (-DOV_TEST_BUILD=ON): only there does OV_TEST_MAX_UPDATE_BYTES lower the "
                  "bound of a package";
#endif
  struct Row {
    const char* name;
    json rule;                         // how the package is served
    std::optional<std::int64_t> bound;  // the lowered bound, against the package's size; nullopt: the real one
    bool installs;
    std::string error{};  // part of the refusal; empty: the bound's
  } rows[] = {
      {"a stated length over the real bound", {{"stated_length", update::kMaxPackageBytes + 1}}, std::nullopt, false},
      {"a stated length one byte over", {{"chunk_size", 700}}, -1, false},
      {"chunks growing one byte past it", {{"chunk_size", 700}, {"transfer", "chunked"}}, -1, false},
      {"a server that sends without end", {{"chunk_size", 700}, {"transfer", "chunked"}, {"endless", true}}, 0, false},
      {"exactly the bound, chunked", {{"chunk_size", 700}, {"transfer", "chunked"}}, 0, true},
      {"exactly the bound, stated", {{"chunk_size", 700}}, 0, true},
      {"the connection dropped under the bound, stated",
       {{"chunk_size", 100}, {"break_after", 200}},
       std::nullopt,
       false,
       "error decoding response body"},
      {"the connection dropped under the bound, chunked",
       {{"chunk_size", 100}, {"transfer", "chunked"}, {"break_after", 200}},
       std::nullopt,
       false,
       "error decoding response body"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Road road;
    auto before = snapshot(road.dir);
    update::Release r = road.publish("0.4.0", "0.4.0", "0.4.0");
    const std::uint64_t size = fs::file_size(road.api.root() / "p.tar.gz");
    std::uint64_t bound = update::kMaxPackageBytes;
    if (row.bound) {
      bound = size + *row.bound;
      ::setenv("OV_TEST_MAX_UPDATE_BYTES", std::to_string(bound).c_str(), 1);
    }
    road.api.set_rules({{"/files/p.tar.gz", row.rule}});
    auto err = update::download_and_install(r, road.key.pub_base64, road.dir, road.recorder(), true);
    ::unsetenv("OV_TEST_MAX_UPDATE_BYTES");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(road.t / "home")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    if (row.installs) {
      ASSERT_FALSE(err) << *err;
      EXPECT_EQ(read_file(road.dir / "orvanta-parts"), "#!/bin/sh\necho app 0.4.0\n");
      EXPECT_EQ(names, (std::vector<std::string>{"orvanta-parts", "orvanta-parts.old"}));
      continue;
    }
    ASSERT_TRUE(err);
    const std::string limit = bound % (1 << 20) == 0 ? std::to_string(bound >> 20) + " MiB"
                                                      : std::to_string(bound) + " bytes";
    if (row.error.empty()) {
      EXPECT_EQ(*err, "the update package was refused: it is larger than " + limit + ", the most an update may be");
    } else {
      EXPECT_NE(err->find(row.error), std::string::npos) << *err;
    }
    EXPECT_EQ(snapshot(road.dir), before);
    EXPECT_EQ(names, (std::vector<std::string>{"orvanta-parts"}));
    // No more was taken than the bound, and the download never finished.
    std::uint64_t taken = 0;
    for (const auto& e : road.events) {
      if (e.starts_with("Progress ")) taken += std::stoull(e.substr(9));
    }
    EXPECT_LE(taken, bound);
    EXPECT_TRUE(road.events.empty() || road.events.back() != "Finished") << road.events.back();
  }
}

TEST(UpdateRoad, NoKeyMeansNoUpdates) {
  Road road;
  update::Release r;
  r.version = "0.4.0";
  r.url = road.api.base() + "/files/p.tar.gz";
  auto err = update::download_and_install(r, "", road.dir, road.recorder());
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "updates are not configured in this build");
  EXPECT_TRUE(road.events.empty());
}

// ---- the release package -----------------------------------------------------------

// What scripts/package.sh packs and signs is what the updater accepts and installs.
TEST(PackageScript, ItsPackageVerifiesAndInstalls) {
  ovtest::TempDir t;
  Keys key = new_key(t, "release");
  fs::path tool = t / "orvanta-import";
  write_file(tool, "#!/bin/sh\necho import tool\n");
  fs::permissions(tool, fs::perms(0755));
  fs::path dist = t / "dist";
  auto r = ovtest::run_process({"bash", (ovtest::source_dir() / "scripts" / "package.sh").string(), "--key",
                                key.secret.string(), "--url", "https://updates.example/dl/", "--out", dist.string(),
                                "--build-dir", fs::path(OV_APP_PATH).parent_path().string()},
                               {{"OV_IMPORT_TOOL", tool.string()}, {"OV_RELEASE_NOTES", "Notes"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string name = "orvanta-parts-0.3.0-linux-x86_64.tar.gz";
  ASSERT_TRUE(fs::exists(dist / name)) << r.out;

  auto release = update::read_manifest(read_file(dist / "latest.json"));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release.value().version, "0.3.0");
  EXPECT_EQ(release.value().notes, "Notes");
  EXPECT_EQ(release.value().url, "https://updates.example/dl/" + name);
  auto pub = ov::minisign::parse_public_key(key.pub_base64);
  ASSERT_TRUE(pub);
  auto bad = ov::minisign::verify_file(pub.value(), dist / name, release.value().signature,
                                       update::expected_trusted_comment("0.3.0"), update::kMaxPackageBytes);
  EXPECT_FALSE(bad) << *bad;

  fs::path dir = t / "home" / "orvanta-parts";
  install_old_tree(dir);
  auto err = update::install_package(dist / name, dir);
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(read_file(dir / "orvanta-parts"), read_file(OV_APP_PATH));
  EXPECT_EQ(read_file(dir / "orvanta-import"), read_file(tool));
  EXPECT_TRUE(fs::exists(dir / "orvanta-parts.desktop"));
  EXPECT_TRUE(fs::exists(dir / "icons" / "128x128.png"));
  // The licence and the third-party notices, with every licence text they name.
  const fs::path src = ovtest::source_dir();
  for (const char* name : {"LICENSE", "THIRD-PARTY-NOTICES.md"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(read_file(dir / name), read_file(src / name)) << name;
  }
  int texts = 0;
  for (const auto& entry : fs::directory_iterator(src / "licenses")) {
    fs::path installed = dir / "licenses" / entry.path().filename();
    ASSERT_TRUE(fs::exists(installed)) << installed;
    EXPECT_EQ(read_file(installed), read_file(entry.path())) << installed;
    ++texts;
  }
  EXPECT_GT(texts, 0);
}

}  // namespace
