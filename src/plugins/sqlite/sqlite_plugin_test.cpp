/*
 * Tests the SQLite plug-in from end to end through a fake host. Each test registers the plug-in,
 * sends actions through the host's command queue, and reads the answer back from the scripts the
 * headless web view evaluated. findReply scans those scripts for a callback id, so call() can post
 * an action and poll until its reply appears. The open, sql and batch helpers build the argument
 * shapes each action expects. The tests cover locations and file names, engine settings and
 * refused statements, how results and errors are encoded, statement reuse inside a batch, the
 * threading of the background and ...Now paths, connection lifetime, and the thread-safe
 * dictionary that holds the open databases.
 */
#include "plugins/sqlite/sqlite_plugin.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/command_delegate.h"
#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// These are the exact answer texts the tests compare against. If the plug-in's wording changes,
// these strings must change with it.
constexpr const char* kPathMissing = "INTERNAL PLUGIN ERROR: You must specify database path";
constexpr const char* kInvalidName = "Invalid database name: it must be one plain file name";
constexpr const char* kNotOpen = "INTERNAL PLUGIN ERROR: Specified db was not open";
constexpr const char* kNoSuchDb = "INTERNAL PLUGIN ERROR: No such database, you must open it first";

// One decoded reply. status stays -1 when call() found no answer, so a missing reply fails every
// status check that follows.
struct Reply {
  int status = -1;
  json message;
};

// The status and message of the first reply the page got for an id, if there is one. No
// result of this plug-in keeps its callback.
std::optional<Reply> findReply(const NROHeadlessWebView& view, const std::string& id) {
  // Only a script whose head names the id is decoded: polls must not parse every large reply.
  const std::string marker = "('" + id + "',";
  // Returns nothing when the script does not name this id near its start, fails to decode, or
  // decodes to another callback. For example, with id "cb3" the marker is "('cb3'," (7
  // characters), so only the first 64 + 7 = 71 characters are searched.
  auto decode = [&](const std::string& script) -> std::optional<Reply> {
    // substr clamps to the script's length, so a script shorter than the window is searched whole.
    if (std::string_view(script).substr(0, 64 + marker.size()).find(marker) == std::string_view::npos) return {};
    auto reply = NRODecodePluginReply(script);
    if (!reply || reply->callbackId != id) return {};
    EXPECT_FALSE(reply->keepCallback) << id;
    return Reply{static_cast<int>(reply->status), std::move(reply->message)};
  };
  // Scripts are scanned in the order they were evaluated, so the earliest reply for the id is the
  // one returned.
  for (const auto& script : view.evaluatedScripts()) {
    // Replies that shared an evaluation are read one by one.
    if (NROCommandDelegateImpl::isCombinedCallbackScript(script)) {
      // A combined script is split back into its single callback scripts, and each is tried with
      // the same marker check.
      for (const auto& callback : NROCommandDelegateImpl::callbackScriptsOf(script)) {
        if (auto reply = decode(callback)) return reply;
      }
    } else if (auto reply = decode(script)) {
      return reply;
    }
  }
  // Returning nullopt lets a polling caller keep waiting for the reply.
  return std::nullopt;
}

// Reads an extended attribute into a 64-byte buffer. Any failure gives an empty string, whether
// the attribute is absent or its value is longer than the buffer, so an absent attribute and an
// empty one look the same to the tests.
std::string readAttribute(const std::string& path, const char* name) {
  char buffer[64];
  ssize_t n = getxattr(path.c_str(), name, buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// Each test gets a fresh sandbox container and a fake host that maps the service name to the
// registered class. The location tests expect the host's instance to have been initialized against
// this sandbox's folders.
class SQLitePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class must be registered before the host is made, because the host is told which class
    // to instantiate for the service name.
    NROPluginRegistry::shared().registerClass<SQLitePlugin>("SQLitePlugin");
    host = NROFakeHost::make({{"SQLitePlugin", "SQLitePlugin"}});
  }
  std::shared_ptr<SQLitePlugin> plugin() {
    // The host hands back the base plug-in type. The cast is unchecked and relies on the name
    // mapping made in SetUp.
    return std::static_pointer_cast<SQLitePlugin>(host->getCommandInstance("SQLitePlugin"));
  }
  NROInvokedUrlCommand command(const std::string& action, const json& argument, const std::string& id) {
    // Every action in this file takes its options as the single element of the argument array.
    return NROInvokedUrlCommand(json::array({argument}), id, "SQLitePlugin", action);
  }
  // Ids run cb1, cb2, ... within one fixture, so each reply is found under its own id and never
  // under an earlier one.
  std::string nextId() { return "cb" + std::to_string(++counter); }
  // Runs the action through the queue and waits for its answer.
  Reply call(const std::string& action, const json& argument) {
    std::string id = nextId();
    // The action is executed through the host's queue, so it reaches the plug-in the way a call
    // from the page would.
    host->queue()->execute(command(action, argument, id));
    std::optional<Reply> reply;
    // The assignment inside the predicate keeps the latest lookup, so reply holds the decoded
    // answer once the predicate passes.
    NROTestRunUntil([&] { return (reply = findReply(host->view(), id)).has_value(); });
    EXPECT_TRUE(reply) << action << " " << argument.dump();
    // When no reply arrived, the EXPECT records the failure and a default Reply (status -1, null
    // message) is returned. The caller's checks then fail instead of value() throwing.
    return reply.value_or(Reply{});
  }
  std::optional<Reply> replyTo(const std::string& id) { return findReply(host->view(), id); }
  // dblocation is left out when no location is given. OpenPutsTheFileInItsLocation shows the
  // plug-in then uses the "docs" folder.
  Reply open(const std::string& name, std::optional<std::string> location = std::nullopt) {
    json options = {{"name", name}};
    if (location) options["dblocation"] = *location;
    return call("open", options);
  }
  // executeSql takes the database name under dbargs.dbname and one statement record under "ex".
  // Parameters default to an empty array.
  Reply sql(const std::string& db, const std::string& text, json params = json::array()) {
    return call("executeSql", {{"dbargs", {{"dbname", db}}}, {"ex", {{"sql", text}, {"params", params}}}});
  }
  // The batch itself answers with status 1 even when some entries fail (see
  // BatchEntriesFollowTheirStatements). Each statement's outcome is an entry in the returned
  // array.
  json batch(const std::string& db, json executes) {
    Reply r = call("backgroundExecuteSqlBatch", {{"dbargs", {{"dbname", db}}}, {"executes", executes}});
    EXPECT_EQ(r.status, 1);
    return r.message;
  }
  std::string documents() { return sandbox.container()->documentsPath(); }
  std::string library() { return sandbox.container()->libraryPath(); }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
  int counter = 0;
};

