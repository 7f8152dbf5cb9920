// The floor under the bridge's IPC cost: plain WebKitGTK with one script message handler
// that answers by evaluating a script, and nothing of Nerovo in between.
//   (a) 10,000 sequential round trips of a small echo: the page posts, native answers by
//       calling the page's resolver, the page awaits that before posting again;
//   (b) one 1 MiB echo of an ArrayBuffer, base64 in both directions.
// Prints round trips per second, p50/p99 latency and the 1 MiB time. Needs a display; run
// it under xvfb-run. Not a test: it never fails on a time.
//
// The answer is "window.answer(<the command as JSON>)": a call of one JSON argument, which
// JavaScriptCore runs without compiling a program (its JSONP path). With the argument
// "callback-shape" the answer is "window.answer('<id>',1,<arguments>,0, 0)", the shape of the
// bridge's callback script, which has to be compiled like any other program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "process_cpu.h"

namespace {

constexpr int kRoundTrips = 10000;

const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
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
async function run() {
  for (let i = 0; i < N; i++) {
    const echoed = await ask(['Echo' + i, 'Echo', 'echo', ['ping', i]]);
    if (echoed[3][1] !== i) throw new Error('wrong echo at ' + i);
  }
  const bytes = new Uint8Array(1 << 20);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31) & 255;
  const t0 = performance.now();
  const echoed = await ask(['Big', 'Echo', 'echoBytes', [{NROType: 'ArrayBuffer', data: toBase64(bytes)}]]);
  const record = Array.isArray(echoed) ? echoed[3] : echoed;
  const back = new Uint8Array(fromBase64(record.data));
  const ms = performance.now() - t0;
  const same = back.length === bytes.length && back.every((b, i) => b === bytes[i]);
  window.webkit.messageHandlers.done.postMessage({bigMs: ms, same: same});
}
run().catch((e) => window.webkit.messageHandlers.done.postMessage({error: String(e)}));
</script>)";

struct Bench {
  bool callbackShape = false;
  NROCPUMeter cpu;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  double bigNativeMs = 0;
  std::string result;
};

