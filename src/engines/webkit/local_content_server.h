// The local content server of the WebKit engine in HTTP mode: serves the web
// application's directory to the engine's own web view from the origin
// "http://<WKBind>:<WKPort>", plus the files of the app's container and bundle under
// "/_file_/<absolute path>" (platform/path_reach.h; any other path is 404, as a missing
// file is).
//
// When internal connections only are on (the default), every request must carry the
// engine's credential, or it gets 401; the "/_file_" route asks for it in either case,
// since the app's private files lie behind it. A request carries it in exactly one
// form: the "Nerovo-Credential" header with the credential as its whole value, together
// with the site cookie (an HttpOnly, SameSite=Strict cookie of its own random value, see
// siteCookie()). The web view adds the header only to requests for this exact origin made
// while the top document is on it (NROWebView::setOriginCredential), so no other server
// ever sees the credential; the cookie, which every port of the host receives, keeps out
// frames and pages from other sites, which the header alone could not tell apart.
//
// Paths map into the served directory only: dot segments cannot climb out, and a
// symbolic link inside it is served only when its real path stays inside.
//
// Threads: everything here is main-thread only. The routes answer on the server's own
// thread and read only values captured when they were installed (directory, origin,
// start page name, credential).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bridge/preferences.h"
#include "engines/webkit/local_web_server.h"
#include "platform/web_view.h"

// The header that carries the credential from the web view to the server, and the cookie
// that shows a request comes from the app's own site.
inline constexpr std::string_view kNROLocalServerCredentialHeaderName = "Nerovo-Credential";
inline constexpr std::string_view kNROLocalServerSiteCookieName = "nerovo_site";

class NROLocalContentServer {
 public:
  struct Options {
    std::string bindHost = "localhost";    // "WKBind": only shapes the origin
    int port = 8080;                       // "WKPort", truncated
    bool suspendInBackground = true;       // "WKSuspendInBackground"
    bool internalConnectionsOnly = true;   // "WKInternalConnectionsOnly"
    std::string startPage = "index.html";  // index file of every served directory
    std::string credential;                // "": the server makes one
  };

  // Reads "WKBind", "WKPort", "WKSuspendInBackground" and "WKInternalConnectionsOnly".
  static Options optionsFromSettings(const NROPreferences& settings, std::string startPage, std::string credential);

  // Makes the server (stopped, no routes) and computes the origin. Main thread.
  explicit NROLocalContentServer(Options options);
  ~NROLocalContentServer();
  NROLocalContentServer(const NROLocalContentServer&) = delete;
  NROLocalContentServer& operator=(const NROLocalContentServer&) = delete;

  // The origin, "http://<bindHost>:<port>" (the engine's NRO_LOCAL_SERVER). With "WKPort"
  // 0 the port is the one the system picked, once the server has started.
  const std::string& origin() const { return origin_; }
  const std::string& basePath() const { return basePath_; }
  const Options& options() const { return options_; }

  // Serves the directory: stops a running server, replaces the routes (credential or base
  // route for the directory, then the file route) and starts it again if it ran. An empty
  // path serves nothing (every request 404).
  void setServerPath(const std::string& path);
  // Starts the server with the options of the settings. A port that cannot be bound
  // leaves it stopped and posts "socketInUseError" ("socketUnknownError" for other
  // failures); the engine sees it in isSafeToReload().
  void startServer();
  // startServer() then setServerPath(): the engine's initWebServer after getStartPath.
  void initWebServer(const std::string& startPath);
  // Whether the server runs (also while suspended in the background).
  bool isSafeToReload() const;
  // Empty while the server runs; otherwise one line for the app's author: the port it
  // could not listen on, why (another program holds it, or the system's reason), and the
  // preference that changes it.
  std::string startFailure() const;

  // The credential the requests must carry in the header (made by the server when the
  // options gave none).
  const std::string& credential() const { return options_.credential; }
  // What the engine puts into the web view's cookie store before the start page loads: the
  // site key as an HttpOnly, SameSite=Strict, host-only cookie for the origin's host.
  // Needed in either mode: the file route always asks for it.
  NROWebCookie siteCookie() const;

  // The underlying server (tests drive its background handling).
  const std::shared_ptr<NROLocalWebServer>& webServer() const { return webServer_; }

 private:
  Options options_;
  std::string origin_;
  std::string basePath_;
  int boundPort_ = 0;       // the port of the first successful start
  bool portTaken_ = false;  // the last start failed because another program holds the port
  const std::string siteKey_;
  std::shared_ptr<NROLocalWebServer> webServer_;
};
