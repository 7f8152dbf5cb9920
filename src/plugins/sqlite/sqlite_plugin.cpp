#include "plugins/sqlite/sqlite_plugin.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

#include "bridge/command_delegate.h"
#include "platform/backup_exclusion.h"
#include "platform/container.h"
#include "platform/log.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultLocation = "docs";
constexpr const char* kNameMissing = "INTERNAL PLUGIN ERROR: open with database name missing";
constexpr const char* kPathMissing = "INTERNAL PLUGIN ERROR: You must specify database path";
constexpr const char* kInvalidName = "Invalid database name: it must be one plain file name";

// The string under the key, borrowed from the object; null when absent or not a string.
const std::string* stringRef(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<std::string> stringField(const json& object, const char* key) {
  const std::string* s = stringRef(object, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// An absent key means the default location; a key present with anything but a known
// location's name (null included) is an unknown location.
std::string locationField(const json& object) {
  if (!object.is_object()) return kDefaultLocation;
  auto it = object.find("dblocation");
  if (it == object.end()) return kDefaultLocation;
  return it->is_string() ? it->get<std::string>() : std::string();
}

const json& firstArgument(const NROInvokedUrlCommand& command) {
  static const json empty = json::object();
  const json& args = command.arguments();
  return !args.empty() && args[0].is_object() ? args[0] : empty;
}

// The columns of a result that share one name, in column order. A row's value under the
// name is that of the last of them that has one: rows used to be built by letting each
// column in turn overwrite the one before, and a column without a value overwrote nothing.
struct RowKey {
  std::string name;
  std::string key;  // "name": as JSON text
  bool writable;    // false when the name is not UTF-8
  std::vector<int> columns;
};

std::vector<RowKey> rowKeys(sqlite3_stmt* statement) {
  int count = sqlite3_column_count(statement);
  std::vector<std::pair<std::string, int>> named;
  named.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* n = sqlite3_column_name(statement, i);
    named.emplace_back(n ? n : "", i);
  }
  // In the order a value tree writes its keys, so that the text is what it used to be.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RowKey> keys;
  for (auto& [name, column] : named) {
    if (keys.empty() || keys.back().name != name) {
      RowKey k{name, std::string(), true, {}};
      k.writable = NROJSONTextWriter::appendString(k.key, name);
      if (!k.writable) k.key = "\"\"";
      k.key += ':';
      keys.push_back(std::move(k));
    }
    keys.back().columns.push_back(column);
  }
  return keys;
}

// Writes one column's value; false, with nothing written, when it has none (bytes that are
// not UTF-8 text have no JSON value).
bool writeColumn(sqlite3_stmt* statement, int i, NROJSONTextWriter& message) {
  switch (sqlite3_column_type(statement, i)) {
    case SQLITE_INTEGER:
      message.integer(static_cast<int64_t>(sqlite3_column_int64(statement, i)));
      return true;
    case SQLITE_FLOAT:
      message.number(sqlite3_column_double(statement, i));
      return true;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const unsigned char* text = sqlite3_column_text(statement, i);
      size_t length = static_cast<size_t>(sqlite3_column_bytes(statement, i));
      // The engine gives an empty blob no pointer at all; it is still the empty string.
      if (!text) {
        if (length != 0) return false;
        message.raw("\"\"");
        return true;
      }
      return message.optionalString(std::string_view(reinterpret_cast<const char*>(text), length));
    }
    default:
      message.raw("null");
      return true;
  }
}

void writeRow(sqlite3_stmt* statement, const std::vector<RowKey>& keys, NROJSONTextWriter& message) {
  std::string& out = message.text();
  out += '{';
  bool first = true;
  for (const RowKey& k : keys) {
    for (auto column = k.columns.rbegin(); column != k.columns.rend(); ++column) {
      size_t before = out.size();
      if (!first) out += ',';
      out += k.key;
      if (writeColumn(statement, *column, message)) {
        if (!k.writable) message.setUnwritable(k.name);
        first = false;
        break;
      }
      out.resize(before);
    }
  }
  out += '}';
}

void writeSQLiteError(sqlite3* db, NROJSONTextWriter& message) {
  json error = SQLitePlugin::captureSQLiteErrorFromDb(db);
  message.raw("{\"code\":");
  message.integer(error["code"].get<int64_t>());
  message.raw(",\"message\":");
  message.string(error["message"].get_ref<const std::string&>());
  message.raw("}");
}

// The written message as a result. A message that cannot be written reaches the page as
// null, with the log line the bridge gives any message it cannot write.
NROPluginResultPtr textResult(NROResultStatus status, NROJSONTextWriter& message) {
  if (const auto& failure = message.failure()) {
    NROLog("NSArray JSONString error: {}", *failure);
    return NROPluginResult::resultWithStatusAsJSONText(status, "null");
  }
  return NROPluginResult::resultWithStatusAsJSONText(status, message.takeText());
}

// The page's SQL may use its own database in every ordinary way, but must not reach into
// the library or out of the container. The two-argument fts3_tokenizer() registers a
// tokenizer from a raw address (the engine later calls through it) and the one-argument
// form reveals a library address, so the function is refused in both forms. ATTACH of a
// named file, and VACUUM INTO (which attaches its target), would create or open files
// anywhere the user can write; only the nameless temporary database plain VACUUM attaches
// for its copy, and ":memory:", stay allowed. The two directory PRAGMAs move every
// connection's files in the whole process, not this database's.
int authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
      return first && (std::strcmp(first, "") == 0 || std::strcmp(first, ":memory:") == 0) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      return second && sqlite3_stricmp(second, "fts3_tokenizer") == 0 ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      return first && (sqlite3_stricmp(first, "temp_store_directory") == 0 ||
                       sqlite3_stricmp(first, "data_store_directory") == 0)
                 ? SQLITE_DENY
                 : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// Engine settings every connection runs with: what a build of the library with a
// synchronous default of EXTRA and temporary storage in memory would give, without the
// ways out of the database that the library may have been built with.
bool configure(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr));
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, static_cast<int*>(nullptr));
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, static_cast<int*>(nullptr));
  if (sqlite3_set_authorizer(db, authorize, nullptr) != SQLITE_OK) return false;
  return sqlite3_exec(db, "PRAGMA synchronous=EXTRA; PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

// A database that has no page yet is new: it gets the 1024-byte pages a library built with
// that default page size would give it. Existing files keep theirs.
bool setPageSizeIfNew(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &raw, nullptr) != SQLITE_OK) return false;
  NROSQLiteConnection::Statement statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return false;
  if (sqlite3_column_int64(raw, 0) != 0) return true;
  statement.reset();
  return sqlite3_exec(db, "PRAGMA page_size=1024;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

// ---- set-up ----

void SQLitePlugin::pluginInitialize() {
  for (const auto& missing : missingEngineFeatures()) NROLog("SQLitePlugin: the SQLite library lacks {}", missing);

  auto container = NROContainer::current();
  std::string library = container->libraryPath();
  appDBPaths_.clear();
  appDBPaths_["docs"] = container->documentsPath();
  appDBPaths_["libs"] = library;
  std::string nosync = library + "/LocalDatabase";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(nosync, ec))) {
    appDBPaths_["nosync"] = nosync;
  } else if (fs::create_directory(nosync, ec) && !ec) {
    // Best effort: a file system without user attributes keeps the folder unmarked.
    NROSetExcludedFromBackup(nosync, true);
    appDBPaths_["nosync"] = nosync;
  } else {
    appDBPaths_["nosync"] = library;
  }
}