// Builds one statement's success dictionary. The expectations below include insertId only where a
// statement affected at least one row.
json ok(json rows, int affected, std::optional<int64_t> insertId = std::nullopt) {
  json r = {{"rows", rows}, {"rowsAffected", affected}};
  if (insertId) r["insertId"] = *insertId;
  return r;
}

}  // namespace

// The plug-in's location table maps docs to Documents, libs to Library, and nosync to
// Library/LocalDatabase. A nosync folder the plug-in creates itself gets the named attribute set
// to "false".
TEST_F(SQLitePluginTest, LocationTableAndTheNosyncFolder) {
  auto p = plugin();
  std::string nosync = library() + "/LocalDatabase";
  EXPECT_EQ(p->appDBPaths(),
            (std::map<std::string, std::string>{{"docs", documents()}, {"libs", library()}, {"nosync", nosync}}));
  EXPECT_TRUE(fs::is_directory(nosync));
  EXPECT_EQ(readAttribute(nosync, "user.xdg.robots.backup"), "false");
}

// A folder that already exists is used as it is and not tagged, so its attribute stays absent,
// which readAttribute reports as "".
TEST_F(SQLitePluginTest, AnExistingNosyncFolderIsUsedAsItIs) {
  std::string nosync = library() + "/LocalDatabase";
  fs::create_directory(nosync);
  EXPECT_EQ(plugin()->appDBPaths().at("nosync"), nosync);
  EXPECT_EQ(readAttribute(nosync, "user.xdg.robots.backup"), "");
}

TEST_F(SQLitePluginTest, EngineHasWhatThePluginReliesOn) {
  // The static feature list and the statements below check the same features two ways: by asking
  // the engine, and by actually creating FTS3, FTS4 and R-Tree tables.
  EXPECT_TRUE(SQLitePlugin::missingEngineFeatures().empty());
  ASSERT_EQ(open("features.db").message, "Database opened");
  json entries = batch("features.db", json::array({
                                          {{"sql", "CREATE VIRTUAL TABLE f3 USING fts3(body)"}},
                                          {{"sql", "CREATE VIRTUAL TABLE f4 USING fts4(body)"}},
                                          {{"sql", "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)"}},
                                          {{"sql", "INSERT INTO f4(body) VALUES ('hello (world)')"}},
                                          {{"sql", "SELECT count(*) AS n FROM f4 WHERE body MATCH '(world OR x)'"}},
                                      }));
  ASSERT_EQ(entries.size(), 5u);
  for (const auto& e : entries) EXPECT_EQ(e["type"], "success") << e.dump();
  // Entry 4 is the count. MATCH finds the one inserted row, so parentheses in the stored text and
  // in the query both parse.
  EXPECT_EQ(entries[4]["result"]["rows"], json::parse(R"([{"n":1}])"));
}

