#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lib/spawn.hpp"
#include "platform/web_process.hpp"
#include "support/harness.hpp"

using namespace ov::platform;

namespace {
// Sets or clears a variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every variable prepare_web_process_environment may set, left within the test.
struct ScopedWebProcessEnv {
  ScopedEnv omg{"JSC_useOMGJIT", nullptr};
  ScopedEnv painting{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", nullptr};
  ScopedEnv malloc{"Malloc", nullptr};
  ScopedEnv tunables{"GLIBC_TUNABLES", nullptr};
};
}  // namespace

// The web process inherits our environment: the optimising WebAssembly tier
// is turned off there, unless the user chose a value of their own.
TEST(PlatformWebProcess, OptimisingWasmTierOffUnlessTheUserChose) {
  // The calls below also set the other variables; they stay within the test.
  ScopedWebProcessEnv scoped;
  {
    ScopedEnv clear("JSC_useOMGJIT", nullptr);
    prepare_web_process_environment();
    ASSERT_NE(std::getenv("JSC_useOMGJIT"), nullptr);
    EXPECT_STREQ(std::getenv("JSC_useOMGJIT"), "false");
    prepare_web_process_environment();  // twice is the same
    EXPECT_STREQ(std::getenv("JSC_useOMGJIT"), "false");
  }
  {
    ScopedEnv own("JSC_useOMGJIT", "true");
    prepare_web_process_environment();
    EXPECT_STREQ(std::getenv("JSC_useOMGJIT"), "true");
  }
}

// Render nodes are the "renderD" entries of the directory; the card and
// control nodes beside them, a missing or unreadable directory, or a file in
// its place are none.
TEST(PlatformWebProcess, RenderNodesAreTheRenderDEntries) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool dir_exists;
    bool found;
  } cases[] = {
      {"no directory", {}, false, false},
      {"empty", {}, true, false},
      {"card and control nodes only", {"card0", "controlD64", "by-path"}, true, false},
      {"a render node", {"card0", "renderD128"}, true, true},
      {"a second card's render node", {"card1", "renderD129"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ovtest::TempDir tmp;
    const auto dri = tmp / "dri";
    if (c.dir_exists) std::filesystem::create_directory(dri);
    for (const auto& e : c.entries) std::ofstream(dri / e).put('\n');
    EXPECT_EQ(has_render_node(dri.string()), c.found);
  }
  ovtest::TempDir tmp;
  std::ofstream(tmp / "dri").put('\n');  // a file, not a directory
  EXPECT_FALSE(has_render_node((tmp / "dri").string()));
}

// Without a render node the page's layers are painted on the CPU; with one,
// or where the user chose for themselves, the variable is left as it was.
TEST(PlatformWebProcess, CpuPaintingOnlyWithoutARenderNode) {
  ovtest::TempDir with_gpu;
  std::filesystem::create_directory(with_gpu / "dri");
  std::ofstream(with_gpu / "dri" / "renderD128").put('\n');
  ovtest::TempDir without;
  const std::string none = (without / "dri").string();
  constexpr const char* kVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  ScopedWebProcessEnv scoped;
  {
    ScopedEnv clear(kVar, nullptr);
    prepare_web_process_environment((with_gpu / "dri").string());
    EXPECT_EQ(std::getenv(kVar), nullptr);
    prepare_web_process_environment(none);
    ASSERT_NE(std::getenv(kVar), nullptr);
    EXPECT_STREQ(std::getenv(kVar), "1");
  }
  {
    ScopedEnv own(kVar, "0");
    prepare_web_process_environment(none);
    EXPECT_STREQ(std::getenv(kVar), "0");
  }
  {
    ScopedEnv own(kVar, "1");  // CPU painting chosen on a machine with a graphics card
    prepare_web_process_environment((with_gpu / "dri").string());
    EXPECT_STREQ(std::getenv(kVar), "1");
  }
}

// A render node this user may not open, or a directory it may not list, is no
// way to the graphics card: GL falls back to the software rasterizer there.
TEST(PlatformWebProcess, RenderNodesThisUserCannotOpenAreNone) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any node";
  namespace fs = std::filesystem;
  ovtest::TempDir tmp;
  const auto dri = tmp / "dri";
  fs::create_directory(dri);
  std::ofstream(dri / "renderD128").put('\n');
  struct Case {
    const char* what;
    fs::perms dir, node;
    bool found;
  } cases[] = {
      {"readable and writable", fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write, true},
      {"read-only", fs::perms::owner_all, fs::perms::owner_read, false},
      {"no access", fs::perms::owner_all, fs::perms::none, false},
      {"directory not listable", fs::perms::none, fs::perms::owner_read | fs::perms::owner_write, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(dri, fs::perms::owner_all);
    fs::permissions(dri / "renderD128", c.node);
    fs::permissions(dri, c.dir);
    EXPECT_EQ(has_render_node(dri.string()), c.found);
  }
  fs::permissions(dri, fs::perms::owner_all);
}

// The web process allocates with the C library's malloc, told to keep freed
// memory for its next use; a value the user chose is kept. What we set reaches
// our window's processes only: a program we start (a browser for a link, the
// import tool) gets the environment we were started with, the user's own
// values included.
TEST(PlatformWebProcess, OurSettingsAreForTheWebProcessOnly) {
  ScopedWebProcessEnv scoped;
  ovtest::TempDir without;
  prepare_web_process_environment((without / "dri").string());
  ASSERT_NE(std::getenv("Malloc"), nullptr);
  EXPECT_STREQ(std::getenv("Malloc"), "1");
  ASSERT_NE(std::getenv("GLIBC_TUNABLES"), nullptr);
  EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), kWebProcessMallocTunables);
  ScopedEnv other("OV_TEST_PASSED_ON", "yes");
  auto child = ov::run_captured({"env"}, std::chrono::seconds(10));
  ASSERT_EQ(child.end, ov::CapturedRun::End::Exited) << child.error;
  const std::string seen = "\n" + child.out;
  EXPECT_NE(seen.find("\nOV_TEST_PASSED_ON=yes\n"), std::string::npos) << child.out;
  for (const char* name : {"JSC_useOMGJIT", "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "Malloc", "GLIBC_TUNABLES"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(seen.find("\n" + std::string(name) + "="), std::string::npos) << child.out;
  }
  // An environment given for a child is its whole environment, as given.
  ov::SpawnOptions given;
  given.env = std::vector<std::string>{"Malloc=1", "ONLY=this"};
  ovtest::TempDir tmp;
  const auto out = tmp / "env";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  given.stdout_fd = fd;
  auto pid = ov::spawn_process({"/usr/bin/env"}, given);
  ::close(fd);
  ASSERT_TRUE(pid.ok()) << pid.error();
  int status = 0;
  ::waitpid(pid.value(), &status, 0);
  EXPECT_EQ(ovtest::read_file(out), "Malloc=1\nONLY=this\n");
}

// Values the user set themselves are theirs: kept for the web process and
// passed on to the programs we start.
TEST(PlatformWebProcess, TheUsersOwnValuesAreKeptAndPassedOn) {
  ScopedWebProcessEnv scoped;
  ScopedEnv malloc("Malloc", "0");
  ScopedEnv tunables("GLIBC_TUNABLES", "glibc.malloc.arena_max=2");
  ScopedEnv omg("JSC_useOMGJIT", "true");
  prepare_web_process_environment();
  EXPECT_STREQ(std::getenv("Malloc"), "0");
  EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.arena_max=2");
  auto child = ov::run_captured({"env"}, std::chrono::seconds(10));
  ASSERT_EQ(child.end, ov::CapturedRun::End::Exited) << child.error;
  const std::string seen = "\n" + child.out;
  for (const char* kv : {"Malloc=0", "GLIBC_TUNABLES=glibc.malloc.arena_max=2", "JSC_useOMGJIT=true"}) {
    SCOPED_TRACE(kv);
    EXPECT_NE(seen.find("\n" + std::string(kv) + "\n"), std::string::npos) << child.out;
  }
}
