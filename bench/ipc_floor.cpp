// The floor under the bridge's IPC cost: plain WebKitGTK with one script message handler
// that answers by evaluating a script, and nothing of Nerovo in between.
//   small N: N sequential round trips of a small echo: the page posts, native answers by
//            calling the page's resolver, the page awaits that before posting again;
//   big:     one 1 MiB echo of an ArrayBuffer, base64 in both directions;
//   burst N: N messages posted by the page in one task, which native only counts.
// Alone it runs "small 10000" and "big" and prints round trips per second, latency, CPU per
// round trip and the 1 MiB time. With --serve it reads those commands from its standard input
// and answers each with one line, so that ipc_bench can interleave it with Nerovo block by
// block. Needs a display; run it under xvfb-run. Not a test: it never fails on a time.
//
// The answer is "window.answer(<the command as JSON>)": a call of one JSON argument, which
// JavaScriptCore runs without compiling a program (its JSONP path). With --callback-shape the
// answer is "window.answer('<id>',1,<arguments>,0, 0)", the shape of the bridge's callback
// script, which has to be compiled like any other program. With --nerovo-page=<nerovo.js> the
// page runs on Nerovo's page runtime (exec, message handler "nerovo") and the answer is the
// bridge's own callback script, its value read back as Nerovo does: what remains between this
// and Nerovo is Nerovo's native side. Adding --direct-callback answers with
// "window.nativeCallback('<id>',1,<arguments>,0, 0)" instead, the same call without the
// require() of the bridge's script text.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each page defines askSmall(n) and askBig(bytes), which post and return the promise of the
// echo, and pingOf(echo) and bytesOf(echo), which read it; kRunner is the rest, the same for all.
const char* kPlainPage = R"(<script>
let resolver = null;
window.answer = (value, status, message) => {
  const r = resolver;
  resolver = null;
  r(status === undefined ? value : [value, 'Echo', 'echo', message]);
};
const ask = (message) => new Promise((resolve) => {
  resolver = resolve;
  window.webkit.messageHandlers.echo.postMessage(message);
});
function toBase64(bytes) {
  let parts = [];
  for (let i = 0; i < bytes.length; i += 0x8000) parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
  return btoa(parts.join(''));
}
function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}
const askSmall = (n) => ask(['Echo' + n, 'Echo', 'echo', ['ping', n]]);
const pingOf = (echoed) => echoed[3][1];
const askBig = (bytes) => ask(['Big', 'Echo', 'echoBytes', [{NROType: 'ArrayBuffer', data: toBase64(bytes)}]]);
const bytesOf = (echoed) => fromBase64((Array.isArray(echoed) ? echoed[3] : echoed).data);
</script>)";

// Nerovo's page runtime (loaded before this) does the encoding and the callbacks.
const char* kNerovoPage = R"(<script>
const exec = nerovo.require('nerovo/exec');
window.nativeCallback = exec.nativeCallback;
const ask = (args) => new Promise((resolve, reject) => exec(resolve, reject, 'Echo', 'echo', args));
const askSmall = (n) => ask(['ping', n]);
const pingOf = (echoed) => echoed[1];
const askBig = (bytes) => ask([bytes.buffer]);
const bytesOf = (echoed) => echoed;
</script>)";

const char* kRunner = R"(<script>
const done = (result) => window.webkit.messageHandlers.done.postMessage(result);
let next = 0;
window.runSmall = async (n) => {
  try {
    for (let k = 0; k < n; k++, next++) {
      if (pingOf(await askSmall(next)) !== next) throw new Error('wrong echo at ' + next);
    }
    done({});
  } catch (e) {
    done({error: String(e)});
  }
};
window.runBig = async () => {
  try {
    const bytes = new Uint8Array(1 << 20);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31) & 255;
    const t0 = performance.now();
    const back = new Uint8Array(bytesOf(await askBig(bytes)));
    const ms = performance.now() - t0;
    done({bigMs: ms, same: back.length === bytes.length && back.every((b, i) => b === bytes[i])});
  } catch (e) {
    done({error: String(e)});
  }
};
// Fire and forget: n messages posted in one task, which native only counts.
window.runBurst = (n) => {
  const handler = window.webkit.messageHandlers[window.nativeCallback ? 'nerovo' : 'echo'];
  for (let i = 0; i < n; i++) handler.postMessage(['Burst' + i, 'Echo', 'echo', ['ping', i]]);
};
window.webkit.messageHandlers.done.postMessage({ready: true});
</script>)";

enum class Answer {
  JSONP,          // window.answer(<JSON>)
  CallbackShape,  // window.answer('<id>',1,<message>,0, 0)
  Nerovo,         // Nerovo's callback script, on Nerovo's page runtime
  NerovoDirect,   // the same arguments straight to the runtime's nativeCallback, no require()
};

