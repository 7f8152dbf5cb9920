// The page's console on the terminal: every console.log/info/warn/error/debug call of a page
// shown in the view, every uncaught error and every unhandled promise rejection becomes one
// log line, "[page] <level>: <text> (<source>:<line>)", the location where the page's
// engine knows it. Lines go through NROLog, so native lines keep their own format and tests
// capture both alike.
//
// WebKitGTK tells the UI process nothing of the page's console, so a script at document
// start (every frame, the page's own world) wraps the console methods and listens for the
// two error events, and hands each message to a second script in a script world of its own
// through a DOM event named by a random token; only that world sees the message handler it
// posts to. The page world therefore gains no message handler, and the bridge's channels
// (script message handlers, the older engine's navigations) are untouched: a page cannot
// tell from window.webkit whether the console is on. Lines come from any frame and any page
// the view shows; the source names where. Control characters are escaped, so a page cannot
// split a line or send escape sequences to the terminal.
//
// Main thread only. Lives no longer than the content manager it is attached to (its owner,
// the view, holds both); unregisters its handler in its destructor.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/signal_connection.h"

class NROGtkPageConsole {
 public:
  // Registers the handler; the scripts come with addScripts().
  explicit NROGtkPageConsole(WebKitUserContentManager* manager);
  ~NROGtkPageConsole();
  NROGtkPageConsole(const NROGtkPageConsole&) = delete;
  NROGtkPageConsole& operator=(const NROGtkPageConsole&) = delete;

  // Adds the two scripts to the manager, for documents loaded from now on. Call again after
  // the manager's scripts were all removed.
  void addScripts();

  // The terminal line for one message as the page script sends it ("level\nsource\nline\n"
  // followed by the text); nothing for a message of another shape.
  static std::optional<std::string> lineFor(std::string_view message);
  // The text with newlines, other control characters and invalid UTF-8 made visible, so
  // that it stays on one line and holds no terminal escape sequence.
  static std::string escaped(std::string_view text);

 private:
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

  WebKitUserContentManager* manager_;  // not owned
  const std::string relayEvent_;
  NROGSignalConnection connection_;
};
