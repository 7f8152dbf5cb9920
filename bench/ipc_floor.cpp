// The floor under the bridge's IPC cost: plain WebKitGTK with one script message handler
// that answers by evaluating a script, and nothing of Nerovo in between.
//   small N: N sequential round trips of a small echo: the page posts, native answers by
//            calling the page's resolver, the page awaits that before posting again;
//   big:     one 1 MiB echo of an ArrayBuffer, base64 in both directions.
// Alone it runs "small 10000" and "big" and prints round trips per second, latency, CPU per
// round trip and the 1 MiB time. With --serve it reads those commands from its standard input
// and answers each with one line, so that ipc_bench can interleave it with Nerovo block by
// block. Needs a display; run it under xvfb-run. Not a test: it never fails on a time.
//
// The answer is "window.answer(<the command as JSON>)": a call of one JSON argument, which
// JavaScriptCore runs without compiling a program (its JSONP path). With --callback-shape the
// answer is "window.answer('<id>',1,<arguments>,0, 0)", the shape of the bridge's callback
// script, which has to be compiled like any other program.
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

const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
let resolver = null;
let next = 0;
window.answer = (value, status, message) => {
  const r = resolver;
  resolver = null;
  r(status === undefined ? value : [value, 'Echo', 'echo', message]);
};
const ask = (message) => new Promise((resolve) => {
  resolver = resolve;
  window.webkit.messageHandlers.echo.postMessage(message);
});
const done = (result) => window.webkit.messageHandlers.done.postMessage(result);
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
window.runSmall = async (n) => {
  try {
    for (let k = 0; k < n; k++, next++) {
      const echoed = await ask(['Echo' + next, 'Echo', 'echo', ['ping', next]]);
      if (echoed[3][1] !== next) throw new Error('wrong echo at ' + next);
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
    const echoed = await ask(['Big', 'Echo', 'echoBytes', [{NROType: 'ArrayBuffer', data: toBase64(bytes)}]]);
    const record = Array.isArray(echoed) ? echoed[3] : echoed;
    const back = new Uint8Array(fromBase64(record.data));
    const ms = performance.now() - t0;
    done({bigMs: ms, same: back.length === bytes.length && back.every((b, i) => b === bytes[i])});
  } catch (e) {
    done({error: String(e)});
  }
};
window.webkit.messageHandlers.done.postMessage({ready: true});
</script>)";

struct Floor {
  bool callbackShape = false;
  bool serve = false;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::string> script;  // the commands still to run when not serving
  std::string running;              // "small" or "big" while one runs
  std::vector<Clock::time_point> arrivals;
  size_t expected = 0;
  NROCPUMeter cpu;
};

void evaluate(Floor* floor, const std::string& script) {
  webkit_web_view_evaluate_javascript(floor->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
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
  if (floor->running == "small") {
    // CPU is counted between the first and the last arrival, like the time.
    if (floor->arrivals.empty()) floor->cpu.start();
    floor->arrivals.push_back(now);
    if (floor->arrivals.size() == floor->expected) floor->cpu.stop();
    if (floor->callbackShape) {
      JSCValue* id = jsc_value_object_get_property_at_index(value, 0);
      JSCValue* args = jsc_value_object_get_property_at_index(value, 3);
      char* idText = jsc_value_to_string(id);
      char* argsJSON = jsc_value_to_json(args, 0);
      evaluate(floor, std::string("window.answer('") + idText + "',1," + (argsJSON ? argsJSON : "null") + ",0, 0)");
      g_free(argsJSON);
      g_free(idText);
      g_object_unref(args);
      g_object_unref(id);
    } else {
      char* json = jsc_value_to_json(value, 0);
      evaluate(floor, std::string("window.answer(") + (json ? json : "null") + ")");
      g_free(json);
    }
    return;
  }
  // [id, service, action, [{"NROType":"ArrayBuffer","data":"..."}]]
  JSCValue* args = jsc_value_object_get_property_at_index(value, 3);
  JSCValue* record = jsc_value_object_get_property_at_index(args, 0);
  JSCValue* data64 = jsc_value_object_get_property(record, "data");
  char* encoded = jsc_value_to_string(data64);
  gsize length = 0;
  guchar* bytes = g_base64_decode(encoded, &length);
  char* again = g_base64_encode(bytes, length);
  std::string answer = std::string("{NROType:'ArrayBuffer',data:'") + again + "'}";
  evaluate(floor,
           floor->callbackShape ? "window.answer('Big',1," + answer + ",0, 0)" : "window.answer(" + answer + ")");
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
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--serve") floor.serve = true;
    if (arg == "--callback-shape") floor.callbackShape = true;
  }
  if (!floor.serve) {
    floor.script = {"small 10000", "big"};
    std::printf("ipc_floor (WebKitGTK %u.%u.%u, no framework%s)\n", webkit_get_major_version(),
                webkit_get_minor_version(), webkit_get_micro_version(),
                floor.callbackShape ? ", callback-shaped answers" : "");
  }
  floor.loop = g_main_loop_new(nullptr, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "echo");
  webkit_user_content_manager_register_script_message_handler(content, "done");
  gulong echoSignal = g_signal_connect(content, "script-message-received::echo", G_CALLBACK(onEcho), &floor);
  gulong doneSignal = g_signal_connect(content, "script-message-received::done", G_CALLBACK(onDone), &floor);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  floor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor.view));
  gtk_widget_show_all(window);

  webkit_web_view_load_html(floor.view, kPage, "http://localhost/");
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
