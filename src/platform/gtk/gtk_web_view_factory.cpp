#include "platform/gtk/gtk_web_view_factory.h"

#include "platform/gtk/gtk_web_context.h"
#include "platform/gtk/gtk_web_view.h"

std::shared_ptr<NROWebView> NROGtkWebViewFactory::makeWebView(const NRORect& frame) {
  return std::make_shared<NROGtkWebView>(frame);
}

std::shared_ptr<NROWebView> NROGtkWebViewFactory::makeLegacyWebView(const NRORect& frame) {
  return std::make_shared<NROGtkWebView>(frame, NROGtkWebContext::legacy());
}

std::shared_ptr<NROWebProcessPool> NROGtkWebViewFactory::processPool() { return NROGtkWebContext::shared(); }
