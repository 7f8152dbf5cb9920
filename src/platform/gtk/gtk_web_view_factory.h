// Makes GTK web views, all in the one shared context, which is also the factory's process
// pool. Install it in the host environment after NROGtkEnvironment::initialize().
// makeWebView is main-thread only; processPool may be called from any thread.
#pragma once

#include "platform/web_view.h"

class NROGtkWebViewFactory : public NROWebViewFactory {
 public:
  std::shared_ptr<NROWebView> makeWebView(const NRORect& frame) override;
  // In the older engine's context, with its own storage root.
  std::shared_ptr<NROWebView> makeLegacyWebView(const NRORect& frame) override;
  std::shared_ptr<NROWebProcessPool> processPool() override;
};
