// cloud/protect.h on POSIX systems: AES-256-GCM (OpenSSL) under a per-user
// key kept in the desktop's keyring or in a 0600 key file.
#include "cloud/protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/crypto.h"
#include "cloud/store.h"
#include "core/file.h"
#include "core/log.h"

namespace cloud {
namespace {

constexpr std::string_view kMagic = "TWP1";
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

core::Error sysErr(const std::string& what, int e) { return core::Error::New(what + ": " + std::strerror(e)); }

enum class KeyState { Ok, Missing, Damaged, Failed };

// The key in `path`. `state` says why there is none: missing, or damaged
// when the file is there but can't serve as a key (wrong length, unreadable
// for this user, not a file), or failed for a passing reason (no descriptors
// left), when the file is left alone.
core::Result<std::string> readKey(const std::string& path, KeyState& state) {
  state = KeyState::Failed;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) state = KeyState::Missing;
    if (e == EACCES || e == EPERM || e == ELOOP) state = KeyState::Damaged;
    return sysErr("open " + path, e);
  }
  std::string key(kKeyLen + 1, '\0');
  size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      state = KeyState::Damaged;
      return sysErr("read " + path, e);
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != kKeyLen) {
    state = KeyState::Damaged;
    return core::Error::New("the protection key " + path + " is damaged");
  }
  key.resize(kKeyLen);
  state = KeyState::Ok;
  return key;
}

// Holds an exclusive lock on a folder for one scope; no lock when it can't
// be had (the in-process mutex still applies).
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Loads the key in `path`, creating it on first use. A damaged key is moved
// aside to "<name>.damaged" and a new one made: what it protected can't be
// opened any more (the stored session ends), but nothing else is lost and
// sign-in works again. The mutex keeps two threads of this process apart, the
// lock on the key's folder two processes.
core::Result<std::string> loadKey(const std::string& path, KeyState* outState = nullptr) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  KeyState state;
  if (!outState) outState = &state;
  auto key = readKey(path, *outState);
  if (key.Ok()) return key;
  std::string dir = path.substr(0, path.rfind('/'));
  if (auto err = core::MkdirAll(dir, 0700)) return err;
  FolderLock lock(dir);
  // Another process may have made or replaced the key meanwhile.
  key = readKey(path, *outState);
  if (key.Ok()) return key;
  if (*outState == KeyState::Failed) return key.err;
  if (*outState == KeyState::Damaged) {
    const std::string aside = path + ".damaged";
    if (auto err = core::RenameDurably(path, aside)) {
      return core::Error::Wrap("couldn't move the damaged protection key aside: " + err.Message(), err);
    }
    core::Logf("%s; it was moved to %s and a new key made", key.err.Message().c_str(), aside.c_str());
  }
  std::string fresh(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), int(kKeyLen)) != 1)
    return core::Error::New("no random bytes for the protection key");
  if (auto err = core::WriteFileAtomic(path, fresh, 0600)) {
    return core::Error::Wrap("couldn't write the protection key: " + err.Message(), err);
  }
  return fresh;
}

// ---- the keyring in front of the key files ----

// Decided once the keyring has answered (at the first use of the key, or at
// start). While it hasn't, every use asks it again: a keyring that comes late
// (its daemon still starting, a password manager not open yet) or is
// unlocked later takes over within the run. One per Protection.
struct Keeper {
  std::mutex mu;  // held across the look-up, which may wait for a prompt
  std::shared_ptr<KeyStore> store;
  bool decided = false;
  bool waiting = false;           // the keyring hasn't answered yet: ask again on the next use
  bool asked = false;             // the user was asked to unlock once this run; later look-ups don't ask again
  std::vector<std::string> keys;  // Keyring: the keyring's key, then keys of files and entries still in use
  std::atomic<KeySource> source{KeySource::Undecided};
};

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// This folder's own key file: made, moved into the keyring and removed for
// this folder alone. A store that names no folder has the per-user file.
core::Result<std::string> ownKeyPath(const Keeper& k) {
  std::string folder = k.store ? k.store->Folder() : std::string();
  return folder.empty() ? ProtectionKeyPath() : ProtectionKeyPath(folder);
}

// The per-user key file of earlier versions when this folder has a file of its
// own, else empty. Any data folder that ran without a keyring may have its
// session under it, and no run can tell which did, so it is read and never
// removed.
std::string sharedKeyPath(const Keeper& k) {
  if (!k.store || k.store->Folder().empty()) return {};
  auto path = ProtectionKeyPath();
  return path.Ok() ? path.value : std::string();
}

