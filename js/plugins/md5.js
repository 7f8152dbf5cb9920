// The "md5chksum" service as a promise: the file's MD5 digest as 32 lower-case hex digits,
// or a rejection whose message names the URL and why it could not be digested.
window.nerovo.define('nerovo/plugins/md5', function (require, exports) {
  exports.file = function (url) { return window.nerovo.call('md5chksum', 'file', [url]); };
});
