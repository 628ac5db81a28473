#pragma once
// The local web site stand-in (tools/site/server.py) for tests: started on an
// ephemeral port of 127.0.0.1 when the object is made, stopped when it goes;
// and a stand-in browser ("xdg-open" first on PATH) that follows the sign-in
// page's redirect with curl.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "support/harness.hpp"

namespace ovtest {

class Site {
 public:
  // accept: session tokens the site knows from the start.
  explicit Site(std::vector<std::string> accept = {});
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // "http://127.0.0.1:PORT": the value for OV_SITE_BASE.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Misbehaviour per path (see server.py); replaces all rules.
  void set_rules(const ov::json& rules) const;
  // {"tokens": [...], "mints": N, "sign_outs": N, "requests": ["GET /path", ...]}
  ov::json state() const;

 private:
  void stop();
  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// A directory holding an executable "xdg-open" that plays the browser: it
// follows the address it is given, with its redirects, and writes what the
// last answer's status line and body were to `page` ("" while it runs).
// kind "curl" uses curl; "chromium" runs /usr/bin/chromium headless (which
// preconnects and asks for a favicon) and writes the page's text.
class FakeBrowser {
 public:
  explicit FakeBrowser(const std::string& kind = "curl");
  // PATH with this directory first.
  std::string path_env() const;
  std::filesystem::path page() const { return dir_.path() / "page.txt"; }
  // Waits (at most 60 s) until the browser has written its page; its text.
  std::string wait_page() const;

 private:
  TempDir dir_;
};

}  // namespace ovtest
