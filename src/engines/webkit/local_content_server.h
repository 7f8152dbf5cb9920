// The local content server of the WebKit engine in HTTP mode: serves the web
// application's directory to the engine's own web view from the origin
// "http://<WKBind>:<WKPort>", plus the files of the app's container and bundle under
// "/_file_/<absolute path>" (platform/path_reach.h; any other path is 404, as a missing
// file is).
//
// When internal connections only are on (the default), every request must carry the
// engine's credential, or it gets 401; the "/_file_" route asks for it in either case,
// since the app's private files lie behind it. The web view carries it in an
// HttpOnly, SameSite=Strict cookie for the local host (see credentialCookie()), which
// neither scripts nor other sites' servers see; a request carrying it in its User-Agent
// is accepted as well. Cookies ignore ports, so other servers on the same host that the
// app's own page loads from receive the cookie too; the app chooses those servers.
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

// The cookie that carries the credential from the web view to the server.
inline constexpr std::string_view kNROLocalServerCredentialCookieName = "nerovo_credential";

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

  // The origin, "http://<bindHost>:<port>" (the engine's NRO_LOCAL_SERVER).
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
  // setServerPath() then startServer(): the engine's initWebServer after getStartPath.
  void initWebServer(const std::string& startPath);
  // Whether the server runs (also while suspended in the background).
  bool isSafeToReload() const;

  // What the engine puts into the web view's cookie store before the start page loads:
  // the credential as an HttpOnly, SameSite=Strict, host-only cookie for the origin's
  // host. Needed in either mode: the file route always asks for it.
  NROWebCookie credentialCookie() const;

  // The underlying server (tests drive its background handling).
  const std::shared_ptr<NROLocalWebServer>& webServer() const { return webServer_; }

 private:
  Options options_;
  std::string origin_;
  std::string basePath_;
  std::shared_ptr<NROLocalWebServer> webServer_;
};
