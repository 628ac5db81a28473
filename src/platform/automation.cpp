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
  webkit_application_info_set_version(info, 0, 3, 0);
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