std::vector<std::string> SQLitePlugin::missingEngineFeatures() {
  std::vector<std::string> missing;
  if (sqlite3_threadsafe() != 1) missing.emplace_back("serialized threading");
  if (!sqlite3_compileoption_used("ENABLE_FTS3")) missing.emplace_back("FTS3");
  if (!sqlite3_compileoption_used("ENABLE_FTS4")) missing.emplace_back("FTS4");
  if (!sqlite3_compileoption_used("ENABLE_RTREE")) missing.emplace_back("R-Tree");
  return missing;
}

bool SQLitePlugin::isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::optional<std::string> SQLitePlugin::getDBPath(const std::optional<std::string>& name,
                                                   const std::string& location) const {
  if (!name || !isPlainFileName(*name)) return std::nullopt;
  auto it = appDBPaths_.find(location);
  if (it == appDBPaths_.end()) return std::nullopt;
  return it->second + "/" + *name;
}

std::shared_ptr<NROSQLiteConnection> SQLitePlugin::openConnection(const std::string& name) const {
  return openDBs_.objectForKey(name).value_or(nullptr);
}

// ---- delivery ----

void SQLitePlugin::send(const NROPluginResultPtr& result, const NROInvokedUrlCommand& command) {
  send(result, command, commandDelegate());
}

void SQLitePlugin::send(const NROPluginResultPtr& result, const NROInvokedUrlCommand& command,
                        const std::weak_ptr<NROCommandDelegate>& replyTo) {
  if (auto delegate = replyTo.lock()) delegate->sendPluginResult(result, command.callbackId());
}

