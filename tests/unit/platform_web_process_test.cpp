#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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
}  // namespace

// The web process inherits our environment: the optimising WebAssembly tier
// is turned off there, unless the user chose a value of their own.
TEST(PlatformWebProcess, OptimisingWasmTierOffUnlessTheUserChose) {
  // The calls below also choose the painting for this machine; that stays
  // within the test.
  ScopedEnv painting("WEBKIT_SKIA_ENABLE_CPU_RENDERING", nullptr);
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
