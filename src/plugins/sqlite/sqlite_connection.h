// One SQLite connection (sqlite3*), owned by this wrapper and closed when the last owner
// lets go. The SQLite plug-in shares it between its table of open databases and every
// statement running on it, so closing or deleting a database while a statement runs only
// drops the table's share: the connection closes once that statement has finished.
//
// Threads: the connection is opened in serialized mode, so any thread may use it. A
// statement's prepare, bind, step, change count and finalize hold statementLock(), so that
// statement's rows affected and insert id are its own while other threads use the
// connection; statements from different threads interleave one whole statement at a time.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

class NROSQLiteConnection {
 public:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  // A prepared statement, finalized when it goes out of scope.
  using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

  // Opens the file read-write, creating it when missing; the path is never read as a URI.
  // On failure returns null with the engine's result code in *resultCode; any handle the
  // engine returned is closed already.
  static std::shared_ptr<NROSQLiteConnection> open(const std::string& path, int* resultCode);

  ~NROSQLiteConnection();
  NROSQLiteConnection(const NROSQLiteConnection&) = delete;
  NROSQLiteConnection& operator=(const NROSQLiteConnection&) = delete;

  // Borrowed; valid while this wrapper lives.
  sqlite3* handle() const { return db_; }
  // Held for the whole life of one statement (see above). Never take another lock of the
  // plug-in while holding it.
  std::mutex& statementLock() { return statementLock_; }

 private:
  explicit NROSQLiteConnection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::mutex statementLock_;
};
