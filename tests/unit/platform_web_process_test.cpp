#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/web_process.hpp"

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