void addKey(std::vector<std::string>& keys, const std::string& key) {
  if (key.size() == kKeyLen && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

// The key in `path` when there is one that reads, else empty.
std::string keyIn(const std::string& path) {
  if (path.empty() || !fileExists(path)) return {};
  KeyState state;
  auto key = readKey(path, state);
  return key.Ok() ? key.value : std::string();
}

void fallBackLocked(Keeper& k, const std::string& why) {
  core::Logf("no keyring answered (%s); the session key stays in a file", why.c_str());
  k.keys.clear();
  k.source = KeySource::FileFallback;
}

// Puts `key` into the keyring and trusts it only when the keyring gives it back
// from this folder's own entry.
core::Error saveAndReadBack(KeyStore& store, const std::string& key) {
  if (auto err = store.Save(key)) return err;
  auto back = store.Load(false);
  if (back.status != KeyStore::Status::Found || back.shared || back.misspelt)
    return core::Error::New(back.why.empty() ? "not read back" : back.why);
  if (back.key != key) return core::Error::New("the keyring gave back another key");
  return {};
}

void decideLocked(Keeper& k) {
  if (!k.store) {
    k.decided = true;
    k.source = KeySource::File;
    return;
  }
  auto found = k.store->Load(!k.asked);
  k.asked = true;
  using S = KeyStore::Status;
  if (found.status == S::Absent || found.status == S::Locked || found.status == S::Failed) {
    // Passing: the key it may hold is not given up, nor replaced. A key file serves meanwhile.
    if (!k.waiting) fallBackLocked(k, found.why);
    k.waiting = true;
    return;
  }
  k.decided = true;
  if (k.waiting) core::Logf("the keyring answered; the session key is looked up there again");
  k.waiting = false;
  auto own = ownKeyPath(k);
  const std::string shared = sharedKeyPath(k);
  if (found.status == S::Found && found.key.size() != kKeyLen) {
    // Not a key of ours, but an entry of this folder all the same: it is left as it is rather than replaced.
    fallBackLocked(k, "the keyring's entry for this data folder holds no key of ours and is left alone");
    return;
  }
  if (found.status == S::Found) {
    k.keys = {found.key};
    for (const auto& more : found.more) addKey(k.keys, more);
    // The entry of an older version served every data folder: this folder takes a copy of its own, so that
    // another folder's repair can't replace its key. The shared entry stays for the folders still using it.
    // An entry under another spelling of this folder's path moves to the normal spelling.
    if (found.shared || found.misspelt) {
      if (auto err = saveAndReadBack(*k.store, found.key)) {
        core::Logf("couldn't keep the session key for this data folder: %s", err.Message().c_str());
      } else if (found.misspelt) {
        if (auto drop = k.store->DropMisspelt(found.key))
          core::Logf("couldn't remove the older entry of the session key: %s", drop.Message().c_str());
      }
    }
    // Key files left by runs without the keyring may still protect the session.
    if (own.Ok()) {
      std::string file = keyIn(own.value);
      if (file == found.key) {
        ::unlink(own.value.c_str());  // a leftover of an interrupted move, of this folder alone
      } else {
        addKey(k.keys, file);
      }
    }
    addKey(k.keys, keyIn(shared));
    k.source = KeySource::Keyring;
    return;
  }
  // No entry for this folder at all: move this folder's key file over, or copy the per-user one (which stays for
  // the other folders), or make a new key.
  bool hadOwn = own.Ok() && fileExists(own.value);
  std::string sharedKey = keyIn(shared);
  core::Result<std::string> key;
  if (hadOwn) {
    key = loadKey(own.value);
  } else if (!sharedKey.empty()) {
    key = sharedKey;
  } else {
    key = std::string(kKeyLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.value.data()), int(kKeyLen)) != 1)
      key = core::Error::New("no random bytes for the protection key");
  }
  if (!key.Ok()) {
    fallBackLocked(k, key.err.Message());
    return;
  }
  if (auto err = saveAndReadBack(*k.store, key.value)) {
    fallBackLocked(k, "couldn't keep the key there: " + err.Message());
    return;
  }
  // The file goes only now that the keyring has answered with the same key.
  if (hadOwn && ::unlink(own.value.c_str()) == 0) core::Logf("moved the session key into the keyring");
  if (!hadOwn && !sharedKey.empty()) core::Logf("copied the shared session key into the keyring");
  k.keys = {key.value};
  addKey(k.keys, sharedKey);
  k.source = KeySource::Keyring;
}

