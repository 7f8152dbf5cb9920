#include "engines/webkit/local_content_server.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include "engines/webkit/credential_generator.h"
#include "engines/webkit/served_path.h"
#include "platform/ascii.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/page_runtime_files.h"
#include "platform/path_reach.h"
#include "platform/url.h"

namespace fs = std::filesystem;

namespace {

// The one form the web view sends: a single "Nerovo-Credential" header whose whole value is
// the credential, and the site cookie. Both compare in constant time for the secrets.
bool carriesCredential(const NROHTTPRequest& request, const std::string& credential, const std::string& siteKey) {
  int headers = 0;
  bool headerMatches = false;
  bool cookieMatches = false;
  for (const auto& [name, value] : request.headers) {
    if (NROASCIIEqualsIgnoringCase(name, kNROLocalServerCredentialHeaderName)) {
      ++headers;
      headerMatches = NROCredentialGenerator::equalsSecret(value, credential);
    } else if (NROASCIIEqualsIgnoringCase(name, "cookie")) {
      std::string_view rest = value;
      while (!rest.empty()) {
        size_t semicolon = rest.find(';');
        std::string_view pair = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != kNROLocalServerSiteCookieName) continue;
        std::string_view cookieValue = pair.substr(eq + 1);
        while (!cookieValue.empty() && cookieValue.back() == ' ') cookieValue.remove_suffix(1);
        cookieMatches |= NROCredentialGenerator::equalsSecret(cookieValue, siteKey);
      }
    }
  }
  return headers == 1 && headerMatches && cookieMatches;
}

NROHTTPResponse withAllowOrigin(NROHTTPResponse response) {
  response.setValueForAdditionalHeader("*", "Access-Control-Allow-Origin");
  return response;
}

NROHTTPResponse notFound() { return withAllowOrigin(NROHTTPResponse::withStatus(404)); }

std::string directoryListing(const std::string& directory, const NROHTTPRequest& request) {
  std::vector<std::pair<std::string, bool>> entries;  // name, is directory
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      entries.emplace_back(name, true);
    } else if (it->is_regular_file(typeError)) {
      entries.emplace_back(name, false);
    }
  }
  std::sort(entries.begin(), entries.end());
  // Links are absolute so that they work whether or not the request ended in "/".
  std::string prefix = request.target.substr(0, request.target.find('?'));
  if (!prefix.ends_with('/')) prefix.push_back('/');
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<ul>\n";
  for (const auto& [name, isDirectory] : entries) {
    std::string suffix = isDirectory ? "/" : "";
    html += fmt::format("<li><a href=\"{}{}{}\">{}{}</a></li>\n", NROEscapeMarkup(prefix),
                        NROEscapeMarkup(NROURL::percentEscapeSegment(name)), suffix, NROEscapeMarkup(name), suffix);
  }
  html += "</ul>\n</body></html>\n";
  return html;
}

// A file below directory (ranges honoured), a folder's start page, or, when listing, the
// folder's listing; 404 for anything else.
NROHTTPResponse servedFromDirectory(const std::string& directory, const std::string& startPage,
                                    const NROHTTPRequest& request, bool listFolders) {
  // Checked on the real path: a symbolic link inside the directory may not lead out of it.
  auto file = NROServedPath::resolveContained(directory, request.path);
  if (!file) return notFound();
  std::error_code ec;
  auto status = fs::status(*file, ec);
  if (fs::is_directory(status)) {
    auto index = NROServedPath::resolveContained(directory, request.path + "/" + startPage);
    if (auto whole = index ? NROHTTPResponse::file(*index) : std::nullopt) return withAllowOrigin(*whole);
    if (!listFolders) return notFound();
    return withAllowOrigin(NROHTTPResponse::data(directoryListing(*file, request), "text/html; charset=utf-8"));
  }
  if (fs::is_regular_file(status)) {
    if (auto ranged = NROHTTPResponse::fileForRange(*file, request)) {
      // The type follows the name asked for, not the name a link inside leads to.
      if (!ranged->contentType.empty()) {
        ranged->contentType = NROHTTPContentTypeForExtension(NROServedPath::pathExtension(request.path));
      }
      return withAllowOrigin(*ranged);
    }
  }
  return notFound();
}

// A bundle without its own copy of a page runtime file gets the installed one.
NROHTTPResponse withRuntimeFallback(const NROPageRuntimeFiles& runtime, const NROHTTPRequest& request,
                                    NROHTTPResponse served) {
  if (served.status != 404) return served;
  const std::string* text = runtime.find(request.path);
  return text ? withAllowOrigin(NROHTTPResponse::data(*text, "application/javascript")) : served;
}

}  // namespace

NROLocalContentServer::Options NROLocalContentServer::optionsFromSettings(const NROPreferences& settings,
                                                                          std::string startPage,
                                                                          std::string credential) {
  Options options;
  if (auto bind = settings.nerovoSettingForKey("WKBind"); bind && bind->is_string()) {
    options.bindHost = bind->get<std::string>();
  }
  options.port = static_cast<int>(settings.nerovoFloatSettingForKey("WKPort", 8080));
  options.suspendInBackground = settings.nerovoBoolSettingForKey("WKSuspendInBackground", true);
  options.internalConnectionsOnly = settings.nerovoBoolSettingForKey("WKInternalConnectionsOnly", true);
  options.startPage = std::move(startPage);
  options.credential = std::move(credential);
  return options;
}

