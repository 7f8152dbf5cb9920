#include "plugins/sqlite/sqlite_connection.h"

#include "platform/log.h"

std::shared_ptr<NROSQLiteConnection> NROSQLiteConnection::open(const std::string& path, int* resultCode) {
  sqlite3* db = nullptr;
  // Libraries built to read URI file names do so for any name that starts with "file:",
  // whatever the open flags say; a relative path starting so would then carry options
  // (another file, shared memory). With a "./" before it, it is always a plain path.
  std::string name = path.empty() || path.front() == '/' ? path : "./" + path;
  // FULLMUTEX makes this connection serialized even if the process switched the library's
  // default threading mode; otherwise the flags are those of sqlite3_open.
  int rc =
      sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (resultCode) *resultCode = rc;
  // The engine usually hands back a handle even when the open failed; it must be closed.
  std::shared_ptr<NROSQLiteConnection> connection(db ? new NROSQLiteConnection(db) : nullptr);
  if (rc != SQLITE_OK) return nullptr;
  return connection;
}

NROSQLiteConnection::~NROSQLiteConnection() {
  // Every statement is finalized by its scope before the last owner lets go, so the plain
  // close cannot find one still open.
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    NROLog("SQLitePlugin: closing a database failed: {}", sqlite3_errstr(rc));
    sqlite3_close_v2(db_);
  }
}