struct Floor {
  Answer answer = Answer::JSONP;
  bool nerovoPage() const { return answer == Answer::Nerovo || answer == Answer::NerovoDirect; }
  bool serve = false;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::string> script;  // the commands still to run when not serving
  std::string running;              // "small" or "big" while one runs
  std::vector<Clock::time_point> arrivals;
  size_t expected = 0;
  Clock::time_point burstStart;
  NROCPUMeter cpu;
};

// Nerovo reads what the callback script returns (commands the page queued meanwhile).
void onResult(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (!value) return;
  g_free(jsc_value_to_string(value));
  g_object_unref(value);
}

void evaluate(Floor* floor, const std::string& script) {
  webkit_web_view_evaluate_javascript(floor->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, floor->nerovoPage() ? onResult : nullptr, nullptr);
}

std::string answerScript(Floor* floor, const std::string& id, const std::string& message) {
  const std::string arguments = "('" + id + "',1," + message + ",0, 0)";
  switch (floor->answer) {
    case Answer::JSONP:
      return "window.answer(" + message + ")";
    case Answer::CallbackShape:
      return "window.answer" + arguments;
    case Answer::Nerovo:
      return "nerovo.require('nerovo/exec').nativeCallback" + arguments;
    case Answer::NerovoDirect:
      return "window.nativeCallback" + arguments;
  }
  return {};
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Starts the next command: from standard input when serving, else from the script.
void nextCommand(Floor* floor) {
  std::string command;
  if (floor->serve) {
    if (!std::getline(std::cin, command)) command = "quit";
  } else if (!floor->script.empty()) {
    command = floor->script.front();
    floor->script.erase(floor->script.begin());
  } else {
    command = "quit";
  }
  if (command.rfind("small ", 0) == 0) {
    floor->running = "small";
    floor->expected = std::stoul(command.substr(6));
    floor->arrivals.clear();
    floor->arrivals.reserve(floor->expected);
    evaluate(floor, "runSmall(" + std::to_string(floor->expected) + ")");
  } else if (command.rfind("burst ", 0) == 0) {
    floor->running = "burst";
    floor->expected = std::stoul(command.substr(6));
    floor->arrivals.clear();
    floor->burstStart = Clock::now();
    evaluate(floor, "runBurst(" + std::to_string(floor->expected) + ")");
  } else if (command == "big") {
    floor->running = "big";
    evaluate(floor, "runBig()");
  } else {
    g_main_loop_quit(floor->loop);
  }
}

// The echo answers with the command itself, or for bytes with the decoded and re-encoded
// buffer, as the bridge would after parsing the message.
void onEcho(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  auto now = Clock::now();
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (floor->running == "burst") {
    // "burst <messages> <seconds from asking the page to the last arrival>"
    floor->arrivals.push_back(now);
    if (floor->arrivals.size() < floor->expected) return;
    std::printf("burst %zu %.6f\n", floor->arrivals.size(),
                std::chrono::duration<double>(now - floor->burstStart).count());
    std::fflush(stdout);
    floor->running.clear();
    nextCommand(floor);
    return;
  }
  if (floor->running == "small") {
    // CPU is counted between the first and the last arrival, like the time.
    if (floor->arrivals.empty()) floor->cpu.start();
    floor->arrivals.push_back(now);
    if (floor->arrivals.size() == floor->expected) floor->cpu.stop();
    if (floor->answer != Answer::JSONP) {
      JSCValue* id = jsc_value_object_get_property_at_index(value, 0);
      JSCValue* args = jsc_value_object_get_property_at_index(value, 3);
      char* idText = jsc_value_to_string(id);
      char* argsJSON = jsc_value_to_json(args, 0);
      evaluate(floor, answerScript(floor, idText, argsJSON ? argsJSON : "null"));
      g_free(argsJSON);
      g_free(idText);
      g_object_unref(args);
      g_object_unref(id);
    } else {
      char* json = jsc_value_to_json(value, 0);
      evaluate(floor, answerScript(floor, "", json ? json : "null"));
      g_free(json);
    }
    return;
  }
  // [id, service, action, [{"NROType":"ArrayBuffer","data":"..."}]]
  JSCValue* id = jsc_value_object_get_property_at_index(value, 0);
  char* idText = jsc_value_to_string(id);
  JSCValue* args = jsc_value_object_get_property_at_index(value, 3);
  JSCValue* record = jsc_value_object_get_property_at_index(args, 0);
  JSCValue* data64 = jsc_value_object_get_property(record, "data");
  char* encoded = jsc_value_to_string(data64);
  gsize length = 0;
  guchar* bytes = g_base64_decode(encoded, &length);
  char* again = g_base64_encode(bytes, length);
  std::string answer = std::string("{\"NROType\":\"ArrayBuffer\",\"data\":\"") + again + "\"}";
  evaluate(floor, answerScript(floor, idText, answer));
  g_free(idText);
  g_object_unref(id);
  g_free(again);
  g_free(bytes);
  g_free(encoded);
  g_object_unref(data64);
  g_object_unref(record);
  g_object_unref(args);
}

// One line a command: "small <round trips> <seconds> <p50 us> <p99 us> <UI CPU s> <web CPU s>",
// "big <ms> <intact 0/1>", or "error <text>". Alone, also the same in words.
void onDone(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  auto property = [&](const char* name) { return jsc_value_object_get_property(value, name); };
  JSCValue* error = property("error");
  if (!jsc_value_is_undefined(error)) {
    char* text = jsc_value_to_string(error);
    std::printf("error %s\n", text);
    g_free(text);
  } else if (floor->running == "small") {
    std::vector<double> latencies;
    for (size_t i = 1; i < floor->arrivals.size(); ++i)
      latencies.push_back(
          std::chrono::duration<double, std::micro>(floor->arrivals[i] - floor->arrivals[i - 1]).count());
    double seconds = floor->arrivals.size() > 1
                         ? std::chrono::duration<double>(floor->arrivals.back() - floor->arrivals.front()).count()
                         : 0;
    double n = static_cast<double>(std::max<size_t>(1, latencies.size()));
    std::printf("small %zu %.6f %.1f %.1f %.3f %.3f\n", latencies.size(), seconds, percentile(latencies, 0.5),
                percentile(latencies, 0.99), floor->cpu.uiSeconds(), floor->cpu.webSeconds());
    if (!floor->serve) {
      std::printf(
          "  %zu sequential round trips: %.0f round trips/s, p50 %.1f us, p99 %.1f us, CPU per round trip: "
          "UI %.1f us + web %.1f us\n",
          latencies.size(), seconds > 0 ? n / seconds : 0.0, percentile(latencies, 0.5), percentile(latencies, 0.99),
          floor->cpu.uiSeconds() * 1e6 / n, floor->cpu.webSeconds() * 1e6 / n);
    }
  } else if (floor->running == "big") {
    JSCValue* ms = property("bigMs");
    JSCValue* same = property("same");
    std::printf("big %.1f %d\n", jsc_value_to_double(ms), jsc_value_to_boolean(same) ? 1 : 0);
    g_object_unref(same);
    g_object_unref(ms);
  }  // else: the page is ready
  g_object_unref(error);
  std::fflush(stdout);
  floor->running.clear();
  nextCommand(floor);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "ipc_floor: no display (run it under xvfb-run -a)\n");
    return 1;
  }
  Floor floor;
  std::string nerovoScript, runtimePath;
  bool callbackShape = false, directCallback = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--serve") floor.serve = true;
    if (arg == "--callback-shape") callbackShape = true;
    if (arg == "--direct-callback") directCallback = true;
    if (arg.rfind("--nerovo-page=", 0) == 0) runtimePath = arg.substr(14);
  }
  if (!runtimePath.empty()) {
    gchar* text = nullptr;
    if (!g_file_get_contents(runtimePath.c_str(), &text, nullptr, nullptr)) {
      std::fprintf(stderr, "ipc_floor: cannot read %s\n", runtimePath.c_str());
      return 1;
    }
    nerovoScript = text;
    g_free(text);
    floor.answer = directCallback ? Answer::NerovoDirect : Answer::Nerovo;
  } else if (directCallback) {
    std::fprintf(stderr, "ipc_floor: --direct-callback needs --nerovo-page=<nerovo.js>\n");
    return 1;
  } else if (callbackShape) {
    floor.answer = Answer::CallbackShape;
  }
  if (!floor.serve) {
    floor.script = {"small 10000", "big"};
    std::printf("ipc_floor (WebKitGTK %u.%u.%u, no framework%s)\n", webkit_get_major_version(),
                webkit_get_minor_version(), webkit_get_micro_version(),
                floor.answer == Answer::JSONP ? "" : ", callback-shaped answers");
  }
  floor.loop = g_main_loop_new(nullptr, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* echoName = floor.nerovoPage() ? "nerovo" : "echo";
  webkit_user_content_manager_register_script_message_handler(content, echoName);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  gulong echoSignal = g_signal_connect(content, (std::string("script-message-received::") + echoName).c_str(),
                                       G_CALLBACK(onEcho), &floor);
  gulong doneSignal = g_signal_connect(content, "script-message-received::done", G_CALLBACK(onDone), &floor);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  floor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor.view));
  gtk_widget_show_all(window);

  std::string page = "<!doctype html><meta charset=\"utf-8\">";
  page += floor.nerovoPage() ? "<script>" + nerovoScript + "</script>" + kNerovoPage : kPlainPage;
  page += kRunner;
  webkit_web_view_load_html(floor.view, page.c_str(), "http://localhost/");
  if (floor.serve) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  g_main_loop_run(floor.loop);

  g_signal_handler_disconnect(content, echoSignal);
  g_signal_handler_disconnect(content, doneSignal);
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_main_loop_unref(floor.loop);
  return 0;
}