void SQLitePlugin::runInBackground(const NROInvokedUrlCommand& command, Work work) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // Shared, not a main-thread weak pointer: the job checks on the worker that the plug-in
  // is still there and keeps it alive (its databases with it) while the work runs.
  std::weak_ptr<SQLitePlugin> weak = sharedFromThis(this);
  // The job answers through the delegate taken here: the plug-in's own link is reset by
  // dispose() on the main thread and must not be read on a worker. The record shares its
  // arguments, so this copy is cheap however large or deep the page's arguments are.
  delegate->runInBackground([weak, command, work, replyTo = std::weak_ptr<NROCommandDelegate>(delegate)] {
    if (auto self = weak.lock()) ((*self).*work)(command, replyTo);
  });
}

// ---- actions ----

void SQLitePlugin::echoStringValue(const NROInvokedUrlCommand& command) {
  auto value = stringField(firstArgument(command), "value");
  send(value ? NROPluginResult::resultWithStatusAsString(NROResultStatus::OK, *value)
             : NROPluginResult::resultWithStatus(NROResultStatus::OK),
       command);
}

void SQLitePlugin::open(const NROInvokedUrlCommand& command) { runInBackground(command, &SQLitePlugin::openWith); }
void SQLitePlugin::close(const NROInvokedUrlCommand& command) { runInBackground(command, &SQLitePlugin::closeWith); }
void SQLitePlugin::deleteDatabase(const NROInvokedUrlCommand& command) {
  runInBackground(command, &SQLitePlugin::deleteWith);
}
void SQLitePlugin::backgroundExecuteSqlBatch(const NROInvokedUrlCommand& command) {
  runInBackground(command, &SQLitePlugin::executeSqlBatchWith);
}

void SQLitePlugin::executeSql(const NROInvokedUrlCommand& command) {
  const json& request = firstArgument(command);
  static const json none;
  auto ex = request.find("ex");
  auto dbargs = request.find("dbargs");
  send(executeSqlWithDict(ex == request.end() ? none : *ex, dbargs == request.end() ? none : *dbargs), command);
}

// ---- open, close, delete ----

void SQLitePlugin::openNow(const NROInvokedUrlCommand& command) { openWith(command, commandDelegate()); }

void SQLitePlugin::openWith(const NROInvokedUrlCommand& command, const std::weak_ptr<NROCommandDelegate>& replyTo) {
  const json& options = firstArgument(command);
  auto name = stringField(options, "name");
  auto path = getDBPath(name, locationField(options));
  auto error = [&](const char* message) {
    send(NROPluginResult::resultWithStatus(NROResultStatus::ERROR, message), command, replyTo);
  };

  if (sqlite3_threadsafe() == 0) {
    NROLog("INTERNAL PLUGIN ERROR: sqlite3_threadsafe() returns false value");
    return error("INTERNAL PLUGIN ERROR: sqlite3_threadsafe() returns false value");
  }
  if (name && !isPlainFileName(*name)) return error(kInvalidName);
  if (!path) {
    NROLog("INTERNAL PLUGIN ERROR (NOT EXPECTED): open with database name missing");
    return error(kNameMissing);
  }

  NROPluginResultPtr result;
  {
    // The test and the insertion under one lock: two opens of one name racing each other
    // cannot both get through.
    std::lock_guard lock(openLock_);
    if (openDBs_.objectForKey(*name)) {
      NROLog("INTERNAL PLUGIN ERROR: database already open for db name: {} (db file name: {})", *path, *name);
      result =
          NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "INTERNAL PLUGIN ERROR: database already open");
    } else if (auto connection = NROSQLiteConnection::open(*path, nullptr); !connection) {
      result = NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "Unable to open DB");
    } else if (!configure(connection->handle()) ||
               sqlite3_exec(connection->handle(), "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
                   SQLITE_OK ||
               !setPageSizeIfNew(connection->handle())) {
      // The connection closes as it goes out of scope, before the failure is answered.
      result = NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "Unable to open DB with key");
    } else {
      openDBs_.setObject(std::move(connection), *name);
      result = NROPluginResult::resultWithStatus(NROResultStatus::OK, "Database opened");
    }
  }
  send(result, command, replyTo);
}

void SQLitePlugin::closeNow(const NROInvokedUrlCommand& command) { closeWith(command, commandDelegate()); }

