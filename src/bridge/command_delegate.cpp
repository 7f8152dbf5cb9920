#include "bridge/command_delegate.h"

#include <fmt/format.h>

#include "bridge/bridge_host.h"
#include "bridge/command_queue.h"
#include "bridge/plugin.h"
#include "bridge/preferences.h"
#include "bridge/web_view_engine.h"
#include "platform/background_queue.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/main_queue.h"

using nlohmann::json;

NROCommandDelegateImpl::NROCommandDelegateImpl(std::weak_ptr<NROBridgeHost> host) : viewController_(std::move(host)) {
  if (auto h = viewController_.lock()) commandQueue_ = h->commandQueue();
}

bool NROCommandDelegateImpl::isValidCallbackId(const std::optional<std::string>& callbackId) {
  if (!callbackId || callbackId->size() > 100) return false;
  for (unsigned char c : *callbackId) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string NROCommandDelegateImpl::callbackScript(const NROPluginResult* result, std::string_view callbackId) {
  // Written in one buffer, sized up front: results can be megabytes long.
  static constexpr std::string_view kHead = "nerovo.require('nerovo/exec').nativeCallback('";
  int32_t status = result ? result->status() : 0;
  int keep = result && result->keepCallback() ? 1 : 0;
  std::string script;
  script.reserve(kHead.size() + callbackId.size() + 32 + (result ? result->argumentsSizeHint() : 0));
  script += kHead;
  script += callbackId;
  script += "',";
  script += std::to_string(status);
  script += ',';
  if (!result || !result->appendArgumentsAsJSON(script)) script += "null";
  script += ',';
  script += keep ? '1' : '0';
  script += ", 0)";
  return script;
}

void NROCommandDelegateImpl::sendPluginResult(const NROPluginResultPtr& result,
                                              const std::optional<std::string>& callbackId) {
  if (callbackId && *callbackId == "INVALID") return;
  if (!isValidCallbackId(callbackId)) {
    NROLog("Invalid callback id received by sendPluginResult");
    return;
  }
  evalJsHelper(callbackScript(result.get(), *callbackId));
}

void NROCommandDelegateImpl::evalJs(const std::string& script, bool scheduledOnRunLoop) {
  std::string wrapped = fmt::format(
      "try{{nerovo.require('nerovo/exec').nativeEvalAndFetch(function(){{{}}})}}catch(e){{console.log('exception "
      "nativeEvalAndFetch : '+e);}};",
      script);
  if (scheduledOnRunLoop) {
    evalJsHelper(std::move(wrapped));
  } else {
    NRO_ASSERT_MAIN_THREAD();
    evalJsHelper2(wrapped);
  }
}

// Inside a running command on the main thread the script runs at once, so a result sent
// synchronously reaches the page before the action returns; everything else waits for the
// next turn of the loop, in the order it was sent.
void NROCommandDelegateImpl::evalJsHelper(std::string script) {
  if (!delayResponses_ && NROMainQueue::isMainThread()) {
    auto queue = commandQueue_.lock();
    if (queue && queue->currentlyExecuting()) {
      evalJsHelper2(script);
      return;
    }
  }
  std::weak_ptr<NROCommandDelegateImpl> weak = weak_from_this();
  NROMainQueue::main().post([weak, script = std::move(script)] {
    if (auto self = weak.lock()) self->evalJsHelper2(script);
  });
}

void NROCommandDelegateImpl::evalJsHelper2(const std::string& script) {
  auto host = viewController_.lock();
  auto engine = host ? host->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<NROCommandQueue> weakQueue = commandQueue_;
  engine->evaluateJavaScript(script, [weakQueue](const json& value, const std::optional<std::string>&) {
    if (!value.is_string()) return;
    if (auto queue = weakQueue.lock()) {
      queue->enqueueCommandBatch(value.get<std::string>());
      queue->executePending();
    }
  });
}

void NROCommandDelegateImpl::runInBackground(std::function<void()> job) {
  NROBackgroundQueue::shared().post(std::move(job));
}

std::shared_ptr<NROPlugin> NROCommandDelegateImpl::getCommandInstance(const std::string& serviceName) {
  auto host = viewController_.lock();
  return host ? host->getCommandInstance(serviceName) : nullptr;
}

std::string NROCommandDelegateImpl::userAgent() const {
  auto host = viewController_.lock();
  return host ? host->userAgent() : std::string();
}

std::shared_ptr<NROPreferences> NROCommandDelegateImpl::settings() const {
  auto host = viewController_.lock();
  return host ? host->settings() : nullptr;
}

std::optional<std::string> NROCommandDelegateImpl::pathForResource(const std::string& path) const {
  auto host = viewController_.lock();
  auto bundle = NROBundle::main();
  if (!host || !bundle) return std::nullopt;
  auto slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dirPart = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::string directory = host->wwwFolderName();
  if (!dirPart.empty()) directory += "/" + dirPart;
  return bundle->pathForResource(file, {}, directory);
}
