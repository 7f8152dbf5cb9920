// Types of the SQLite module (plugins/sqlite.js) and the "SQLitePlugin" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  /** What a parameter binds as: NULL, an integer or a real, text; a boolean as 1.0 or 0.0. */
  type SQLValue = string | number | boolean | null;
  /** A column's value in a row: blobs come as text. */
  type SQLColumnValue = string | number | null;
  /** A statement: its SQL, [sql, params] or {sql, params}. */
  type SQLStatement = string | [sql: string, params?: SQLValue[]] | { sql: string; params?: SQLValue[] };
  /** Where a database file lives: Documents, Library, or Library/LocalDatabase. */
  type SQLiteLocation = 'docs' | 'libs' | 'nosync';

  interface SQLResult {
    rows: Array<{ [column: string]: SQLColumnValue }>;
    rowsAffected: number;
    /** The last inserted row's id, when the statement changed rows. */
    insertId?: number;
  }
  interface SQLStatementRecord {
    sql: string;
    params?: SQLValue[];
  }
  interface SQLDatabaseArgs {
    dbname: string;
  }
  /** A failure's answer: {code, message} of the engine, or the plug-in's text. */
  type SQLFailure = { code: number; message: string } | string;
  type SQLBatchEntry =
    | { type: 'success'; result: SQLResult }
    | { type: 'error'; error: SQLFailure; result: SQLFailure };

  interface SQLiteOpenRequest {
    name: string;
    dblocation?: SQLiteLocation;
  }
  interface SQLiteBatchRequest {
    dbargs: SQLDatabaseArgs;
    executes: SQLStatementRecord[];
  }
  interface SQLiteDeleteRequest {
    path: string;
    dblocation?: SQLiteLocation;
  }
  interface Services {
    SQLitePlugin: {
      echoStringValue: Action<[request: { value: string }], string>;
      open: Action<[request: SQLiteOpenRequest], string>;
      close: Action<[request: { path: string }], string>;
      delete: Action<[request: SQLiteDeleteRequest], string>;
      backgroundExecuteSqlBatch: Action<[request: SQLiteBatchRequest], SQLBatchEntry[]>;
      executeSql: Action<[request: { dbargs: SQLDatabaseArgs; ex: SQLStatementRecord }], SQLResult>;
      openNow: Action<[request: SQLiteOpenRequest], string>;
      closeNow: Action<[request: { path: string }], string>;
      deleteNow: Action<[request: SQLiteDeleteRequest], string>;
      executeSqlBatchNow: Action<[request: SQLiteBatchRequest], SQLBatchEntry[]>;
    };
  }
  interface Modules {
    'nerovo/plugins/sqlite': SQLiteModule;
  }

  /** The rejection of a batch or transaction: the first failed statement's error. */
  interface SQLBatchError extends ServiceError {
    /** The failed statement's position in the list given. */
    index: number;
    /** Every statement's outcome: its result, or its error. */
    results: Array<SQLResult | ServiceError>;
  }

  /** An open database. Its requests run one after the other, in the order they were made. */
  interface SQLiteDatabase {
    readonly name: string;
    readonly location: SQLiteLocation;
    executeSql(sql: string, params?: SQLValue[]): Promise<SQLResult>;
    /** Each statement on its own; rejects with an SQLBatchError when one failed (the others still ran). */
    batch(statements: SQLStatement[]): Promise<SQLResult[]>;
    /** All statements or none; rejects with an SQLBatchError when one failed. */
    transaction(statements: SQLStatement[]): Promise<SQLResult[]>;
    close(): Promise<string>;
  }

  /** Web SQL error codes: the rejection's code of an engine failure. */
  interface SQLErrorCodes {
    UNKNOWN_ERR: number;
    QUOTA_ERR: number;
    SYNTAX_ERR: number;
    CONSTRAINT_ERR: number;
  }

  interface SQLiteModule {
    codes: SQLErrorCodes;
    /** Opens (creating it when missing) a database file; one name is open once at a time. */
    open(name: string, options?: { location?: SQLiteLocation }): Promise<SQLiteDatabase>;
    /** Removes the database file (not its journal files). */
    deleteDatabase(name: string, options?: { location?: SQLiteLocation }): Promise<string>;
  }
}