TEST_F(SQLitePluginTest, EverySessionRunsWithTheEngineSettings) {
  // A file made elsewhere with bigger pages keeps them; a new one gets 1024-byte pages.
  {
    // This file is written directly through the engine, outside the plug-in, so its 4096-byte page
    // size is fixed before the plug-in ever opens it.
    sqlite3* raw = nullptr;
    sqlite3_open((documents() + "/old.db").c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA page_size=4096; CREATE TABLE t(x);", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  ASSERT_EQ(open("old.db").message, "Database opened");
  ASSERT_EQ(open("new.db").message, "Database opened");
  struct Case {
    const char* db;
    const char* sql;
    json rows;
  } cases[] = {
      {"new.db", "PRAGMA page_size", json::parse(R"([{"page_size":1024}])")},
      {"old.db", "PRAGMA page_size", json::parse(R"([{"page_size":4096}])")},
      {"new.db", "PRAGMA synchronous", json::parse(R"([{"synchronous":3}])")},
      {"old.db", "PRAGMA temp_store", json::parse(R"([{"temp_store":2}])")},
  };
  // Each case is its own executeSql on a connection that is already open. The expected values are
  // the ones the plug-in's session settings produce.
  for (const auto& c : cases) EXPECT_EQ(sql(c.db, c.sql).message["rows"], c.rows) << c.db << " " << c.sql;

  // Defensive mode: the schema cannot be written, not even after asking for it.
  json entries = batch("old.db", json::array({{{"sql", "PRAGMA writable_schema=ON"}},
                                              {{"sql", "UPDATE sqlite_master SET sql='x' WHERE name='t'"}},
                                              {{"sql", "SELECT load_extension('libm.so.6')"}}}));
  EXPECT_EQ(entries[1]["type"], "error");
  EXPECT_EQ(entries[1]["error"]["message"], "table sqlite_master may not be modified");
  // Entry 2 shows that loading an extension is refused with the engine's authorization message.
  EXPECT_EQ(entries[2]["error"]["message"], "not authorized");
}

// Every listed statement must fail with status 9 and an error dictionary. Afterwards, three things
// are checked: the outside folder is still empty, no y.db appeared in the process's working
// directory, and h.db has only its main database attached.
TEST_F(SQLitePluginTest, StatementsThatReachIntoTheLibraryOrOutOfTheContainerAreRefused) {
  ASSERT_EQ(open("h.db").message, "Database opened");
  // Outside the container, where a statement must not create anything.
  std::string outside = sandbox.root() + "/outside";
  fs::create_directory(outside);
  // The cases vary their spelling: an upper-case function name, ATTACH with and without DATABASE,
  // plain and URI file names, and VACUUM with and without a schema name. A refusal that matched
  // only one spelling would let another one through.
  const std::string statements[] = {
      // Registers a tokenizer at an address of the page's choosing, then calls through it.
      "SELECT fts3_tokenizer('x', x'4141414141414141')",
      "CREATE VIRTUAL TABLE t USING fts3(x, tokenize=x)",
      // Discloses the address of a built-in tokenizer.
      "SELECT hex(fts3_tokenizer('simple'))",
      "SELECT FTS3_TOKENIZER('simple')",
      "ATTACH DATABASE '" + outside + "/x.db' AS x",
      "ATTACH '" + outside + "/x.db' AS x",
      "ATTACH 'file:" + outside + "/y.db?mode=rwc' AS y",
      "ATTACH 'file:y.db?mode=rwc' AS y",
      "VACUUM INTO '" + outside + "/z.db'",
      "VACUUM main INTO '" + outside + "/z.db'",
      "PRAGMA temp_store_directory = '" + outside + "'",
  };
  for (const auto& text : statements) {
    SCOPED_TRACE(text);
    Reply r = sql("h.db", text);
    EXPECT_EQ(r.status, 9);
    EXPECT_TRUE(r.message.is_object() && r.message.contains("message")) << r.message.dump();
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists("y.db"));
  // A single row from database_list confirms that none of the ATTACH cases attached anything.
  EXPECT_EQ(sql("h.db", "PRAGMA database_list").message["rows"].size(), 1u);
}

TEST_F(SQLitePluginTest, WhatAnAppDoesWithItsOwnDatabaseStillWorks) {
  ASSERT_EQ(open("own.db").message, "Database opened");
  json entries = batch("own.db", json::array({
                                     {{"sql", "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)"}},
                                     {{"sql", "BEGIN"}},
                                     {{"sql", "INSERT INTO t(b) VALUES ('kept')"}},
                                     {{"sql", "COMMIT"}},
                                     {{"sql", "BEGIN"}},
                                     {{"sql", "INSERT INTO t(b) VALUES ('dropped')"}},
                                     {{"sql", "ROLLBACK"}},
                                     {{"sql", "SAVEPOINT s"}},
                                     {{"sql", "RELEASE s"}},
                                     {{"sql", "CREATE VIRTUAL TABLE p USING fts3(body, tokenize=porter)"}},
                                     {{"sql", "CREATE VIRTUAL TABLE u USING fts4(body, tokenize=unicode61)"}},
                                     {{"sql", "INSERT INTO p(body) VALUES ('running home')"}},
                                     {{"sql", "SELECT count(*) AS n FROM p WHERE body MATCH 'run'"}},
                                     {{"sql", "PRAGMA user_version = 7"}},
                                     {{"sql", "PRAGMA main.user_version"}},
                                     {{"sql", "PRAGMA journal_mode = WAL"}},
                                     {{"sql", "PRAGMA foreign_keys = ON"}},
                                     {{"sql", "PRAGMA integrity_check"}},
                                     {{"sql", "VACUUM"}},
                                     {{"sql", "ATTACH ':memory:' AS scratch"}},
                                     {{"sql", "DETACH scratch"}},
                                     {{"sql", "SELECT b FROM t"}},
                                 }));
  for (const auto& e : entries) EXPECT_EQ(e["type"], "success") << e.dump();
  // The size is asserted after the loop, so any failing entry is reported first and the indexed
  // reads below never go past the end.
  ASSERT_EQ(entries.size(), 22u);
  // Entry 12 is the MATCH count. 'run' finds 'running' only because the porter tokenizer reduces
  // words to their stems.
  EXPECT_EQ(entries[12]["result"]["rows"], json::parse(R"([{"n":1}])"));
  EXPECT_EQ(entries[14]["result"]["rows"], json::parse(R"([{"user_version":7}])"));
  // Entry 21 lists only 'kept', because the ROLLBACK undid the second insert.
  EXPECT_EQ(entries[21]["result"]["rows"], json::parse(R"([{"b":"kept"}])"));
}

TEST_F(SQLitePluginTest, OpenPutsTheFileInItsLocation) {
  struct Case {
    std::optional<std::string> location;
    std::string folder;
  } cases[] = {
      {std::nullopt, documents()},
      {"docs", documents()},
      {"libs", library()},
      {"nosync", library() + "/LocalDatabase"},
  };
  // Each case closes and removes where.db before the next, so the same name can be opened in every
  // location in turn without an "already open" refusal.
  for (const auto& c : cases) {
    Reply r = open("where.db", c.location);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "Database opened");
    EXPECT_TRUE(fs::exists(c.folder + "/where.db")) << c.folder;
    // Note that close names the database under "path", while open names it under "name".
    EXPECT_EQ(call("close", {{"path", "where.db"}}).message, "DB closed");
    fs::remove(c.folder + "/where.db");
  }
}

TEST_F(SQLitePluginTest, OpenFailures) {
  sandbox.writeFile(documents() + "/garbage.db", std::string(4096, 'x'));
  fs::create_directory(documents() + "/folder.db");
  // a.db is opened in docs so that the "already open" case below has a name to collide with.
  ASSERT_EQ(open("a.db", "docs").message, "Database opened");
  struct Case {
    json options;
    std::string message;
    std::string logged;
  } cases[] = {
      {json::object(), "INTERNAL PLUGIN ERROR: open with database name missing",
       "INTERNAL PLUGIN ERROR (NOT EXPECTED): open with database name missing"},
      {{{"name", 7}}, "INTERNAL PLUGIN ERROR: open with database name missing", ""},
      {{{"name", "b.db"}, {"dblocation", "cloud"}}, "INTERNAL PLUGIN ERROR: open with database name missing", ""},
      {{{"name", "b.db"}, {"dblocation", nullptr}}, "INTERNAL PLUGIN ERROR: open with database name missing", ""},
      {{{"name", "a.db"}, {"dblocation", "libs"}},
       "INTERNAL PLUGIN ERROR: database already open",
       "INTERNAL PLUGIN ERROR: database already open for db name: " + library() + "/a.db (db file name: a.db)"},
      {{{"name", "garbage.db"}}, "Unable to open DB with key", ""},
      {{{"name", "folder.db"}}, "Unable to open DB", ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own log capture, so contains() sees only the lines that this case's open
    // wrote.
    NROLogCapture log(false);
    Reply r = call("open", c.options);
    EXPECT_EQ(r.status, 9) << c.options.dump();
    EXPECT_EQ(r.message, c.message) << c.options.dump();
    // An empty logged text means the case does not check any log line.
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
  }
  // A failed open leaves the name closed.
  EXPECT_FALSE(plugin()->openConnection("garbage.db"));
  EXPECT_EQ(sql("garbage.db", "SELECT 1").message, kNoSuchDb);
}

TEST_F(SQLitePluginTest, NamesThatAreNotOnePlainFileNameAreRefused) {
  // Bait outside the locations that a name climbing out of its folder would reach.
  std::string outside = sandbox.root() + "/x.db";
  sandbox.writeFile(outside, "keep");
  // The names are: parent folders, a subfolder, an absolute path, ".", "..", the empty name, and a
  // 3-character name with a NUL inside. The NUL name is built with an explicit length because a C
  // string would end at the NUL.
  const std::string names[] = {"../../x.db", "../x.db", "sub/x.db", "/x.db", ".", "..", "", std::string("x\0y", 3)};
  for (const auto& name : names) {
    Reply opened = call("open", {{"name", name}});
    EXPECT_EQ(opened.status, 9);
    EXPECT_EQ(opened.message, kInvalidName) << name;
    // delete applies the same name check as open and answers with the same text.
    Reply deleted = call("delete", {{"path", name}});
    EXPECT_EQ(deleted.message, kInvalidName) << name;
  }
  // The bait file outside the locations survives, and Documents is still a folder with nothing in
  // it, so neither action wrote or removed anything through these names.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(documents()));
  EXPECT_TRUE(fs::is_empty(documents()));
}

TEST_F(SQLitePluginTest, CloseAndDeleteFailures) {
  fs::create_directory(documents() + "/folder.db");
  struct Case {
    const char* action;
    json options;
    std::string message;
  } cases[] = {
      {"close", json::object(), kPathMissing},
      {"close", {{"path", "never.db"}}, kNotOpen},
      {"delete", json::object(), kPathMissing},
      {"delete", {{"path", "never.db"}}, "The database does not exist on that path"},
      {"delete", {{"path", "folder.db"}}, "The database does not exist on that path"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.action, c.options);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.message, c.message) << c.action << " " << c.options.dump();
  }
  EXPECT_TRUE(fs::is_directory(documents() + "/folder.db"));

  ASSERT_EQ(open("once.db").message, "Database opened");
  EXPECT_EQ(call("close", {{"path", "once.db"}}).message, "DB closed");
  // Once a close has removed the name from the table, a second close finds nothing.
  EXPECT_EQ(call("close", {{"path", "once.db"}}).message, kNotOpen);
  // The file is in "docs"; asking for it elsewhere finds nothing.
  EXPECT_EQ(call("delete", {{"path", "once.db"}, {"dblocation", "libs"}}).message,
            "The database does not exist on that path");
  // An unknown location gives delete the "does not exist" answer. For open, the same unknown
  // location gave the "database name missing" text instead.
  EXPECT_EQ(call("delete", {{"path", "once.db"}, {"dblocation", "cloud"}}).message,
            "The database does not exist on that path");
  EXPECT_EQ(call("delete", {{"path", "once.db"}}).message, "DB deleted");
  EXPECT_FALSE(fs::exists(documents() + "/once.db"));
}

TEST_F(SQLitePluginTest, DeleteOfAnOpenDatabaseClosesItAndAReopenStartsEmpty) {
  ASSERT_EQ(open("d.db").message, "Database opened");
  batch("d.db", json::array({{{"sql", "CREATE TABLE t(x)"}}}));
  // The shared pointer returned by openConnection is a temporary that is dropped at the end of
  // this line, so the weak pointer alone does not keep the connection alive.
  std::weak_ptr<NROSQLiteConnection> connection = plugin()->openConnection("d.db");
  Reply r = call("delete", {{"path", "d.db"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "DB deleted");
  // The weak pointer has expired because no statement was running: the table's share was the last
  // one, and delete dropped it.
  EXPECT_TRUE(connection.expired());
  EXPECT_FALSE(fs::exists(documents() + "/d.db"));
  ASSERT_EQ(open("d.db").message, "Database opened");
  // Reopening creates a new empty file: sqlite_master counts 0 rows, so the deleted table is gone.
  EXPECT_EQ(sql("d.db", "SELECT count(*) AS n FROM sqlite_master").message["rows"], json::parse(R"([{"n":0}])"));
}

TEST_F(SQLitePluginTest, BatchEntriesFollowTheirStatements) {
  ASSERT_EQ(open("b.db").message, "Database opened");
  // The entries are: a statement that succeeds, one that fails to parse, an insert with a
  // parameter, and a record with no "sql". Every entry gets an answer, and a failure does not stop
  // the ones after it.
  json entries = batch("b.db", json::array({{{"sql", "CREATE TABLE t(x)"}},
                                            {{"sql", "SELEC 1"}},
                                            {{"sql", "INSERT INTO t VALUES (?)"}, {"params", {1}}},
                                            {{"params", {1}}}}));
  // For an engine error, the same dictionary is reported under both "error" and "result". The
  // insert after it still reports insertId 1.
  json syntax = {{"code", 5}, {"message", "near \"SELEC\": syntax error"}};
  EXPECT_EQ(entries, json::array({
                         {{"type", "success"}, {"result", ok(json::array(), 0)}},
                         {{"type", "error"}, {"error", syntax}, {"result", syntax}},
                         {{"type", "success"}, {"result", ok(json::array(), 1, 1)}},
                         {{"type", "error"},
                          {"error", "INTERNAL PLUGIN ERROR: You must specify a sql query to execute"},
                          {"result", "INTERNAL PLUGIN ERROR: You must specify a sql query to execute"}},
                     }));

  // Without "executes" the answer is an empty list; without a name every entry says so.
  EXPECT_EQ(call("backgroundExecuteSqlBatch", {{"dbargs", {{"dbname", "b.db"}}}}).message, json::array());
  // Without dbargs.dbname, every statement of the batch gets kPathMissing in its own entry.
  json nameless = call("backgroundExecuteSqlBatch",
                       {{"dbargs", json::object()}, {"executes", json::array({{{"sql", "SELECT 1"}}, {{"sql", "x"}}})}})
                      .message;
  json missing = {{"type", "error"}, {"error", kPathMissing}, {"result", kPathMissing}};
  EXPECT_EQ(nameless, json::array({missing, missing}));
  // A name that was never opened gives kNoSuchDb in each entry instead of failing the whole batch.
  json unopened = batch("nope.db", json::array({{{"sql", "SELECT 1"}}}));
  EXPECT_EQ(unopened[0]["error"], kNoSuchDb);
}

TEST_F(SQLitePluginTest, RepeatedStatementsOfABatchRunAsIfPreparedAfresh) {
  ASSERT_EQ(open("rep.db").message, "Database opened");
  const char* insert = "INSERT INTO t VALUES (?, ?)";
  // The four inserts share one text, so after the first they reuse the kept statement. Each entry
  // must still behave as if prepared afresh: no leftover parameter bindings, no leftover error
  // state, and no stale column list.
  json entries = batch("rep.db", json::array({
                                     {{"sql", "CREATE TABLE t(a UNIQUE, b)"}},
                                     {{"sql", insert}, {"params", {1, "x"}}},
                                     // Fewer parameters: the rest are null, not left over.
                                     {{"sql", insert}, {"params", {2}}},
                                     {{"sql", insert}, {"params", {1, "again"}}},
                                     {{"sql", insert}, {"params", {3, 3.5}}},
                                     {{"sql", "SELECT * FROM t ORDER BY a"}},
                                     {{"sql", "ALTER TABLE t ADD COLUMN c DEFAULT 7"}},
                                     // The same text after a schema change sees the new column.
                                     {{"sql", "SELECT * FROM t ORDER BY a"}},
                                     {{"sql", "SELECT * FROM t ORDER BY a"}, {"params", {9}}},
                                     {{"sql", "SELECT count(*) AS n FROM t"}},
                                 }));
  // The duplicate a=1 fails with code 6. The next insert still succeeds and reports insertId 3.
  json constraint = {{"code", 6}, {"message", "UNIQUE constraint failed: t.a"}};
  // Binding 9 to a SELECT that has no placeholders fails with code 0 and the engine's message.
  json range = {{"code", 0}, {"message", "column index out of range"}};
  json expected = json::array({
      {{"type", "success"}, {"result", ok(json::array(), 0)}},
      {{"type", "success"}, {"result", ok(json::array(), 1, 1)}},
      {{"type", "success"}, {"result", ok(json::array(), 1, 2)}},
      {{"type", "error"}, {"error", constraint}, {"result", constraint}},
      {{"type", "success"}, {"result", ok(json::array(), 1, 3)}},
      {{"type", "success"}, {"result", ok(json::parse(R"([{"a":1,"b":"x"},{"a":2,"b":null},{"a":3,"b":3.5}])"), 0)}},
      {{"type", "success"}, {"result", ok(json::array(), 0)}},
      {{"type", "success"},
       {"result", ok(json::parse(R"([{"a":1,"b":"x","c":7},{"a":2,"b":null,"c":7},{"a":3,"b":3.5,"c":7}])"), 0)}},
      {{"type", "error"}, {"error", range}, {"result", range}},
      {{"type", "success"}, {"result", ok(json::parse(R"([{"n":3}])"), 0)}},
  });
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(entries[i], expected[i]) << i;
  // A kept statement holds no lock: another statement can change the schema at once.
  EXPECT_EQ(sql("rep.db", "DROP TABLE t").status, 1);
}

TEST_F(SQLitePluginTest, ExecuteSqlAnswersWithTheOutcomeItself) {
  ASSERT_EQ(open("e.db").message, "Database opened");
  // executeSql answers with the statement's success dictionary itself, not wrapped in a
  // type/result entry as a batch entry would be.
  Reply r = sql("e.db", "SELECT 1 AS one");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, ok(json::parse(R"([{"one":1}])"), 0));
  struct Case {
    json request;
    json message;
  } cases[] = {
      {{{"ex", {{"sql", "SELECT 1"}}}}, kPathMissing},
      {{{"dbargs", {{"dbname", "other.db"}}}, {"ex", {{"sql", "SELECT 1"}}}}, kNoSuchDb},
      {{{"dbargs", {{"dbname", "e.db"}}}, {"ex", json::object()}},
       "INTERNAL PLUGIN ERROR: You must specify a sql query to execute"},
      {{{"dbargs", {{"dbname", "e.db"}}}, {"ex", {{"sql", "SELECT x FROM nowhere"}}}},
       {{"code", 5}, {"message", "no such table: nowhere"}}},
  };
  for (const auto& c : cases) {
    Reply e = call("executeSql", c.request);
    EXPECT_EQ(e.status, 9);
    EXPECT_EQ(e.message, c.message) << c.request.dump();
  }
}

TEST_F(SQLitePluginTest, EngineErrorsMapToWebSqlCodes) {
  // SQLITE_ERROR maps to kSyntaxErr, SQLITE_CONSTRAINT to kConstraintErr, SQLITE_FULL to
  // kQuotaErr, and SQLITE_BUSY to kUnknownErr.
  EXPECT_EQ(SQLitePlugin::mapSQLiteErrorCode(SQLITE_ERROR), 5);
  EXPECT_EQ(SQLitePlugin::mapSQLiteErrorCode(SQLITE_CONSTRAINT), 6);
  EXPECT_EQ(SQLitePlugin::mapSQLiteErrorCode(SQLITE_FULL), 4);
  EXPECT_EQ(SQLitePlugin::mapSQLiteErrorCode(SQLITE_BUSY), 0);

  ASSERT_EQ(open("codes.db").message, "Database opened");
  // k has row id 1 so that the duplicate key case has something to clash with. big is an empty
  // table for the size-limit case.
  batch("codes.db", json::array({{{"sql", "CREATE TABLE k(id INTEGER PRIMARY KEY, v)"}},
                                 {{"sql", "INSERT INTO k VALUES (1, 'a')"}},
                                 {{"sql", "CREATE TABLE big(b)"}}}));
  struct Case {
    const char* sql;
    json params;
    int code;
    const char* message;
  } cases[] = {
      {"INSERT INTO k VALUES (1, 'again')", json::array(), 6, "UNIQUE constraint failed: k.id"},
      {"INSERT INTO k(id) VALUES ('text')", json::array(), 0, "datatype mismatch"},
      {"SELECT ?", json::array({1, 2}), 0, "column index out of range"},
      {"PRAGMA max_page_count=8", json::array(), -1, nullptr},
      {"INSERT INTO big VALUES (zeroblob(100000))", json::array(), 4, "database or disk is full"},
  };
  for (const auto& c : cases) {
    Reply r = sql("codes.db", c.sql, c.params);
    // A negative code marks a setup step. sql() has already run it, and only its checks are
    // skipped.
    if (c.code < 0) continue;
    EXPECT_EQ(r.status, 9) << c.sql;
    EXPECT_EQ(r.message, json({{"code", c.code}, {"message", c.message}})) << c.sql;
  }
}

// Each step answers with its own rowsAffected and with the connection's last insert id. For
// example: the two-row insert leaves last rowid 3, and both UPDATEs and the DELETE that follow
// report that 3, because they insert nothing new.
TEST_F(SQLitePluginTest, RowsAffectedAndInsertId) {
  ASSERT_EQ(open("n.db").message, "Database opened");
  struct Step {
    const char* sql;
    json result;
  } steps[] = {
      {"CREATE TABLE t(x)", ok(json::array(), 0)},
      {"INSERT INTO t VALUES (10)", ok(json::array(), 1, 1)},
      {"INSERT INTO t VALUES (20), (30)", ok(json::array(), 2, 3)},
      {"SELECT x FROM t WHERE x > 15", ok(json::parse(R"([{"x":20},{"x":30}])"), 0)},
      // No new row: the connection's last insert id is what it reports.
      {"UPDATE t SET x = x + 1 WHERE x > 15", ok(json::array(), 2, 3)},
      {"UPDATE t SET x = 0 WHERE x > 1000", ok(json::array(), 0)},
      {"DELETE FROM t", ok(json::array(), 3, 3)},
  };
  for (const auto& s : steps) EXPECT_EQ(sql("n.db", s.sql).message, s.result) << s.sql;
}

// Each JSON kind binds as a particular column type. ?1 appears twice in the query but is one
// parameter, so typeof and the value see the same binding.
TEST_F(SQLitePluginTest, ParametersBindByKind) {
  ASSERT_EQ(open("p.db").message, "Database opened");
  struct Case {
    json param;
    const char* type;
    json value;
  } cases[] = {
      {5, "integer", 5},
      {-7, "integer", -7},
      {INT64_MAX, "integer", INT64_MAX},
      {UINT64_MAX, "real", 18446744073709551616.0},
      {2.5, "real", 2.5},
      {true, "real", 1.0},
      {false, "real", 0.0},
      {"x", "text", "x"},
      {"é\u00a0", "text", "é\u00a0"},
      {nullptr, "null", nullptr},
      {json::array({1, "a"}), "text", "[1,\"a\"]"},
      {{{"k", 1}}, "text", "{\"k\":1}"},
  };
  for (const auto& c : cases) {
    Reply r = sql("p.db", "SELECT typeof(?1) AS t, ?1 AS v", json::array({c.param}));
    ASSERT_EQ(r.status, 1) << r.message.dump();
    json row = r.message["rows"][0];
    EXPECT_EQ(row["t"], c.type) << c.param.dump();
    EXPECT_EQ(row["v"], c.value) << c.param.dump();
    // Integers and reals stay apart on the way to the page.
    EXPECT_EQ(row["v"].is_number_float(), c.value.is_number_float()) << c.param.dump();
  }
}

TEST_F(SQLitePluginTest, RowsTakeTheirValuesByColumnType) {
  ASSERT_EQ(open("r.db").message, "Database opened");
  struct Case {
    const char* sql;
    json row;
  } cases[] = {
      {"SELECT 1 AS i, 1.5 AS f, 'té' AS t, NULL AS n", {{"i", 1}, {"f", 1.5}, {"t", "té"}, {"n", nullptr}}},
      {"SELECT x'C3A9' AS utf8blob, x'' AS empty", {{"utf8blob", "é"}, {"empty", ""}}},
      // Bytes that are not UTF-8 leave their column out.
      {"SELECT x'FF' AS bad, 2 AS good", {{"good", 2}}},
      {"SELECT x'EDA080' AS surrogate, x'C0AF' AS overlong", json::object()},
      {"SELECT 1 AS a, 2 AS a", {{"a", 2}}},
      {"SELECT 1 AS a, x'FF' AS a", {{"a", 1}}},
      {"SELECT x'FF' AS a, 1 AS a", {{"a", 1}}},
      {"SELECT 1 AS b, 2 AS a, 3 AS b, x'FF' AS b", {{"a", 2}, {"b", 3}}},
      {"SELECT 'a' || char(0) || 'b' AS nul", {{"nul", std::string("a\0b", 3)}}},
      {"SELECT '\"q\" \\ /' || char(10, 9, 1, 127, 8232) AS s", {{"s", "\"q\" \\ /\n\t\x01\x7f\u2028"}}},
      {"SELECT 2.0 AS two, -0.0 AS z, 1e999 AS inf, -1e999 AS ninf, 0.1 AS tenth, 9223372036854775807 AS big",
       {{"two", 2.0}, {"z", -0.0}, {"inf", nullptr}, {"ninf", nullptr}, {"tenth", 0.1}, {"big", INT64_MAX}}},
      {"SELECT 1 AS \"we\"\"ird \\ key\", 2 AS \"\"", {{"we\"ird \\ key", 1}, {"", 2}}},
  };
  for (const auto& c : cases) {
    Reply r = sql("r.db", c.sql);
    ASSERT_EQ(r.status, 1) << c.sql << r.message.dump();
    // Compared as text: integers and doubles stay apart (2 and 2.0 compare equal as values).
    EXPECT_EQ(r.message["rows"].dump(), json::array({c.row}).dump()) << c.sql;
  }
}

TEST_F(SQLitePluginTest, AStatementFailingAfterSomeRowsAnswersWithItsErrorAlone) {
  ASSERT_EQ(open("late.db").message, "Database opened");
  batch("late.db",
        json::array({{{"sql", "CREATE TABLE t(x)"}}, {{"sql", "INSERT INTO t VALUES (1), (2), (3), ('four')"}}}));
  // abs() of the smallest integer fails when the step reaches that row.
  const char* failing =
      "SELECT CASE WHEN x < 3 THEN x ELSE abs(-9223372036854775807 - 1) END AS v FROM t ORDER BY rowid";
  json overflow = {{"code", 5}, {"message", "integer overflow"}};
  Reply r = sql("late.db", failing);
  EXPECT_EQ(r.status, 9);
  // The two rows written before the failure are dropped: the message is the error dictionary
  // alone.
  EXPECT_EQ(r.message, overflow);

  json entries = batch("late.db", json::array({{{"sql", "SELECT x FROM t WHERE x < 3"}},
                                               {{"sql", failing}},
                                               {{"sql", "SELECT count(*) AS n FROM t"}}}));
  // In a batch, the failing entry does not stop the count that follows, which still sees all 4
  // rows.
  EXPECT_EQ(entries, json::array({
                         {{"type", "success"}, {"result", ok(json::parse(R"([{"x":1},{"x":2}])"), 0)}},
                         {{"type", "error"}, {"error", overflow}, {"result", overflow}},
                         {{"type", "success"}, {"result", ok(json::parse(R"([{"n":4}])"), 0)}},
                     }));
}

// executeSqlWithDict is called directly here, so the result object can be inspected before
// anything is sent to the page.
TEST_F(SQLitePluginTest, NamesOrMessagesThatAreNotUTF8ReachThePageAsNull) {
  ASSERT_EQ(open("u.db").message, "Database opened");
  auto p = plugin();
  json dbargs = {{"dbname", "u.db"}};
  struct Case {
    std::string sql;
    int status;
    std::optional<json> message;  // nothing: the message cannot be written
  } cases[] = {
      {"SELECT 1 AS \"\xff\"", 1, std::nullopt},
      {"SELECT 1 AS ok, 2 AS \"bad\xc3\"", 1, std::nullopt},
      {"SELECT * FROM \"\xff\"", 9, std::nullopt},
      // A name that never carries a value is never written.
      {"SELECT 1 AS \"\xff\" WHERE 0", 1, ok(json::array(), 0)},
      {"SELECT x'FF' AS \"\xff\", 1 AS ok", 1, ok(json::parse(R"([{"ok":1}])"), 0)},
  };
  for (const auto& c : cases) {
    NROLogCapture log(false);
    auto result = p->executeSqlWithDict({{"sql", c.sql}}, dbargs);
    EXPECT_EQ(result->status(), c.status) << c.sql;
    auto text = result->argumentsAsJSON();
    ASSERT_TRUE(text) << c.sql;
    // The text form and the held message must agree: both parse to null when the text writer
    // refused.
    EXPECT_EQ(json::parse(*text), c.message.value_or(nullptr)) << c.sql;
    EXPECT_EQ(result->message(), c.message.value_or(nullptr)) << c.sql;
    // The conversion error is logged exactly when the message could not be written.
    EXPECT_EQ(log.contains("NSArray JSONString error: [json.exception.type_error.316] "), !c.message) << c.sql;
  }

  // In a batch, one unwritable entry spoils the whole message, as it spoils a value tree.
  NROLogCapture log(false);
  // One unwritable entry makes the whole batch message null, while the batch's status stays 1.
  Reply r = call(
      "backgroundExecuteSqlBatch",
      {{"dbargs", dbargs}, {"executes", json::array({{{"sql", "SELECT 1 AS a"}}, {{"sql", "SELECT 1 AS \"\xff\""}}})}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, nullptr);
}

TEST_F(SQLitePluginTest, EchoAndTheNowActionsAnswerOnTheSpot) {
  // echoStringValue answers with the "value" option unchanged.
  EXPECT_EQ(call("echoStringValue", {{"value", "hi"}}).message, "hi");
  struct Case {
    const char* action;
    json options;
    json message;
  } cases[] = {
      {"openNow", {{"name", "now.db"}}, "Database opened"},
      {"executeSqlBatchNow",
       {{"dbargs", {{"dbname", "now.db"}}}, {"executes", json::array({{{"sql", "SELECT 2 AS two"}}})}},
       json::array({{{"type", "success"}, {"result", ok(json::parse(R"([{"two":2}])"), 0)}}})},
      {"closeNow", {{"path", "now.db"}}, "DB closed"},
      {"deleteNow", {{"path", "now.db"}}, "DB deleted"},
  };
  for (const auto& c : cases) {
    std::string id = nextId();
    // Inside a queue run a result sent on the main thread is evaluated before the action
    // returns.
    host->queue()->enqueueCommandBatch(json::array({{id, "SQLitePlugin", c.action, {c.options}}}).dump());
    host->queue()->executePending();
    auto r = replyTo(id);
    ASSERT_TRUE(r) << c.action;
    EXPECT_EQ(r->message, c.message) << c.action;
  }
}

// Both threads open the same fresh name at once. Across 40 rounds, exactly one must open the
// database and the other must be told it is already open.
TEST_F(SQLitePluginTest, RacingOpensOfOneNameLetExactlyOneThrough) {
  auto p = plugin();
  NROLogCapture quiet(false);
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    // A new name each round, so a database opened in an earlier round cannot decide a later race.
    std::string name = "race" + std::to_string(round) + ".db";
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Each thread spins until both have started, so the two openNow calls overlap as closely
        // as the threads allow.
        while (ready.load() < 2) {
        }
        p->openNow(command("openNow", {{"name", name}}, "r" + std::to_string(round) + "_" + std::to_string(t)));
      });
    }
    for (auto& t : threads) t.join();
  }
  for (int round = 0; round < kRounds; ++round) {
    std::optional<Reply> a, b;
    // The replies are collected after all threads have joined. They may arrive later through the
    // main queue, so each round polls for both of its ids.
    ASSERT_TRUE(NROTestRunUntil([&] {
      a = replyTo("r" + std::to_string(round) + "_0");
      b = replyTo("r" + std::to_string(round) + "_1");
      return a && b;
    }));
    int opened = (a->message == "Database opened") + (b->message == "Database opened");
    int refused = (a->message == "INTERNAL PLUGIN ERROR: database already open") +
                  (b->message == "INTERNAL PLUGIN ERROR: database already open");
    EXPECT_EQ(opened, 1) << round;
    EXPECT_EQ(refused, 1) << round;
  }
}

