/*
 * Fills the given registry with each plug-in and web view engine class, each paired with a string
 * equal to its C++ class name as written, including lower-case ones such as "md5chksum". The list
 * holds engines, host handlers and plug-ins alike. Beyond classes, NROLocalStorage also has one
 * named operation registered under its class name.
 */
#include "app/registered_plugins.h"

#include "bridge/plugin_registry.h"
#include "engines/headless/headless_web_view_engine.h"
#include "engines/uiwebview/ui_web_view_engine.h"
#include "engines/webkit/engine/wk_web_view_engine.h"
#include "host/gesture_handler.h"
#include "host/handle_open_url.h"
#include "host/intent_and_navigation_filter.h"
#include "plugins/appversion/app_version.h"
#include "plugins/clipboard/clipboard.h"
#include "plugins/device/device.h"
#include "plugins/dgram/dgram.h"
#include "plugins/file/file_plugin.h"
#include "plugins/httpd/ner_httpd.h"
#include "plugins/keyboard/velyx_keyboard.h"
#include "plugins/localstorage/local_storage.h"
#include "plugins/md5/md5chksum.h"
#include "plugins/networkinterface/network_interface.h"
#include "plugins/splashscreen/splash_screen.h"
#include "plugins/sqlite/sqlite_plugin.h"
#include "plugins/statusbar/status_bar.h"

// One line per class; keep it a plain list.
void NRORegisterPluginClasses(NROPluginRegistry& registry) {
  // The string is what the registry stores beside the type. A renamed class keeps the same entry
  // only if the string here stays the same.
  registry.registerClass<NROHeadlessWebViewEngine>("NROHeadlessWebViewEngine");
  registry.registerClass<NROIntentAndNavigationFilter>("NROIntentAndNavigationFilter");
  registry.registerClass<NROHandleOpenURL>("NROHandleOpenURL");
  registry.registerClass<NROGestureHandler>("NROGestureHandler");
  registry.registerClass<NRODevice>("NRODevice");
  registry.registerClass<AppVersion>("AppVersion");
  registry.registerClass<NROWKWebViewEngine>("NROWKWebViewEngine");
  registry.registerClass<NROUIWebViewEngine>("NROUIWebViewEngine");
  registry.registerClass<SQLitePlugin>("SQLitePlugin");
  registry.registerClass<NROFile>("NROFile");
  registry.registerClass<md5chksum>("md5chksum");
  registry.registerClass<Dgram>("Dgram");
  registry.registerClass<NerHttpd>("NerHttpd");
  registry.registerClass<NRONetworkInterface>("NRONetworkInterface");
  registry.registerClass<NROClipboard>("NROClipboard");
  registry.registerClass<NROStatusBar>("NROStatusBar");
  registry.registerClass<NROSplashScreen>("NROSplashScreen");
  registry.registerClass<NROVelyxKeyboard>("NROVelyxKeyboard");
  registry.registerClass<NROLocalStorage>("NROLocalStorage");
  // Passes a static member function, so the operation is registered under the class name
  // "NROLocalStorage" together with the operation's own name.
  registry.registerClassOperation("NROLocalStorage", "fixupDatabaseLocationsWithBackupType",
                                  NROLocalStorage::fixupDatabaseLocationsWithBackupType);
}
