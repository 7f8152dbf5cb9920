/*
 * Sends a web page's console output, uncaught errors and unhandled rejections to the app's log.
 * The constructor registers a script message handler in a separate script world, and addScripts()
 * then injects two scripts at document start in every frame: one in the page's world that wraps
 * console methods and listens for errors, and a relay in the console's world. The page script
 * fires a CustomEvent under a random per-instance name, and the relay forwards its string detail
 * to the handler. onMessage passes that string through lineFor() and escaped() into one log line.
 * Construct first, then call addScripts(); the destructor undoes the registration.
 */
#include "platform/gtk/gtk_page_console.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

#include "platform/gtk/jsc_json.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/utf8_text.h"

namespace {

constexpr const char* kHandlerName = "nerovo-page-console";
constexpr const char* kWorldName = "nerovo-page-console";

// Reads 16 bytes from getrandom, looping over short reads and retrying on EINTR; any other error
// is fatal. The name is the prefix plus 32 hex digits.
std::string randomToken() {
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) NROFatal("NROGtkPageConsole: no random bytes available");
    got += static_cast<size_t>(n);
  }
  std::string token = "nerovo-console-";
  for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

// In the page's world, before any script of the page: what it reads of the page's globals is
// taken now, so a page that later replaces them changes neither the relay nor its own
// console. A message is "level\nsource\nline\ntext". The caller's location is the first
// frame past the wrapper's own two that is neither ours (named by the sourceURL) nor native.
std::string pageScript(const std::string& relayEvent) {
  return fmt::format(R"JS((function () {{
  var relay = '{}';
  var target = window.console;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Relay = CustomEvent, ErrorType = Error, ErrorEventType = window.ErrorEvent;
  var stringify = JSON.stringify, toText = String;
  var busy = false;
  function describe(value) {{
    if (typeof value === 'string') return value;
    try {{
      if (value instanceof ErrorType) return toText(value);
      if (value !== null && typeof value === 'object') {{
        var json = stringify(value);
        if (json !== undefined) return json;
      }}
    }} catch (e) {{}}
    try {{ return toText(value); }} catch (e) {{ return '[object]'; }}
  }}
  function send(level, args, source, line) {{
    if (busy) return;
    busy = true;
    try {{
      var text = '';
      for (var i = 0; i < args.length; i++) text += (i ? ' ' : '') + describe(args[i]);
      var message = level + '\n' + (source ? toText(source) : '') + '\n' + (line > 0 ? line : '') + '\n' + text;
      dispatch.call(window, new Relay(relay, {{ detail: message }}));
    }} catch (e) {{}}
    busy = false;
  }}
  function caller() {{
    try {{
      var frames = toText(new ErrorType().stack).split('\n');
      // The first two frames are this function and the console method that called it.
      for (var i = 2; i < frames.length; i++) {{
        var frame = frames[i];
        if (frame.indexOf('nerovo-page-console') >= 0 || frame.indexOf('[native code]') >= 0) continue;
        var m = /(?:^|@)([^@]*):(\d+):\d+$/.exec(frame);
        return m ? [m[1], +m[2]] : null;
      }}
    }} catch (e) {{}}
    return null;
  }}
  if (target) ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {{
    var original = target[level];
    if (typeof original !== 'function') return;
    target[level] = function () {{
      var where = caller();
      send(level, arguments, where && where[0], where && where[1]);
      return original.apply(this, arguments);
    }};
  }});
  listen.call(window, 'error', function (event) {{
    if (!ErrorEventType || !(event instanceof ErrorEventType)) return;
    var text = toText(event.message);
    send('error', [text.indexOf('Uncaught') === 0 ? text : 'Uncaught ' + text], event.filename, event.lineno);
  }}, true);
  listen.call(window, 'unhandledrejection', function (event) {{
    var reason = event.reason, source = null, line = 0;
    try {{ if (reason instanceof ErrorType) {{ source = reason.sourceURL; line = reason.line; }} }} catch (e) {{}}
    send('error', ['Unhandled Promise Rejection: ' + describe(reason)], source, line);
  }}, true);
}})();
//# sourceURL=nerovo-page-console)JS",
                     relayEvent);
}

