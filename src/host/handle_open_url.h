// Passes the URLs the application is asked to open to the page's global handleOpenURL
// function once the page has loaded (at once afterwards). Only the latest URL waits. A
// start-up plug-in without actions. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/plugin.h"
#include "platform/weak_factory.h"

class NROHandleOpenURL : public NROPlugin {
 public:
  void pluginInitialize() override;

  // The open-URL notification: its object is the URL (text or NROURL).
  void applicationLaunchedWithUrl(const NRONotification& notification);
  void applicationPageDidLoad(const NRONotification& notification);
  void processOpenUrl(const std::string& url, bool pageLoaded);

  // The delivery script; the URL is embedded as a JSON string literal, so no URL text can
  // end the literal or the script.
  static std::string scriptForURL(const std::string& url);

 private:
  bool pageLoaded_ = false;
  std::optional<std::string> url_;
  std::vector<NROObserverToken> observers_;
  // Last, so that callbacks are cut off before the other members go.
  NROWeakFactory<NROHandleOpenURL> weakFactory_{this};
};