void SQLitePlugin::closeWith(const NROInvokedUrlCommand& command, const std::weak_ptr<NROCommandDelegate>& replyTo) {
  auto name = stringField(firstArgument(command), "path");
  NROPluginResultPtr result;
  if (!name) {
    result = NROPluginResult::resultWithStatus(NROResultStatus::ERROR, kPathMissing);
  } else if (auto connection = openDBs_.removeObjectForKey(*name); !connection) {
    result =
        NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "INTERNAL PLUGIN ERROR: Specified db was not open");
  } else {
    // Dropping the table's share closes the connection now, or when the statement still
    // running on it finishes.
    connection.reset();
    result = NROPluginResult::resultWithStatus(NROResultStatus::OK, "DB closed");
  }
  send(result, command, replyTo);
}

void SQLitePlugin::deleteNow(const NROInvokedUrlCommand& command) { deleteWith(command, commandDelegate()); }

void SQLitePlugin::deleteWith(const NROInvokedUrlCommand& command, const std::weak_ptr<NROCommandDelegate>& replyTo) {
  const json& options = firstArgument(command);
  auto name = stringField(options, "path");
  NROPluginResultPtr result;
  if (!name) {
    result = NROPluginResult::resultWithStatus(NROResultStatus::ERROR, kPathMissing);
  } else if (!isPlainFileName(*name)) {
    result = NROPluginResult::resultWithStatus(NROResultStatus::ERROR, kInvalidName);
  } else {
    auto path = getDBPath(name, locationField(options));
    std::error_code ec;
    // A folder is never a database: deleting one would take the databases inside with it.
    auto type = path ? fs::symlink_status(*path, ec).type() : fs::file_type::not_found;
    if (type != fs::file_type::not_found && type != fs::file_type::none && type != fs::file_type::directory) {
      // Closed (or left to close after its running statement) before the file goes.
      openDBs_.removeObjectForKey(*name);
      fs::remove(*path, ec);
      result = NROPluginResult::resultWithStatus(NROResultStatus::OK, "DB deleted");
    } else {
      result = NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "The database does not exist on that path");
    }
  }
  send(result, command, replyTo);
}

// ---- statements ----

void SQLitePlugin::executeSqlBatchNow(const NROInvokedUrlCommand& command) {
  executeSqlBatchWith(command, commandDelegate());
}

void SQLitePlugin::executeSqlBatchWith(const NROInvokedUrlCommand& command,
                                       const std::weak_ptr<NROCommandDelegate>& replyTo) {
  const json& request = firstArgument(command);
  static const json none;
  auto dbargsIt = request.find("dbargs");
  const json& dbargs = dbargsIt == request.end() ? none : *dbargsIt;
  NROJSONTextWriter message;
  message.raw("[");
  if (auto executes = request.find("executes"); executes != request.end() && executes->is_array()) {
    // Room for the usual entry of a statement without rows, so that a long batch of
    // inserts does not keep growing its text.
    message.text().reserve(executes->size() * 80 + 2);
    bool first = true;
    std::string error;
    PreparedStatement cache;
    for (const json& statement : *executes) {
      message.raw(first ? "{\"result\":" : ",{\"result\":");
      first = false;
      size_t start = message.text().size();
      if (executeStatement(statement, dbargs, message, &cache) == NROResultStatus::ERROR) {
        error.assign(message.text(), start);
        message.raw(",\"error\":");
        message.raw(error);
        message.raw(",\"type\":\"error\"}");
      } else {
        message.raw(",\"type\":\"success\"}");
      }
    }
  }
  message.raw("]");
  send(textResult(NROResultStatus::OK, message), command, replyTo);
}

NROPluginResultPtr SQLitePlugin::executeSqlWithDict(const json& statement, const json& dbargs) {
  NROJSONTextWriter message;
  NROResultStatus status = executeStatement(statement, dbargs, message);
  return textResult(status, message);
}