// In the console's own world: the only place that can post to its handler.
std::string relayScript(const std::string& relayEvent) {
  // The handler name fills the first {} and the event name the second. Only string details are
  // posted, and without the handler in this world the script does nothing.
  return fmt::format(R"JS((function () {{
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['{}'];
  if (!handler) return;
  window.addEventListener('{}', function (event) {{
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  }}, true);
}})();)JS",
                     kHandlerName, relayEvent);
}

// A null world puts the script in the page's own world; either way it runs at document start in
// all frames. The reference from the constructor is released once the script is added.
void addScript(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Only these five levels, the ones the page script wraps, make a log line.
bool knownLevel(std::string_view level) {
  return level == "log" || level == "info" || level == "warn" || level == "error" || level == "debug";
}

}  // namespace

NROGtkPageConsole::NROGtkPageConsole(WebKitUserContentManager* manager)
    : manager_(manager), relayEvent_(randomToken()) {
  NRO_ASSERT_MAIN_THREAD();
  // On failure connection_ stays unconnected, which the destructor reads as nothing to undo.
  if (!webkit_user_content_manager_register_script_message_handler_in_world(manager_, kHandlerName, kWorldName)) {
    NROLog("NROGtkPageConsole: cannot register the console's message handler");
    return;
  }
  // The detailed signal name limits the callback to messages for this handler.
  std::string signal = std::string("script-message-received::") + kHandlerName;
  connection_ = NROGSignalConnection(manager_, signal.c_str(), G_CALLBACK(onMessage), this);
}

NROGtkPageConsole::~NROGtkPageConsole() {
  NRO_ASSERT_MAIN_THREAD();
  if (!connection_.connected()) return;
  connection_.disconnect();
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, kHandlerName, kWorldName);
}

void NROGtkPageConsole::addScripts() {
  NRO_ASSERT_MAIN_THREAD();
  // The relay first, so that it listens before the page's world can say anything.
  addScript(manager_, relayScript(relayEvent_), kWorldName);
  addScript(manager_, pageScript(relayEvent_), nullptr);
}

void NROGtkPageConsole::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  nlohmann::json body = NROJSONFromJSCValue(webkit_javascript_result_get_js_value(result));
  // Anything but a string is dropped; the relay posts only strings.
  if (!body.is_string()) return;
  if (auto line = lineFor(body.get_ref<const std::string&>())) NROLogLine(*line);
}

// The first three newline-ended fields are level, source and line, and everything that remains is
// the text, newlines included. For "warn\napp.js\n12\nlow disk" the result is "[page] warn: low
// disk (app.js:12)". With an empty source the parentheses are left out, and a message with fewer
// than three newlines gives nothing.
std::optional<std::string> NROGtkPageConsole::lineFor(std::string_view message) {
  std::string_view fields[3];
  for (auto& field : fields) {
    size_t end = message.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    field = message.substr(0, end);
    message.remove_prefix(end + 1);
  }
  auto [level, source, line] = fields;
  if (!knownLevel(level)) return std::nullopt;
  std::string out = fmt::format("[page] {}: {}", level, escaped(message));
  if (!source.empty()) {
    out += fmt::format(" ({}", escaped(source));
    // The line is shown only when it is 1 to 9 decimal digits, so "12" is kept, while "" or "12a"
    // leaves just the source in parentheses.
    bool digits = !line.empty() && line.size() < 10 && line.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) out += fmt::format(":{}", line);
    out += ")";
  }
  return out;
}

std::string NROGtkPageConsole::escaped(std::string_view text) {
  // Escaping works on the text after NROMakeValidUTF8, not on the raw bytes.
  std::string valid = NROMakeValidUTF8(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    auto byte = static_cast<unsigned char>(valid[i]);
    // Line breaks are escaped so each message stays one log line. Other C0 controls and DEL become
    // hex, so ESC gives "\x1b", while tab passes through.
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9f) {
      // C1 controls (U+0080 to U+009F) are escape sequences to some terminals.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(valid[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}
