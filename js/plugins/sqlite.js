// SQLite databases in the app's container ("SQLitePlugin" service):
// nerovo.require('nerovo/plugins/sqlite').
//
//   var sqlite = nerovo.require('nerovo/plugins/sqlite');
//   var db = await sqlite.open('notes.db');                       // in Documents ("docs")
//   await db.executeSql('CREATE TABLE IF NOT EXISTS notes (text TEXT)');
//   var r = await db.executeSql('INSERT INTO notes VALUES (?)', ['hi']);  // {rows, rowsAffected, insertId}
//   await db.transaction([['INSERT INTO notes VALUES (?)', ['a']], 'DELETE FROM notes WHERE 0']);
//   await db.close();
//
// A statement is its SQL text, [sql, params] or {sql, params}. A failed statement rejects
// with an Error whose code is the Web SQL code (one of `codes`) and whose message is the
// engine's, or the plug-in's text with the code "ERROR".
//
// The plug-in runs batches on a pool of threads, so two batches on one database may
// interleave statement by statement; a Database here runs its requests one after the
// other, in the order they were made, so that a transaction holds the connection alone.
(function (nerovo) {
  'use strict';
  nerovo.define('nerovo/plugins/sqlite', function (require, exports) {
    var errors = nerovo.require('nerovo/error');
    var SERVICE = 'SQLitePlugin';

    exports.codes = { UNKNOWN_ERR: 0, QUOTA_ERR: 4, SYNTAX_ERR: 5, CONSTRAINT_ERR: 6 };
    var names = {};
    Object.keys(exports.codes).forEach(function (name) {
      names[exports.codes[name]] = name;
    });
    errors.setCodeNames(SERVICE, names);

    /**
     * @template {nerovo.ActionName<'SQLitePlugin'>} A
     * @param {A} action
     * @param {nerovo.Args<'SQLitePlugin', A>[0]} request
     * @returns {Promise<nerovo.Answer<'SQLitePlugin', A>>}
     */
    function call(action, request) {
      // each caller's request is checked against this function's declaration
      return nerovo.call('SQLitePlugin', action, /** @type {any} */ ([request]));
    }

    function statementRecord(statement) {
      if (typeof statement === 'string') return { sql: statement, params: [] };
      if (Array.isArray(statement)) return { sql: statement[0], params: statement[1] || [] };
      if (statement && typeof statement === 'object') return { sql: statement.sql, params: statement.params || [] };
      throw new TypeError('a statement is SQL text, [sql, params] or {sql, params}, not ' + typeof statement);
    }

    // The results of a batch's entries; the first failed entry rejects the whole, with every
    // entry's outcome (a result, or an Error) on it as error.results and its position as
    // error.index.
    function outcomes(entries, action, skip) {
      var results = [];
      var failed = null;
      var list = (entries || []).slice(skip);
      for (var index = 0; index < list.length; index++) {
        var entry = list[index];
        if (entry && entry.type === 'success') {
          results.push(entry.result);
          continue;
        }
        var error = /** @type {nerovo.SQLBatchError} */ (errors.fromAnswer(entry ? entry.error : entry, SERVICE, action));
        error.index = index;
        results.push(error);
        if (!failed) failed = error;
      }
      if (failed) {
        failed.results = results;
        throw failed;
      }
      return results;
    }

    function Database(name, location) {
      this.name = name;
      this.location = location;
      this._args = { dbname: name };
      /** @type {Promise<void>} */
      this._last = Promise.resolve();
    }

    /**
     * Runs work() once the requests made before it have settled.
     * @template T
     * @param {() => T | PromiseLike<T>} work
     * @returns {Promise<T>}
     */
    Database.prototype._queue = function (work) {
      var run = this._last.then(work, work);
      this._last = run.then(
        function () {},
        function () {}
      );
      return run;
    };

    Database.prototype._batch = function (records) {
      return call('backgroundExecuteSqlBatch', { dbargs: this._args, executes: records });
    };

    // One statement: resolves with {rows, rowsAffected, insertId (when a row was inserted)}.
    Database.prototype.executeSql = function (sql, params) {
      var request = { dbargs: this._args, ex: { sql: sql, params: params || [] } };
      return this._queue(function () {
        return call('executeSql', request);
      });
    };

    // Statements run in order, each on its own; resolves with their results. The plug-in
    // runs them all whatever fails; the first failure rejects (see outcomes).
    Database.prototype.batch = function (statements) {
      var self = this;
      return this._queue(function () {
        return self._batch(statements.map(statementRecord)).then(function (entries) {
          return outcomes(entries, 'backgroundExecuteSqlBatch', 0);
        });
      });
    };

    // The statements as one transaction: all of them take effect, or, when one fails, none
    // does and the promise rejects as batch does. A savepoint, so that it also nests in a
    // transaction the page opened itself.
    Database.prototype.transaction = function (statements) {
      var self = this;
      var action = 'backgroundExecuteSqlBatch';
      return this._queue(function () {
        var records = [statementRecord('SAVEPOINT nerovo_transaction')].concat(statements.map(statementRecord));
        return self._batch(records).then(function (entries) {
          entries = entries || [];
          // Without the savepoint the statements ran on their own: nothing to undo.
          outcomes(entries.slice(0, 1), action, 0);
          var results;
          try {
            results = outcomes(entries, action, 1);
          } catch (error) {
            var undo = ['ROLLBACK TO nerovo_transaction', 'RELEASE nerovo_transaction'].map(statementRecord);
            return self._batch(undo).then(function () {
              throw error;
            });
          }
          return self._batch([statementRecord('RELEASE nerovo_transaction')]).then(function (released) {
            outcomes(released, action, 0);
            return results;
          });
        });
      });
    };

    // Closes the database once the requests made before have settled.
    Database.prototype.close = function () {
      var name = this.name;
      return this._queue(function () {
        return call('close', { path: name });
      });
    };

    // Opens (and creates) the database file `name` in a location: "docs" (Documents, the
    // default), "libs" (Library) or "nosync" (Library/LocalDatabase). Resolves with a
    // Database. One name is open once at a time, whatever its location.
    exports.open = function (name, options) {
      var location = (options && options.location) || 'docs';
      return call('open', { name: name, dblocation: location }).then(function () {
        return new Database(name, location);
      });
    };

    // Removes the database file (not its journal files); an open database is dropped.
    exports.deleteDatabase = function (name, options) {
      return call('delete', { path: name, dblocation: (options && options.location) || 'docs' });
    };
  });
})(window.nerovo);