void evaluate(Bench* bench, const std::string& script) {
  webkit_web_view_evaluate_javascript(bench->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The echo answers with the command itself, or for bytes with the decoded and re-encoded
// buffer, as the bridge would after parsing the message.
void onEcho(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  auto now = std::chrono::steady_clock::now();
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  JSCValue* action = jsc_value_object_get_property_at_index(value, 2);
  char* actionName = jsc_value_to_string(action);
  bool bytesEcho = g_strcmp0(actionName, "echoBytes") == 0;
  g_free(actionName);
  g_object_unref(action);
  if (!bytesEcho) {
    if (bench->arrivals.empty()) bench->cpu.start();
    if (bench->arrivals.size() + 1 == static_cast<size_t>(kRoundTrips)) bench->cpu.stop();
    bench->arrivals.push_back(now);
    if (bench->callbackShape) {
      JSCValue* id = jsc_value_object_get_property_at_index(value, 0);
      JSCValue* args = jsc_value_object_get_property_at_index(value, 3);
      char* idText = jsc_value_to_string(id);
      char* argsJSON = jsc_value_to_json(args, 0);
      evaluate(bench, std::string("window.answer('") + idText + "',1," + (argsJSON ? argsJSON : "null") + ",0, 0)");
      g_free(argsJSON);
      g_free(idText);
      g_object_unref(args);
      g_object_unref(id);
      return;
    }
    char* json = jsc_value_to_json(value, 0);
    evaluate(bench, std::string("window.answer(") + (json ? json : "null") + ")");
    g_free(json);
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
  evaluate(bench,
           bench->callbackShape ? "window.answer('Big',1," + answer + ",0, 0)" : "window.answer(" + answer + ")");
  bench->bigNativeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now).count();
  g_free(again);
  g_free(bytes);
  g_free(encoded);
  g_object_unref(data64);
  g_object_unref(record);
  g_object_unref(args);
}

void onDone(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  char* json = jsc_value_to_json(webkit_javascript_result_get_js_value(message), 0);
  bench->result = json ? json : "null";
  g_free(json);
  g_main_loop_quit(bench->loop);
}

gboolean onTimeout(gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  bench->result = "{\"error\":\"timed out\"}";
  g_main_loop_quit(bench->loop);
  return G_SOURCE_REMOVE;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "ipc_floor: no display (run it under xvfb-run -a)\n");
    return 1;
  }
  Bench bench;
  bench.callbackShape = argc > 1 && std::string(argv[1]) == "callback-shape";
  bench.loop = g_main_loop_new(nullptr, FALSE);
  bench.arrivals.reserve(kRoundTrips);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "echo");
  webkit_user_content_manager_register_script_message_handler(content, "done");
  gulong echoSignal = g_signal_connect(content, "script-message-received::echo", G_CALLBACK(onEcho), &bench);
  gulong doneSignal = g_signal_connect(content, "script-message-received::done", G_CALLBACK(onDone), &bench);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  bench.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
  gtk_widget_show_all(window);

  std::string page = std::string("<script>const N = ") + std::to_string(kRoundTrips) + ";</script>" + kPage;
  webkit_web_view_load_html(bench.view, page.c_str(), "http://localhost/");
  guint timeout = g_timeout_add_seconds(300, onTimeout, &bench);
  g_main_loop_run(bench.loop);
  g_source_remove(timeout);

  std::vector<double> latencies;
  for (size_t i = 1; i < bench.arrivals.size(); ++i) {
    latencies.push_back(std::chrono::duration<double, std::micro>(bench.arrivals[i] - bench.arrivals[i - 1]).count());
  }
  double totalSeconds = bench.arrivals.size() > 1
                            ? std::chrono::duration<double>(bench.arrivals.back() - bench.arrivals.front()).count()
                            : 0;
  std::printf("ipc_floor (WebKitGTK %u.%u.%u, no framework%s)\n", webkit_get_major_version(),
              webkit_get_minor_version(), webkit_get_micro_version(),
              bench.callbackShape ? ", callback-shaped answers" : "");
  std::printf("small echo: %zu sequential round trips in %.3f s = %.0f round trips/s\n", latencies.size(), totalSeconds,
              totalSeconds > 0 ? static_cast<double>(latencies.size()) / totalSeconds : 0.0);
  std::printf("small echo latency: p50 %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n", percentile(latencies, 0.50),
              percentile(latencies, 0.90), percentile(latencies, 0.99), percentile(latencies, 1.0));
  std::printf("small echo CPU per round trip: UI process %.1f us, web process %.1f us\n",
              bench.cpu.uiSeconds() * 1e6 / (kRoundTrips - 1), bench.cpu.webSeconds() * 1e6 / (kRoundTrips - 1));
  std::printf("1 MiB ArrayBuffer echo (base64 both ways), page-measured: %s\n", bench.result.c_str());
  std::printf("1 MiB native part (decode, re-encode, start evaluation): %.1f ms\n", bench.bigNativeMs);
  // For ipc_bench, which runs this program between its own rounds.
  std::printf("floor-figures %.1f %.1f %.1f %.1f %.1f %s\n",
              totalSeconds > 0 ? static_cast<double>(latencies.size()) / totalSeconds : 0.0,
              percentile(latencies, 0.50), percentile(latencies, 0.99), bench.cpu.uiSeconds() * 1e6 / (kRoundTrips - 1),
              bench.cpu.webSeconds() * 1e6 / (kRoundTrips - 1), bench.result.c_str());

  g_signal_handler_disconnect(content, echoSignal);
  g_signal_handler_disconnect(content, doneSignal);
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_main_loop_unref(bench.loop);
  return bench.result.find("error") == std::string::npos ? 0 : 1;
}
