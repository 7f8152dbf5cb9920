/*
 * Keeps the process-wide state behind NROUserAgentUtil: a cached original user agent, read once
 * from a temporary web view and stored in the user defaults together with versionText(), and a
 * token lock whose waiting requests are served in arrival order. Grants happen synchronously,
 * inside acquireLock or inside the releaseLock that frees the lock, on the main thread.
 */
#include "host/user_agent_util.h"

#include <fmt/format.h>

#include <deque>
#include <optional>

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/system_info.h"
#include "platform/user_defaults.h"
#include "platform/web_view.h"

namespace {
struct State {
  std::optional<std::string> original;
  int64_t currentToken = 0;
  // Tokens come from ++nextToken, so they start at 1 and do not repeat before resetForTesting; a
  // currentToken of 0 means nobody holds the lock.
  int64_t nextToken = 0;
  std::deque<std::function<void(int64_t)>> pending;
  NROObserverToken localeObserver;
};
State& state() {
  static auto* s = new State;
  return *s;
}
}  // namespace

std::string NROUserAgentUtil::versionText() {
  auto bundle = NROBundle::main();
  auto facts = NROSystemInfo::facts();
  return fmt::format("{} {} {} {}", bundle ? bundle->infoString("CFBundleVersion") : std::string(), facts.model,
                     facts.systemVersion, facts.localeIdentifier);
}

std::string NROUserAgentUtil::originalUserAgent() {
  NRO_ASSERT_MAIN_THREAD();
  auto& s = state();
  // The locale observer is registered on the first call that misses the cache; it only clears
  // original, so the next call compares against a version text that carries the new locale.
  if (s.original) return *s.original;
  if (!s.localeObserver) {
    s.localeObserver = NRONotificationCenter::defaultCenter().addObserver(
        kNROCurrentLocaleDidChangeNotification, [](const NRONotification&) { onAppLocaleDidChange(); });
  }
  auto defaults = NROUserDefaults::standard();
  std::string version = versionText();
  auto storedVersion = defaults->stringForKey("Nerovo-User-Agent-Version");
  s.original = defaults->stringForKey("Nerovo-User-Agent");
  // Recomputed when nothing is stored or the stored text differs, e.g. stored '7 TestModel 12
  // en_US' against current '7 TestModel 12 de_DE'; without a web view backend an empty string is
  // cached and stored.
  if (!s.original || storedVersion != version) {
    std::string ua;
    if (auto factory = NROWebViewFactory::current()) {
      auto view = factory->makeWebView({});
      ua = view->stringByEvaluatingJavaScript("navigator.userAgent").value_or("");
    } else {
      NROLog("No web view backend to read the default user agent from");
    }
    s.original = ua;
    defaults->setObject("Nerovo-User-Agent", ua);
    defaults->setObject("Nerovo-User-Agent-Version", version);
    defaults->synchronize();
  }
  return *s.original;
}

void NROUserAgentUtil::onAppLocaleDidChange() { state().original.reset(); }

void NROUserAgentUtil::acquireLock(std::function<void(int64_t)> block) {
  NRO_ASSERT_MAIN_THREAD();
  auto& s = state();
  // A held lock queues the request; its block runs later, inside the releaseLock that hands the
  // lock over.
  if (s.currentToken != 0) {
    s.pending.push_back(std::move(block));
    return;
  }
  s.currentToken = ++s.nextToken;
  block(s.currentToken);
}

void NROUserAgentUtil::releaseLock(int64_t* token) {
  NRO_ASSERT_MAIN_THREAD();
  auto& s = state();
  if (!token || *token == 0) return;
  if (*token != s.currentToken) NROFatal("Got token {}, expected {}", *token, s.currentToken);
  *token = 0;
  if (!s.pending.empty()) {
    auto block = std::move(s.pending.front());
    s.pending.pop_front();
    s.currentToken = ++s.nextToken;
    NROLog("Gave lock {}", s.currentToken);
    block(s.currentToken);
  } else {
    s.currentToken = 0;
  }
}

void NROUserAgentUtil::setUserAgent(const std::string& userAgent, int64_t lockToken) {
  NRO_ASSERT_MAIN_THREAD();
  auto& s = state();
  if (lockToken != s.currentToken) NROFatal("Got token {}, expected {}", lockToken, s.currentToken);
  NROUserDefaults::standard()->registerDefaults({{"UserAgent", userAgent}});
}

int64_t NROUserAgentUtil::currentToken() { return state().currentToken; }

void NROUserAgentUtil::resetForTesting() {
  auto& s = state();
  s.original.reset();
  s.currentToken = 0;
  s.nextToken = 0;
  s.pending.clear();
  s.localeObserver.reset();
}
