// Which proxy the system would use for a URL, through GIO's proxy resolver: environment
// variables and desktop settings, with automatic configuration (a PAC file) evaluated by
// GIO itself. The lookup is asynchronous and never blocks the main thread.
//
// Threads: main thread; the completion runs on the main thread at a later turn of the loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GProxyResolver GProxyResolver;

// One proxy as GIO names it; a user name and password in its URI are never kept.
struct NROProxyEntry {
  std::string scheme;  // "direct", "http", "https", "socks", "socks5", "ftp", ...
  std::string host;    // empty for "direct" or when the URI has none
  int port = -1;       // -1 when the URI has none
};

class NROProxyResolver {
 public:
  // The proxies to try for the URL, in order; an empty list when the lookup fails (an
  // unparsable URL, for one).
  using Completion = std::function<void(std::vector<NROProxyEntry>)>;
  static void lookup(const std::string& url, Completion completion);

  // Makes the resolver the one lookups use while it lives (tests), then restores the
  // previous one. Takes a reference.
  class ScopedResolver {
   public:
    explicit ScopedResolver(GProxyResolver* resolver);
    ~ScopedResolver();
    ScopedResolver(const ScopedResolver&) = delete;
    ScopedResolver& operator=(const ScopedResolver&) = delete;

   private:
    GProxyResolver* previous_;
  };

  // One entry from a proxy URI as GIO gives it ("http://user:pw@host:3128", "direct://").
  static NROProxyEntry entryFromURI(const std::string& uri);
};
