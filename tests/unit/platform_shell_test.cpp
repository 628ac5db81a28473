/*
 * Tests which addresses may be handed to the desktop and how an opener program is chosen and
 * started. No real opener runs: FakeOpener points PATH at a directory of small scripts that log
 * how they were called, and the tests compare that log. PATH belongs to the whole process, so
 * these tests must not run in parallel threads of one process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"
#include "support/harness.hpp"

using namespace ov::platform;

TEST(PlatformShell, OnlyWebMailAndPhoneAddressesAreOpened) {
  const char* allowed[] = {
      "https://example.com/datasheet.pdf", "http://example.com", "HTTPS://EXAMPLE.COM/x",
      "mailto:support@example.com",        "tel:+4912345",       "https://example.com/a b?c=d&e=-f",
  };
  for (const char* a : allowed) EXPECT_EQ(shell_open_refusal(a), std::nullopt) << a;

  // Besides other schemes, this covers a leading "-", which a program could take for an option, a
  // scheme with nothing after it, and control characters such as a newline or 0x7f.
  const char* refused[] = {
      "",  "-", "--help", "-https://example.com", "file:///etc/passwd", "javascript:alert(1)",
      "ftp://example.com", "/usr/bin/xterm", "example.com", "https:", "https://", "mailto:", "tel:",
      "data:text/html,x", "ov://localhost/index.html", " https://example.com", "https://exa\nmple.com",
      "https://example.com/\x7f", "smb://host/share",
  };
  for (const char* a : refused) {
    auto why = shell_open_refusal(a);
    ASSERT_TRUE(why.has_value()) << a;
    EXPECT_TRUE(why->starts_with("Refusing to open")) << *why;
  }
}

namespace {

// Makes PATH hold only a directory of fake openers (the given names), for the
// life of the object. Each fake logs its name, the
// target of its standard output and its arguments.
class FakeOpener {
 public:
  explicit FakeOpener(std::vector<std::string> names = {"xdg-open"}) : log_(dir_ / "opened.txt") {
    for (const auto& name : names) {
      // The script calls readlink and mv by full path because PATH holds only the fakes. $$ stays
      // the script's own process id inside $(...), so the link read is the script's output and not
      // the substitution's pipe. The log is written as .part and then renamed, so a reader never
      // sees half of it.
      const std::string log = "'" + log_.string() + "'";
      ovtest::write_file(dir_ / name, "#!/bin/sh\nout=$(/bin/readlink /proc/$$/fd/1)\n{ echo " + name +
                                          "; echo \"$out\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > " +
                                          log + ".part\n/bin/mv " + log + ".part " + log + "\n");
      chmod((dir_ / name).c_str(), 0755);
    }
    const char* old = std::getenv("PATH");
    // Copied into a string, since the pointer from getenv may not survive the setenv below.
    old_path_ = old ? old : "";
    setenv("PATH", dir_.path().c_str(), 1);
  }
  ~FakeOpener() { setenv("PATH", old_path_.c_str(), 1); }
  std::string wait_for_log() const {
    // Polls for up to about 5 s (100 x 50 ms); an empty result means that no fake finished its
    // log.
    for (int i = 0; i < 100; ++i) {
      if (std::filesystem::exists(log_)) return ovtest::read_file(log_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
  bool ran() const { return std::filesystem::exists(log_); }

 private:
  // Must stay declared before log_, whose initialiser uses it.
  ovtest::TempDir dir_;
  std::filesystem::path log_;
  std::string old_path_;
};

}  // namespace

TEST(PlatformShell, StartsTheOpenerWithTheAddressAsItsOneArgument) {
  FakeOpener opener;
  // Full of characters a shell would act on; they have to arrive unchanged in a single pair of
  // brackets.
  const std::string address = "https://example.com/a b;$(touch x)`id`?q=\"1\"&r='2'";
  EXPECT_EQ(shell_open(address), std::nullopt);
  EXPECT_EQ(opener.wait_for_log(), "xdg-open\n/dev/null\n[" + address + "]\n");
}

TEST(PlatformShell, TheFirstOpenerThatStartsWins) {
  struct Row {
    std::vector<std::string> present;
    // The second line is the opener's standard output; gio alone gets the extra word "open" before
    // the address.
    std::string logged;  // the fake that ran and its arguments
  } rows[] = {
      {{"xdg-open", "gio", "kde-open"}, "xdg-open\n/dev/null\n[https://example.com]\n"},
      {{"gio", "gnome-open"}, "gio\n/dev/null\n[open]\n[https://example.com]\n"},
      {{"gnome-open", "kde-open"}, "gnome-open\n/dev/null\n[https://example.com]\n"},
      {{"kde-open"}, "kde-open\n/dev/null\n[https://example.com]\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.present.front());
    FakeOpener opener(r.present);
    EXPECT_EQ(shell_open("https://example.com"), std::nullopt);
    EXPECT_EQ(opener.wait_for_log(), r.logged);
  }
  // Under Windows Subsystem for Linux "wslview" comes first.
  auto wsl = opener_commands("https://a.example", true);
  ASSERT_EQ(wsl.size(), 5u);
  EXPECT_EQ(wsl[0], (std::vector<std::string>{"wslview", "https://a.example"}));
  // Without the first entry, the WSL list has to equal the ordinary list of four.
  EXPECT_EQ(opener_commands("https://a.example", false),
            std::vector<std::vector<std::string>>(wsl.begin() + 1, wsl.end()));
}

TEST(PlatformShell, ARefusedAddressStartsNothing) {
  FakeOpener opener;
  auto err = shell_open("--version");
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->starts_with("Refusing to open"));
  // A wrongly started fake would run on its own, so it gets time to leave a log before its absence
  // counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(opener.ran());
}

TEST(PlatformShell, AMissingOpenerIsAnError) {
  ovtest::TempDir empty;
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", empty.path().c_str(), 1);
  auto err = shell_open("https://example.com");
  // Put back before the ASSERT, which leaves the test at once when it fails.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "no desktop opener could be started (xdg-open, gio open, gnome-open, kde-open): "
                  "No such file or directory (os error 2)");
}
