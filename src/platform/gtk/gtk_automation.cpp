#include "platform/gtk/gtk_automation.h"

#include "platform/log.h"
#include "platform/main_queue.h"

namespace {

// Process-wide, as automation itself is; never destroyed (sessions may outlive main()).
struct State {
  GWeakRef view;
  WebKitWebContext* context = nullptr;
};

State& state() {
  static auto* s = [] {
    auto* made = new State();
    g_weak_ref_init(&made->view, nullptr);
    return made;
  }();
  return *s;
}

WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer) {
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&state().view));
  if (!view) {
    NROLog("NROGtkAutomation: the app's view is gone; the session gets none");
    return nullptr;
  }
  // The signal hands out a view without a reference; the app keeps its own.
  g_object_unref(view);
  return view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  NROLog("NROGtkAutomation: a WebDriver session started");
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Nerovo");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), nullptr);
}

}  // namespace

void NROGtkAutomation::attach(WebKitWebView* view) {
  NRO_ASSERT_MAIN_THREAD();
  State& s = state();
  g_weak_ref_set(&s.view, view);
  if (!webkit_web_view_is_controlled_by_automation(view))
    NROLog("NROGtkAutomation: the view was not made for automation; WebDriver cannot drive it");
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (s.context == context) return;
  if (s.context) {
    NROLog("NROGtkAutomation: automation is already allowed on another context");
    return;
  }
  s.context = context;
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The context lives for the process (see NROGtkWebContext), so the connection may too.
  g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), nullptr);
}
