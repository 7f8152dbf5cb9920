// SQLitePlugin: SQLite databases for the page, stored as files in the container. The page
// opens a database by file name and location ("docs", "libs", "nosync"), runs batches of
// SQL with positional parameters, and closes or deletes it. Each statement answers with its
// rows, rows affected and insert id, or with a Web SQL error code and the engine's message.
//
// Threads: actions start on the main thread. open, close, delete and
// backgroundExecuteSqlBatch hand their work to the command delegate's background queue,
// with the delegate to answer through taken when the job is posted; the ...Now methods and
// executeSqlWithDict may run on any thread, concurrently, but the ...Now methods read the
// plug-in's delegate link, so not while it is being disposed. Jobs hold the plug-in
// strongly for their duration and do nothing once it is gone.
//
// Ownership: the table of open databases shares each connection with the statements
// running on it; close and delete drop the table's share, and the connection closes when
// its last statement has finished. Destroying the plug-in drops every share.
//
// Results: a statement's message is written as JSON text while its rows are stepped, so a
// large query costs about its text in memory and never a value tree per row.
//
// Failures: every failure is an ERROR result with a text or a {"code", "message"}
// dictionary; nothing is thrown across the bridge.
#pragma once

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/plugin.h"
#include "bridge/plugin_result.h"
#include "plugins/sqlite/json_text_writer.h"
#include "plugins/sqlite/lumo_thread_safe_mutable_dictionary.h"
#include "plugins/sqlite/sqlite_connection.h"

class SQLitePlugin : public NROPlugin {
 public:
  // Web SQL error codes reported in "code".
  static constexpr int kUnknownErr = 0;
  static constexpr int kQuotaErr = 4;
  static constexpr int kSyntaxErr = 5;
  static constexpr int kConstraintErr = 6;

  // Fills the location table and creates the "nosync" folder. Main thread, once.
  void pluginInitialize() override;

  // Actions. Main thread.
  void echoStringValue(const NROInvokedUrlCommand& command);
  void open(const NROInvokedUrlCommand& command);
  void close(const NROInvokedUrlCommand& command);
  void deleteDatabase(const NROInvokedUrlCommand& command);  // the "delete" action
  void backgroundExecuteSqlBatch(const NROInvokedUrlCommand& command);
  void executeSql(const NROInvokedUrlCommand& command);

  // The work of open, close, delete and backgroundExecuteSqlBatch, on the calling thread
  // (also offered as actions). Any thread.
  void openNow(const NROInvokedUrlCommand& command);
  void closeNow(const NROInvokedUrlCommand& command);
  void deleteNow(const NROInvokedUrlCommand& command);
  void executeSqlBatchNow(const NROInvokedUrlCommand& command);

  // The location's folder joined with the name; nothing when the name is absent or not one
  // plain file name, or the location key is unknown. Any thread.
  std::optional<std::string> getDBPath(const std::optional<std::string>& name, const std::string& location) const;
  // Runs one statement record against the database named by dbargs["dbname"] and returns
  // its outcome without sending it; the message is held as JSON text. Any thread.
  NROPluginResultPtr executeSqlWithDict(const nlohmann::json& statement, const nlohmann::json& dbargs);
  // Binds one parameter at a 1-based position; the engine's result code. Any thread.
  static int bindStatement(sqlite3_stmt* statement, const nlohmann::json& value, int index);
  // {"code": mapped error code, "message": the engine's message} of the connection.
  static nlohmann::json captureSQLiteErrorFromDb(sqlite3* db);
  static int mapSQLiteErrorCode(int sqliteCode);

  // Whether a name can be used as a database file name: not empty, not "." or "..", no
  // "/" and no NUL.
  static bool isPlainFileName(const std::string& name);
  // What this process's SQLite lacks of what the plug-in relies on (serialized threading,
  // FTS3, FTS4, R-Tree), as readable names; empty when nothing is missing. Any thread.
  static std::vector<std::string> missingEngineFeatures();

  // The location table (fixed by pluginInitialize).
  const std::map<std::string, std::string>& appDBPaths() const { return appDBPaths_; }
  // The open connection of a database name, or null (tests and tools). Any thread.
  std::shared_ptr<NROSQLiteConnection> openConnection(const std::string& name) const;

  NRO_PLUGIN_ACTIONS(SQLitePlugin, {"echoStringValue", &SQLitePlugin::echoStringValue}, {"open", &SQLitePlugin::open},
                     {"close", &SQLitePlugin::close}, {"delete", &SQLitePlugin::deleteDatabase},
                     {"backgroundExecuteSqlBatch", &SQLitePlugin::backgroundExecuteSqlBatch},
                     {"executeSql", &SQLitePlugin::executeSql}, {"openNow", &SQLitePlugin::openNow},
                     {"closeNow", &SQLitePlugin::closeNow}, {"deleteNow", &SQLitePlugin::deleteNow},
                     {"executeSqlBatchNow", &SQLitePlugin::executeSqlBatchNow})

 private:
  // The last statement of a batch, kept prepared (and reset) for the next one in case it has
  // the same text: a batch of one INSERT repeated is prepared once, not once per row.
  struct PreparedStatement {
    std::shared_ptr<NROSQLiteConnection> connection;  // declared first: it outlives the statement
    std::string sql;
    NROSQLiteConnection::Statement statement;
    // Finalizes the statement, then lets the connection go (its close needs none open).
    void clear() {
      statement.reset();
      sql.clear();
      connection.reset();
    }
  };
  // Runs one statement and writes its message into the writer as JSON text: the success
  // dictionary, or the error dictionary or text. Returns OK or ERROR. With a cache, reuses
  // its statement when the connection and text are the same, and leaves this one in it.
  NROResultStatus executeStatement(const nlohmann::json& statement, const nlohmann::json& dbargs,
                                   NROJSONTextWriter& message, PreparedStatement* cache = nullptr);
  // The work of the ...Now actions, answering through the given delegate. Any thread.
  using Work = void (SQLitePlugin::*)(const NROInvokedUrlCommand&, const std::weak_ptr<NROCommandDelegate>&);
  void openWith(const NROInvokedUrlCommand& command, const std::weak_ptr<NROCommandDelegate>& replyTo);
  void closeWith(const NROInvokedUrlCommand& command, const std::weak_ptr<NROCommandDelegate>& replyTo);
  void deleteWith(const NROInvokedUrlCommand& command, const std::weak_ptr<NROCommandDelegate>& replyTo);
  void executeSqlBatchWith(const NROInvokedUrlCommand& command, const std::weak_ptr<NROCommandDelegate>& replyTo);
  // Answers through the plug-in's delegate link (main thread, or any thread while the
  // plug-in is not being disposed), or through the one given.
  void send(const NROPluginResultPtr& result, const NROInvokedUrlCommand& command);
  void send(const NROPluginResultPtr& result, const NROInvokedUrlCommand& command,
            const std::weak_ptr<NROCommandDelegate>& replyTo);
  // Posts the work with the delegate of this moment. Main thread.
  void runInBackground(const NROInvokedUrlCommand& command, Work work);

  std::map<std::string, std::string> appDBPaths_;
  LumoThreadSafeMutableDictionary<std::string, std::shared_ptr<NROSQLiteConnection>> openDBs_;
  std::mutex openLock_;
};
