#include "plugins/md5/md5chksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bridge/command_delegate.h"
#include "platform/path_beneath.h"
#include "platform/path_reach.h"
#include "platform/url.h"
#include "platform/utf8_text.h"
#include "plugins/file/file_plugin.h"
#include "plugins/file/local_filesystem.h"

namespace {
// Large reads keep the digest near the disk's speed; memory stays one buffer whatever the
// file's size.
constexpr size_t kChunk = 256 * 1024;

struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};
}  // namespace

std::optional<std::string> md5chksum::getUrl(const std::shared_ptr<NROFile>& filePlugin, const std::string& text) {
  if (filePlugin) {
    if (auto path = filePlugin->filesystemPathForURL(NROFilesystemURL::fileSystemURLWithString(text))) return path;
  }
  if (text.rfind("file:", 0) == 0) {
    auto url = NROURL::URLWithString(text);
    if (!url) return std::nullopt;
    return NROPathBeneath::normalize(url->path());
  }
  return std::nullopt;
}

bool md5chksum::digestFile(const NROPathReach& reach, const std::string& path, std::string* out) {
  // O_NONBLOCK: a FIFO is refused by its type, not waited on.
  NROUniqueFd file = reach.open(path, O_RDONLY | O_NONBLOCK);
  if (!file) {
    *out = errno == EXDEV ? "outside its file system" : std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *out = "not a regular file";
    return false;
  }
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  DigestContext digest;
  if (!digest.ctx || EVP_DigestInit_ex(digest.ctx, EVP_md5(), nullptr) != 1) {
    *out = "MD5 is not available";
    return false;
  }
  std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *out = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    EVP_DigestUpdate(digest.ctx, buffer.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.ctx, md, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  out->clear();
  for (unsigned int i = 0; i < length; ++i) {
    *out += kHex[md[i] >> 4];
    *out += kHex[md[i] & 0xF];
  }
  return true;
}

void md5chksum::file(const NROInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto filePlugin = std::dynamic_pointer_cast<NROFile>(delegate->getCommandInstance("File"));
  nlohmann::json argument = command.argumentAtIndex(0);
  std::string text = argument.is_string() ? argument.get<std::string>() : std::string();
  auto self = shared_from_this();
  auto callbackId = command.callbackId();
  std::weak_ptr<NROCommandDelegate> replyTo = delegate;
  delegate->runInBackground([self, filePlugin, text, callbackId, replyTo] {
    // A "file:" URL reaches what the app's own file systems reach, no more.
    NROPathReach reach = NROPathReach::ofApp();
    if (filePlugin) {
      auto url = NROFilesystemURL::fileSystemURLWithString(text);
      if (auto local = std::dynamic_pointer_cast<NROLocalFilesystem>(filePlugin->filesystemForURL(url)))
        reach = local->reach();
    }
    auto path = getUrl(filePlugin, text);
    std::string answer;
    bool ok = path && digestFile(reach, *path, &answer);
    if (!path) answer = "names no file";
    auto result = ok ? NROPluginResult::resultWithStatus(NROResultStatus::OK, answer)
                     : NROPluginResult::resultWithStatus(NROResultStatus::ERROR,
                                                         NROMakeValidUTF8("Cannot digest " + text + ": " + answer));
    if (auto d = replyTo.lock()) d->sendPluginResult(result, callbackId);
  });
}
