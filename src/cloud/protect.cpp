#include "cloud/protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "cloud/store.h"

namespace cloud {
namespace {

constexpr std::string_view kMagic = "TWP1";
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

core::Error sysErr(const std::string& what, int e) { return core::Error::New(what + ": " + std::strerror(e)); }

core::Result<std::string> readKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysErr("open " + path, errno);
  std::string key(kKeyLen + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != ssize_t(kKeyLen)) return core::Error::New("the protection key " + path + " is damaged");
  key.resize(kKeyLen);
  return key;
}

// Loads the key, creating it on first use. The lock keeps two threads of this
// process from racing; O_EXCL keeps two processes from it.
core::Result<std::string> loadKey() {
  static std::mutex mu;
  std::lock_guard lk(mu);
  auto path = protectionKeyPath();
  if (!path.ok()) return path.err;
  auto key = readKey(path.value);
  if (key.ok()) return key;
  std::string dir = path.value.substr(0, path.value.rfind('/'));
  // Create the folders 0700, parent by parent.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return sysErr("mkdir " + part, errno);
    }
  }
  std::string fresh(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), int(kKeyLen)) != 1)
    return core::Error::New("no random bytes for the protection key");
  int fd = ::open(path.value.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return readKey(path.value);
    return sysErr("create " + path.value, errno);
  }
  bool ok = ::write(fd, fresh.data(), fresh.size()) == ssize_t(fresh.size());
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(path.value.c_str());
    return core::Error::New("couldn't write the protection key " + path.value);
  }
  return fresh;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

core::Result<std::string> protectionKeyPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return core::Error::New("neither $XDG_DATA_HOME nor $HOME is defined");
    base = std::string(home) + "/.local/share";
  }
  return base + "/Tarnwick/key";
}

core::Result<std::string> dpapi(std::string_view data, bool protect) {
  if (data.empty()) return std::string();
  auto key = loadKey();
  if (!key.ok()) return key.err;
  const auto* k = reinterpret_cast<const unsigned char*>(key.value.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return core::Error::New("out of memory");
  int len = 0;
  if (protect) {
    std::string out(kMagic);
    std::string nonce(kNonceLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(kNonceLen)) != 1)
      return core::Error::New("no random bytes");
    out += nonce;
    size_t head = out.size();
    out.resize(head + data.size() + kTagLen);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k,
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o + head, &len, reinterpret_cast<const unsigned char*>(data.data()),
                          int(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + head + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagLen), o + head + data.size()) != 1)
      return core::Error::New("encryption failed");
    return out;
  }
  if (data.size() < kMagic.size() + kNonceLen + kTagLen || data.substr(0, kMagic.size()) != kMagic)
    return core::Error::New("the data was not protected by this agent");
  auto nonce = data.substr(kMagic.size(), kNonceLen);
  auto body = data.substr(kMagic.size() + kNonceLen, data.size() - kMagic.size() - kNonceLen - kTagLen);
  std::string tag(data.substr(data.size() - kTagLen));
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k,
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(body.data()), int(body.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + len, &len) != 1)
    return core::Error::New("the data can't be opened with this user's key");
  return out;
}

}  // namespace cloud
