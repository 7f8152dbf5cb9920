// SQLitePlugin throughput against the raw SQLite C API on the same work:
//  (a) one backgroundExecuteSqlBatch command of 10,000 "INSERT INTO t VALUES (?,?,?)"
//      (integer, real, text), from the command's JSON text to its callback script;
//  (b) "SELECT * FROM t" of 100,000 rows through executeSql, to its callback script, with
//      the heap peak it needs next to the size of the script it produces.
// The floor prepares, binds, steps and finalizes each statement itself and, for (b), writes
// the rows straight into JSON text. Both sides use the same file settings. Prints figures.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "bridge/command_delegate.h"
#include "bridge/command_queue.h"
#include "bridge/json_util.h"
#include "bridge/plugin_registry.h"
#include "bridge/testing/fake_host.h"
#include "platform/container.h"
#include "platform/host_environment.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/memory_tuning.h"
#include "plugins/sqlite/sqlite_plugin.h"

// ---- heap accounting: live bytes through operator new, and their peak ----

namespace {
// Accounting costs time on every allocation, so it is on only for the run that measures
// the peak; timed runs leave it off.
std::atomic<bool> gTracking{false};
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void* track(void* p) {
  if (!p) throw std::bad_alloc();
  if (!gTracking.load(std::memory_order_relaxed)) return p;
  int64_t now =
      gLive.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void untrack(void* p) {
  if (!p) return;
  if (gTracking.load(std::memory_order_relaxed)) gLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return track(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return track(std::malloc(n ? n : 1)); }
void operator delete(void* p) noexcept { untrack(p); }
void operator delete[](void* p) noexcept { untrack(p); }
void operator delete(void* p, size_t) noexcept { untrack(p); }
void operator delete[](void* p, size_t) noexcept { untrack(p); }

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kInserts = 10000;
constexpr int kRows = 100000;
constexpr int kRuns = 5;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string text(int i) { return "row text " + std::to_string(i); }

// The settings every plug-in connection has.
sqlite3* rawOpen(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=1024; PRAGMA synchronous=EXTRA; PRAGMA temp_store=MEMORY;", nullptr, nullptr,
               nullptr);
  return db;
}

void rawExec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void rawInsert(sqlite3* db, int n, int offset) {
  for (int i = offset; i < offset + n; ++i) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?,?,?)", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, i);
    sqlite3_bind_double(s, 2, i * 0.5);
    std::string t = text(i);
    sqlite3_bind_text(s, 3, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) std::exit(1);
    sqlite3_finalize(s);
  }
}

void appendEscaped(std::string& out, const unsigned char* s, int n) {
  out += '"';
  for (int i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The floor of (b): the rows written straight into the JSON text of the success message.
std::string rawSelect(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &s, nullptr);
  int columns = sqlite3_column_count(s);
  std::vector<std::string> keys;
  for (int i = 0; i < columns; ++i) keys.push_back(std::string("\"") + sqlite3_column_name(s, i) + "\":");
  std::string out = "{\"rows\":[";
  bool first = true;
  char number[32];
  while (sqlite3_step(s) == SQLITE_ROW) {
    out += first ? "{" : ",{";
    first = false;
    for (int i = 0; i < columns; ++i) {
      if (i) out += ',';
      out += keys[static_cast<size_t>(i)];
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER:
          out += std::to_string(sqlite3_column_int64(s, i));
          break;
        case SQLITE_FLOAT:
          std::snprintf(number, sizeof number, "%.17g", sqlite3_column_double(s, i));
          out += number;
          break;
        case SQLITE_TEXT:
        case SQLITE_BLOB:
          appendEscaped(out, sqlite3_column_text(s, i), sqlite3_column_bytes(s, i));
          break;
        default:
          out += "null";
      }
    }
    out += '}';
  }
  sqlite3_finalize(s);
  out += "],\"rowsAffected\":0}";
  return out;
}

struct Host {
  std::shared_ptr<NROFakeHost> host;
  bool answered = false;
  Clock::time_point answeredAt;
  size_t scriptSize = 0;
  std::string scriptHead;

