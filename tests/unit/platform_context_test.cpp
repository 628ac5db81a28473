/*
 * Pins the values that generate_context puts together: window, icon, updater, package, permissions
 * and assets. Expected values are written out as literals, so a changed setting or version has to
 * be changed here too; the updater key is instead compared with the generated constant. Two
 * further tests cover the version syntax and the real application's exit when it has no display.
 */
#include <gtest/gtest.h>

#include "ov_update_key.hpp"
#include "platform/context.hpp"
#include "platform/minisign.hpp"
#include "support/harness.hpp"

using namespace ov::platform;

TEST(PlatformContext, DeclaresTheOneWindowAndTheStaticSettings) {
  StaticContext ctx = generate_context();
  EXPECT_EQ(ctx.product_name, "Orvanta Parts");
  EXPECT_EQ(ctx.version, "0.3.0");
  EXPECT_EQ(ctx.identifier, "com.orvanta.parts");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orvanta Parts");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 600));
  EXPECT_EQ(ctx.icon.width, 32);
  EXPECT_EQ(ctx.icon.height, 32);
  // 32 x 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(ctx.icon.rgba.size(), 4096u);
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/releases/latest.json"));
  // The key comes from the build settings; a test build makes its own.
  EXPECT_EQ(ctx.updater.pubkey, ov::generated::kUpdaterPubkey);
#ifdef OV_TEST_BUILD
  EXPECT_TRUE(ov::minisign::parse_public_key(ctx.updater.pubkey));
#endif
  // Compares the exact text, so the key order (endpoints, then pubkey) and the absence of spaces
  // count too.
  EXPECT_EQ(ctx.updater.to_json().dump(), "{\"endpoints\":[\"" + ctx.updater.endpoints[0] + "\"],\"pubkey\":\"" +
                                              ctx.updater.pubkey + "\"}");
  EXPECT_EQ(ctx.package.name, "Orvanta Parts");
  EXPECT_EQ(ctx.package.version, "0.3.0");
  EXPECT_EQ(ctx.package.package_name, "orvanta-parts");
  EXPECT_EQ(ctx.permissions.commands.size(), 100u);
  // The same address, not just equal content: the context refers to the embedded table itself.
  EXPECT_EQ(ctx.assets.data(), embedded_assets().data());
}

TEST(PlatformContext, SemanticVersions) {
  for (const char* ok : {"0.3.0", "1.0.0", "10.20.30", "1.0.0-rc.1", "1.0.0+build.5", "1.0.0-alpha-1+x"})
    EXPECT_TRUE(is_semver(ok)) << ok;
  // Among these are a leading zero ("01.2.3"), a suffix mark with nothing after it ("1.2.3-") and
  // a leading space.
  for (const char* bad : {"", "0.3", "0.3.0.1", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3+", "1..3", " 1.2.3"})
    EXPECT_FALSE(is_semver(bad)) << bad;
}

// Without a display the window cannot be built: the process ends with a
// fatal message instead of hanging or exiting quietly.
TEST(PlatformApp, NoDisplayEndsTheProcessWithAFatalMessage) {
  ovtest::Sandbox sb;
  auto env = sb.env();
  // Both have to go, since GTK can connect through X11 or Wayland.
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  auto r = ovtest::run_process({OV_APP_PATH}, env, "", 60);
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("failed to initialise GTK: cannot open the display"), std::string::npos)
      << r.out << r.err;
}