// A statement blocks inside the engine until the test lets it go, so a close or delete can
// be sent while it is certainly running.
class HeldStatement {
 public:
  explicit HeldStatement(sqlite3* db) {
    sqlite3_create_function(db, "hold", 0, SQLITE_UTF8, this, &HeldStatement::run, nullptr, nullptr);
  }
  bool entered() const { return entered_.load(); }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  // Marks the statement as entered before blocking, so a test waiting on entered() knows the
  // engine is inside this call. It returns 1 once release() has run.
  static void run(sqlite3_context* context, int, sqlite3_value**) {
    auto* self = static_cast<HeldStatement*>(sqlite3_user_data(context));
    self->entered_.store(true);
    std::unique_lock l(self->m_);
    // The predicate covers spurious wake-ups, and also a release() that came before the wait
    // began.
    self->cv_.wait(l, [self] { return self->released_; });
    sqlite3_result_int(context, 1);
  }
  std::atomic<bool> entered_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

// For both close and delete: while a batch statement is blocked in hold(), the action answers at
// once, yet the connection stays alive until that statement finishes.
TEST_F(SQLitePluginTest, CloseOrDeleteWhileABatchRunsWaitsForItsStatement) {
  struct Case {
    const char* action;
    const char* answer;
  } cases[] = {{"closeNow", "DB closed"}, {"deleteNow", "DB deleted"}};
  for (const auto& c : cases) {
    ASSERT_EQ(open("busy.db").message, "Database opened");
    auto connection = plugin()->openConnection("busy.db");
    // hold() is registered on the very connection that the batch below will look up by name.
    HeldStatement held(connection->handle());
    std::weak_ptr<NROSQLiteConnection> weak = connection;
    // The test drops its own share, so afterwards only the open table and the running statement
    // keep the connection alive.
    connection.reset();

    std::string batchId = nextId();
    host->queue()->execute(
        command("backgroundExecuteSqlBatch",
                {{"dbargs", {{"dbname", "busy.db"}}},
                 {"executes", json::array({{{"sql", "SELECT hold() AS v"}}, {{"sql", "SELECT 2"}}})}},
                batchId));
    ASSERT_TRUE(NROTestRunUntil([&] { return held.entered(); }));

    EXPECT_EQ(call(c.action, {{"path", "busy.db"}}).message, c.answer) << c.action;
    // The name is out of the table by now, but the running statement's share keeps the connection
    // open.
    EXPECT_FALSE(weak.expired()) << "closed under a running statement";
    held.release();

    std::optional<Reply> done;
    ASSERT_TRUE(NROTestRunUntil([&] { return (done = replyTo(batchId)).has_value(); }));
    // The held statement completes normally. The next statement of the same batch looks the name
    // up again and gets kNoSuchDb.
    EXPECT_EQ(done->message[0], json({{"type", "success"}, {"result", ok(json::parse(R"([{"v":1}])"), 0)}}));
    EXPECT_EQ(done->message[1]["error"], kNoSuchDb);
    // Once the last statement lets go, nothing holds the connection any more and it closes.
    EXPECT_TRUE(NROTestRunUntil([&] { return weak.expired(); }));
    // The file is removed so the next case's open starts with a new file; after the delete case
    // there is nothing left to remove.
    fs::remove(documents() + "/busy.db");
  }
}

TEST_F(SQLitePluginTest, AJobRunningWhileThePluginIsDisposedAnswersThroughTheDelegateItWasPostedWith) {
  // dispose() resets the plug-in's delegate link on the main thread; the job must not read
  // that link on its worker, but answer through the delegate of the moment it was posted.
  ASSERT_EQ(open("d.db").message, "Database opened");
  auto p = plugin();
  // The held function goes on the table's connection. The temporary pointer used to reach it dies
  // at the end of this line.
  HeldStatement held(p->openConnection("d.db")->handle());
  std::string id = nextId();
  host->queue()->execute(
      command("backgroundExecuteSqlBatch",
              {{"dbargs", {{"dbname", "d.db"}}}, {"executes", json::array({{{"sql", "SELECT hold() AS v"}}})}}, id));
  ASSERT_TRUE(NROTestRunUntil([&] { return held.entered(); }));
  // dispose() runs on the main thread while the job is blocked in hold(). The reply still arrives
  // once the statement is released.
  p->dispose();
  held.release();
  std::optional<Reply> done;
  ASSERT_TRUE(NROTestRunUntil([&] { return (done = replyTo(id)).has_value(); }));
  EXPECT_EQ(done->message[0]["result"], ok(json::parse(R"([{"v":1}])"), 0));
}

// Two batches insert into one database concurrently. Each entry's insertId must be its own row's
// rowid, so one batch's inserts never show up in the other's counts.
TEST_F(SQLitePluginTest, ConcurrentBatchesKeepEachStatementsOwnCounts) {
  ASSERT_EQ(open("c.db").message, "Database opened");
  // synchronous OFF and an in-memory journal keep the 600 inserts below from waiting on disk
  // writes.
  batch("c.db", json::array({{{"sql", "PRAGMA synchronous=OFF"}},
                             {{"sql", "PRAGMA journal_mode=MEMORY"}},
                             {{"sql", "CREATE TABLE a(x)"}},
                             {{"sql", "CREATE TABLE b(x)"}}}));
  constexpr int kRows = 300;
  // Rows get explicit rowids starting at firstRowId. For example, entry i of table a has rowid 1 +
  // i and entry i of table b has rowid 1000000 + i, so a mix-up shows as a number from the wrong
  // range.
  auto inserts = [](const char* table, int64_t firstRowId) {
    json executes = json::array();
    for (int i = 0; i < kRows; ++i)
      executes.push_back(
          {{"sql", fmt::format("INSERT INTO {}(rowid, x) VALUES (?, ?)", table)}, {"params", {firstRowId + i, i}}});
    return executes;
  };
  std::string idA = nextId(), idB = nextId();
  host->queue()->execute(
      command("backgroundExecuteSqlBatch", {{"dbargs", {{"dbname", "c.db"}}}, {"executes", inserts("a", 1)}}, idA));
  host->queue()->execute(command("backgroundExecuteSqlBatch",
                                 {{"dbargs", {{"dbname", "c.db"}}}, {"executes", inserts("b", 1000000)}}, idB));
  std::optional<Reply> a, b;
  ASSERT_TRUE(NROTestRunUntil([&] { return (a = replyTo(idA)) && (b = replyTo(idB)); }));
  for (int i = 0; i < kRows; ++i) {
    // Both batches are checked entry by entry, so any single mixed-up count is reported with its
    // index.
    EXPECT_EQ(a->message[i]["result"], ok(json::array(), 1, 1 + i)) << i;
    EXPECT_EQ(b->message[i]["result"], ok(json::array(), 1, 1000000 + i)) << i;
  }
}

TEST_F(SQLitePluginTest, DestroyingThePluginClosesEveryDatabase) {
  ASSERT_EQ(open("x.db").message, "Database opened");
  ASSERT_EQ(open("y.db", "libs").message, "Database opened");
  // Weak pointers are used so the test itself holds neither connection nor the plug-in when the
  // host goes.
  std::weak_ptr<NROSQLiteConnection> x = plugin()->openConnection("x.db"), y = plugin()->openConnection("y.db");
  std::weak_ptr<SQLitePlugin> weak = plugin();
  // Dropping the host drops the plug-in, and the plug-in's open table with it.
  host.reset();
  // The last background job may hold the plug-in a moment longer.
  ASSERT_TRUE(NROTestRunUntil([&] { return weak.expired(); }));
  // So may the job that opened a database hold its connection, on its worker thread.
  EXPECT_TRUE(NROTestRunUntil([&] { return x.expired(); }));
  EXPECT_TRUE(NROTestRunUntil([&] { return y.expired(); }));
}

// Four threads each set 2000 keys in their own range, and after each odd key they remove the even
// key before it. That leaves 1000 keys per thread, 4000 in all.
TEST(LumoThreadSafeMutableDictionary, OperationsStayWholeUnderContention) {
  LumoThreadSafeMutableDictionary<int, std::shared_ptr<int>> d;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      for (int i = 0; i < 2000; ++i) {
        d.setObject(std::make_shared<int>(i), t * 10000 + i);
        if (i % 2) d.removeObjectForKey(t * 10000 + i - 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(d.count(), 4u * 1000u);
  // The last key of thread 3 is 31999, holding 1999; its even neighbour 31998 has been removed.
  EXPECT_EQ(*d.objectForKey(3 * 10000 + 1999).value(), 1999);
  EXPECT_FALSE(d.objectForKey(3 * 10000 + 1998));
  // A snapshot and the list of keys taken from the same settled dictionary must have the same
  // size.
  EXPECT_EQ(d.snapshot().size(), d.allKeys().size());
}

TEST(LumoThreadSafeMutableDictionary, ComparingBothWaysAtOnceDoesNotDeadlock) {
  // The constructor takes the values first, then their keys. setObject below takes value, then
  // key, in the same order.
  LumoThreadSafeMutableDictionary<std::string, int> a({1, 2}, {"one", "two"});
  LumoThreadSafeMutableDictionary<std::string, int> b(a);
  EXPECT_TRUE(a.isEqual(a));
  EXPECT_TRUE(a.isEqual(b));
  std::atomic<int> equal{0};
  // The two threads compare in opposite directions at the same time. A comparison that locked its
  // own dictionary before the other's could deadlock here; the test must finish with all 40000
  // comparisons true.
  std::thread t1([&] {
    for (int i = 0; i < 20000; ++i) equal += a.isEqual(b);
  });
  std::thread t2([&] {
    for (int i = 0; i < 20000; ++i) equal += b.isEqual(a);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(equal.load(), 40000);
  // Changing one value under an existing key is enough to make the two dictionaries unequal.
  b.setObject(3, "two");
  EXPECT_FALSE(a.isEqual(b));
}
