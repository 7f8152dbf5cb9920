// What engines and plug-ins need from the host view controller that owns them: the
// plug-ins, the engine, the queue and delegate, the settings, the user agent, the start
// page and error page, the user-agent lock, the configuration file and what the host shows
// around the web view. The host implements it; engines and plug-ins hold only weak
// references to it and never see the concrete host. The plug-in registry makes and starts
// a host's plug-ins; the two helpers below are what every engine does for its host, written
// once. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.h"
#include "platform/web_view.h"

class NROPlugin;
class NROCommandQueue;
class NROCommandDelegate;
class NROWebViewEngineProtocol;
class NROPreferences;
class NROXMLParserDelegate;
class NROScreenChrome;

class NROBridgeHost {
 public:
  virtual ~NROBridgeHost() = default;
  // The live plug-in for the service (looked up lower-cased), created on first use.
  virtual std::shared_ptr<NROPlugin> getCommandInstance(const std::string& serviceName) = 0;
  virtual std::shared_ptr<NROWebViewEngineProtocol> webViewEngine() const = 0;
  virtual std::shared_ptr<NROCommandQueue> commandQueue() const = 0;
  virtual std::shared_ptr<NROCommandDelegate> commandDelegate() const = 0;
  virtual std::shared_ptr<NROPreferences> settings() const = 0;
  virtual std::string userAgent() const = 0;
  // The web content folder inside the bundle ("www" unless configured).
  virtual std::string wwwFolderName() const = 0;
  // The start page inside that folder, or a full URL ("index.html" unless configured).
  virtual std::string startPage() const = 0;
  // The configured error page's URL, or nothing when there is none.
  virtual std::optional<NROURL> errorURL() const = 0;
  // Gives back the process-wide user-agent lock the host took to load its start page, so
  // that the next host can set its user agent; harmless when the host holds none.
  virtual void releaseUserAgentLock() = 0;
  // Runs one more parser pass over the host's configuration file with the handler (the
  // navigation filter reads its entries this way). The handler sees the document's events
  // before this returns; a file that cannot be parsed is fatal, as at start-up.
  virtual void parseSettingsWithParser(NROXMLParserDelegate& delegate) = 0;
  // The live plug-ins, for the engine's navigation decisions.
  virtual std::vector<std::shared_ptr<NROPlugin>> pluginObjectList() const = 0;

  // What the host shows around the web view, and its answers about it; null for a host
  // without a screen. Owned by the host: keep it only in a strong local.
  virtual std::shared_ptr<NROScreenChrome> screenChrome() = 0;

  // What every engine does, given its host (null when the host has gone).
  // Asks the host's live plug-ins about a navigation: false as soon as one refuses, true
  // when at least one allows it and none refuses, nothing when none takes part.
  static std::optional<bool> pluginsShouldLoadRequest(const std::shared_ptr<NROBridgeHost>& host,
                                                      const NROURLRequest& request, NRONavigationType type);
  // The page in the view has finished loading: gives back the host's user-agent lock, then
  // posts the page-loaded notification with the view as sender and object.
  static void pageDidFinishLoad(const std::shared_ptr<NROBridgeHost>& host, const std::shared_ptr<NROWebView>& view);
};