  Host() {
    NROPluginRegistry::shared().registerClass<SQLitePlugin>("SQLitePlugin");
    host = NROFakeHost::make({{"SQLitePlugin", "SQLitePlugin"}});
    host->view().setRecording(false);
    host->view().setResponder([this](const std::string& script) -> json {
      answered = true;
      answeredAt = Clock::now();
      scriptSize = script.size();
      scriptHead = script.substr(0, 120);
      return "";
    });
  }
  // Sends the batch text and turns the loop until its callback script was evaluated.
  void run(std::string batchText) {
    answered = false;
    host->queue()->enqueueCommandBatch(std::move(batchText));
    host->queue()->executePending();
    if (!NROMainQueue::main().runUntil([this] { return answered; }, std::chrono::seconds(600))) {
      std::fprintf(stderr, "no answer\n");
      std::exit(1);
    }
  }
};

void keepAlive(const std::string& s) { asm volatile("" : : "r"(s.data()) : "memory"); }

std::string command(const std::string& id, const char* action, const json& argument) {
  return json::array({json::array({id, "SQLitePlugin", action, json::array({argument})})}).dump();
}

}  // namespace

int main() {
  // As the host tunes it: the figures are the host's, not those of an untuned heap.
  NROTuneMemoryAllocator();
  NROLogSetQuiet(true);
  NROMainQueue::main();
  auto root = std::filesystem::temp_directory_path() / ("nerovo-sqlite-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  NROScopedHostEnvironment environment;
  environment->setContainer(std::make_shared<NROContainer>(root.string()));
  std::string docs = NROContainer::current()->documentsPath();
  std::printf("SQLite %s, %d runs each, median (best)\n\n", sqlite3_libversion(), kRuns);

  Host h;
  // (b)'s table, filled with the raw API before the plug-in opens it.
  {
    sqlite3* db = rawOpen(docs + "/select.db");
    rawExec(db, "CREATE TABLE t(a INTEGER, b REAL, c TEXT); BEGIN;");
    rawInsert(db, kRows, 0);
    rawExec(db, "COMMIT;");
    sqlite3_close(db);
  }
  h.run(command("open1", "open", {{"name", "insert.db"}}));
  h.run(command("open2", "open", {{"name", "select.db"}}));
  h.run(
      command("mk", "executeSql",
              {{"dbargs", {{"dbname", "insert.db"}}}, {"ex", {{"sql", "CREATE TABLE t(a INTEGER, b REAL, c TEXT)"}}}}));

  // NRO_SQLITE_BENCH_PART=a or =b runs one part alone (for a profiler).
  const char* part = std::getenv("NRO_SQLITE_BENCH_PART");
  bool runA = !part || std::string(part) == "a", runB = !part || std::string(part) == "b";

  // ---- (a) ----
  if (runA) {
    // One transaction around the inserts on both sides, so that the figures show the cost of
    // the work and not of 10,000 synchronous commits.
    json executes = json::array();
    executes.push_back({{"sql", "BEGIN"}});
    for (int i = 0; i < kInserts; ++i)
      executes.push_back({{"sql", "INSERT INTO t VALUES (?,?,?)"}, {"params", {i, i * 0.5, text(i)}}});
    executes.push_back({{"sql", "COMMIT"}});
    std::string batchText =
        command("batch", "backgroundExecuteSqlBatch", {{"dbargs", {{"dbname", "insert.db"}}}, {"executes", executes}});
    std::vector<double> pluginA, rawA;
    size_t batchScript = 0;
    for (int run = 0; run < kRuns; ++run) {
      h.run(
          command("clear", "executeSql", {{"dbargs", {{"dbname", "insert.db"}}}, {"ex", {{"sql", "DELETE FROM t"}}}}));
      std::string copy = batchText;
      auto t0 = Clock::now();
      h.run(std::move(copy));
      pluginA.push_back(seconds(h.answeredAt - t0));
      batchScript = h.scriptSize;

      std::filesystem::remove(docs + "/raw_insert.db");
      sqlite3* db = rawOpen(docs + "/raw_insert.db");
      rawExec(db, "CREATE TABLE t(a INTEGER, b REAL, c TEXT)");
      t0 = Clock::now();
      rawExec(db, "BEGIN");
      rawInsert(db, kInserts, 0);
      rawExec(db, "COMMIT");
      rawA.push_back(seconds(Clock::now() - t0));
      sqlite3_close(db);
    }
    double pa = median(pluginA), ra = median(rawA);
    std::printf("(a) batch of %d inserts, command text %zu bytes, callback script %zu bytes\n", kInserts,
                batchText.size(), batchScript);
    std::printf("    plug-in  %8.1f ms  %10.0f statements/s  (best %.1f ms)\n", pa * 1e3, kInserts / pa,
                *std::min_element(pluginA.begin(), pluginA.end()) * 1e3);
    std::printf("    raw API  %8.1f ms  %10.0f statements/s  (best %.1f ms)\n", ra * 1e3, kInserts / ra,
                *std::min_element(rawA.begin(), rawA.end()) * 1e3);
    std::printf("    plug-in / raw: %.2fx\n", pa / ra);
    std::vector<double> parse;
    for (int run = 0; run < kRuns; ++run) {
      auto t0 = Clock::now();
      auto parsed = nro_JSONObject(batchText);
      parse.push_back(seconds(Clock::now() - t0));
    }
    std::printf("    of which the bridge parsing the command text: %.1f ms\n\n", median(parse) * 1e3);
  }

  // ---- (b) ----
  if (runB) {
    std::string selectText =
        command("select", "executeSql", {{"dbargs", {{"dbname", "select.db"}}}, {"ex", {{"sql", "SELECT * FROM t"}}}});
    std::vector<double> pluginB, pluginBAction, rawB;
    int64_t pluginPeak = 0, rawPeak = 0;
    size_t selectScript = 0, rawText = 0;
    sqlite3* rawDb = rawOpen(docs + "/select.db");
    // Heap peak of one call, above what was live when it started.
    auto peakOf = [](auto&& work) {
      gLive.store(0);
      gPeak.store(0);
      gTracking.store(true);
      work();
      gTracking.store(false);
      return gPeak.load();
    };
    for (int run = 0; run < kRuns; ++run) {
      auto t0 = Clock::now();
      h.run(selectText);
      // To the callback script; the action itself returns once it has freed its rows.
      pluginB.push_back(seconds(h.answeredAt - t0));
      pluginBAction.push_back(seconds(Clock::now() - t0));
      selectScript = h.scriptSize;

      t0 = Clock::now();
      std::string out = rawSelect(rawDb);
      rawB.push_back(seconds(Clock::now() - t0));
      rawText = out.size();
    }
    pluginPeak = peakOf([&] { h.run(selectText); });
    rawPeak = peakOf([&] { keepAlive(rawSelect(rawDb)); });
    sqlite3_close(rawDb);
    double pb = median(pluginB), rb = median(rawB);
    std::printf("(b) SELECT * FROM t, %d rows, callback script %zu bytes (raw JSON text %zu bytes)\n", kRows,
                selectScript, rawText);
    std::printf("    plug-in  %8.1f ms  %10.0f rows/s  (best %.1f ms)  heap peak %.1f MB = %.2fx the script\n",
                pb * 1e3, kRows / pb, *std::min_element(pluginB.begin(), pluginB.end()) * 1e3, pluginPeak / 1e6,
                double(pluginPeak) / double(selectScript));
    std::printf("    plug-in action returned after %.1f ms (freeing the result included)\n",
                median(pluginBAction) * 1e3);
    std::printf("    raw API  %8.1f ms  %10.0f rows/s  (best %.1f ms)  heap peak %.1f MB = %.2fx the text\n", rb * 1e3,
                kRows / rb, *std::min_element(rawB.begin(), rawB.end()) * 1e3, rawPeak / 1e6,
                double(rawPeak) / double(rawText));
    std::printf("    plug-in / raw: %.2fx\n", pb / rb);

    // Where the plug-in's time goes: its own statement work, then the bridge turning the
    // result into text and the text into the callback script.
    auto plugin = std::static_pointer_cast<SQLitePlugin>(h.host->getCommandInstance("SQLitePlugin"));
    std::vector<double> statement, message, script;
    for (int run = 0; run < kRuns; ++run) {
      auto t0 = Clock::now();
      auto result = plugin->executeSqlWithDict({{"sql", "SELECT * FROM t"}}, {{"dbname", "select.db"}});
      auto t1 = Clock::now();
      auto text = result->argumentsAsJSON();
      auto t2 = Clock::now();
      keepAlive(NROCommandDelegateImpl::callbackScript(result.get(), "select"));
      auto t3 = Clock::now();
      keepAlive(*text);
      statement.push_back(seconds(t1 - t0));
      message.push_back(seconds(t2 - t1));
      script.push_back(seconds(t3 - t2));
    }
    std::printf(
        "    plug-in breakdown: statement and rows %.1f ms (%.2fx raw), message to JSON text %.1f ms, "
        "callback script %.1f ms\n",
        median(statement) * 1e3, median(statement) / rb, median(message) * 1e3, median(script) * 1e3);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\nprocess max RSS %.1f MB (whole run)\n", usage.ru_maxrss / 1024.0);

  h.host.reset();
  std::filesystem::remove_all(root);
  return 0;
}
