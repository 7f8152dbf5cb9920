// The "File" service as promises: each function resolves with the plug-in's answer (an
// entry record, a file system record, text, bytes as an ArrayBuffer, a count) and rejects
// with an Error whose code is the file error code (one of `codes`) and whose message is its
// name, or the plug-in's text.
window.nerovo.define('nerovo/plugins/file', function (require, exports) {
  /**
   * @template {nerovo.ActionName<'File'>} A
   * @param {A} action
   * @param {nerovo.Args<'File', A>} args
   * @returns {Promise<nerovo.Answer<'File', A>>}
   */
  function call(action, args) {
    return window.nerovo.call('File', action, args);
  }
  exports.codes = {
    NOT_FOUND_ERR: 1, SECURITY_ERR: 2, ABORT_ERR: 3, NOT_READABLE_ERR: 4, ENCODING_ERR: 5,
    NO_MODIFICATION_ALLOWED_ERR: 6, INVALID_STATE_ERR: 7, SYNTAX_ERR: 8, INVALID_MODIFICATION_ERR: 9,
    QUOTA_EXCEEDED_ERR: 10, TYPE_MISMATCH_ERR: 11, PATH_EXISTS_ERR: 12,
  };
  var names = {};
  Object.keys(exports.codes).forEach(function (name) { names[exports.codes[name]] = name; });
  require('nerovo/error').setCodeNames('File', names);
  // The URL of a full path ("/a/b.txt") in a file system ("persistent"), escaped for a page.
  exports.url = function (fileSystem, fullPath) {
    return 'nrofile://localhost/' + fileSystem + encodeURI(fullPath || '/');
  };
  exports.requestFileSystem = function (type, size) { return call('requestFileSystem', [type, size || 0]); };
  exports.requestAllFileSystems = function () { return call('requestAllFileSystems', []); };
  exports.requestAllPaths = function () { return call('requestAllPaths', []); };
  exports.resolve = function (url) { return call('resolveLocalFileSystemURI', [url]); };
  exports.getFile = function (dirURL, path, options) { return call('getFile', [dirURL, path, options || null]); };
  exports.getDirectory = function (dirURL, path, options) {
    return call('getDirectory', [dirURL, path, options || null]);
  };
  exports.getParent = function (url) { return call('getParent', [url]); };
  exports.getMetadata = function (url) { return call('getFileMetadata', [url]); };
  exports.setMetadata = function (url, metadata) { return call('setMetadata', [url, metadata]); };
  exports.readEntries = function (dirURL) { return call('readEntries', [dirURL]); };
  exports.remove = function (url) { return call('remove', [url]); };
  exports.removeRecursively = function (url) { return call('removeRecursively', [url]); };
  exports.copyTo = function (url, dirURL, name) {
    return call('copyTo', name === undefined ? [url, dirURL] : [url, dirURL, name]);
  };
  exports.moveTo = function (url, dirURL, name) {
    return call('moveTo', name === undefined ? [url, dirURL] : [url, dirURL, name]);
  };
  exports.readAsText = function (url, start, end) {
    return call('readAsText', [url, 'UTF-8', start || 0, end === undefined ? -1 : end]);
  };
  exports.readAsDataURL = function (url, start, end) {
    return call('readAsDataURL', [url, start || 0, end === undefined ? -1 : end]);
  };
  exports.readAsArrayBuffer = function (url, start, end) {
    return call('readAsArrayBuffer', [url, start || 0, end === undefined ? -1 : end]);
  };
  exports.readAsBinaryString = function (url, start, end) {
    return call('readAsBinaryString', [url, start || 0, end === undefined ? -1 : end]);
  };
  // Text or bytes (an ArrayBuffer or a view) written from the position on; what was after
  // it is cut first.
  exports.write = function (url, data, position) { return call('write', [url, data, position || 0]); };
  exports.truncate = function (url, size) { return call('truncate', [url, size]); };
  exports.freeDiskSpace = function () { return call('getFreeDiskSpace', []); };
  exports.localPath = function (url) { return call('_getLocalFilesystemPath', [url]); };
});