NROLocalContentServer::NROLocalContentServer(Options options)
    : options_(std::move(options)),
      origin_(fmt::format("http://{}:{}", options_.bindHost, options_.port)),
      siteKey_(NROCredentialGenerator::generateRandomString(32)),
      webServer_(NROLocalWebServer::make()) {
  // The file route always asks for a credential, also when the app's own content is open.
  if (options_.credential.empty()) options_.credential = NROCredentialGenerator::generateRandomString(32);
}

NROLocalContentServer::~NROLocalContentServer() { webServer_->stop(); }

void NROLocalContentServer::setServerPath(const std::string& path) {
  NRO_ASSERT_MAIN_THREAD();
  basePath_ = path;
  // The new routes go in front of the old ones while the server keeps running (stopping
  // it would drop the web view's open connections and race their port), then the old
  // ones, which could never answer again, are dropped.
  std::string directory = path;
  std::string startPage = options_.startPage;
  std::string credential = options_.credential;
  std::string siteKey = siteKey_;
  bool internalOnly = options_.internalConnectionsOnly;
  auto runtime = NROPageRuntimeFiles::shared();

  if (internalOnly) {
    webServer_->addHandler([](const NROHTTPRequest& request) { return request.method == "GET"; },
                           [directory, startPage, credential, siteKey, runtime](const NROHTTPRequest& request) {
                             if (!carriesCredential(request, credential, siteKey))
                               return NROHTTPResponse::withStatus(401);
                             return withRuntimeFallback(*runtime, request,
                                                        servedFromDirectory(directory, startPage, request, false));
                           });
  } else {
    webServer_->addHandler(
        [](const NROHTTPRequest& request) { return request.method == "GET" && request.path.starts_with("/"); },
        [directory, startPage, runtime](const NROHTTPRequest& request) {
          return withRuntimeFallback(*runtime, request, servedFromDirectory(directory, startPage, request, true));
        });
  }

  std::string fileOrigin = origin_ + "/_file_";
  // The route serves the app's container and bundle; elsewhere a file is missing.
  NROPathReach reach = NROPathReach::ofApp();
  webServer_->addHandler(
      [](const NROHTTPRequest& request) {
        return request.method == "GET" && NROASCIILowercase(request.path).find("_file_/") != std::string::npos;
      },
      [fileOrigin, credential, siteKey, reach](const NROHTTPRequest& request) {
        // The app's private files are behind this route, so it asks for the credential
        // whatever the setting for the app's own content says.
        if (!carriesCredential(request, credential, siteKey)) return NROHTTPResponse::withStatus(401);
        std::string url = "http://" + request.header("Host").value_or("") + request.target;
        for (size_t at = url.find(fileOrigin); at != std::string::npos; at = url.find(fileOrigin, at)) {
          url.erase(at, fileOrigin.size());
        }
        url = url.substr(0, url.find('?'));
        // A web view always percent-encodes a path, so a name with a space or a non-ASCII
        // letter is only found once the escapes are decoded.
        std::string path = NROURL::percentDecode(url);
        if (path.find('\0') == std::string::npos) {
          // O_NONBLOCK: a FIFO is refused by its type, not waited on.
          auto opened = NROHTTPFile::adopt(reach.open(path, O_RDONLY | O_NONBLOCK).release());
          if (auto ranged = NROHTTPResponse::fileForRange(std::move(opened), path, request)) return *ranged;
        }
        return NROHTTPResponse::withStatus(404);
      });
  webServer_->keepNewestHandlers(2);
}

void NROLocalContentServer::startServer() {
  NRO_ASSERT_MAIN_THREAD();
  NROLocalWebServer::Options options;
  // Once bound, a port picked by the system stays the origin's: pages and cookies name it.
  options.port = boundPort_ != 0 ? boundPort_ : options_.port;
  options.serverName = "Velyx";
  options.automaticallySuspendInBackground = options_.suspendInBackground;
  if (!options_.suspendInBackground) NROLog("NROWKWebViewEngine: Suspend in background disabled");
  options.connectedStateCoalescingInterval = options_.suspendInBackground ? 10 : 60;
  // The server tells a taken port apart from other failures only by its notification,
  // posted before start() returns.
  bool taken = false;
  auto observer = NRONotificationCenter::defaultCenter().addObserver(
      kNROSocketInUseErrorNotification, [&taken](const NRONotification&) { taken = true; });
  if (webServer_->start(options)) {
    portTaken_ = false;
    boundPort_ = webServer_->port();
    origin_ = fmt::format("http://{}:{}", options_.bindHost, boundPort_);
  } else {
    portTaken_ = taken;
  }
}

void NROLocalContentServer::initWebServer(const std::string& startPath) {
  // Started first, so that a port the system picks is in the origin before the routes
  // capture it.
  startServer();
  setServerPath(startPath);
}

std::string NROLocalContentServer::startFailure() const {
  if (isSafeToReload()) return {};
  int port = boundPort_ != 0 ? boundPort_ : options_.port;
  if (portTaken_) {
    return fmt::format(
        "the app's content server cannot listen on port {}: another program uses it; set the preference "
        "\"WKPort\" in config.xml to a free port (0 picks one)",
        port);
  }
  const std::string& reason = webServer_->http().startError();
  return fmt::format(
      "the app's content server cannot listen on port {}: {}; the preference \"WKPort\" in "
      "config.xml sets the port (0 picks a free one)",
      port, reason.empty() ? "it is stopped" : reason);
}

bool NROLocalContentServer::isSafeToReload() const { return webServer_->isRunning(); }

NROWebCookie NROLocalContentServer::siteCookie() const {
  NROWebCookie cookie;
  cookie.name = std::string(kNROLocalServerSiteCookieName);
  cookie.value = siteKey_;
  cookie.domain = options_.bindHost;
  return cookie;
}
