/*
 * Two steps that every engine shares with its host: a vote of the live plug-ins on a navigation,
 * and the finish-load step that frees the user-agent lock before announcing the page.
 */
#include "bridge/bridge_host.h"

#include "bridge/plugin.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

std::optional<bool> NROBridgeHost::pluginsShouldLoadRequest(const std::shared_ptr<NROBridgeHost>& host,
                                                            const NROURLRequest& request, NRONavigationType type) {
  NRO_ASSERT_MAIN_THREAD();
  std::optional<bool> decision;
  if (!host) return decision;
  // Plug-ins are asked in the list's order. Answers [true, none, false] give false, and the first
  // false ends the loop, so later plug-ins are not asked.
  for (const auto& plugin : host->pluginObjectList()) {
    auto answer = plugin->shouldOverrideLoadWithRequest(request, type);
    if (!answer) continue;
    if (!*answer) return false;
    decision = true;
  }
  return decision;
}

void NROBridgeHost::pageDidFinishLoad(const std::shared_ptr<NROBridgeHost>& host,
                                      const std::shared_ptr<NROWebView>& view) {
  NRO_ASSERT_MAIN_THREAD();
  // Released before the post, so observers already see the lock given back. A host that has gone
  // still lets the notification go out.
  if (host) host->releaseUserAgentLock();
  NRONotificationCenter::defaultCenter().post(kNROPageDidLoadNotification, view.get(), view);
}
