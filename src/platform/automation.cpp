// WebDriver automation, in test builds only: WebKitWebDriver starts the
// program with the address of its inspector server in the environment, and
// the session then drives the one window. Outside test builds nothing here is
// compiled in and nothing may steer the window from outside.
#include "platform/app_private.hpp"

namespace ov::platform {

#ifdef OV_TEST_BUILD
namespace {

// The session's browserName must match this name.
constexpr const char* kAutomationName = "orvanta-parts";

// The numbers of a "MAJOR.MINOR.PATCH" version; `whole` when the text is
// exactly that.
struct VersionNumbers {
  unsigned major = 0, minor = 0, patch = 0;
  bool whole = false;
};

constexpr VersionNumbers version_numbers(std::string_view text) {
  VersionNumbers v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  for (std::size_t p = 0; p < 3; ++p) {
    if (p > 0 && (i >= text.size() || text[i++] != '.')) return v;
    std::size_t digits = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) *parts[p] = *parts[p] * 10 + (text[i] - '0');
    if (i == digits) return v;
  }
  v.whole = i == text.size();
  return v;
}

static_assert(version_numbers("12.34.5").whole && version_numbers("12.34.5").minor == 34 &&
              !version_numbers("1.2").whole && !version_numbers("1.2.3.4").whole);

// The application's version as the automation session reports it: the
// project's version from the build.
constexpr VersionNumbers kVersion = version_numbers(OV_VERSION);
static_assert(kVersion.whole, "the project version must be MAJOR.MINOR.PATCH");

}  // namespace

void App::allow_automation() {
  automation_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (!automation_) return;
  webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
  g_signal_connect(web_ctx_, "automation-started", G_CALLBACK(&App::on_automation_started), this);
}

void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  logging::guard([&] { automation_started(session, self); });
}

void App::automation_started(WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationName);
  webkit_application_info_set_version(info, kVersion.major, kVersion.minor, kVersion.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                     return logging::guard([&] {
                       auto* app = static_cast<App*>(self);
                       app->start();
                       return GTK_WIDGET(app->view_);
                     });
                   }),
                   self);
}
#else
void App::allow_automation() {}
#endif

}  // namespace ov::platform