// The keys to try, the one to protect with first. `waiting` says that the
// keyring hasn't answered, so a key that opens nothing may still come back.
core::Result<std::vector<std::string>> activeKeys(Keeper& k, bool protect, bool* waiting) {
  std::lock_guard lk(k.mu);
  if (!k.decided) decideLocked(k);
  *waiting = k.waiting;
  if (k.source == KeySource::Keyring) return k.keys;
  auto own = ownKeyPath(k);
  if (!own.Ok()) return own.err;
  std::vector<std::string> keys;
  if (k.waiting && !protect) {
    // Only a key file that is already there may open the data: a new one would open nothing and be taken for
    // the key, while the one that protects the session may be in the keyring that is yet to answer.
    addKey(keys, keyIn(own.value));
    addKey(keys, keyIn(sharedKeyPath(k)));
    if (keys.empty()) return errKeyUnavailable;
    return keys;
  }
  KeyState state;
  auto key = loadKey(own.value, &state);
  // A read that failed for a passing reason (no descriptors left, an I/O error) damages nothing.
  if (!key.Ok() && state == KeyState::Failed)
    return core::Error::Wrap("couldn't read the session key: " + key.err.Message(), errKeyUnavailable);
  if (!key.Ok()) return key.err;
  keys.push_back(key.value);
  addKey(keys, keyIn(sharedKeyPath(k)));
  return keys;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

core::Result<std::string> seal(const std::string& key, std::string_view data) {
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return core::Error::New("out of memory");
  int len = 0;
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

// False when `key` doesn't open `data` (or it was altered).
bool unseal(const std::string& key, std::string_view data, std::string& out) {
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  int len = 0;
  auto nonce = data.substr(kMagic.size(), kNonceLen);
  auto body = data.substr(kMagic.size() + kNonceLen, data.size() - kMagic.size() - kNonceLen - kTagLen);
  std::string tag(data.substr(data.size() - kTagLen));
  out.assign(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  return EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k,
                            reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
         EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(body.data()), int(body.size())) ==
             1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen), tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), o + len, &len) == 1;
}

}  // namespace

struct Protection::State : Keeper {};

Protection::Protection(std::shared_ptr<KeyStore> store) : state_(std::make_unique<State>()) {
  state_->store = std::move(store);
}

Protection::~Protection() = default;

void Protection::PrepareKey() {
  std::lock_guard lk(state_->mu);
  if (!state_->decided) decideLocked(*state_);
}

KeySource Protection::Source() const { return state_->source.load(); }

core::Result<std::string> ProtectionKeyPath() {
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

core::Result<std::string> ProtectionKeyPath(const std::string& dataFolder) {
  auto shared = ProtectionKeyPath();
  if (!shared.Ok()) return shared;
  static const char digits[] = "0123456789abcdef";
  std::string name = "-";
  // Half the digest is plenty to tell a user's folders apart, and keeps the name short.
  for (unsigned char c : Sha256(NormalFolder(dataFolder)).substr(0, 16)) {
    name += digits[c >> 4];
    name += digits[c & 15];
  }
  return shared.value + name;
}

std::string NormalFolder(const std::string& path) {
  if (path.empty()) return path;
  // The parts, without doubled slashes and ".".
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  const bool absolute = !path.empty() && path[0] == '/';
  auto join = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i || absolute ? "/" : "") + parts[i];
    return out.empty() ? std::string(absolute ? "/" : ".") : out;
  };
  // The longest part that exists is spelt as the system resolves it (links, ".."), so the name stays the same
  // once the rest is made.
  for (size_t n = parts.size() + 1; n-- > 0;) {
    char* real = ::realpath(join(n).c_str(), nullptr);
    if (!real) continue;
    std::string out = real;
    std::free(real);
    for (size_t i = n; i < parts.size(); ++i) out += (out == "/" ? "" : "/") + parts[i];
    return out;
  }
  return join(parts.size());
}

core::Result<std::string> Protection::Protect(std::string_view data) {
  if (data.empty()) return std::string();
  bool waiting = false;
  auto keys = activeKeys(*state_, true, &waiting);
  if (!keys.Ok()) return keys.err;
  return seal(keys.value.front(), data);
}

core::Result<std::string> Protection::Unprotect(std::string_view data) {
  if (data.empty()) return std::string();
  bool waiting = false;
  auto keys = activeKeys(*state_, false, &waiting);
  if (!keys.Ok()) return keys.err;
  if (data.size() < kMagic.size() + kNonceLen + kTagLen || data.substr(0, kMagic.size()) != kMagic)
    return core::Error::New("the data was not protected by this agent");
  std::string out;
  for (const auto& key : keys.value) {
    if (unseal(key, data, out)) return out;
  }
  // Most likely protected under the key that the keyring holds, which hasn't answered yet.
  if (waiting) return errKeyUnavailable;
  return core::Error::New("the data can't be opened with this user's key");
}

}  // namespace cloud