NROResultStatus SQLitePlugin::executeStatement(const json& statement, const json& dbargs, NROJSONTextWriter& message,
                                               PreparedStatement* cache) {
  auto fail = [&](const char* text) {
    message.string(text);
    return NROResultStatus::ERROR;
  };
  auto engineError = [&](sqlite3* db) {
    writeSQLiteError(db, message);
    return NROResultStatus::ERROR;
  };
  const std::string* dbname = stringRef(dbargs, "dbname");
  if (!dbname) return fail(kPathMissing);
  // A strong share: a close or delete meanwhile leaves this statement's connection open.
  std::shared_ptr<NROSQLiteConnection> connection = openConnection(*dbname);
  // A statement kept for another connection, or for one closed meanwhile, would keep that
  // connection open for the rest of the batch.
  if (cache && cache->connection != connection) cache->clear();
  if (!connection) return fail("INTERNAL PLUGIN ERROR: No such database, you must open it first");
  const std::string* sql = stringRef(statement, "sql");
  if (!sql) return fail("INTERNAL PLUGIN ERROR: You must specify a sql query to execute");

  sqlite3* db = connection->handle();
  std::lock_guard lock(connection->statementLock());
  int64_t before = sqlite3_total_changes64(db);
  NROSQLiteConnection::Statement prepared;
  int rc = SQLITE_OK;
  if (cache && cache->statement && cache->sql == *sql) {
    prepared = std::move(cache->statement);
  } else {
    sqlite3_stmt* fresh = nullptr;
    rc = sqlite3_prepare_v2(db, sql->c_str(), -1, &fresh, nullptr);
    prepared.reset(fresh);
    if (rc != SQLITE_OK) return engineError(db);
  }
  sqlite3_stmt* raw = prepared.get();
  // Back into the cache once done, however this statement ends. Reset at once, it holds no
  // lock on the database while it waits; with its bindings cleared it is as a fresh one.
  struct Recycle {
    NROSQLiteConnection::Statement& prepared;
    PreparedStatement* cache;
    const std::shared_ptr<NROSQLiteConnection>& connection;
    const std::string& sql;
    ~Recycle() {
      // Text with no statement in it (only a comment) prepares to nothing.
      if (!cache || !prepared) return;
      sqlite3_reset(prepared.get());
      sqlite3_clear_bindings(prepared.get());
      cache->statement = std::move(prepared);
      cache->connection = connection;
      if (cache->sql != sql) cache->sql = sql;
    }
  } recycle{prepared, cache, connection, *sql};

  if (auto params = statement.find("params"); params != statement.end() && params->is_array()) {
    int index = 1;
    for (const json& value : *params) {
      if (bindStatement(raw, value, index++) != SQLITE_OK) return engineError(db);
    }
  }

  std::vector<RowKey> keys;
  NROJSONTextWriter::Mark start = message.mark();
  message.raw("{\"rows\":[");
  bool first = true;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    if (first) {
      // Named only now: a kept statement whose schema changed is prepared again by its
      // first step, and its columns may have changed with it.
      keys = rowKeys(raw);
    } else {
      message.raw(",");
    }
    first = false;
    writeRow(raw, keys, message);
  }
  if (rc != SQLITE_DONE) {
    // The rows written so far are not part of the answer.
    message.rewind(start);
    return engineError(db);
  }

  int32_t rowsAffected = static_cast<int32_t>(sqlite3_total_changes64(db) - before);
  message.raw("],\"rowsAffected\":");
  message.integer(rowsAffected);
  if (rowsAffected > 0) {
    if (int64_t id = sqlite3_last_insert_rowid(db); id != 0) {
      message.raw(",\"insertId\":");
      message.integer(id);
    }
  }
  message.raw("}");
  return NROResultStatus::OK;
}

int SQLitePlugin::bindStatement(sqlite3_stmt* statement, const json& value, int index) {
  switch (value.type()) {
    case json::value_t::null:
      return sqlite3_bind_null(statement, index);
    case json::value_t::number_integer:
      return sqlite3_bind_int64(statement, index, value.get<int64_t>());
    case json::value_t::number_unsigned: {
      // JSON reads non-negative integers as unsigned; those that fit are 64-bit integers,
      // larger ones are numbers the page could only have meant as floating point.
      uint64_t u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return sqlite3_bind_int64(statement, index, static_cast<int64_t>(u));
      return sqlite3_bind_double(statement, index, static_cast<double>(u));
    }
    case json::value_t::number_float:
      return sqlite3_bind_double(statement, index, value.get<double>());
    case json::value_t::boolean:
      return sqlite3_bind_double(statement, index, value.get<bool>() ? 1.0 : 0.0);
    case json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(statement, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
      // Arrays and dictionaries are bound as their compact JSON text.
      std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

json SQLitePlugin::captureSQLiteErrorFromDb(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return json{{"code", mapSQLiteErrorCode(sqlite3_errcode(db))}, {"message", message ? message : ""}};
}

int SQLitePlugin::mapSQLiteErrorCode(int sqliteCode) {
  switch (sqliteCode) {
    case SQLITE_ERROR:
      return kSyntaxErr;
    case SQLITE_CONSTRAINT:
      return kConstraintErr;
    case SQLITE_FULL:
      return kQuotaErr;
    default:
      return kUnknownErr;
  }
}
