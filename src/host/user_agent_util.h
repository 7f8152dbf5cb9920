// The browser's original user agent (cached in the user defaults across launches, keyed
// by app version, device model, OS version and locale) and the process-wide lock that
// serialises changes of the user agent: a host takes a token, sets its user agent, loads
// its start page, and the engine gives the token back once that page has loaded.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class NROUserAgentUtil {
 public:
  static std::string originalUserAgent();
  // Forgets the cached user agent (the locale changed).
  static void onAppLocaleDidChange();
  // Grants the lock now (calling back with the new token) or queues the request.
  static void acquireLock(std::function<void(int64_t token)> block);
  // Releases the lock held under *token (0: nothing) and sets it to 0; the next waiting
  // request gets the lock. A token that is not the current one is a fatal error.
  static void releaseLock(int64_t* token);
  // Registers the user agent for web views made from now on; needs the current token.
  static void setUserAgent(const std::string& userAgent, int64_t lockToken);

  // The text the cached user agent belongs to.
  static std::string versionText();
  // Back to the process's initial state (tests).
  static void resetForTesting();
  static int64_t currentToken();
};
