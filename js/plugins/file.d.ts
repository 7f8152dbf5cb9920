// Types of the file module (plugins/file.js) and the "File" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  /** A file or directory as the File service describes it. */
  interface FileEntry {
    isFile: boolean;
    isDirectory: boolean;
    /** The path in its file system; a directory's ends with "/". */
    fullPath: string;
    name: string;
    filesystemName: string;
    /** Its file: URL on disk. */
    nativeURL: string;
  }
  interface FileSystemRecord {
    name: string;
    root: FileEntry;
  }
  interface FileMetadata {
    fullPath: string;
    type: string;
    name: string;
    size: number;
    /** Milliseconds since 1970, when the system tells. */
    lastModifiedDate?: number;
  }
  /** The app's folders as file: URLs. */
  interface FilePaths {
    applicationDirectory: string;
    applicationStorageDirectory: string;
    dataDirectory: string;
    syncedDataDirectory: string;
    documentsDirectory: string;
    cacheDirectory: string;
    tempDirectory: string;
  }
  interface FileOptions {
    create?: boolean;
    exclusive?: boolean;
  }
  /** Text, or bytes (sent as an ArrayBuffer). */
  type FileData = string | ArrayBuffer | ArrayBufferView;

  interface Services {
    File: {
      requestFileSystem: Action<[type: number, size: number], FileSystemRecord>;
      requestAllFileSystems: Action<[], FileEntry[]>;
      requestAllPaths: Action<[], FilePaths>;
      resolveLocalFileSystemURI: Action<[url: string], FileEntry>;
      getFile: Action<[dirURL: string, path: string, options: FileOptions | null], FileEntry>;
      getDirectory: Action<[dirURL: string, path: string, options: FileOptions | null], FileEntry>;
      getParent: Action<[url: string], FileEntry>;
      setMetadata: Action<[url: string, metadata: { [key: string]: number }], null>;
      getFileMetadata: Action<[url: string], FileMetadata>;
      readEntries: Action<[dirURL: string], FileEntry[]>;
      remove: Action<[url: string], null>;
      removeRecursively: Action<[url: string], null>;
      copyTo: Action<[url: string, dirURL: string, name?: string], FileEntry>;
      moveTo: Action<[url: string, dirURL: string, name?: string], FileEntry>;
      readAsText: Action<[url: string, encoding: string, start: number, end: number], string>;
      readAsDataURL: Action<[url: string, start: number, end: number], string>;
      readAsArrayBuffer: Action<[url: string, start: number, end: number], ArrayBuffer>;
      readAsBinaryString: Action<[url: string, start: number, end: number], string>;
      truncate: Action<[url: string, size: number], number>;
      write: Action<[url: string, data: FileData, position: number], number>;
      testFileExists: Action<[path: string], 0 | 1>;
      testDirectoryExists: Action<[path: string], 0 | 1>;
      getFreeDiskSpace: Action<[], string>;
      _getLocalFilesystemPath: Action<[url: string], string>;
    };
  }
  interface Modules {
    'nerovo/plugins/file': FileModule;
  }

  /** File error codes: the rejection's code of a File failure. */
  interface FileErrorCodes {
    NOT_FOUND_ERR: number;
    SECURITY_ERR: number;
    ABORT_ERR: number;
    NOT_READABLE_ERR: number;
    ENCODING_ERR: number;
    NO_MODIFICATION_ALLOWED_ERR: number;
    INVALID_STATE_ERR: number;
    SYNTAX_ERR: number;
    INVALID_MODIFICATION_ERR: number;
    QUOTA_EXCEEDED_ERR: number;
    TYPE_MISMATCH_ERR: number;
    PATH_EXISTS_ERR: number;
  }

  /**
   * The File service as promises. URLs are nrofile://localhost/<file system>/<path> (see
   * url()). Failures reject with a ServiceError whose code is one of `codes`.
   */
  interface FileModule {
    codes: FileErrorCodes;
    /** The URL of a full path ("/a/b.txt") in a file system ("persistent"), escaped. */
    url(fileSystem: string, fullPath?: string): string;
    /** type: the file system's position (0 temporary, 1 persistent, ...). */
    requestFileSystem(type: number, size?: number): Promise<FileSystemRecord>;
    requestAllFileSystems(): Promise<FileEntry[]>;
    requestAllPaths(): Promise<FilePaths>;
    resolve(url: string): Promise<FileEntry>;
    getFile(dirURL: string, path: string, options?: FileOptions | null): Promise<FileEntry>;
    getDirectory(dirURL: string, path: string, options?: FileOptions | null): Promise<FileEntry>;
    getParent(url: string): Promise<FileEntry>;
    getMetadata(url: string): Promise<FileMetadata>;
    setMetadata(url: string, metadata: { [key: string]: number }): Promise<null>;
    readEntries(dirURL: string): Promise<FileEntry[]>;
    remove(url: string): Promise<null>;
    removeRecursively(url: string): Promise<null>;
    copyTo(url: string, dirURL: string, name?: string): Promise<FileEntry>;
    moveTo(url: string, dirURL: string, name?: string): Promise<FileEntry>;
    /** Bytes start to end (end -1: to the end of the file). */
    readAsText(url: string, start?: number, end?: number): Promise<string>;
    readAsDataURL(url: string, start?: number, end?: number): Promise<string>;
    readAsArrayBuffer(url: string, start?: number, end?: number): Promise<ArrayBuffer>;
    readAsBinaryString(url: string, start?: number, end?: number): Promise<string>;
    /** Writes from the position on, cutting what was after it; resolves with the bytes written. */
    write(url: string, data: FileData, position?: number): Promise<number>;
    /** Resolves with the new length. */
    truncate(url: string, size: number): Promise<number>;
    /** Free bytes of the Documents folder's volume, as decimal text. */
    freeDiskSpace(): Promise<string>;
    /** The file's path on disk. */
    localPath(url: string): Promise<string>;
  }
}
